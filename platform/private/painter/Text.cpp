#include "painter/Text.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace BPrivate {
namespace {

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct FontMetricsDeleter {
    void operator()(PangoFontMetrics* m) const { pango_font_metrics_unref(m); }
};
struct FontOptionsDeleter {
    void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
struct GFreeDeleter {
    void operator()(gchar* s) const { g_free(s); }
};

using FontMapPtr = std::unique_ptr<PangoFontMap, GObjectDeleter>;
using ContextPtr = std::unique_ptr<PangoContext, GObjectDeleter>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;

struct FontKey {
    std::string family;
    uint16 face = 0;
    float size = 0;

    bool Matches(const BFont& font) const
    {
        return face == font.Face() && size == font.Size() && family == font.Family();
    }
};

struct FontKeyHash {
    size_t operator()(const FontKey& k) const
    {
        size_t h = std::hash<std::string>()(k.family);
        h ^= std::hash<float>()(k.size) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h ^ (size_t(k.face) << 1);
    }
};

struct FontKeyEqual {
    bool operator()(const FontKey& a, const FontKey& b) const
    {
        return a.face == b.face && a.size == b.size && a.family == b.family;
    }
};

FontKey key_of(const BFont& font)
{
    return FontKey{font.Family(), font.Face(), font.Size()};
}

// The text Pango is given: up to the first NUL within `length` bytes (all of
// a C string for -1), with anything that is not UTF-8 replaced by U+FFFD.
// Titles come from another process, so bytes are never trusted to be text.
class SanitizedText {
public:
    SanitizedText(const char* text, int32 length)
    {
        if (text == nullptr)
            return;
        size_t n = length < 0 ? strlen(text) : strnlen(text, size_t(length));
        const gchar* end = nullptr;
        if (g_utf8_validate(text, gssize(n), &end)) {
            fView = std::string_view(text, n);
            return;
        }
        fRepaired.reset(g_utf8_make_valid(text, gssize(n)));
        fView = fRepaired ? std::string_view(fRepaired.get()) : std::string_view();
    }

    std::string_view View() const { return fView; }

private:
    std::unique_ptr<gchar, GFreeDeleter> fRepaired;
    std::string_view fView;
};

// The process's Pango state: font map, context, font descriptions and laid
// out lines. Pango objects are not thread-safe, and Pango itself shares
// state between contexts (a shaping buffer, fontconfig) behind locks of its
// own, so one context serves every thread and callers hold Lock() for the
// whole of any use, including the drawing of a line. Text is short and
// cached, so the lock is held for microseconds.
class TextCache {
public:
    // Never destroyed: a window thread may still draw while the process exits.
    static TextCache& Get()
    {
        static TextCache* cache = new TextCache;
        return *cache;
    }
    static std::mutex& Lock()
    {
        static std::mutex* lock = new std::mutex;
        return *lock;
    }

    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    // A laid-out line of text, with its advance width and the baseline's
    // distance from its top, both in pixels. Valid until the next call.
    struct Line {
        PangoLayout* layout;
        float width;
        float baseline;
    };

    bool Lay(const BFont& font, std::string_view text, Line* line)
    {
        Slot* slot = Find(font, text);
        if (slot == nullptr) {
            slot = Oldest();
            if (!Fill(slot, font, text))
                return false;
        }
        slot->lastUse = ++fClock;
        *line = Line{slot->layout.get(), slot->width, slot->baseline};
        return true;
    }

    void Height(const BFont& font, font_height* height)
    {
        *height = font_height{0, 0, 0};
        auto found = fHeights.find(key_of(font));
        if (found != fHeights.end()) {
            *height = found->second;
            return;
        }
        PangoFontDescription* desc = Description(font);
        if (desc == nullptr || fContext == nullptr)
            return;
        std::unique_ptr<PangoFontMetrics, FontMetricsDeleter> metrics(
            pango_context_get_metrics(fContext.get(), desc, nullptr));
        if (!metrics)
            return;
        float ascent = float(pango_font_metrics_get_ascent(metrics.get())) / PANGO_SCALE;
        float descent = float(pango_font_metrics_get_descent(metrics.get())) / PANGO_SCALE;
        float lineHeight = float(pango_font_metrics_get_height(metrics.get())) / PANGO_SCALE;
        float leading = lineHeight - ascent - descent;
        *height = font_height{ascent, descent, leading > 0 ? leading : 0};
        if (fHeights.size() >= kMaxCachedFonts)
            fHeights.clear();
        fHeights.emplace(key_of(font), *height);
    }

private:
    // Text is drawn a few times per pulse, mostly the same strings as the
    // pulse before, each measured and then drawn: a small cache of laid-out
    // lines lets the repeats skip layout.
    static constexpr size_t kLayoutSlots = 32;
    static constexpr size_t kMaxCachedFonts = 64;

    struct Slot {
        LayoutPtr layout;
        FontKey font;
        std::string text;
        float width = 0;
        float baseline = 0;
        uint64_t lastUse = 0;
        bool valid = false;
    };

    TextCache()
    {
        fontconfig_ready();
        fFontMap.reset(pango_cairo_font_map_new());
        if (!fFontMap)
            return;
        fContext.reset(pango_font_map_create_context(fFontMap.get()));
        if (!fContext)
            return;
        // Unhinted metrics keep advances fractional, so a width measured here
        // is what is drawn at any size and position. The same context serves
        // measuring and drawing; it is never updated from a cairo target, whose
        // defaults (hinted metrics on image surfaces) would differ.
        std::unique_ptr<cairo_font_options_t, FontOptionsDeleter> options(
            cairo_font_options_create());
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(fContext.get(), options.get());
        pango_context_set_round_glyph_positions(fContext.get(), FALSE);
        for (Slot& slot : fSlots)
            slot.layout.reset(pango_layout_new(fContext.get()));
    }

