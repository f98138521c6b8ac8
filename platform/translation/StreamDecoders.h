// Decoders that hand each row to a RowScaler as soon as it is decoded, so
// that an image costs its rows in flight and the result, never its own
// size. Each takes its hold of the decode budget before it allocates
// anything large. Any thread; calls are independent of each other.
#pragma once

class BBitmap;

namespace BPrivate {

class FileSource;

enum class StreamResult {
    kRead,           // *bitmap is the result, for the caller
    kUnreadable,     // broken, cut short or over the size caps
    kNotStreamable,  // a kind this decoder leaves to the whole-image path
};

// A PNG that is not interlaced, scaled to width x height. The file must
// not have been read from yet.
StreamResult read_png_scaled(FileSource* file, int width, int height, BBitmap** bitmap);

// A JPEG in grey, YCbCr or RGB, scaled to width x height. A far smaller
// result is decoded at 1/2, 1/4 or 1/8 by the codec itself, which averages
// the image's 8 x 8 blocks on the way (the block reduction a scaled read
// would otherwise do). The file must not have been read from yet.
StreamResult read_jpeg_scaled(FileSource* file, int width, int height, BBitmap** bitmap);

}  // namespace BPrivate
