/*
 * Builds the font pieces a PDF needs from a HarfBuzz face: the FontDescriptor members, a PDF-safe
 * PostScript name and the text of a ToUnicode CMap. Table fields are read from the big-endian font
 * tables through bounds-checked readers, so a missing or short table reads as zeros rather than
 * past its end. appendHex serves both the CMap writer and its UTF-16 helper.
 */
#include "PdfFontParts.h"

#include "PdfWriter.h"

#include <hb-ot.h>
#include <hb.h>

namespace lanyardo::pdf {

namespace {

// Big-endian signed read; an offset past the table end returns 0, as does every read from an
// absent table of length 0.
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

// Holds a reference to one font table for the scope of a read and releases it on destruction;
// copying is disabled so the blob is released only once.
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
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

// The text as UTF-16BE hexadecimal digits; a lone surrogate becomes U+FFFD.
void appendUtf16Hex(QByteArray& out, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A valid surrogate pair is written as both of its code units, so U+1F600 becomes
        // D83DDE00; every other unit takes four digits.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendHex(out, u, 4);
            appendHex(out, text[i + 1].unicode(), 4);
            ++i;
        } else {
            appendHex(out, QChar::isSurrogate(u) ? 0xFFFD : u, 4);
        }
    }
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

void appendHex(QByteArray& out, uint32_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    // Emits from the most significant nibble down: value 0x41 with four digits gives 0041, and
    // bits above the width are dropped.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.append(hex[(value >> shift) & 0xF]);
}

QByteArray toUnicodeCMap(const std::map<uint32_t, QString>& codeToText, int codeBytes)
{
    const int digits = codeBytes * 2;
    QByteArray out;
    out.reserve(qsizetype(codeToText.size()) * 16 + 512);
    out += "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
           "1 begincodespacerange\n<";
    appendHex(out, 0, digits);
    out += "> <";
    // The code space covers every code of the given width: two bytes give <0000> <FFFF>.
    appendHex(out, (1u << (8 * codeBytes)) - 1, digits);
    out += ">\nendcodespacerange\n";
    auto it = codeToText.begin();
    while (it != codeToText.end()) {
        QByteArray block;
        int count = 0;
        // The CMap format allows at most 100 entries in one beginbfchar block; the ordered map
        // writes codes in ascending order, and an empty map writes no block at all.
        for (; it != codeToText.end() && count < 100; ++it, ++count) {
            block += '<';
            appendHex(block, it->first, digits);
            block += "> <";
            appendUtf16Hex(block, it->second);
            block += ">\n";
        }
        out += QByteArray::number(count) + " beginbfchar\n" + block + "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

QByteArray fontPostScriptName(hb_face_t* face)
{
    char nameBuffer[128] = {};
    // nameLength goes in as the buffer size and comes back as the bytes written, so a longer name
    // is cut to the buffer.
    unsigned nameLength = sizeof nameBuffer;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, hb_language_from_string("en", -1), &nameLength,
                        nameBuffer);
    return pdfNameSafe(QByteArray(nameBuffer, int(nameLength)));
}

QByteArray fontDescriptorEntries(hb_face_t* face, hb_font_t* font)
{
    // Converts font units to thousandths of an em: with 2048 units per em, an ascender of 1900
    // becomes 927.734.
    const double scale = 1000.0 / hb_face_get_upem(face);
    Table head(face, HB_TAG('h', 'e', 'a', 'd'));
    Table post(face, HB_TAG('p', 'o', 's', 't'));
    Table os2(face, HB_TAG('O', 'S', '/', '2'));
    hb_position_t ascender = 0, descender = 0, capHeight = 0;
    hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascender);
    hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descender);
    if (!hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &capHeight))
        capHeight = ascender;
    // The post table holds italicAngle at offset 4 as 16.16 fixed point, so 0xFFF40000 gives −12
    // degrees.
    const double italicAngle = readInt32(post.data, post.length, 4) / 65536.0;
    const unsigned weight = readUint16(os2.data, os2.length, 4);
    // Maps OS/2 usWeightClass onto a stem width: weight 400 gives 10 + 220 × 350 / 900, truncated
    // to 95; a zero weight or missing table gives 80.
    const int stemV = weight ? int(10 + 220.0 * (double(weight) - 50) / 900) : 80;
    const int flags = 32 | (italicAngle != 0 ? 64 : 0); // non-symbolic (and italic)

    QByteArray descriptor;
    descriptor += "/Flags " + QByteArray::number(flags);
    descriptor += " /FontBBox [";
    // head offsets 36 to 42 hold xMin, yMin, xMax and yMax as signed 16-bit values.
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
    return descriptor;
}

} // namespace lanyardo::pdf
