// The skin images, read from the skin folder (skin_folder) by name. A file
// that cannot be read leaves its part of the screen plain (a button is then
// drawn in the built-in look); so that this is not a mystery, the names of
// such files are collected and told on stderr in one line, together with the
// folder they were looked for in.
//
// Any thread.
#pragma once

class BBitmap;

#include <Rect.h>

#include <memory>
#include <string>
#include <vector>

// Where a skin of that name may be, in order: ./Skins/NAME/ (the program
// run from the source tree), $XDG_DATA_HOME (else ~/.local/share), each of
// $XDG_DATA_DIRS (else /usr/local/share:/usr/share), each with
// tembra-control/Skins/NAME/, then the skins installed beside the program.
// A name holding '/' is a folder and the only place. Each ends in '/'.
std::vector<std::string> skin_candidates(const std::string& name);

// The skin folder, chosen once: TEMBRA_SKIN (a name or a folder), else
// "default", at the first of its candidates that is a folder; when none is,
// the first candidate, so that what is missing is told with a path.
const std::string& skin_folder();

// The image of that name in the skin folder (a new bitmap for the caller),
// scaled on reading to the pixels that drawing it into drawnAs (window
// coordinates) covers, so that a huge image costs its size only while it is
// read; or null, and then the name is kept for report_unreadable_skin.
// An image being read ahead is taken from there.
BBitmap* read_skin_image(const char* name, BRect drawnAs);

// Prints the line for the files kept since the last report, if any.
void report_unreadable_skin();

// A skin image and where it is drawn, in window coordinates.
struct SkinImage {
    const char* name;
    BRect drawnAs;
};

// Reads skin images ahead, several at once on a few threads of its own,
// while the window is built, instead of one after the other where each is
// needed: read_skin_image then takes each as soon as it is ready, or reads
// it itself when no thread has begun it yet. What is not taken by the time
// it goes is dropped. The decode budget keeps the images read at once from
// costing more memory together than the largest of them alone.
//
// Built and destroyed on one thread; one at a time.
class SkinReadAhead
{
public:
    explicit SkinReadAhead(const std::vector<SkinImage>& images);
    ~SkinReadAhead();
    SkinReadAhead(const SkinReadAhead&) = delete;
    SkinReadAhead& operator=(const SkinReadAhead&) = delete;

    class Reads;

private:
    std::unique_ptr<Reads> fReads;
};
