/*
 * Turns TrueType bytes into an immutable PdfFontProgram. The face is checked through HarfBuzz,
 * then everything a document embeds is computed once: the compressed file, each glyph's advance,
 * the /W widths array, the compressed ToUnicode CMap, the PostScript name and the descriptor
 * entries.
 */
#include "PdfFontProgram.h"

#include "Deflate.h"
#include "Error.h"
#include "PdfFontParts.h"
#include "PdfWriter.h"

#include <hb-ot.h>
#include <hb.h>

#include <map>

namespace lanyardo::pdf {

namespace {

// Releases font, face and blob in the reverse order of their creation, both on return and when an
// Error is thrown.
struct HbFace {
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    ~HbFace()
    {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
};

} // namespace

std::shared_ptr<const PdfFontProgram> PdfFontProgram::fromTrueType(const QByteArray& fontFile)
{
    HbFace hb;
    // In read-only mode the blob points into fontFile's bytes without copying them, so every
    // result is copied out before this function returns.
    hb.blob =
        hb_blob_create(fontFile.constData(), unsigned(fontFile.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb.face = hb_face_create(hb.blob, 0);
    const unsigned glyphCount = hb_face_get_glyph_count(hb.face);
    const unsigned upem = hb_face_get_upem(hb.face);
    // More than 0xFFFF glyphs would not fit two-byte glyph codes, and zero units per em would
    // divide by zero below.
    if (glyphCount == 0 || glyphCount > 0xFFFF || upem == 0)
        throw Error(QStringLiteral("Not a usable TrueType font"));
    hb_blob_t* glyf = hb_face_reference_table(hb.face, HB_TAG('g', 'l', 'y', 'f'));
    const bool outlines = hb_blob_get_length(glyf) > 0;
    hb_blob_destroy(glyf);
    if (!outlines)
        throw Error(QStringLiteral("Not a TrueType font with glyph outlines"));
    hb.font = hb_font_create(hb.face);
    // Scaling the font to its units per em makes advances and metrics come back in raw font units.
    hb_font_set_scale(hb.font, int(upem), int(upem));

    std::shared_ptr<PdfFontProgram> program(new PdfFontProgram);
    program->m_unitsPerEm = upem;
    program->m_fileLength = fontFile.size();
    program->m_compressedFile = deflate(fontFile, 9);

    program->m_advances.resize(glyphCount);
    for (unsigned gid = 0; gid < glyphCount; ++gid)
        program->m_advances[gid] = uint16_t(hb_font_get_glyph_h_advance(hb.font, gid));

    // /W: one run of every glyph's width in thousandths of an em.
    QByteArray widths;
    widths.reserve(qsizetype(glyphCount) * 9 + 16);
    widths += "[0 [";
    for (unsigned gid = 0; gid < glyphCount; ++gid) {
        if (gid)
            widths += ' ';
        // Advance in thousandths of an em: 1229 units at 2048 per em gives about 600.098.
        appendNumber(widths, double(program->m_advances[gid]) * 1000.0 / upem, 10);
    }
    widths += "]]";
    program->m_widths = widths;

    // ToUnicode: each glyph that the cmap reaches, to its lowest code point.
    hb_set_t* unicodes = hb_set_create();
    hb_face_collect_unicodes(hb.face, unicodes);
    std::map<uint32_t, QString> glyphToText;
    hb_codepoint_t cp = HB_SET_VALUE_INVALID;
    while (hb_set_next(unicodes, &cp)) {
        hb_codepoint_t gid = 0;
        // The set is walked in ascending order and emplace keeps the first entry, so a glyph
        // reached by several code points maps to the lowest of them; glyph 0 is skipped.
        if (hb_font_get_nominal_glyph(hb.font, cp, &gid) && gid != 0 && gid < glyphCount)
            glyphToText.emplace(gid, QChar::fromUcs4(char32_t(cp)).operator QStringView().toString());
    }
    hb_set_destroy(unicodes);
    program->m_toUnicode = deflate(toUnicodeCMap(glyphToText), 9);

    program->m_postScriptName = fontPostScriptName(hb.face);
    program->m_descriptor = fontDescriptorEntries(hb.face, hb.font);
    return program;
}

} // namespace lanyardo::pdf
