/*
 * Turns a HarfBuzz face into font data ready to embed in a PDF. fromFace sorts the font by its
 * outlines (TrueType, CFF or PNG bitmaps) and decides whether a CFF subset must keep its glyph
 * ids. It also builds a small source face that holds only the tables a subset needs. cidSubset
 * runs the HarfBuzz subsetter on that source over the shown glyphs and returns the compressed
 * file, the /W array, a ToUnicode CMap and, for TrueType, a CIDToGIDMap keyed by whole-font glyph
 * ids. For bitmap fonts, type3Subset builds one Type 3 font per 256-id page, drawing each glyph
 * from a stencil that stencil() makes with oneColourStencil and caches under a mutex.
 */
#include "PdfSubsetFont.h"

#include "Deflate.h"
#include "Error.h"
#include "PdfFontParts.h"
#include "PdfWriter.h"

#include <QCryptographicHash>
#include <QImage>

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cstdlib>

namespace lanyardo::pdf {

namespace {

// A missing table comes back as an empty blob, so a length above zero is the only test needed, and
// the blob is released either way.
bool hasTable(hb_face_t* face, hb_tag_t tag)
{
    hb_blob_t* blob = hb_face_reference_table(face, tag);
    const bool present = hb_blob_get_length(blob) > 0;
    hb_blob_destroy(blob);
    return present;
}

// Whether the CFF table's Top DICT begins with the ROS operator, which makes
// the font CID-keyed.
bool cffIsCidKeyed(hb_face_t* face)
{
    // Every read goes through `byte`, which gives 0 past the blob's end, so a truncated or absent
    // CFF table ends the walk with cid false instead of reading outside it.
    hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
    unsigned length = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(hb_blob_get_data(blob, &length));
    auto byte = [&](size_t at) -> unsigned { return at < length ? data[at] : 0; };
    // Reads `size` bytes big-endian: bytes 0x01 0x2C with size 2 give 300.
    auto number = [&](size_t at, unsigned size) {
        size_t value = 0;
        for (unsigned i = 0; i < size; ++i)
            value = value << 8 | byte(at + i);
        return value;
    };
    // An INDEX: count, offset size, offsets, data; returns where its data begins and ends.
    auto index = [&](size_t at, size_t& first, size_t& end) {
        const size_t count = number(at, 2);
        if (count == 0) {
            first = end = at + 2;
            return;
        }
        const unsigned offSize = byte(at + 2);
        const size_t offsets = at + 3;
        // INDEX offsets count from 1 and are relative to the byte before the data, hence the -1.
        // With count 1 and offSize 1 at position 4, the offsets sit at 7 and 8, base is 7 + 2 - 1
        // = 8, and an offset of 1 puts the data at 9.
        const size_t base = offsets + (count + 1) * offSize - 1;
        first = base + number(offsets, offSize);
        end = base + number(offsets + count * offSize, offSize);
    };
    size_t first = 0, end = 0;
    // The header's third byte holds its own size, so the Name INDEX starts at that position.
    index(byte(2), first, end); // the Name INDEX, after the header
    // The Top DICT INDEX follows the Name INDEX directly; `first` and `end` then bound its first
    // DICT.
    index(end, first, end);     // the Top DICT INDEX: its first DICT
    bool cid = false;
    // Operands are skipped by their encoded length until the first operator byte is met; the walk
    // then stops, so only that first operator decides the result.
    for (size_t at = first; at < end && at < length;) {
        const unsigned b = byte(at);
        if (b <= 21) {
            // Operator bytes are 0 to 21, and 12 is the escape byte; the pair 12 30 is ROS.
            cid = b == 12 && byte(at + 1) == 30;
            break;
        }
        // 28 and 29 carry 2- and 4-byte integers after the prefix, and 247 to 254 carry one more
        // byte; any other byte is skipped alone.
        if (b == 28)
            at += 3;
        else if (b == 29)
            at += 5;
        else if (b == 30) {
            // A real number is packed in nibbles and ends at the first 0xF nibble, in either half
            // of a byte, and the byte holding it is skipped too.
            ++at;
            while (at < end && (byte(at) & 0x0F) != 0x0F && (byte(at) >> 4) != 0x0F)
                ++at;
            ++at;
        } else if (b >= 247 && b <= 254)
            at += 2;
        else
            at += 1;
    }
    hb_blob_destroy(blob);
    return cid;
}

// The six capital letters before a subset's name, from its glyphs.
QByteArray subsetTag(const QByteArray& name, const PdfSubsetFont::GlyphTexts& glyphs, int page)
{
    // The tag depends on the name, the page and the set of glyph ids, not on their texts, so the
    // same glyphs give the same tag. Each of the first six digest bytes, taken mod 26, becomes a
    // letter from A to Z.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(name);
    hash.addData(QByteArray::number(page));
    for (const auto& entry : glyphs) {
        const uint16_t id = entry.first;
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&id), sizeof id));
    }
    const QByteArray digest = hash.result();
    QByteArray tag;
    for (int i = 0; i < 6; ++i)
        tag += char('A' + uint8_t(digest[i]) % 26);
    return tag;
}

