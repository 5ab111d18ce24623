/*
 * Builds PDF files from pages of drawing operators. PdfPage appends content-stream text and
 * records the image handles it draws, while PdfDocument holds the fonts and images that pages name
 * by handle. PdfDocument::save numbers every object first, then writes the catalog, page tree,
 * pages, whole fonts and images, and subset fonts last, because their glyph sets are complete only
 * once all pages are drawn. PdfStreamWriter spreads this over many documents written to one
 * device: each addPages call writes and flushes its pages and shares font and image objects with
 * earlier calls, and finish cuts the gathered subsets and closes the file. ObjectWriter, under
 * both, records byte offsets so the cross-reference table stays correct across flushes.
 */
#include "PdfWriter.h"

#include "Deflate.h"
#include "Error.h"
#include "PdfFontProgram.h"
#include "PdfImage.h"
#include "PdfSubsetFont.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <unordered_map>

#include <QIODevice>

namespace lanyardo::pdf {

void appendNumber(QByteArray& out, double value, int decimals)
{
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    // Far beyond any page: clamp so that fixed notation stays short.
    value = std::clamp(value, -1e12, 1e12);
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A failed conversion writes 0 rather than a partial number.
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    char* last = end;
    // Trimming runs only when a point is present, so 100 keeps its zeros.
    if (std::find(buffer, end, '.') != end) {
        while (last > buffer && last[-1] == '0')
            --last;
        if (last > buffer && last[-1] == '.')
            --last;
    }
    // A tiny negative such as -0.00001 at 4 decimals formats as -0.0000, trims to -0, and is
    // written as 0.
    if (last - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        out += '0';
        return;
    }
    out.append(buffer, last - buffer);
}

namespace {

// Writes the three components at 4 decimals and then the operator: rg sets the fill colour, RG the
// stroke colour.
void appendColor(QByteArray& out, const PdfColor& color, const char* op)
{
    appendNumber(out, color.r, 4);
    out += ' ';
    appendNumber(out, color.g, 4);
    out += ' ';
    appendNumber(out, color.b, 4);
    out += ' ';
    out += op;
    out += '\n';
}

// Each value is followed by a space, so an operator can be appended directly.
void appendNumbers(QByteArray& out, std::initializer_list<double> values)
{
    for (double v : values) {
        appendNumber(out, v);
        out += ' ';
    }
}

const char kHex[] = "0123456789ABCDEF";

// Writes four uppercase hex digits, most significant first: 0x01F3 becomes 01F3.
void appendHex16(QByteArray& out, uint16_t value)
{
    out += kHex[(value >> 12) & 0xF];
    out += kHex[(value >> 8) & 0xF];
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// The text as UTF-16BE with a byte-order mark; a lone surrogate becomes U+FFFD.
void appendTextString(QByteArray& out, QStringView text)
{
    out += "<FEFF";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A high surrogate is kept only when a low one follows, and ++i then consumes the pair.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendHex16(out, u);
            appendHex16(out, text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(u)) {
            appendHex16(out, 0xFFFD);
        } else {
            appendHex16(out, u);
        }
    }
    out += '>';
}

// One-byte codes, used by Type 3 pages, write two hex digits of the low byte; anything else writes
// four.
void appendHex16OrByte(QByteArray& out, uint16_t value, int bytes)
{
    if (bytes == 1) {
        out += kHex[(value >> 4) & 0xF];
        out += kHex[value & 0xF];
    } else {
        appendHex16(out, value);
    }
}

} // namespace

// Sets the fill colour, then draws a rectangle from its lower-left corner and fills it. The colour
// stays set for later operators on the page.
void PdfPage::fillRect(double x, double y, double width, double height, PdfColor color)
{
    appendColor(m_content, color, "rg");
    appendNumbers(m_content, {x, y, width, height});
    m_content += "re f\n";
}

// Sets the stroke colour and width on every call, then strokes a single segment.
void PdfPage::drawLine(double x1, double y1, double x2, double y2, double thickness, PdfColor color)
{
    appendColor(m_content, color, "RG");
    appendNumber(m_content, thickness);
    m_content += " w\n";
    appendNumbers(m_content, {x1, y1});
    m_content += "m ";
    appendNumbers(m_content, {x2, y2});
    m_content += "l S\n";
}

void PdfPage::showGlyphs(int font, double size, double x, double y, PdfColor color, const std::vector<uint16_t>& glyphs,
                         QStringView actualText)
{
    if (glyphs.empty())
        return;
    // Unlike showGlyphRuns, the ActualText span is written even when the text is empty.
    m_content += "/Span << /ActualText ";
    appendTextString(m_content, actualText);
    m_content += " >> BDC\n";
    appendColor(m_content, color, "rg");
    // Resource names are the handle + 1, which matches the /F names that writePage gives fonts in
    // handle order.
    m_content += "BT /F" + QByteArray::number(font + 1) + ' ';
    appendNumber(m_content, size);
    m_content += " Tf 1 0 0 1 ";
    appendNumbers(m_content, {x, y});
    m_content += "Tm <";
    // Reserves room for four hex digits per glyph plus the closing operators.
    m_content.reserve(m_content.size() + qsizetype(glyphs.size()) * 4 + 32);
    for (uint16_t glyph : glyphs)
        appendHex16(m_content, glyph);
    m_content += "> Tj ET\nEMC\n";
}

void PdfPage::showGlyphRuns(double size, PdfColor color, const std::vector<PdfGlyphRun>& runs, QStringView actualText)
{
    // Runs without any glyph write nothing, not even the colour.
    if (std::all_of(runs.begin(), runs.end(), [](const PdfGlyphRun& run) { return run.glyphs.empty(); }))
        return;
    if (!actualText.isEmpty()) {
        m_content += "/Span << /ActualText ";
        appendTextString(m_content, actualText);
        m_content += " >> BDC\n";
    }
    appendColor(m_content, color, "rg");
    m_content += "BT";
    int current = -1;  // the font resource selected
    bool open = false; // inside a TJ array
    double penX = 0;   // where the text position stands after the last glyph
    double penY = 0;
    auto closeArray = [&] {
        if (open)
            m_content += "] TJ";
        open = false;
    };
    for (const PdfGlyphRun& run : runs) {
        for (const PdfGlyph& glyph : run.glyphs) {
            int handle = run.font;
            double advance = 0; // thousandths of an em
            int codeBytes = 2;
            uint16_t code = glyph.id;
            // A subset font's handle is resolved per glyph. A bitmap font gets one slot per 256-id
            // page (id >> 8) and an outline font a single slot (page -1); id 0x1F3 uses the page-1
            // Type 3 font with code 0xF3.
            if (run.subset) {
                const bool bitmap = run.subset->outlines() == PdfSubsetFont::Outlines::Bitmap;
                handle = m_document->subsetFont(run.subset, bitmap ? glyph.id >> 8 : -1);
                advance = double(run.subset->advance(glyph.id)) * 1000.0 / run.subset->unitsPerEm();
                if (bitmap) {
                    codeBytes = 1;
                    code = glyph.id & 0xFF;
                }
                // Each shown glyph is recorded on its slot so that the subset can be cut when the
                // file is written. A glyph first seen without text takes the text from a later
                // use.
                auto& shown = m_document->m_fonts[size_t(handle)].shown;
                auto [at, added] = shown.emplace(glyph.id, glyph.text);
                if (!added && at->second.isEmpty())
                    at->second = glyph.text;
            } else {
                // A whole font's handle must already be in m_fonts; at() throws otherwise.
                const PdfFontProgram& font = *m_document->m_fonts.at(size_t(handle)).whole;
                advance = double(font.advance(glyph.id)) * 1000.0 / font.unitsPerEm();
            }
            const bool newFont = handle != current;
            if (newFont) {
                closeArray();
                m_content += " /F" + QByteArray::number(handle + 1) + ' ';
                appendNumber(m_content, size);
                m_content += " Tf";
                current = handle;
            }
            // A glyph off the line of the one before (a mark placed above or
            // below) starts afresh; along the line, a TJ adjustment moves it.
            const double shift = (penX - glyph.x) * 1000.0 / size;
            // A new Tm starts for a font change, the first glyph, a change of baseline, or a shift
            // too large for TJ. Shifts below 0.001 are dropped.
            if (newFont || !open || std::abs(glyph.y - penY) > 1e-4 || std::abs(shift) > 100000) {
                closeArray();
                m_content += "\n1 0 0 1 ";
                appendNumbers(m_content, {glyph.x, glyph.y});
                m_content += "Tm [";
                open = true;
            } else if (std::abs(shift) >= 0.001) {
                appendNumber(m_content, shift, 3);
            }
            m_content += '<';
            appendHex16OrByte(m_content, code, codeBytes);
            m_content += '>';
            // The pen moves by the advance scaled to the size: 600 thousandths at size 10 move it
            // 6 units.
            penX = glyph.x + advance * size / 1000.0;
            penY = glyph.y;
        }
    }
    closeArray();
    m_content += " ET\n";
    if (!actualText.isEmpty())
        m_content += "EMC\n";
}

// Each handle is listed once per page however often it is drawn. The cm scales the image's unit
// square to width by height at (x, y).
void PdfPage::drawImage(int image, double x, double y, double width, double height)
{
    if (std::find(m_images.begin(), m_images.end(), image) == m_images.end())
        m_images.push_back(image);
    m_content += "q ";
    appendNumbers(m_content, {width, 0, 0, height, x, y});
    m_content += "cm /Im" + QByteArray::number(image) + " Do Q\n";
}

PdfDocument::PdfDocument() = default;
PdfDocument::~PdfDocument() = default;

// A whole font gets a new slot on every call, even for a program embedded before; subsetFont, by
// contrast, reuses a matching slot.
int PdfDocument::embedFont(std::shared_ptr<const PdfFontProgram> font)
{
    m_fonts.push_back({std::move(font), nullptr, -1, {}});
    return int(m_fonts.size()) - 1;
}

// A slot matches on both the font object and the Type 3 page, so each page of a bitmap font is a
// separate font resource.
int PdfDocument::subsetFont(const std::shared_ptr<const PdfSubsetFont>& font, int type3Page)
{
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        if (m_fonts[i].subset == font && m_fonts[i].type3Page == type3Page)
            return int(i);
    }
    m_fonts.push_back({nullptr, font, type3Page, {}});
    return int(m_fonts.size()) - 1;
}

