// Text cost per draw: a pulse draws about ten strings and must stay under
// 1 ms of CPU, so measuring plus drawing one 40-character string at 24 px
// should take tens of microseconds.
#include <Font.h>
#include <painter/Text.h>

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <memory>

namespace {

constexpr const char* kTitle = "Wavy Tale - The Long Road Home (Live) 99";  // 40 bytes

struct Target {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 60), cairo_surface_destroy};
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr{cairo_create(surface.get()),
                                                          cairo_destroy};
};

BFont TitleFont()
{
    BFont font;
    font.SetSize(24);
    return font;
}

// The same title every pulse, as the marquee draws it.
void BM_MeasureAndDrawSameTitle(benchmark::State& state)
{
    Target target;
    BFont font = TitleFont();
    for (auto _ : state) {
        float width = BPrivate::text_width(font, kTitle);
        BPrivate::draw_text(target.cr.get(), font, kTitle, -1, BPoint(600 - width / 2, 45),
                            {200, 200, 200, 255});
    }
    cairo_surface_flush(target.surface.get());
}
BENCHMARK(BM_MeasureAndDrawSameTitle);

// A different string every time (a clock), so nothing is reused but fonts.
void BM_MeasureAndDrawChangingText(benchmark::State& state)
{
    Target target;
    BFont font = TitleFont();
    char text[64];
    unsigned counter = 0;
    for (auto _ : state) {
        snprintf(text, sizeof text, "Wavy Tale - The Long Road Home %09u", counter++);
        float width = BPrivate::text_width(font, text);
        BPrivate::draw_text(target.cr.get(), font, text, -1, BPoint(600 - width / 2, 45),
                            {200, 200, 200, 255});
    }
}
BENCHMARK(BM_MeasureAndDrawChangingText);

void BM_MeasureChangingText(benchmark::State& state)
{
    BFont font = TitleFont();
    char text[64];
    unsigned counter = 0;
    for (auto _ : state) {
        snprintf(text, sizeof text, "Wavy Tale - The Long Road Home %09u", counter++);
        benchmark::DoNotOptimize(BPrivate::text_width(font, text));
    }
}
BENCHMARK(BM_MeasureChangingText);

}  // namespace

BENCHMARK_MAIN();