// These owners release the HarfBuzz input and plan on every throw in cidSubset. `input` is null
// when creation fails, and cidSubset checks for that.
struct SubsetInput {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    ~SubsetInput() { hb_subset_input_destroy(input); }
};

struct SubsetPlan {
    hb_subset_plan_t* plan = nullptr;
    ~SubsetPlan() { hb_subset_plan_destroy(plan); }
};

} // namespace

// Each of the three handles was created or referenced in fromFace and is released once here.
PdfSubsetFont::~PdfSubsetFont()
{
    hb_face_destroy(m_subsetSource);
    hb_font_destroy(m_font);
    hb_face_destroy(m_face);
}

std::shared_ptr<const PdfSubsetFont> PdfSubsetFont::fromFace(hb_face_t* face)
{
    std::shared_ptr<PdfSubsetFont> font(new PdfSubsetFont);
    // fromFace takes its own reference, so the caller keeps and releases its own.
    font->m_face = hb_face_reference(face);
    font->m_unitsPerEm = hb_face_get_upem(face);
    font->m_glyphCount = hb_face_get_glyph_count(face);
    // Ids above 0xFFFF could not be carried by the uint16_t glyph ids used in GlyphTexts and
    // content streams. A zero upem would divide every width conversion.
    if (font->m_glyphCount == 0 || font->m_glyphCount > 0x10000 || font->m_unitsPerEm == 0)
        throw Error(QStringLiteral("Not a usable font"));
    // glyf is chosen before CFF, and both before PNG bitmaps, so a font with outlines and colour
    // bitmaps is embedded by its outlines.
    if (hasTable(face, HB_TAG('g', 'l', 'y', 'f')))
        font->m_outlines = Outlines::TrueType;
    else if (hasTable(face, HB_TAG('C', 'F', 'F', ' ')))
        font->m_outlines = Outlines::Cff;
    else if (hb_ot_color_has_png(face))
        font->m_outlines = Outlines::Bitmap;
    else
        throw Error(QStringLiteral("A font without outlines or bitmaps"));
    // A CFF font whose glyphs have no CIDs of their own keeps its glyph ids instead.
    font->m_retainIds = font->m_outlines == Outlines::Cff && !cffIsCidKeyed(face);
    // CFF goes into the PDF alone; a TrueType subset is a whole font file.
    font->m_subsetSource = hb_face_builder_create();
    // head and maxp go in for every kind. A Bitmap font gets only these two, since cidSubset
    // refuses it and its source face is never subset.
    std::vector<hb_tag_t> tables{HB_TAG('h', 'e', 'a', 'd'), HB_TAG('m', 'a', 'x', 'p')};
    if (font->m_outlines == Outlines::Cff)
        tables.push_back(HB_TAG('C', 'F', 'F', ' '));
    else if (font->m_outlines == Outlines::TrueType)
        tables.insert(tables.end(), {HB_TAG('g', 'l', 'y', 'f'), HB_TAG('l', 'o', 'c', 'a'), HB_TAG('h', 'h', 'e', 'a'),
                                     HB_TAG('h', 'm', 't', 'x'), HB_TAG('O', 'S', '/', '2'), HB_TAG('p', 'o', 's', 't'),
                                     HB_TAG('n', 'a', 'm', 'e')});
    for (const hb_tag_t tag : tables) {
        hb_blob_t* table = hb_face_reference_table(face, tag);
        // Tables the font lacks are skipped rather than added empty.
        if (hb_blob_get_length(table) > 0)
            hb_face_builder_add_table(font->m_subsetSource, tag, table);
        hb_blob_destroy(table);
    }
    // The source face is frozen here; cidSubset afterwards only reads it.
    hb_face_make_immutable(font->m_subsetSource);
    font->m_font = hb_font_create(face);
    // A scale equal to upem makes HarfBuzz report advances and extents in font units, which
    // callers convert to thousandths of an em.
    hb_font_set_scale(font->m_font, int(font->m_unitsPerEm), int(font->m_unitsPerEm));
    hb_font_make_immutable(font->m_font);
    font->m_postScriptName = fontPostScriptName(face);
    font->m_descriptor = fontDescriptorEntries(face, font->m_font);
    return font;
}