int PdfDocument::embedImage(std::shared_ptr<const PdfImage> image)
{
    m_images.push_back(std::move(image));
    return int(m_images.size()) - 1;
}

// The page keeps `this` so that showGlyphRuns can register subset fonts and shown glyphs on the
// document.
PdfPage& PdfDocument::addPage(double width, double height)
{
    m_pages.push_back(PdfPage(this, width, height));
    return m_pages.back();
}

namespace {

// Numbers objects' offsets and writes the cross-reference table. Bytes
// collect in `out`; a streaming writer hands them to its device now and
// then, and `flushed` keeps the offsets true across that.
class ObjectWriter {
public:
    // The header goes first, so position 0 of the file is the start of `out`.
    explicit ObjectWriter(qsizetype expectedSize)
    {
        out.reserve(expectedSize);
        out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    }
    // Offsets are absolute file positions: the bytes already flushed plus those still buffered.
    qint64 position() const { return flushed + out.size(); }
    void begin(int number)
    {
        // Objects may be begun in any order of numbers; `offsets` grows to fit.
        if (offsets.size() <= size_t(number))
            offsets.resize(size_t(number) + 1, 0);
        offsets[size_t(number)] = position();
        out += QByteArray::number(number) + " 0 obj\n";
    }
    void end() { out += "\nendobj\n"; }
    void stream(int number, const QByteArray& dictionaryEntries, const QByteArray& data)
    {
        begin(number);
        out += "<< " + dictionaryEntries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n";
        out += data;
        out += "\nendstream";
        end();
    }
    void finish(int rootObject)
    {
        const qint64 xref = position();
        const size_t count = offsets.size();
        // Entry 0 heads the free list. Every other entry is 20 bytes: a 10-digit offset, a space,
        // generation 00000, a space, n and CRLF.
        out += "xref\n0 " + QByteArray::number(qulonglong(count)) + "\n0000000000 65535 f\r\n";
        char entry[24];
        for (size_t i = 1; i < count; ++i) {
            std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", static_cast<long long>(offsets[i]));
            out += entry;
        }
        // /Size is the highest object number plus one, since `offsets` has one slot per number
        // from 0.
        out += "trailer\n<< /Size " + QByteArray::number(qulonglong(count)) + " /Root " +
               QByteArray::number(rootObject) + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    }
    void flushTo(QIODevice* device)
    {
        if (out.isEmpty())
            return;
        // A short write throws with the device's error string, and nothing is counted as flushed.
        if (device->write(out) != out.size())
            throw Error(QStringLiteral("Cannot write the PDF file: %1").arg(device->errorString()));
        flushed += out.size();
        out.truncate(0);
    }

