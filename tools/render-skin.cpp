// Renders the default skin: the full-screen background and the five
// transport buttons, as PNG files without extension.
//
//   tembra-render-skin <output folder>
//
// The background is drawn at 1920 x 1080 and stretched by the face to any
// screen, so every shape is placed by the same fractions the face uses to
// divide its window: the title strip is the top 4/24 of the height, the
// middle row ends at 18/24, and both rows split at 24/32 of the width. The
// places where the face draws its black boxes and the list stay plain.
//
// The buttons are opaque (the face copies them over the background), and
// their rim colour is the colour of the tray the background draws under the
// button row, so the row reads as one bar at any size.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

struct Rgb {
    double r, g, b;
};

Rgb hex(unsigned v)
{
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

void set(cairo_t* cr, Rgb c, double a = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, a);
}

// The palette: slate blue panels on a near-black ground, a teal accent and a
// warm counter-accent used sparingly.
const Rgb kGround = hex(0x07090d);
const Rgb kPanelTop = hex(0x1c2333);
const Rgb kPanelBottom = hex(0x121723);
const Rgb kRim = hex(0x2e3850);
const Rgb kBezel = hex(0x05070a);
const Rgb kTeal = hex(0x39c2b4);
const Rgb kAmber = hex(0xe8a04a);
const Rgb kTray = hex(0x0a0d13);

struct Box {
    double l, t, r, b;
    double w() const { return r - l; }
    double h() const { return b - t; }
};

