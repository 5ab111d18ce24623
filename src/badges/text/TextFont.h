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
}

namespace lanyardo {

// One badge typeface: HarfBuzz shaping (the font's default substitutions,
// kerning off) for widths and glyphs, and the font prepared for PDF
// embedding. Immutable and safe to use from any thread.
class TextFont {
public:
    // Throws lanyardo::Error when the bytes are no usable TrueType font.
    static std::shared_ptr<const TextFont> fromTrueType(QByteArray fontFile);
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

    unsigned unitsPerEm() const;
    const std::shared_ptr<const pdf::PdfFontProgram>& program() const { return m_program; }
    const QByteArray& fontFile() const { return m_fontFile; }

private:
    TextFont() = default;
    template <typename Visit> void shape(QStringView text, Visit&& visit) const;

    QByteArray m_fontFile;
    hb_blob_t* m_blob = nullptr;
    hb_face_t* m_face = nullptr;
    hb_font_t* m_font = nullptr;
    std::shared_ptr<const pdf::PdfFontProgram> m_program;
};

} // namespace lanyardo
