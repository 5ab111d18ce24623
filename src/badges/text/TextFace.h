#pragma once

#include "FallbackFonts.h"
#include "TextFont.h"

#include <QStringView>

#include <vector>

namespace lanyardo {

// Glyphs of one font in one direction, shaped in one script.
struct GlyphRun {
    const TextFont* font = nullptr;
    bool rightToLeft = false;
    qsizetype start = 0; // the UTF-16 range of the line that it draws
    qsizetype length = 0;
    std::vector<ShapedGlyph> glyphs; // in visual order, clusters index the line
    int64_t advance = 0;             // in the font's units
};

// One line of text ready to draw: its runs left to right. `simple` when the
// primary font draws every character on its own: then the line is measured
// and drawn exactly as before fallback fonts existed (one shaping of the
// whole text, widths from the font's table), so such badges keep their bytes.
struct ShapedLine {
    bool simple = false;
    std::vector<GlyphRun> runs;
    double width(double size) const;
};

// One weight of the badge's type: the primary font (Inter) first, then the
// fallback fonts for what it lacks. Each grapheme cluster takes the first
// font that has it (emoji in the emoji font); characters of no script of
// their own (spaces, punctuation, marks) stay with their neighbours' font;
// the runs are ordered by the Unicode bidirectional algorithm (ICU, the
// paragraph's direction from its first strong character) and shaped with
// HarfBuzz in their script and direction. Cheap to copy.
class TextFace {
public:
    // The primary font with its own fallbacks; Han characters in the variant the text suggests.
    TextFace(const TextFont& primary); // NOLINT(google-explicit-constructor): a font measures as its face
    TextFace(const TextFont& primary, const FallbackFonts* fallbacks, HanVariant han);

    const TextFont& primary() const { return *m_primary; }
    HanVariant han() const { return m_han; }

    ShapedLine shape(QStringView text) const;
    double widthOfTextAtSize(QStringView text, double size) const;
    // Advance in the primary font's units attributed to each UTF-16 unit's
    // cluster start (an estimate of prefix widths for long texts).
    std::vector<uint32_t> clusterAdvances(QStringView text) const;
    // Whether the primary font draws the whole text alone (the simple line).
    bool primaryDrawsAll(QStringView text) const;

private:
    const TextFont* m_primary;
    const FallbackFonts* m_fallbacks;
    HanVariant m_han;
};

// The UTF-16 offsets at which the text's grapheme clusters (user-perceived
// characters: a letter with its marks, an emoji sequence, a flag) begin,
// and its length at the end.
std::vector<qsizetype> graphemeBoundaries(QStringView text);

} // namespace lanyardo