    QByteArray out;
    qint64 flushed = 0;
    std::vector<qint64> offsets{0};
};

QByteArray ref(int number)
{
    return QByteArray::number(number) + " 0 R";
}

struct FontObjects {
    int type0, cidFont, descriptor, file, toUnicode;
};

// Braced initialisation evaluates in order, so the five numbers are consecutive: with next at 7
// they are 7 to 11, and next becomes 12.
FontObjects allocateFontObjects(int& next)
{
    return {next++, next++, next++, next++, next++};
}

void writeCatalog(ObjectWriter& w, int catalog, int pageTree)
{
    w.begin(catalog);
    w.out += "<< /Type /Catalog /Pages " + ref(pageTree) + " >>";
    w.end();
}

// Kids lists the page objects in the order given, and /Count is their number.
void writePageTree(ObjectWriter& w, int pageTree, const std::vector<int>& pageObjects)
{
    w.begin(pageTree);
    w.out += "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < pageObjects.size(); ++i)
        w.out += (i ? " " : "") + ref(pageObjects[i]);
    w.out += "] /Count " + QByteArray::number(qulonglong(pageObjects.size())) + " >>";
    w.end();
}

// The page and its content stream. Resource names are the page's own
// ("/F<font handle + 1>", "/Im<image handle>"); `imageObject` gives the
// object that each image handle of the page stands for.
template <typename ImageObject>
void writePage(ObjectWriter& w, int pageObject, int contentObject, int pageTree, const PdfPage& page,
               const std::vector<int>& fontObjects, ImageObject imageObject)
{
    // The page dictionary is ended before its content stream begins, since the writer writes one
    // object at a time.
    w.begin(pageObject);
    w.out += "<< /Type /Page /Parent " + ref(pageTree) + " /MediaBox [0 0 ";
    appendNumber(w.out, page.width(), 6);
    w.out += ' ';
    appendNumber(w.out, page.height(), 6);
    w.out += ']';
    if (page.rotation())
        w.out += " /Rotate " + QByteArray::number(page.rotation());
    w.out += " /Resources << /ProcSet [/PDF /Text /ImageB /ImageC /ImageI]";
    if (!fontObjects.empty()) {
        w.out += " /Font <<";
        // Every font handed in is listed on the page, /F1 upwards, whether or not the page uses
        // it.
        for (size_t f = 0; f < fontObjects.size(); ++f)
            w.out += " /F" + QByteArray::number(qulonglong(f + 1)) + ' ' + ref(fontObjects[f]);
        w.out += " >>";
    }
    if (!page.images().empty()) {
        w.out += " /XObject <<";
        for (int handle : page.images())
            w.out += " /Im" + QByteArray::number(handle) + ' ' + ref(imageObject(handle));
        w.out += " >>";
    }
    w.out += " >> /Contents " + ref(contentObject) + " >>";
    w.end();
    // The content stream is deflated only here, when the page is written.
    w.stream(contentObject, "/Filter /FlateDecode", deflate(page.content()));
}

// A whole font is a Type0 over a CIDFontType2 with an identity CIDToGIDMap, so the codes in
// content streams are glyph ids of the embedded file.
void writeFont(ObjectWriter& w, const PdfFontProgram& font, const FontObjects& o)
{
    const QByteArray name = '/' + font.postScriptName();
    w.begin(o.type0);
    w.out += "<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H /DescendantFonts [" +
             ref(o.cidFont) + "] /ToUnicode " + ref(o.toUnicode) + " >>";
    w.end();
    w.begin(o.cidFont);
    w.out += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
             " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
             ref(o.descriptor) + " /CIDToGIDMap /Identity /DW 0 /W ";
    w.out += font.widthsArray();
    w.out += " >>";
    w.end();
    w.begin(o.descriptor);
    w.out += "<< /Type /FontDescriptor /FontName " + name + ' ' + font.descriptorEntries() + " /FontFile2 " +
             ref(o.file) + " >>";
    w.end();
    w.stream(o.file, "/Filter /FlateDecode /Length1 " + QByteArray::number(font.fontFileLength()),
             font.compressedFontFile());
    w.stream(o.toUnicode, "/Filter /FlateDecode", font.compressedToUnicode());
}

// A font embedded as a subset of `shown`: its top object `object` (which the
// pages name) and the rest numbered from `next` on.
void writeSubsetFont(ObjectWriter& w, int& next, const PdfSubsetFont& font, int type3Page,
                     const std::map<uint16_t, QString>& shown, int object)
{
    if (font.outlines() == PdfSubsetFont::Outlines::Bitmap) {
        const PdfSubsetFont::Type3Subset subset = font.type3Subset(type3Page, shown);
        const int toUnicode = next++;
        QByteArray procs, differences, resources, widths;
        std::vector<std::pair<int, int>> objects; // glyph procedure, stencil image
        // Codes ascend, so the first and last glyphs give /FirstChar and /LastChar. With no glyphs
        // both are 0, and /Widths holds a single 0.
        const int first = subset.glyphs.empty() ? 0 : subset.glyphs.front().code;
        const int last = subset.glyphs.empty() ? 0 : subset.glyphs.back().code;
        std::vector<double> widthByCode(size_t(last - first + 1), 0);
        for (const PdfSubsetFont::Type3Glyph& glyph : subset.glyphs) {
            const int procedure = next++;
            // Object 0 marks a glyph without stencil bits, which gets no image object and no /I
            // resource.
            const int image = glyph.imageData.isEmpty() ? 0 : next++;
            objects.emplace_back(procedure, image);
            const QByteArray name = "/g" + QByteArray::number(glyph.code);
            procs += ' ' + name + ' ' + ref(procedure);
            differences += ' ' + QByteArray::number(glyph.code) + ' ' + name;
            if (image)
                resources += " /I" + QByteArray::number(glyph.code) + ' ' + ref(image);
            // Codes between shown ones keep width 0.
            widthByCode[size_t(glyph.code - first)] = glyph.width;
        }
        for (size_t i = 0; i < widthByCode.size(); ++i) {
            if (i)
                widths += ' ';
            appendNumber(widths, widthByCode[i], 10);
        }
        // A /FontMatrix of 0.001 makes glyph space thousandths of an em, matching the widths and
        // stencil boxes that type3Subset gives.
        w.begin(object);
        w.out += "<< /Type /Font /Subtype /Type3 /FontBBox " + subset.fontBBox +
                 " /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs <<" + procs +
                 " >> /Encoding << /Type /Encoding /Differences [" + differences + " ] >> /FirstChar " +
                 QByteArray::number(first) + " /LastChar " + QByteArray::number(last) + " /Widths [" + widths +
                 "] /Resources << /XObject <<" + resources + " >> >> /ToUnicode " + ref(toUnicode) + " >>";
        w.end();
        w.stream(toUnicode, "/Filter /FlateDecode", subset.toUnicode);
        for (size_t i = 0; i < subset.glyphs.size(); ++i) {
            const PdfSubsetFont::Type3Glyph& glyph = subset.glyphs[i];
            w.stream(objects[i].first, QByteArray(), glyph.procedure);
            if (objects[i].second)
                w.stream(objects[i].second, glyph.imageEntries, glyph.imageData);
        }
        return;
    }
    // The subset is cut here, from every glyph recorded for the slot.
    const PdfSubsetFont::CidSubset subset = font.cidSubset(shown);
    const bool trueType = font.outlines() == PdfSubsetFont::Outlines::TrueType;
    // Numbers are taken in a fixed order, with the map last and only for TrueType. CFF instead
    // gets /FontFile3 with subtype CIDFontType0C and no CIDToGIDMap.
    const int cidFont = next++, descriptor = next++, file = next++, toUnicode = next++;
    const int map = trueType ? next++ : 0;
    const QByteArray name = '/' + subset.baseFont;
    w.begin(object);
    w.out += "<< /Type /Font /Subtype /Type0 /BaseFont " + name + " /Encoding /Identity-H /DescendantFonts [" +
             ref(cidFont) + "] /ToUnicode " + ref(toUnicode) + " >>";
    w.end();
    w.begin(cidFont);
    w.out += "<< /Type /Font /Subtype " + QByteArray(trueType ? "/CIDFontType2" : "/CIDFontType0") + " /BaseFont " +
             name + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
             ref(descriptor) + (trueType ? " /CIDToGIDMap " + ref(map) : QByteArray()) + " /DW 0 /W " + subset.widths +
             " >>";
    w.end();
    w.begin(descriptor);
    w.out += "<< /Type /FontDescriptor /FontName " + name + ' ' + subset.descriptor +
             (trueType ? " /FontFile2 " : " /FontFile3 ") + ref(file) + " >>";
    w.end();
    w.stream(file,
             trueType ? "/Filter /FlateDecode /Length1 " + QByteArray::number(subset.fileLength)
                      : QByteArray("/Subtype /CIDFontType0C /Filter /FlateDecode"),
             subset.fontFile);
    w.stream(toUnicode, "/Filter /FlateDecode", subset.toUnicode);
    if (trueType)
        w.stream(map, "/Filter /FlateDecode", subset.cidToGidMap);
}

// /Decode is added only when the image has one.
QByteArray imageEntries(const PdfImage& image)
{
    QByteArray entries = "/Type /XObject /Subtype /Image /Width " + QByteArray::number(image.width) + " /Height " +
                         QByteArray::number(image.height) + " /ColorSpace /" + image.colorSpace +
                         " /BitsPerComponent " + QByteArray::number(image.bitsPerComponent) + " /Filter /" +
                         image.filter;
    if (!image.decode.isEmpty())
        entries += " /Decode " + image.decode;
    return entries;
}

// The image and, right after it, its soft mask (`maskObject` 0 when it has none).
void writeImage(ObjectWriter& w, const PdfImage& image, int imageObject, int maskObject)
{
    // The caller must have allocated maskObject whenever softMask is set.
    QByteArray entries = imageEntries(image);
    if (image.softMask)
        entries += " /SMask " + ref(maskObject);
    w.stream(imageObject, entries, image.data);
    if (image.softMask)
        w.stream(maskObject, imageEntries(*image.softMask), image.softMask->data);
}

} // namespace

