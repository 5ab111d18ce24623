#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;

namespace lanyardo::pdf {
class PdfFontProgram;
class PdfSubsetFont;
} // namespace lanyardo::pdf

namespace lanyardo {

class FallbackFonts;

// A glyph as HarfBuzz shaped it: its id, the UTF-16 index where its
// character (cluster) begins, and its advance and offsets in font units.
struct ShapedGlyph {
    uint16_t id = 0;
    uint32_t cluster = 0;
    int32_t advance = 0;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
};

// How one run of text is shaped: its script and direction (HarfBuzz's
// values) and, for the CJK faces, the language whose forms to use.
struct RunShaping {
    uint32_t script = 0; // hb_script_t
    bool rightToLeft = false;
    QByteArray language; // BCP 47; empty: none
};

// One badge typeface: HarfBuzz shaping (the font's default substitutions,
// kerning off) for widths and glyphs, and the font prepared for PDF
// embedding: whole (Inter, built in) or as the subset of the glyphs a
// document shows (the fallback fonts found on the system). Immutable and
// safe to use from any thread.
class TextFont {
public:
    // Throws lanyardo::Error when the bytes are no usable TrueType font.
    // `fallbacks` draw what the font lacks; it must outlive the font.
    static std::shared_ptr<const TextFont> fromTrueType(QByteArray fontFile, const FallbackFonts* fallbacks = nullptr);
    // A font file of the system, face `index` of a collection, embedded as
    // subsets. Throws lanyardo::Error when it cannot be read or used.
    static std::shared_ptr<const TextFont> fromFile(const QString& path, unsigned index);
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // Sum of the advance widths of the shaped glyphs / units per em x size.
    double widthOfTextAtSize(QStringView text, double size) const;
    // The same in font units.
    uint64_t advanceUnits(QStringView text) const;
    // The glyph ids that the text shapes to, in visual order.
    std::vector<uint16_t> glyphs(QStringView text) const;
    // Advance in font units attributed to each UTF-16 unit's cluster start
    // (an estimate of prefix widths for long texts; exact checks follow).
    std::vector<uint32_t> clusterAdvances(QStringView text) const;

    // Whether the font's character map has a glyph for the code point.
    bool hasGlyph(char32_t codePoint) const;
    // Shapes text[start, start + length) with the rest of `text` as context;
    // glyphs in visual order, positions from the font's tables.
    std::vector<ShapedGlyph> shapeRun(QStringView text, qsizetype start, qsizetype length,
                                      const RunShaping& shaping) const;

    unsigned unitsPerEm() const;
    // Exactly one of the two is set: the whole font or the subset maker.
    const std::shared_ptr<const pdf::PdfFontProgram>& program() const { return m_program; }
    const std::shared_ptr<const pdf::PdfSubsetFont>& subsetProgram() const { return m_subset; }
    const QByteArray& fontFile() const { return m_fontFile; }
    const FallbackFonts* fallbacks() const { return m_fallbacks; }

private:
    TextFont() = default;
    void createFont();
    template <typename Visit> void shape(QStringView text, Visit&& visit) const;

    QByteArray m_fontFile;
    hb_blob_t* m_blob = nullptr;
    hb_face_t* m_face = nullptr;
    hb_font_t* m_font = nullptr;
    unsigned m_unitsPerEm = 1000;
    std::shared_ptr<const pdf::PdfFontProgram> m_program;
    std::shared_ptr<const pdf::PdfSubsetFont> m_subset;
    const FallbackFonts* m_fallbacks = nullptr;
};

} // namespace lanyardo