// Ids past the font give 0 without a HarfBuzz lookup, and the advance is truncated to 16 bits.
uint16_t PdfSubsetFont::advance(uint32_t glyph) const
{
    return glyph < m_glyphCount ? uint16_t(hb_font_get_glyph_h_advance(m_font, glyph)) : 0;
}

PdfSubsetFont::CidSubset PdfSubsetFont::cidSubset(const GlyphTexts& glyphs) const
{
    if (m_outlines == Outlines::Bitmap)
        throw Error(QStringLiteral("A bitmap font is embedded as Type 3 fonts"));
    SubsetInput input;
    if (!input.input)
        throw Error(QStringLiteral("Cannot subset the font %1").arg(QLatin1String(m_postScriptName)));
    hb_set_t* glyphSet = hb_subset_input_glyph_set(input.input);
    // Glyph 0 always goes in; ids at or past the glyph count are left out of the set.
    hb_set_add(glyphSet, 0);
    for (const auto& entry : glyphs) {
        if (entry.first < m_glyphCount)
            hb_set_add(glyphSet, entry.first);
    }
    // A PDF viewer neither shapes nor hints nor maps characters: only outlines and metrics go in.
    hb_set_t* drop = hb_subset_input_set(input.input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                         HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('V', 'O', 'R', 'G'),
                         HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'), HB_TAG('k', 'e', 'r', 'n'),
                         HB_TAG('M', 'A', 'T', 'H'), HB_TAG('S', 'T', 'A', 'T'), HB_TAG('m', 'e', 't', 'a'),
                         HB_TAG('c', 'm', 'a', 'p')})
        hb_set_add(drop, tag);
    // For a CFF font that is not CID-keyed, the subset keeps the whole font's glyph ids, so the
    // codes already written in content streams still select the right glyphs.
    hb_subset_input_set_flags(input.input, HB_SUBSET_FLAGS_NO_HINTING |
                                               (m_retainIds ? HB_SUBSET_FLAGS_RETAIN_GIDS : HB_SUBSET_FLAGS_DEFAULT));
    SubsetPlan plan;
    // The plan is cut from m_subsetSource rather than the whole face, so the dropped layout tables
    // never reach the subsetter.
    plan.plan = hb_subset_plan_create_or_fail(m_subsetSource, input.input);
    if (!plan.plan)
        throw Error(QStringLiteral("Cannot subset the font %1").arg(QLatin1String(m_postScriptName)));
    hb_face_t* subsetFace = hb_subset_plan_execute_or_fail(plan.plan);
    if (!subsetFace)
        throw Error(QStringLiteral("Cannot subset the font %1").arg(QLatin1String(m_postScriptName)));
    // CFF goes in bare (CIDFontType0C): readers then take the codes as CIDs,
    // which the subset keeps; in an OpenType wrapper they would be taken as
    // the subset's own glyph ids.
    hb_blob_t* blob = m_outlines == Outlines::Cff ? hb_face_reference_table(subsetFace, HB_TAG('C', 'F', 'F', ' '))
                                                  : hb_face_reference_blob(subsetFace);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);

    CidSubset out;
    // /Length1 needs the uncompressed length, so it is recorded before deflating.
    out.fileLength = length;
    out.fontFile = deflate(QByteArrayView(data, length), 9);
    hb_blob_destroy(blob);
    hb_face_destroy(subsetFace);

    // Page -1 is passed because a CID subset is not split into Type 3 pages.
    out.baseFont = subsetTag(m_postScriptName, glyphs, -1) + '+' + m_postScriptName;
    out.descriptor = m_descriptor;

    // The /W array holds one `id [width]` pair per shown glyph. Glyph 36 with advance 1229 in a
    // 2048-unit font gives `36 [600.09765625]`.
    out.widths = "[";
    std::map<uint32_t, QString> toUnicode;
    for (const auto& [glyph, text] : glyphs) {
        if (out.widths.size() > 1)
            out.widths += ' ';
        out.widths += QByteArray::number(glyph) + " [";
        appendNumber(out.widths, double(advance(glyph)) * 1000.0 / m_unitsPerEm, 10);
        out.widths += ']';
        // Glyphs without text are left out of the ToUnicode CMap.
        if (!text.isEmpty())
            toUnicode.emplace(glyph, text);
    }
    out.widths += ']';
    out.toUnicode = deflate(toUnicodeCMap(toUnicode, 2), 9);

    // The map holds two bytes per whole-font id, up to the highest shown id, each giving the
    // subset glyph id big-endian. Unshown ids stay 0. If glyph 5 becomes subset glyph 2, bytes 10
    // and 11 are 0x00 0x02.
    if (m_outlines == Outlines::TrueType) {
        const hb_map_t* oldToNew = hb_subset_plan_old_to_new_glyph_mapping(plan.plan);
        const uint32_t last = glyphs.empty() ? 0 : glyphs.rbegin()->first;
        QByteArray map(qsizetype(last + 1) * 2, '\0');
        for (const auto& entry : glyphs) {
            const hb_codepoint_t mapped = hb_map_get(oldToNew, entry.first);
            // A glyph the subsetter did not keep leaves its entry at zero.
            if (mapped == HB_MAP_VALUE_INVALID)
                continue;
            map[qsizetype(entry.first) * 2] = char(mapped >> 8);
            map[qsizetype(entry.first) * 2 + 1] = char(mapped & 0xFF);
        }
        out.cidToGidMap = deflate(map, 9);
    }
    return out;
}

