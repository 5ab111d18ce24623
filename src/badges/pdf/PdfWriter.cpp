#include "PdfWriter.h"

#include "Deflate.h"
#include "PdfFontProgram.h"
#include "PdfImage.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    char* last = end;
    if (std::find(buffer, end, '.') != end) {
        while (last > buffer && last[-1] == '0')
            --last;
        if (last > buffer && last[-1] == '.')
            --last;
    }
    if (last - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        out += '0';
        return;
    }
    out.append(buffer, last - buffer);
}

namespace {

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

void appendNumbers(QByteArray& out, std::initializer_list<double> values)
{
    for (double v : values) {
        appendNumber(out, v);
        out += ' ';
    }
}

const char kHex[] = "0123456789ABCDEF";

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

} // namespace

void PdfPage::fillRect(double x, double y, double width, double height, PdfColor color)
{
    appendColor(m_content, color, "rg");
    appendNumbers(m_content, {x, y, width, height});
    m_content += "re f\n";
}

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
    m_content += "/Span << /ActualText ";
    appendTextString(m_content, actualText);
    m_content += " >> BDC\n";
    appendColor(m_content, color, "rg");
    m_content += "BT /F" + QByteArray::number(font + 1) + ' ';
    appendNumber(m_content, size);
    m_content += " Tf 1 0 0 1 ";
    appendNumbers(m_content, {x, y});
    m_content += "Tm <";
    m_content.reserve(m_content.size() + qsizetype(glyphs.size()) * 4 + 32);
    for (uint16_t glyph : glyphs)
        appendHex16(m_content, glyph);
    m_content += "> Tj ET\nEMC\n";
}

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

int PdfDocument::embedFont(std::shared_ptr<const PdfFontProgram> font)
{
    m_fonts.push_back(std::move(font));
    return int(m_fonts.size()) - 1;
}

int PdfDocument::embedImage(std::shared_ptr<const PdfImage> image)
{
    m_images.push_back(std::move(image));
    return int(m_images.size()) - 1;
}

PdfPage& PdfDocument::addPage(double width, double height)
{
    m_pages.push_back(PdfPage(width, height));
    return m_pages.back();
}

namespace {

class ObjectWriter {
public:
    explicit ObjectWriter(qsizetype expectedSize)
    {
        out.reserve(expectedSize);
        out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    }
    void begin(int number)
    {
        if (offsets.size() <= size_t(number))
            offsets.resize(size_t(number) + 1, 0);
        offsets[size_t(number)] = out.size();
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
    QByteArray finish(int rootObject)
    {
        const qsizetype xref = out.size();
        const size_t count = offsets.size();
        out += "xref\n0 " + QByteArray::number(qulonglong(count)) + "\n0000000000 65535 f\r\n";
        char entry[24];
        for (size_t i = 1; i < count; ++i) {
            std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", static_cast<long long>(offsets[i]));
            out += entry;
        }
        out += "trailer\n<< /Size " + QByteArray::number(qulonglong(count)) + " /Root " +
               QByteArray::number(rootObject) + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return std::move(out);
    }

    QByteArray out;
    std::vector<qsizetype> offsets{0};
};

QByteArray ref(int number)
{
    return QByteArray::number(number) + " 0 R";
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
    struct FontObjects {
        int type0, cidFont, descriptor, file, toUnicode;
    };
    std::vector<FontObjects> fontObjects;
    for (size_t i = 0; i < m_fonts.size(); ++i)
        fontObjects.push_back({next++, next++, next++, next++, next++});
    std::vector<int> imageObjects(m_images.size(), 0), maskObjects(m_images.size(), 0);
    for (const PdfPage& page : m_pages) {
        for (int handle : page.m_images) {
            if (imageObjects[size_t(handle)] == 0) {
                imageObjects[size_t(handle)] = next++;
                if (m_images[size_t(handle)]->softMask)
                    maskObjects[size_t(handle)] = next++;
            }
        }
    }

    qsizetype expected = 4096;
    for (const auto& font : m_fonts)
        expected +=
            font->compressedFontFile().size() + font->widthsArray().size() + font->compressedToUnicode().size() + 1024;
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (imageObjects[i])
            expected +=
                m_images[i]->data.size() + (m_images[i]->softMask ? m_images[i]->softMask->data.size() : 0) + 512;
    }
    for (const PdfPage& page : m_pages)
        expected += page.m_content.size() + 1024;

    ObjectWriter w(expected);
    w.begin(catalog);
    w.out += "<< /Type /Catalog /Pages " + ref(pageTree) + " >>";
    w.end();

    w.begin(pageTree);
    w.out += "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < pageObjects.size(); ++i)
        w.out += (i ? " " : "") + ref(pageObjects[i]);
    w.out += "] /Count " + QByteArray::number(qulonglong(m_pages.size())) + " >>";
    w.end();

    for (size_t i = 0; i < m_pages.size(); ++i) {
        const PdfPage& page = m_pages[i];
        w.begin(pageObjects[i]);
        w.out += "<< /Type /Page /Parent " + ref(pageTree) + " /MediaBox [0 0 ";
        appendNumber(w.out, page.m_width, 6);
        w.out += ' ';
        appendNumber(w.out, page.m_height, 6);
        w.out += ']';
        if (page.m_rotation)
            w.out += " /Rotate " + QByteArray::number(page.m_rotation);
        w.out += " /Resources << /ProcSet [/PDF /Text /ImageB /ImageC /ImageI]";
        if (!m_fonts.empty()) {
            w.out += " /Font <<";
            for (size_t f = 0; f < m_fonts.size(); ++f)
                w.out += " /F" + QByteArray::number(qulonglong(f + 1)) + ' ' + ref(fontObjects[f].type0);
            w.out += " >>";
        }
        if (!page.m_images.empty()) {
            w.out += " /XObject <<";
            for (int handle : page.m_images)
                w.out += " /Im" + QByteArray::number(handle) + ' ' + ref(imageObjects[size_t(handle)]);
            w.out += " >>";
        }
        w.out += " >> /Contents " + ref(contentObjects[i]) + " >>";
        w.end();
        w.stream(contentObjects[i], "/Filter /FlateDecode", deflate(page.m_content));
    }

    for (size_t f = 0; f < m_fonts.size(); ++f) {
        const PdfFontProgram& font = *m_fonts[f];
        const FontObjects& o = fontObjects[f];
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

    auto imageEntries = [](const PdfImage& image) {
        QByteArray entries = "/Type /XObject /Subtype /Image /Width " + QByteArray::number(image.width) + " /Height " +
                             QByteArray::number(image.height) + " /ColorSpace /" + image.colorSpace +
                             " /BitsPerComponent " + QByteArray::number(image.bitsPerComponent) + " /Filter /" +
                             image.filter;
        if (!image.decode.isEmpty())
            entries += " /Decode " + image.decode;
        return entries;
    };
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (!imageObjects[i])
            continue;
        const PdfImage& image = *m_images[i];
        QByteArray entries = imageEntries(image);
        if (image.softMask)
            entries += " /SMask " + ref(maskObjects[i]);
        w.stream(imageObjects[i], entries, image.data);
        if (image.softMask)
            w.stream(maskObjects[i], imageEntries(*image.softMask), image.softMask->data);
    }
    return w.finish(catalog);
}

} // namespace lanyardo::pdf