QByteArray PdfDocument::save() const
{
    // Object numbers: catalog, page tree, pages with contents, fonts, images.
    int next = 1;
    const int catalog = next++;
    const int pageTree = next++;
    std::vector<int> pageObjects, contentObjects;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        pageObjects.push_back(next++);
        contentObjects.push_back(next++);
    }
    // A whole font's five objects; a subset's first, the rest when it is cut at the end.
    std::vector<FontObjects> fontObjects;
    std::vector<int> type0Objects;
    for (const FontSlot& slot : m_fonts) {
        // A subset slot gets only its Type0 number now. writeSubsetFont numbers the rest from
        // `next` once every other object has its number.
        fontObjects.push_back(slot.whole ? allocateFontObjects(next) : FontObjects{next++, 0, 0, 0, 0});
        type0Objects.push_back(fontObjects.back().type0);
    }
    std::vector<int> imageObjects(m_images.size(), 0), maskObjects(m_images.size(), 0);
    // Only images that some page draws get objects, in order of first use; images that are
    // embedded but never drawn stay out of the file.
    for (const PdfPage& page : m_pages) {
        for (int handle : page.m_images) {
            if (imageObjects[size_t(handle)] == 0) {
                imageObjects[size_t(handle)] = next++;
                if (m_images[size_t(handle)]->softMask)
                    maskObjects[size_t(handle)] = next++;
            }
        }
    }

    // This is only a capacity estimate: whole font files, drawn image data and page contents, plus
    // slack per object.
    qsizetype expected = 4096;
    for (const FontSlot& slot : m_fonts) {
        if (slot.whole)
            expected += slot.whole->compressedFontFile().size() + slot.whole->widthsArray().size() +
                        slot.whole->compressedToUnicode().size() + 1024;
    }
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (imageObjects[i])
            expected +=
                m_images[i]->data.size() + (m_images[i]->softMask ? m_images[i]->softMask->data.size() : 0) + 512;
    }
    for (const PdfPage& page : m_pages)
        expected += page.m_content.size() + 1024;

    ObjectWriter w(expected);
    writeCatalog(w, catalog, pageTree);
    writePageTree(w, pageTree, pageObjects);
    for (size_t i = 0; i < m_pages.size(); ++i) {
        // Every page gets the full Type0 list, so its /Fn names agree with the handles used by
        // showGlyphs and showGlyphRuns.
        writePage(w, pageObjects[i], contentObjects[i], pageTree, m_pages[i], type0Objects,
                  [&](int handle) { return imageObjects[size_t(handle)]; });
    }
    for (size_t f = 0; f < m_fonts.size(); ++f) {
        if (m_fonts[f].whole)
            writeFont(w, *m_fonts[f].whole, fontObjects[f]);
    }
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (imageObjects[i])
            writeImage(w, *m_images[i], imageObjects[i], maskObjects[i]);
    }
    // Subset fonts come last because the objects after their Type0 are numbered only now.
    for (size_t f = 0; f < m_fonts.size(); ++f) {
        const FontSlot& slot = m_fonts[f];
        if (slot.subset)
            writeSubsetFont(w, next, *slot.subset, slot.type3Page, slot.shown, fontObjects[f].type0);
    }
    w.finish(catalog);
    // save() never flushes, so the whole file is built in memory.
    return std::move(w.out);
}