void rounded(cairo_t* cr, Box b, double radius)
{
    double rad = std::min(radius, std::min(b.w(), b.h()) / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, b.r - rad, b.t + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr, b.r - rad, b.b - rad, rad, 0, M_PI / 2);
    cairo_arc(cr, b.l + rad, b.b - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr, b.l + rad, b.t + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

Box inset(Box b, double dx, double dy)
{
    return {b.l + dx, b.t + dy, b.r - dx, b.b - dy};
}

void vertical_gradient(cairo_t* cr, Box b, Rgb top, Rgb bottom)
{
    Pattern p(cairo_pattern_create_linear(0, b.t, 0, b.b));
    cairo_pattern_add_color_stop_rgb(p.get(), 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(p.get(), 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, p.get());
}

// One panel: a rounded card with a lit top rim and an accent line.
void card(cairo_t* cr, Box panel, Rgb accent)
{
    Box c = inset(panel, 7, 7);
    rounded(cr, c, 14);
    vertical_gradient(cr, c, kPanelTop, kPanelBottom);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 2);
    set(cr, kRim);
    cairo_stroke(cr);

    // A soft highlight along the top edge.
    Pattern sheen(cairo_pattern_create_linear(0, c.t, 0, c.t + 40));
    cairo_pattern_add_color_stop_rgba(sheen.get(), 0, 1, 1, 1, 0.06);
    cairo_pattern_add_color_stop_rgba(sheen.get(), 1, 1, 1, 1, 0.0);
    rounded(cr, inset(c, 2, 2), 12);
    cairo_set_source(cr, sheen.get());
    cairo_fill(cr);

    // The accent: a short bar on the card's top rim.
    set(cr, accent, 0.9);
    cairo_rectangle(cr, c.l + 28, c.t + 1, std::min(120.0, c.w() / 5), 3);
    cairo_fill(cr);
}

// A recessed frame around a place where the face draws a black box.
void bezel(cairo_t* cr, Box box, double grow)
{
    Box b = inset(box, -grow, -grow);
    rounded(cr, b, grow + 3);
    set(cr, kBezel);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.5);
    set(cr, kRim, 0.8);
    cairo_stroke(cr);
}

// A fraction of a panel, as the face computes its element rectangles.
Box part(Box p, double fl, double ft, double fr, double fb)
{
    return {p.l + p.w() * fl, p.t + p.h() * ft, p.l + p.w() * fr, p.t + p.h() * fb};
}

void render_background(const std::string& path)
{
    const int W = 1920, H = 1080;
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H));
    Context c(cairo_create(s.get()));
    cairo_t* cr = c.get();

    cairo_rectangle(cr, 0, 0, W, H);
    vertical_gradient(cr, {0, 0, W, H}, hex(0x0d1118), kGround);
    cairo_fill(cr);

    const double split = W * 24.0 / 32;
    const Box title{0, 0, double(W), H * 4.0 / 24};
    const Box list{0, title.b, split, H * 18.0 / 24};
    const Box info{split, title.b, double(W), list.b};
    const Box control{0, list.b, split, double(H)};
    const Box fun{split, list.b, double(W), double(H)};

    card(cr, title, kTeal);
    card(cr, list, kTeal);
    card(cr, info, kAmber);
    card(cr, control, kTeal);
    card(cr, fun, kAmber);

    // Title: a bezel around the marquee box.
    Box titleBox = part(title, 0.6 / 32, 1.0 / 4, 31.4 / 32, 3.5 / 4);
    bezel(cr, titleBox, 5);

    // Playlist: the list fills the lower part down to the panel's bottom
    // edge, in a bezel; above it a row of small level marks.
    Box listBox = part(list, 1.0 / 24, 1.75 / 8, 22.5 / 24, 1.0);
    cairo_save(cr);
    cairo_rectangle(cr, list.l, list.t, list.w(), list.h());
    cairo_clip(cr);
    bezel(cr, listBox, 5);
    cairo_restore(cr);
    {
        double y = list.t + (listBox.t - list.t) * 0.55;
        double x0 = listBox.l, x1 = listBox.r;
        int n = 48;
        double step = (x1 - x0) / n;
        for (int i = 0; i < n; ++i) {
            double phase = std::sin(i * 0.37) * 0.5 + std::sin(i * 0.11 + 1) * 0.5;
            double h = 10 + 22 * (0.5 + 0.5 * phase);
            set(cr, kTeal, 0.18 + 0.25 * (0.5 + 0.5 * phase));
            cairo_rectangle(cr, x0 + i * step + step * 0.25, y - h / 2, step * 0.5, h);
            cairo_fill(cr);
        }
    }

    // Info: a bezel under each box and a faint divider between the rows.
    const double u = 1.0 / 8, v = 1.0 / 16;
    const Box infoBoxes[] = {
        part(info, 1 * u, 5 * v, 3.5 * u, 6 * v),   part(info, 4.5 * u, 5 * v, 7 * u, 6 * v),
        part(info, 2 * u, 8 * v, 6 * u, 9 * v),     part(info, 1.5 * u, 11 * v, 3 * u, 12 * v),
        part(info, 3.5 * u, 11 * v, 7 * u, 12 * v), part(info, 2 * u, 13.5 * v, 6 * u, 14.5 * v),
    };
    for (const Box& b : infoBoxes)
        bezel(cr, b, 4);
    for (double f : {7.0 * v, 10.0 * v}) {
        Pattern line(cairo_pattern_create_linear(info.l, 0, info.r, 0));
        cairo_pattern_add_color_stop_rgba(line.get(), 0, kRim.r, kRim.g, kRim.b, 0);
        cairo_pattern_add_color_stop_rgba(line.get(), 0.5, kRim.r, kRim.g, kRim.b, 0.9);
        cairo_pattern_add_color_stop_rgba(line.get(), 1, kRim.r, kRim.g, kRim.b, 0);
        cairo_set_source(cr, line.get());
        cairo_rectangle(cr, info.l + 30, info.t + info.h() * f, info.w() - 60, 1.5);
        cairo_fill(cr);
    }

    // Control: a tray exactly under the button row, in the buttons' rim
    // colour, with a lit lip below it.
    Box row = part(control, 8.0 / 75, 13.0 / 30, 48.0 / 75, 24.0 / 30);
    rounded(cr, inset(row, -6, -6), 10);
    set(cr, kTray);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.5);
    set(cr, kRim);
    cairo_stroke(cr);
    set(cr, kTeal, 0.35);
    cairo_rectangle(cr, row.l + 12, row.b + 12, row.w() - 24, 2);
    cairo_fill(cr);

    // Decorative panel: a quiet spectrum of bars that fades to the right.
    {
        Box area = inset(fun, 40, 36);
        int n = 18;
        double step = area.w() / n;
        for (int i = 0; i < n; ++i) {
            double k = double(i) / (n - 1);
            double level = 0.35 + 0.55 * std::fabs(std::sin(i * 0.55 + 0.4)) * (1 - 0.4 * k);
            double h = area.h() * level;
            Box bar{area.l + i * step + step * 0.18, area.b - h,
                    area.l + (i + 1) * step - step * 0.18, area.b};
            Pattern p(cairo_pattern_create_linear(0, area.b, 0, area.t));
            cairo_pattern_add_color_stop_rgba(p.get(), 0, kTeal.r, kTeal.g, kTeal.b, 0.55);
            cairo_pattern_add_color_stop_rgba(p.get(), 1, kAmber.r, kAmber.g, kAmber.b, 0.55);
            cairo_set_source(cr, p.get());
            rounded(cr, bar, 3);
            cairo_fill(cr);
        }
    }

    cairo_surface_flush(s.get());
    if (cairo_surface_write_to_png(s.get(), path.c_str()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + path);
}