PdfSubsetFont::Stencil PdfSubsetFont::stencil(uint16_t glyph) const
{
    {
        // Lookup and insert are separate locked sections, so the PNG decode runs unlocked. Two
        // threads may both build one glyph's stencil; emplace keeps the first one stored, and both
        // callers return that one.
        std::lock_guard lock(m_stencilMutex);
        auto it = m_stencils.find(glyph);
        if (it != m_stencils.end())
            return *it->second;
    }
    auto made = std::make_shared<Stencil>();
    hb_blob_t* png = hb_ot_color_glyph_reference_png(m_font, glyph);
    unsigned length = 0;
    const char* data = hb_blob_get_data(png, &length);
    hb_glyph_extents_t extents{};
    QImage image;
    // Emoji bitmaps are small; anything else is left blank.
    if (length > 0 && length < (1u << 20))
        image = QImage::fromData(QByteArrayView(data, length), "PNG");
    hb_blob_destroy(png);
    // A bitmap over 1024 pixels a side, an undecodable one, or a glyph without extents leaves the
    // stencil empty (width 0).
    if (!image.isNull() && image.width() <= 1024 && image.height() <= 1024 &&
        hb_font_get_glyph_extents(m_font, glyph, &extents)) {
        // HarfBuzz gives y_bearing as the top and a negative height, so bottom lies below top.
        // Bearing 800 and height -1000 at upem 1000 give top 800 and bottom -200.
        const double scale = 1000.0 / m_unitsPerEm;
        made->width = image.width();
        made->height = image.height();
        made->bits = oneColourStencil(image);
        made->left = extents.x_bearing * scale;
        made->top = extents.y_bearing * scale;
        made->right = (extents.x_bearing + extents.width) * scale;
        made->bottom = (extents.y_bearing + extents.height) * scale;
    }
    std::lock_guard lock(m_stencilMutex);
    return *m_stencils.emplace(glyph, std::move(made)).first->second;
}

