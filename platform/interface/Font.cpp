/*
 * Defines the three default fonts and the parts of BFont that need checks or the text layer. The
 * setters bring size and face into range and look a family name up before storing it, so a font
 * holds plain values that can be copied and compared. Measuring is passed on to the BPrivate text
 * functions with the font itself as the key to its looks.
 */
#include <Font.h>

#include "painter/Text.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// Constant-initialised and trivially destructible: usable from any thread
// during static initialisation and destruction alike.
constinit const BFont sPlainFont("sans-serif", B_REGULAR_FACE, 12.0f);
constinit const BFont sBoldFont("sans-serif", B_BOLD_FACE, 12.0f);
constinit const BFont sFixedFont("monospace", B_REGULAR_FACE, 12.0f);

}  // namespace

// The pointers are constant-initialised like the fonts, because BFont() reads through
// be_plain_font and may run in another file's static constructor.
constinit const BFont* be_plain_font = &sPlainFont;
constinit const BFont* be_bold_font = &sBoldFont;
constinit const BFont* be_fixed_font = &sFixedFont;

namespace {

constexpr float kMaxSize = 10000.0f;

// Generic names that fontconfig resolves by configuration rather than by an
// installed family.
constexpr const char* kGenericFamilies[] = {"sans-serif", "sans", "serif", "monospace",
                                            "mono", "system-ui", "cursive", "fantasy"};

struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FcFontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// Lists the installed fonts of this family instead of asking for the best match, which would offer
// a substitute for an unknown name. Generic names pass at once, without touching fontconfig.
bool family_known(const char* family)
{
    for (const char* generic : kGenericFamilies) {
        if (strcasecmp(family, generic) == 0)
            return true;
    }
    BPrivate::fontconfig_ready();
    std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
    std::unique_ptr<FcObjectSet, FcObjectSetDeleter> objects(
        FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr)));
    if (!pattern || !objects
        || !FcPatternAddString(pattern.get(), FC_FAMILY,
                               reinterpret_cast<const FcChar8*>(family)))
        return false;
    std::unique_ptr<FcFontSet, FcFontSetDeleter> fonts(
        FcFontList(nullptr, pattern.get(), objects.get()));
    return fonts && fonts->nfont > 0;
}

// Ignores case and leaves face alone when the style is not listed. "bold oblique" gives 0x0020 |
// 0x0001 = 0x0021.
bool face_for_style(const char* style, uint16* face)
{
    struct StyleFace {
        const char* name;
        uint16 face;
    };
    static constexpr StyleFace kStyles[] = {
        {"Regular", B_REGULAR_FACE},
        {"Roman", B_REGULAR_FACE},
        {"Book", B_REGULAR_FACE},
        {"Normal", B_REGULAR_FACE},
        {"Bold", B_BOLD_FACE},
        {"Italic", B_ITALIC_FACE},
        {"Oblique", B_ITALIC_FACE},
        {"Bold Italic", B_BOLD_FACE | B_ITALIC_FACE},
        {"Bold Oblique", B_BOLD_FACE | B_ITALIC_FACE},
    };
    for (const StyleFace& s : kStyles) {
        if (strcasecmp(style, s.name) == 0) {
            *face = s.face;
            return true;
        }
    }
    return false;
}

}  // namespace

BFont::BFont() : BFont(*be_plain_font) {}

BFont::BFont(const BFont* font) : BFont(font != nullptr ? *font : *be_plain_font) {}

void BFont::SetSize(float size)
{
    // Clamping would let NaN through, and a font with a NaN size would not even equal itself.
    // Other values are limited: -5 becomes 0 and 20000 becomes 10000.
    if (std::isnan(size))
        return;
    fSize = std::clamp(size, 0.0f, kMaxSize);
}

void BFont::SetFace(uint16 face)
{
    // Only the faces the text layer can show are kept; nothing left means regular.
    face &= B_BOLD_FACE | B_ITALIC_FACE;
    // Regular combined with bold, 0x0060, was masked to 0x0020, so the regular bit stands only
    // alone.
    fFace = face != 0 ? face : uint16(B_REGULAR_FACE);
}

// Everything is checked before anything is stored, so a failure leaves the font as it was.
status_t BFont::SetFamilyAndStyle(const char* family, const char* style)
{
    uint16 face = fFace;
    if (style != nullptr && !face_for_style(style, &face))
        return B_NAME_NOT_FOUND;
    if (family != nullptr) {
        size_t length = strlen(family);
        if (length == 0 || length > size_t(kMaxFamilyLength))
            return B_BAD_VALUE;
        if (!family_known(family))
            return B_NAME_NOT_FOUND;
        // The length was limited to 63, so the name and its NUL fit the 64 bytes.
        memcpy(fFamily, family, length + 1);
    }
    fFace = face;
    return B_OK;
}

float BFont::StringWidth(const char* string) const
{
    return BPrivate::text_width(*this, string, -1);
}

float BFont::StringWidth(const char* string, int32 length) const
{
    return BPrivate::text_width(*this, string, length);
}

void BFont::GetHeight(font_height* height) const
{
    if (height != nullptr)
        BPrivate::text_height(*this, height);
}

bool BFont::operator==(const BFont& other) const
{
    // Bytes of an earlier, longer name may remain after the NUL, so the family is compared as a
    // string, not as a whole array.
    return fFace == other.fFace && fSize == other.fSize && strcmp(fFamily, other.fFamily) == 0;
}