    Slot* Find(const BFont& font, std::string_view text)
    {
        for (Slot& slot : fSlots) {
            if (slot.valid && slot.font.Matches(font) && slot.text == text)
                return &slot;
        }
        return nullptr;
    }

    Slot* Oldest()
    {
        Slot* oldest = &fSlots[0];
        for (Slot& slot : fSlots) {
            if (slot.lastUse < oldest->lastUse)
                oldest = &slot;
        }
        return oldest;
    }

    bool Fill(Slot* slot, const BFont& font, std::string_view text)
    {
        slot->valid = false;
        PangoFontDescription* desc = Description(font);
        if (desc == nullptr || !slot->layout)
            return false;
        PangoLayout* layout = slot->layout.get();
        // One line, as a title is shown: line breaks are drawn, not obeyed.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_font_description(layout, desc);
        pango_layout_set_text(layout, text.data(), int(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        slot->font = key_of(font);
        slot->text.assign(text);
        slot->width = float(logical.width) / PANGO_SCALE;
        slot->baseline = float(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        slot->valid = true;
        return true;
    }

    PangoFontDescription* Description(const BFont& font)
    {
        FontKey key = key_of(font);
        auto found = fDescriptions.find(key);
        if (found != fDescriptions.end())
            return found->second.get();
        FontDescriptionPtr desc(pango_font_description_new());
        if (!desc)
            return nullptr;
        pango_font_description_set_family(desc.get(), font.Family());
        pango_font_description_set_weight(
            desc.get(), (font.Face() & B_BOLD_FACE) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(
            desc.get(), (font.Face() & B_ITALIC_FACE) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_font_description_set_absolute_size(desc.get(), double(font.Size()) * PANGO_SCALE);
        if (fDescriptions.size() >= kMaxCachedFonts)
            fDescriptions.clear();
        return fDescriptions.emplace(std::move(key), std::move(desc)).first->second.get();
    }

    FontMapPtr fFontMap;
    ContextPtr fContext;
    std::unordered_map<FontKey, FontDescriptionPtr, FontKeyHash, FontKeyEqual> fDescriptions;
    std::unordered_map<FontKey, font_height, FontKeyHash, FontKeyEqual> fHeights;
    std::array<Slot, kLayoutSlots> fSlots;
    uint64_t fClock = 0;
};

// Pango cannot lay out a font of no size; such text has no extent.
bool drawable_size(const BFont& font)
{
    return font.Size() > 0;
}

// Lays the text out under the cache lock and hands the line to use while
// the lock is held; false when there is nothing to lay out.
template <typename Use>
bool with_line(const BFont& font, const char* text, int32 length, Use use)
{
    SanitizedText sanitized(text, length);
    if (!drawable_size(font) || sanitized.View().empty())
        return false;
    std::lock_guard<std::mutex> lock(TextCache::Lock());
    TextCache::Line line;
    if (!TextCache::Get().Lay(font, sanitized.View(), &line))
        return false;
    use(line);
    return true;
}

}  // namespace

void fontconfig_ready()
{
    static std::once_flag once;
    std::call_once(once, [] { FcInit(); });
}

float text_width(const BFont& font, const char* text, int32 length)
{
    float width = 0;
    with_line(font, text, length, [&](const TextCache::Line& line) { width = line.width; });
    return width;
}

void text_height(const BFont& font, font_height* height)
{
    if (height == nullptr)
        return;
    if (!drawable_size(font)) {
        *height = font_height{0, 0, 0};
        return;
    }
    std::lock_guard<std::mutex> lock(TextCache::Lock());
    TextCache::Get().Height(font, height);
}

void draw_text(cairo_t* cr, const BFont& font, const char* text, int32 length, BPoint baseline,
               rgb_color color)
{
    if (cr == nullptr || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return;
    with_line(font, text, length, [&](const TextCache::Line& line) {
        cairo_save(cr);
        cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                              color.alpha / 255.0);
        // The path is not part of cairo's saved state: start and leave it empty.
        cairo_new_path(cr);
        cairo_move_to(cr, baseline.x, baseline.y - line.baseline);
        pango_cairo_show_layout(cr, line.layout);
        cairo_new_path(cr);
        cairo_restore(cr);
    });
}

int32 text_unknown_glyphs(const BFont& font, const char* text, int32 length)
{
    int32 unknown = 0;
    with_line(font, text, length, [&](const TextCache::Line& line) {
        unknown = pango_layout_get_unknown_glyphs_count(line.layout);
    });
    return unknown;
}

}  // namespace BPrivate

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEMBRA_LEAK_CHECKED 1
#endif
#if __has_feature(thread_sanitizer)
#define TEMBRA_RACE_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TEMBRA_LEAK_CHECKED)
// Fontconfig keeps its parsed configuration, and Pango's background font
// matching its results, for the life of the process without a pointer the
// leak checker can follow. Every program that draws text links this, so it
// is said once here.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libpangoft2-1.0.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__) || defined(TEMBRA_RACE_CHECKED)
// Pango loads fontconfig and matches fonts on worker threads of its own and
// hands the results over with GLib's futex-based locks, which the race
// checker cannot see: it reports fontconfig's copies as racing with their
// later readers. Only races with fontconfig code on one side are left out;
// our own threads meet under TextCache::Lock(), which the checker sees.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so.1\n";
}
#endif
