#include "PdfWriter.h"

#include "Deflate.h"
#include "Error.h"
#include "PdfFontProgram.h"
#include "PdfImage.h"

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

// Numbers objects' offsets and writes the cross-reference table. Bytes
// collect in `out`; a streaming writer hands them to its device now and
// then, and `flushed` keeps the offsets true across that.
class ObjectWriter {
public:
    explicit ObjectWriter(qsizetype expectedSize)
    {
        out.reserve(expectedSize);
        out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    }
    qint64 position() const { return flushed + out.size(); }
    void begin(int number)
    {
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
        out += "xref\n0 " + QByteArray::number(qulonglong(count)) + "\n0000000000 65535 f\r\n";
        char entry[24];
        for (size_t i = 1; i < count; ++i) {
            std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", static_cast<long long>(offsets[i]));
            out += entry;
        }
        out += "trailer\n<< /Size " + QByteArray::number(qulonglong(count)) + " /Root " +
               QByteArray::number(rootObject) + " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    }
    void flushTo(QIODevice* device)
    {
        if (out.isEmpty())
            return;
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
    w.stream(contentObject, "/Filter /FlateDecode", deflate(page.content()));
}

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
    std::vector<FontObjects> fontObjects;
    std::vector<int> type0Objects;
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        fontObjects.push_back(allocateFontObjects(next));
        type0Objects.push_back(fontObjects.back().type0);
    }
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
    writeCatalog(w, catalog, pageTree);
    writePageTree(w, pageTree, pageObjects);
    for (size_t i = 0; i < m_pages.size(); ++i) {
        writePage(w, pageObjects[i], contentObjects[i], pageTree, m_pages[i], type0Objects,
                  [&](int handle) { return imageObjects[size_t(handle)]; });
    }
    for (size_t f = 0; f < m_fonts.size(); ++f)
        writeFont(w, *m_fonts[f], fontObjects[f]);
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (imageObjects[i])
            writeImage(w, *m_images[i], imageObjects[i], maskObjects[i]);
    }
    w.finish(catalog);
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
    std::unordered_map<const PdfImage*, SharedImage> images;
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
    for (const auto& font : document.m_fonts) {
        auto known = std::find_if(s.fonts.begin(), s.fonts.end(), [&](const auto& f) { return f.first == font; });
        if (known == s.fonts.end()) {
            const FontObjects objects = allocateFontObjects(s.next);
            s.fonts.emplace_back(font, objects.type0);
            newFonts.emplace_back(font.get(), objects);
            known = s.fonts.end() - 1;
        }
        fontObjects.push_back(known->second);
    }

    auto imageObject = [&](int handle) {
        const std::shared_ptr<const PdfImage>& image = document.m_images.at(size_t(handle));
        auto it = s.images.find(image.get());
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
        for (const auto& [font, objects] : newFonts)
            writeFont(s.w, *font, objects);
        newFonts.clear();
        for (const auto& [image, object, mask] : newImages)
            writeImage(s.w, *image, object, mask);
        newImages.clear();
    }
    s.w.flushTo(s.device);

    // Images that no document holds any more (a QR code of one page) are only
    // numbers now; forget them now and then so that the table stays small.
    if (s.images.size() >= s.pruneAt) {
        std::erase_if(s.images, [](const auto& entry) { return entry.second.image.expired(); });
        s.pruneAt = std::max<size_t>(1024, s.images.size() * 2);
    }
}

void PdfStreamWriter::finish()
{
    State& s = *m_state;
    if (s.finished)
        throw Error(QStringLiteral("The PDF file is already finished"));
    s.finished = true;
    writePageTree(s.w, kPageTreeObject, s.pageObjects);
    writeCatalog(s.w, kCatalogObject, kPageTreeObject);
    s.w.finish(kCatalogObject);
    s.w.flushTo(s.device);
}

} // namespace lanyardo::pdf
