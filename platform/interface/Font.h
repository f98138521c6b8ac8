// BFont: family, style and size of text. Text is laid out with Pango on
// fontconfig, so any script finds a font with its glyphs; measuring and
// drawing use the same font options, so StringWidth agrees with what is
// drawn. Text that is not valid UTF-8 is measured and drawn with
// replacement characters. Fonts are plain values (any thread may use its
// own copy); the be_* fonts are constant from static-init time on and never
// destroyed, so any thread may read them at any time.
#pragma once

#include <SupportDefs.h>

enum {
    B_FONT_FAMILY_AND_STYLE = 0x00000001,
    B_FONT_SIZE = 0x00000002,
    B_FONT_SHEAR = 0x00000004,
    B_FONT_ROTATION = 0x00000008,
    B_FONT_SPACING = 0x00000010,
    B_FONT_ENCODING = 0x00000020,
    B_FONT_FACE = 0x00000040,
    B_FONT_FLAGS = 0x00000080,
    B_FONT_ALL = 0x000000FF,
};

enum {
    B_REGULAR_FACE = 0x0040,
    B_BOLD_FACE = 0x0020,
    B_ITALIC_FACE = 0x0001,
};

struct font_height {
    float ascent;
    float descent;
    float leading;
};

class BFont {
public:
    // The plain font (be_plain_font).
    BFont();
    BFont(const BFont* font);
    BFont(const BFont& font) = default;
    BFont& operator=(const BFont& font) = default;
    // A font of a fontconfig family, B_*_FACE bits and size in pixels. It is
    // constexpr so that the be_* fonts are valid before any constructor runs.
    constexpr BFont(const char* family, uint16 face, float size)
        : fFamily{}, fFace(face), fSize(size)
    {
        for (int i = 0; family != nullptr && i < kMaxFamilyLength && family[i] != '\0'; i++)
            fFamily[i] = family[i];
    }

    void SetSize(float size);
    float Size() const { return fSize; }
    void SetFace(uint16 face);
    uint16 Face() const { return fFace; }
    // A fontconfig family name, e.g. "sans-serif", or null to keep the
    // family; style "Regular", "Bold", "Italic", "Bold Italic" (or null to
    // keep the face). B_NAME_NOT_FOUND for a family fontconfig does not know.
    status_t SetFamilyAndStyle(const char* family, const char* style);
    const char* Family() const { return fFamily; }

    float StringWidth(const char* string) const;
    float StringWidth(const char* string, int32 length) const;
    void GetHeight(font_height* height) const;

    bool operator==(const BFont& other) const;
    bool operator!=(const BFont& other) const { return !(*this == other); }

    // Longest family name a font holds, without the terminating NUL.
    static constexpr int kMaxFamilyLength = 63;

private:
    // A fixed array keeps BFont trivially destructible: the be_* fonts
    // outlive every static destructor that might still draw.
    char fFamily[kMaxFamilyLength + 1];
    uint16 fFace;
    float fSize;
};

extern const BFont* be_plain_font;
extern const BFont* be_bold_font;
extern const BFont* be_fixed_font;
