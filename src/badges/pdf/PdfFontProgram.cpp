#include "PdfFontProgram.h"

#include "Deflate.h"
#include "Error.h"
#include "PdfWriter.h"

#include <hb-ot.h>
#include <hb.h>

#include <map>

namespace lanyardo::pdf {

namespace {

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

int16_t readInt16(const char* data, unsigned length, unsigned offset)
{
    if (offset + 2 > length)
        return 0;
    return int16_t((uint8_t(data[offset]) << 8) | uint8_t(data[offset + 1]));
}

uint16_t readUint16(const char* data, unsigned length, unsigned offset)
{
    return uint16_t(readInt16(data, length, offset));
}

int32_t readInt32(const char* data, unsigned length, unsigned offset)
{
    if (offset + 4 > length)
        return 0;
    return int32_t((uint32_t(uint8_t(data[offset])) << 24) | (uint32_t(uint8_t(data[offset + 1])) << 16) |
                   (uint32_t(uint8_t(data[offset + 2])) << 8) | uint32_t(uint8_t(data[offset + 3])));
}

struct Table {
    hb_blob_t* blob;
    const char* data;
    unsigned length;
    Table(hb_face_t* face, hb_tag_t tag)
        : blob(hb_face_reference_table(face, tag))
    {
        data = hb_blob_get_data(blob, &length);
    }
    ~Table() { hb_blob_destroy(blob); }
};

void appendHex4(QByteArray& out, uint32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append(digits[(value >> 12) & 0xF]);
    out.append(digits[(value >> 8) & 0xF]);
    out.append(digits[(value >> 4) & 0xF]);
    out.append(digits[value & 0xF]);
}

void appendUtf16Hex(QByteArray& out, uint32_t codepoint)
{
    if (codepoint >= 0x10000) {
        const uint32_t v = codepoint - 0x10000;
        appendHex4(out, 0xD800 + (v >> 10));
        appendHex4(out, 0xDC00 + (v & 0x3FF));
    } else {
        appendHex4(out, codepoint);
    }
}

QByteArray toUnicodeCMap(const std::map<uint32_t, uint32_t>& glyphToCodepoint)
{
    QByteArray out;
    out.reserve(qsizetype(glyphToCodepoint.size()) * 16 + 512);
    out += "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto it = glyphToCodepoint.begin();
    while (it != glyphToCodepoint.end()) {
        QByteArray block;
        int count = 0;
        for (; it != glyphToCodepoint.end() && count < 100; ++it, ++count) {
            block += '<';
            appendHex4(block, it->first);
            block += "> <";
            appendUtf16Hex(block, it->second);
            block += ">\n";
        }
        out += QByteArray::number(count) + " beginbfchar\n" + block + "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

QByteArray pdfNameSafe(const QByteArray& name)
{
    QByteArray out;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (ok)
            out += c;
    }
    return out.isEmpty() ? QByteArray("Font") : out;
}

} // namespace

std::shared_ptr<const PdfFontProgram> PdfFontProgram::fromTrueType(const QByteArray& fontFile)
{
    HbFace hb;
    hb.blob =
        hb_blob_create(fontFile.constData(), unsigned(fontFile.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb.face = hb_face_create(hb.blob, 0);
    const unsigned glyphCount = hb_face_get_glyph_count(hb.face);
    const unsigned upem = hb_face_get_upem(hb.face);
    if (glyphCount == 0 || glyphCount > 0xFFFF || upem == 0)
        throw Error(QStringLiteral("Not a usable TrueType font"));
    Table glyf(hb.face, HB_TAG('g', 'l', 'y', 'f'));
    if (glyf.length == 0)
        throw Error(QStringLiteral("Not a TrueType font with glyph outlines"));
    hb.font = hb_font_create(hb.face);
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
        appendNumber(widths, double(program->m_advances[gid]) * 1000.0 / upem, 10);
    }
    widths += "]]";
    program->m_widths = widths;

    // ToUnicode: each glyph that the cmap reaches, to its lowest code point.
    hb_set_t* unicodes = hb_set_create();
    hb_face_collect_unicodes(hb.face, unicodes);
    std::map<uint32_t, uint32_t> glyphToCodepoint;
    hb_codepoint_t cp = HB_SET_VALUE_INVALID;
    while (hb_set_next(unicodes, &cp)) {
        hb_codepoint_t gid = 0;
        if (hb_font_get_nominal_glyph(hb.font, cp, &gid) && gid != 0 && gid < glyphCount)
            glyphToCodepoint.emplace(gid, cp);
    }
    hb_set_destroy(unicodes);
    program->m_toUnicode = deflate(toUnicodeCMap(glyphToCodepoint), 9);

    // PostScript name from the name table.
    char nameBuffer[128] = {};
    unsigned nameLength = sizeof nameBuffer;
    hb_ot_name_get_utf8(hb.face, HB_OT_NAME_ID_POSTSCRIPT_NAME, hb_language_from_string("en", -1), &nameLength,
                        nameBuffer);
    program->m_postScriptName = pdfNameSafe(QByteArray(nameBuffer, int(nameLength)));

    // Descriptor values, in thousandths of an em.
    const double scale = 1000.0 / upem;
    Table head(hb.face, HB_TAG('h', 'e', 'a', 'd'));
    Table post(hb.face, HB_TAG('p', 'o', 's', 't'));
    Table os2(hb.face, HB_TAG('O', 'S', '/', '2'));
    hb_position_t ascender = 0, descender = 0, capHeight = 0;
    hb_ot_metrics_get_position(hb.font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascender);
    hb_ot_metrics_get_position(hb.font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descender);
    if (!hb_ot_metrics_get_position(hb.font, HB_OT_METRICS_TAG_CAP_HEIGHT, &capHeight))
        capHeight = ascender;
    const double italicAngle = readInt32(post.data, post.length, 4) / 65536.0;
    const unsigned weight = readUint16(os2.data, os2.length, 4);
    const int stemV = weight ? int(10 + 220.0 * (double(weight) - 50) / 900) : 80;
    const int flags = 32 | (italicAngle != 0 ? 64 : 0); // non-symbolic (and italic)

    QByteArray descriptor;
    descriptor += "/Flags " + QByteArray::number(flags);
    descriptor += " /FontBBox [";
    for (unsigned offset : {36u, 38u, 40u, 42u}) {
        appendNumber(descriptor, readInt16(head.data, head.length, offset) * scale, 3);
        descriptor += offset == 42u ? "]" : " ";
    }
    descriptor += " /ItalicAngle ";
    appendNumber(descriptor, italicAngle, 3);
    descriptor += " /Ascent ";
    appendNumber(descriptor, ascender * scale, 3);
    descriptor += " /Descent ";
    appendNumber(descriptor, descender * scale, 3);
    descriptor += " /CapHeight ";
    appendNumber(descriptor, capHeight * scale, 3);
    descriptor += " /StemV " + QByteArray::number(stemV);
    program->m_descriptor = descriptor;
    return program;
}

} // namespace lanyardo::pdf