PdfSubsetFont::Type3Subset PdfSubsetFont::type3Subset(int page, const GlyphTexts& glyphs) const
{
    Type3Subset out;
    double left = 0, bottom = 0, right = 0, top = 0;
    std::map<uint32_t, QString> toUnicode;
    for (const auto& [glyph, text] : glyphs) {
        // Only ids whose high byte equals `page` belong to this font, and the low byte becomes the
        // one-byte code: id 0x1F3 goes to page 1 as code 0xF3.
        if (glyph >> 8 != page)
            continue;
        const Stencil shape = stencil(glyph);
        Type3Glyph entry;
        entry.code = uint8_t(glyph & 0xFF);
        entry.width = double(advance(glyph)) * 1000.0 / m_unitsPerEm;
        // d1: the glyph paints in the text's colour; its box bounds the stencil.
        appendNumber(entry.procedure, entry.width);
        entry.procedure += " 0 ";
        for (double v : {shape.left, shape.bottom, shape.right, shape.top}) {
            appendNumber(entry.procedure, v);
            entry.procedure += ' ';
        }
        entry.procedure += "d1\n";
        // The cm maps the image's unit square onto the glyph box, so the stencil exactly fills its
        // extents.
        if (shape.width > 0) {
            entry.procedure += "q ";
            for (double v : {shape.right - shape.left, 0.0, 0.0, shape.top - shape.bottom, shape.left, shape.bottom}) {
                appendNumber(entry.procedure, v);
                entry.procedure += ' ';
            }
            entry.procedure += "cm /I" + QByteArray::number(entry.code) + " Do Q\n";
            entry.imageEntries = "/Type /XObject /Subtype /Image /Width " + QByteArray::number(shape.width) +
                                 " /Height " + QByteArray::number(shape.height) +
                                 " /ImageMask true /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode";
            entry.imageData = deflate(shape.bits, 9);
            // The font box grows from the origin to take in every drawn stencil; with none drawn
            // it stays [0 0 0 0].
            left = std::min(left, shape.left);
            bottom = std::min(bottom, shape.bottom);
            right = std::max(right, shape.right);
            top = std::max(top, shape.top);
        }
        if (!text.isEmpty())
            toUnicode.emplace(entry.code, text);
        // `glyphs` is a map ordered by id, so entries are added in ascending code order; the
        // writer takes /FirstChar and /LastChar from the first and last entries.
        out.glyphs.push_back(std::move(entry));
    }
    out.fontBBox = "[";
    for (double v : {left, bottom, right}) {
        appendNumber(out.fontBBox, v);
        out.fontBBox += ' ';
    }
    appendNumber(out.fontBBox, top);
    out.fontBBox += ']';
    out.toUnicode = deflate(toUnicodeCMap(toUnicode, 1), 9);
    return out;
}

QByteArray oneColourStencil(const QImage& source)
{
    // The image is converted to ARGB32 and copied out so that every pixel reads as a QRgb,
    // whatever the source format.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    std::vector<QRgb> pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::copy(line, line + w, pixels.begin() + ptrdiff_t(y) * w);
    }
    auto solid = [&](int x, int y) {
        // Alpha of 128 or more counts as part of the shape. Positions outside the image count as
        // empty, so a shape touching the image's edge gets its outline there.
        return x >= 0 && y >= 0 && x < w && y < h && qAlpha(pixels[size_t(y) * size_t(w) + size_t(x)]) >= 128;
    };
    // Uses integer weights of 0.299, 0.587 and 0.114. Pure red (255,0,0) gives 76, which is under
    // kDark, so red counts as ink.
    auto luma = [](QRgb p) { return (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000; };
    // Two colours differ when their summed channel distances exceed 150. White and (255,255,160)
    // are only 95 apart and get no line between them.
    auto differ = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 150;
    };
    // kDark is the luma below which a pixel counts as ink. The reach below is w / 64 but at least
    // 1; a 128-pixel bitmap gets 2, a 5×5 neighbourhood.
    constexpr int kDark = 96;
    // Lines about a sixtieth of the picture wide on each side of an edge.
    const int reach = std::max(1, w / 64);
    // Each row is padded to whole bytes, with the most significant bit first.
    const int rowBytes = (w + 7) / 8;
    QByteArray bits(qsizetype(rowBytes) * h, '\0');
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!solid(x, y))
                continue;
            // Dark parts are ink. A light part gets a line where the shape
            // ends and where it meets another light colour; where it meets a
            // dark part the contrast is there already.
            const QRgb p = pixels[size_t(y) * size_t(w) + size_t(x)];
            bool ink = luma(p) < kDark;
            // A light pixel becomes ink when any neighbour in the square lies outside the shape,
            // or is itself light and differs in colour. The loops stop at the first such
            // neighbour.
            for (int dy = -reach; dy <= reach && !ink; ++dy) {
                for (int dx = -reach; dx <= reach && !ink; ++dx) {
                    if (!solid(x + dx, y + dy)) {
                        ink = true;
                    } else {
                        const QRgb q = pixels[size_t(y + dy) * size_t(w) + size_t(x + dx)];
                        ink = luma(q) >= kDark && differ(p, q);
                    }
                }
            }
            // x / 8 picks the byte and 0x80 >> (x % 8) picks the bit: x = 10 sets bit 0x20 of the
            // row's second byte.
            if (ink)
                bits[qsizetype(y) * rowBytes + x / 8] = char(bits[qsizetype(y) * rowBytes + x / 8] | (0x80 >> (x % 8)));
        }
    }
    return bits;
}

} // namespace lanyardo::pdf
