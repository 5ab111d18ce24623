#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace lanyardo::pdf {

// A TrueType font prepared once for embedding whole as a CIDFontType2 font
// with Identity-H encoding (glyph ids as two-byte codes). Immutable after
// construction and shared by every document: the font file is compressed
// once per process, and every document reuses the compressed stream.
class PdfFontProgram {
public:
    // Throws lanyardo::Error when the bytes are no usable TrueType font.
    static std::shared_ptr<const PdfFontProgram> fromTrueType(const QByteArray& fontFile);

    const QByteArray& postScriptName() const { return m_postScriptName; }
    unsigned unitsPerEm() const { return m_unitsPerEm; }
    unsigned glyphCount() const { return unsigned(m_advances.size()); }
    // Horizontal advance of each glyph in font units (hmtx).
    const std::vector<uint16_t>& advances() const { return m_advances; }
    uint16_t advance(uint32_t glyph) const { return glyph < m_advances.size() ? m_advances[glyph] : 0; }

    // The pieces a document writes.
    const QByteArray& compressedFontFile() const { return m_compressedFile; }
    qsizetype fontFileLength() const { return m_fileLength; }
    const QByteArray& widthsArray() const { return m_widths; }            // the /W array
    const QByteArray& compressedToUnicode() const { return m_toUnicode; } // Flate-compressed CMap
    const QByteArray& descriptorEntries() const { return m_descriptor; }  // FontDescriptor members

private:
    PdfFontProgram() = default;

    QByteArray m_postScriptName;
    unsigned m_unitsPerEm = 1000;
    std::vector<uint16_t> m_advances;
    QByteArray m_compressedFile;
    qsizetype m_fileLength = 0;
    QByteArray m_widths;
    QByteArray m_toUnicode;
    QByteArray m_descriptor;
};

} // namespace lanyardo::pdf
