#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QImage;
struct hb_face_t;
struct hb_font_t;

namespace lanyardo::pdf {

// A font embedded as the subset of the glyphs that a document, or a whole
// multi-page file, shows: the subset is cut with HarfBuzz's subsetter when
// the file is written. Content streams name glyphs by their ids in the whole
// font, so pages written before the cut stay true:
//  - TrueType outlines: a CIDFontType2 whose CIDToGIDMap leads each id of
//    the whole font to its place in the subset;
//  - CFF outlines, CID-keyed with each glyph's CID equal to its id (the CJK
//    fonts): a CIDFontType0 over the subset's bare CFF (CIDFontType0C), in
//    which the subsetter keeps every glyph's CID;
//  - colour bitmaps only (the emoji font): Type 3 fonts of 256 glyph ids
//    each (code = id mod 256), every glyph a one-colour stencil of its
//    bitmap, painted in the colour of the text.
// Immutable and safe to share between threads; the face stays referenced.
class PdfSubsetFont {
public:
    enum class Outlines { TrueType, Cff, Bitmap };

    // Throws lanyardo::Error when the face has no outlines and no bitmaps.
    static std::shared_ptr<const PdfSubsetFont> fromFace(hb_face_t* face);
    ~PdfSubsetFont();
    PdfSubsetFont(const PdfSubsetFont&) = delete;
    PdfSubsetFont& operator=(const PdfSubsetFont&) = delete;

    Outlines outlines() const { return m_outlines; }
    unsigned unitsPerEm() const { return m_unitsPerEm; }
    unsigned glyphCount() const { return m_glyphCount; }
    const QByteArray& postScriptName() const { return m_postScriptName; }
    // Horizontal advance in font units (hmtx), as the /W or /Widths entry gives it.
    uint16_t advance(uint32_t glyph) const;

    // Each glyph shown and the text it stands for (empty: none).
    using GlyphTexts = std::map<uint16_t, QString>;

    // The pieces of a Type0 font over the glyphs (TrueType and CFF outlines).
    struct CidSubset {
        QByteArray baseFont; // "ABCDEF+PostScriptName", the tag from the glyph set
        QByteArray fontFile; // the subset font file, Flate-compressed
        qsizetype fileLength = 0;
        QByteArray widths;      // the /W array, by glyph id of the whole font
        QByteArray cidToGidMap; // Flate-compressed (TrueType only)
        QByteArray toUnicode;   // Flate-compressed CMap, two-byte codes
        QByteArray descriptor;  // FontDescriptor members
    };
    // Throws lanyardo::Error when the subsetter fails.
    CidSubset cidSubset(const GlyphTexts& glyphs) const;

    // One Type 3 font of a bitmap font: the glyphs of ids page x 256 to
    // page x 256 + 255 that are shown.
    struct Type3Glyph {
        uint8_t code = 0;
        double width = 0;        // thousandths of an em
        QByteArray procedure;    // the glyph's content stream; draws "/I<code>"
        QByteArray imageEntries; // the stencil's image dictionary members
        QByteArray imageData;    // its Flate-compressed bits
    };
    struct Type3Subset {
        QByteArray fontBBox; // "[llx lly urx ury]"
        std::vector<Type3Glyph> glyphs;
        QByteArray toUnicode; // Flate-compressed CMap, one-byte codes
    };
    Type3Subset type3Subset(int page, const GlyphTexts& glyphs) const;

    // A bitmap glyph's stencil: rows of packed bits, 1 where ink goes, and
    // its box in thousandths of an em. Empty (width 0) for a glyph without a bitmap.
    struct Stencil {
        int width = 0;
        int height = 0;
        QByteArray bits;
        double left = 0, bottom = 0, right = 0, top = 0;
    };
    Stencil stencil(uint16_t glyph) const;

private:
    PdfSubsetFont() = default;

    hb_face_t* m_face = nullptr;
    hb_font_t* m_font = nullptr;
    Outlines m_outlines = Outlines::TrueType;
    bool m_retainIds = false; // CFF without CIDs: the subset keeps the glyph ids
    unsigned m_unitsPerEm = 1000;
    unsigned m_glyphCount = 0;
    QByteArray m_postScriptName;
    QByteArray m_descriptor;
    // The font's tables that go into a subset, without those the subsetter
    // would otherwise work through at every cut (the layout tables of a CJK
    // font take it ten times as long as the outlines themselves).
    hb_face_t* m_subsetSource = nullptr;
    mutable std::mutex m_stencilMutex;
    mutable std::map<uint16_t, std::shared_ptr<const Stencil>> m_stencils;
};

// Makes a colour bitmap a stencil for one ink, rows of packed bits with 1
// where ink goes: the shape's dark parts and the lines where its colours meet
// or it ends, so that faces, flags and objects stay recognisable in black on
// white.
QByteArray oneColourStencil(const QImage& image);

} // namespace lanyardo::pdf
