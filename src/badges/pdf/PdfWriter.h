#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class QIODevice;

// The project's own small PDF writer: whole TrueType fonts as CIDFontType2
// with Identity-H and a ToUnicode map, fonts embedded as the subset of the
// glyphs that the file shows (PdfSubsetFont), filled rectangles, lines, text at a
// baseline, PNG and JPEG images (alpha as soft mask), page rotation, Flate
// streams and a cross-reference table. A document is built in memory and
// saved whole; many documents' pages can also be streamed into one file
// (PdfStreamWriter).
namespace lanyardo::pdf {

class PdfFontProgram;
class PdfSubsetFont;
struct PdfImage;

struct PdfColor {
    double r = 0;
    double g = 0;
    double b = 0;
};

// Appends a PDF number: at most `decimals` digits after the point, trailing
// zeros removed, never an exponent; non-finite values write 0.
void appendNumber(QByteArray& out, double value, int decimals = 4);

class PdfDocument;

// A glyph placed on the page: its id in the whole font, its origin in points
// and the text it stands for (empty for the further glyphs of one character).
struct PdfGlyph {
    uint16_t id = 0;
    double x = 0;
    double y = 0;
    QString text;
};

// Glyphs of one font in drawing order: of a whole font (its handle from
// PdfDocument::embedFont) or of a font embedded as a subset.
struct PdfGlyphRun {
    int font = -1;
    std::shared_ptr<const PdfSubsetFont> subset;
    std::vector<PdfGlyph> glyphs;
};

// One page; coordinates in points from the lower-left corner, y upwards.
class PdfPage {
public:
    double width() const { return m_width; }
    double height() const { return m_height; }
    int rotation() const { return m_rotation; }
    void setRotation(int degrees) { m_rotation = degrees; }
    // The content stream, uncompressed, and the image handles it draws.
    const QByteArray& content() const { return m_content; }
    const std::vector<int>& images() const { return m_images; }

    void fillRect(double x, double y, double width, double height, PdfColor color);
    void drawLine(double x1, double y1, double x2, double y2, double thickness, PdfColor color);
    // Glyph ids of the font at a baseline. `actualText` is the text they show
    // (marked as ActualText so that text extraction returns it exactly).
    void showGlyphs(int font, double size, double x, double y, PdfColor color, const std::vector<uint16_t>& glyphs,
                    QStringView actualText);
    // Runs of placed glyphs, one line of text in `actualText` (marked as above;
    // empty: not marked, extraction reads the glyphs' ToUnicode maps). Fonts
    // embedded as subsets are listed in the document by their first use.
    void showGlyphRuns(double size, PdfColor color, const std::vector<PdfGlyphRun>& runs, QStringView actualText);
    // Draws an embedded image stretched to the rectangle.
    void drawImage(int image, double x, double y, double width, double height);

private:
    friend class PdfDocument;
    PdfPage(PdfDocument* document, double width, double height)
        : m_document(document)
        , m_width(width)
        , m_height(height)
    {
    }
    PdfDocument* m_document;
    double m_width;
    double m_height;
    int m_rotation = 0;
    QByteArray m_content;
    std::vector<int> m_images; // image handles used on the page
};

class PdfDocument {
public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Returns the handle for drawing; every font is listed in every page's resources.
    int embedFont(std::shared_ptr<const PdfFontProgram> font);
    int embedImage(std::shared_ptr<const PdfImage> image);
    const PdfImage& image(int handle) const { return *m_images.at(size_t(handle)); }

    PdfPage& addPage(double width, double height);
    PdfPage& page(int index) { return m_pages.at(size_t(index)); }

    // The whole document. Images that no page draws are left out.
    QByteArray save() const;

private:
    friend class PdfPage;
    // The handle of a subset font's resource; a bitmap font has one per 256 glyph ids.
    int subsetFont(const std::shared_ptr<const PdfSubsetFont>& font, int type3Page = -1);

    friend class PdfStreamWriter;
    // A font resource of the pages: a whole font, or a subset with the glyphs shown so far.
    struct FontSlot {
        std::shared_ptr<const PdfFontProgram> whole;
        std::shared_ptr<const PdfSubsetFont> subset;
        int type3Page = -1;
        std::map<uint16_t, QString> shown;
    };
    std::vector<FontSlot> m_fonts;
    std::vector<std::shared_ptr<const PdfImage>> m_images;
    std::deque<PdfPage> m_pages;
};

// One multi-page file written to a device while its pages are made, so that
// memory stays flat however many pages follow: the pages of each document
// handed in go out at once; a font, and an image, is written once, the first
// time a page uses it, and every later page that uses the same font program or
// the same image object (the same shared pointer) refers to that one object.
// A subset font is shared the same way, and cut in finish() over the glyphs
// of every page. The page tree, the catalog and the cross-reference table
// follow in finish().
// Not thread-safe: use it from one thread at a time.
class PdfStreamWriter {
public:
    // Starts the file on `device` (open for writing), which must outlive the writer.
    explicit PdfStreamWriter(QIODevice* device);
    ~PdfStreamWriter();
    PdfStreamWriter(const PdfStreamWriter&) = delete;
    PdfStreamWriter& operator=(const PdfStreamWriter&) = delete;

    // Appends every page of `document`, each with its own size and rotation.
    // Throws lanyardo::Error when the device refuses the bytes.
    void addPages(const PdfDocument& document);
    // Ends the file. Throws lanyardo::Error as addPages does.
    void finish();

    int pageCount() const;
    qint64 bytesWritten() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace lanyardo::pdf