enum class Glyph { Prev, Play, Pause, Stop, Next };

void triangle(cairo_t* cr, double x, double cy, double w, double h, bool right)
{
    if (right) {
        cairo_move_to(cr, x, cy - h / 2);
        cairo_line_to(cr, x + w, cy);
        cairo_line_to(cr, x, cy + h / 2);
    } else {
        cairo_move_to(cr, x + w, cy - h / 2);
        cairo_line_to(cr, x, cy);
        cairo_line_to(cr, x + w, cy + h / 2);
    }
    cairo_close_path(cr);
}

void render_button(const std::string& path, Glyph glyph)
{
    // Drawn at an aspect between the ones the face scales it to at 4:3 and
    // at 16:9 screens.
    const int W = 150, H = 110;
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H));
    Context c(cairo_create(s.get()));
    cairo_t* cr = c.get();

    set(cr, kTray);
    cairo_paint(cr);

    Box key{5, 5, W - 5.0, H - 5.0};
    rounded(cr, key, 12);
    vertical_gradient(cr, key, hex(0x2f3a52), hex(0x161c29));
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 2);
    set(cr, hex(0x44516e));
    cairo_stroke(cr);

    // Upper half sheen.
    Pattern sheen(cairo_pattern_create_linear(0, key.t, 0, key.t + key.h() / 2));
    cairo_pattern_add_color_stop_rgba(sheen.get(), 0, 1, 1, 1, 0.14);
    cairo_pattern_add_color_stop_rgba(sheen.get(), 1, 1, 1, 1, 0.0);
    rounded(cr, inset(key, 2, 2), 10);
    cairo_set_source(cr, sheen.get());
    cairo_fill(cr);

    const double cx = W / 2.0, cy = H / 2.0;
    const double g = 44; // glyph height
    Rgb ink = glyph == Glyph::Play ? kTeal : hex(0xe6ebf2);
    set(cr, ink);
    switch (glyph) {
    case Glyph::Play:
        triangle(cr, cx - g * 0.38, cy, g * 0.86, g, true);
        cairo_fill(cr);
        break;
    case Glyph::Pause:
        cairo_rectangle(cr, cx - g * 0.42, cy - g / 2, g * 0.3, g);
        cairo_rectangle(cr, cx + g * 0.12, cy - g / 2, g * 0.3, g);
        cairo_fill(cr);
        break;
    case Glyph::Stop:
        rounded(cr, {cx - g * 0.45, cy - g * 0.45, cx + g * 0.45, cy + g * 0.45}, 4);
        cairo_fill(cr);
        break;
    case Glyph::Prev:
        cairo_rectangle(cr, cx - g * 0.75, cy - g / 2, g * 0.16, g);
        triangle(cr, cx - g * 0.58, cy, g * 0.62, g, false);
        triangle(cr, cx + 0.04 * g, cy, g * 0.62, g, false);
        cairo_fill(cr);
        break;
    case Glyph::Next:
        triangle(cr, cx - g * 0.66, cy, g * 0.62, g, true);
        triangle(cr, cx - 0.04 * g, cy, g * 0.62, g, true);
        cairo_rectangle(cr, cx + g * 0.59, cy - g / 2, g * 0.16, g);
        cairo_fill(cr);
        break;
    }

    cairo_surface_flush(s.get());
    if (cairo_surface_write_to_png(s.get(), path.c_str()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    try {
        render_background(dir + "TotalFrameBack");
        render_button(dir + "PrevBack", Glyph::Prev);
        render_button(dir + "PlayBack", Glyph::Play);
        render_button(dir + "PauseBack", Glyph::Pause);
        render_button(dir + "StopBack", Glyph::Stop);
        render_button(dir + "NextBack", Glyph::Next);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