struct PdfStreamWriter::State {
    explicit State(QIODevice* target)
        : device(target)
        , w(64 * 1024)
    {
    }

    struct SharedImage {
        std::weak_ptr<const PdfImage> image; // tells a live image from a new one at a reused address
        int object = 0;
    };

    QIODevice* device;
    ObjectWriter w;
    int next = 3; // 1 and 2 are the catalog and the page tree, written last
    std::vector<int> pageObjects;
    std::vector<std::pair<std::shared_ptr<const PdfFontProgram>, int>> fonts; // with its Type0 object
    // Subset fonts with their first object and the glyphs of every page so far; cut in finish().
    struct SharedSubset {
        std::shared_ptr<const PdfSubsetFont> font;
        int type3Page = -1;
        int object = 0;
        std::map<uint16_t, QString> shown;
    };
    std::vector<SharedSubset> subsets;
    // Keyed by address; the weak_ptr in each entry confirms that the address still belongs to the
    // same image.
    std::unordered_map<const PdfImage*, SharedImage> images;
    // Size at which expired image entries are pruned; it is raised after each prune.
    size_t pruneAt = 1024;
    bool finished = false;
};

namespace {
constexpr int kCatalogObject = 1;
constexpr int kPageTreeObject = 2;
} // namespace

PdfStreamWriter::PdfStreamWriter(QIODevice* device)
    : m_state(std::make_unique<State>(device))
{
}

