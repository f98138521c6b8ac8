// The skin images, read from TEMBRA_SKIN_DIR by name. A file that cannot be
// read leaves its part of the screen plain, as before; so that this is not
// a mystery, the names of such files are collected and told on stderr in
// one line, together with the folder they were looked for in.
//
// Any thread.
#pragma once

class BBitmap;

#include <Rect.h>

// The image of that name in the skin folder (a new bitmap for the caller),
// scaled on reading to the pixels that drawing it into drawnAs (window
// coordinates) covers, so that a huge image costs its size only while it is
// read; or null, and then the name is kept for report_unreadable_skin.
BBitmap* read_skin_image(const char* name, BRect drawnAs);

// Prints the line for the files kept since the last report, if any.
void report_unreadable_skin();