PdfStreamWriter::~PdfStreamWriter() = default;

int PdfStreamWriter::pageCount() const
{
    return int(m_state->pageObjects.size());
}

// Counts only the bytes handed to the device, not those still buffered.
qint64 PdfStreamWriter::bytesWritten() const
{
    return m_state->w.flushed;
}

void PdfStreamWriter::addPages(const PdfDocument& document)
{
    State& s = *m_state;
    if (s.finished)
        throw Error(QStringLiteral("The PDF file is already finished"));
    if (document.m_pages.empty())
        return; // its fonts would be numbered and never written
    // Objects that this call writes after the pages: fonts and images seen for the first time.
    std::vector<std::pair<const PdfFontProgram*, FontObjects>> newFonts;
    std::vector<std::tuple<const PdfImage*, int, int>> newImages;

    std::vector<int> fontObjects;
    for (const PdfDocument::FontSlot& slot : document.m_fonts) {
        // Subsets are shared across documents by font and Type 3 page, and each document's shown
        // glyphs are merged in. The Type0 number is fixed on first sight, so pages can name the
        // font long before finish() writes it.
        if (slot.subset) {
            auto known = std::find_if(s.subsets.begin(), s.subsets.end(), [&](const State::SharedSubset& shared) {
                return shared.font == slot.subset && shared.type3Page == slot.type3Page;
            });
            if (known == s.subsets.end()) {
                s.subsets.push_back({slot.subset, slot.type3Page, s.next++, {}});
                known = s.subsets.end() - 1;
            }
            for (const auto& [glyph, text] : slot.shown) {
                auto [at, added] = known->shown.emplace(glyph, text);
                if (!added && at->second.isEmpty())
                    at->second = text;
            }
            fontObjects.push_back(known->object);
            continue;
        }
        const std::shared_ptr<const PdfFontProgram>& font = slot.whole;
        // Whole fonts match by program pointer. A new one takes all five numbers now and is
        // written after the next page.
        auto known = std::find_if(s.fonts.begin(), s.fonts.end(), [&](const auto& f) { return f.first == font; });
        if (known == s.fonts.end()) {
            const FontObjects objects = allocateFontObjects(s.next);
            s.fonts.emplace_back(font, objects.type0);
            newFonts.emplace_back(font.get(), objects);
            known = s.fonts.end() - 1;
        }
        fontObjects.push_back(known->second);
    }

    // writePage calls this for each image handle of a page. A known live image reuses its object;
    // otherwise numbers are taken and the image is queued to follow that page.
    auto imageObject = [&](int handle) {
        const std::shared_ptr<const PdfImage>& image = document.m_images.at(size_t(handle));
        auto it = s.images.find(image.get());
        // When a dead image's address is reused by a new image, lock() gives a different pointer
        // and the entry is replaced.
        if (it != s.images.end() && it->second.image.lock() == image)
            return it->second.object;
        const int object = s.next++;
        const int mask = image->softMask ? s.next++ : 0;
        s.images[image.get()] = {image, object};
        newImages.emplace_back(image.get(), object, mask);
        return object;
    };

    for (const PdfPage& page : document.m_pages) {
        const int pageObject = s.next++;
        const int contentObject = s.next++;
        writePage(s.w, pageObject, contentObject, kPageTreeObject, page, fontObjects, imageObject);
        s.pageObjects.push_back(pageObject);
        // New fonts and images are written right after the page that first needs them, then
        // cleared. All new fonts are numbered before any page, so they all follow the first page.
        for (const auto& [font, objects] : newFonts)
            writeFont(s.w, *font, objects);
        newFonts.clear();
        for (const auto& [image, object, mask] : newImages)
            writeImage(s.w, *image, object, mask);
        newImages.clear();
    }
    // One flush per call, so `out` buffers about one document's objects at a time.
    s.w.flushTo(s.device);

    // Images that no document holds any more (a QR code of one page) are only
    // numbers now; forget them now and then so that the table stays small.
    if (s.images.size() >= s.pruneAt) {
        std::erase_if(s.images, [](const auto& entry) { return entry.second.image.expired(); });
        // The next threshold doubles what is left, with 1024 as the floor: 3000 entries leaving
        // 800 live set the next prune at 1600.
        s.pruneAt = std::max<size_t>(1024, s.images.size() * 2);
    }
}

void PdfStreamWriter::finish()
{
    State& s = *m_state;
    if (s.finished)
        throw Error(QStringLiteral("The PDF file is already finished"));
    // The flag is set before anything is written, so a throw during the subset cut still makes
    // later calls fail.
    s.finished = true;
    // Subsets go out in first-seen order, numbering their remaining objects from s.next.
    for (const State::SharedSubset& shared : s.subsets)
        writeSubsetFont(s.w, s.next, *shared.font, shared.type3Page, shared.shown, shared.object);
    // The page tree and catalog take the reserved numbers 2 and 1 at the very end; the
    // cross-reference table finds them by number whatever the write order.
    writePageTree(s.w, kPageTreeObject, s.pageObjects);
    writeCatalog(s.w, kCatalogObject, kPageTreeObject);
    s.w.finish(kCatalogObject);
    s.w.flushTo(s.device);
}

} // namespace lanyardo::pdf
