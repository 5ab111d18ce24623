#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The project's own small PDF writer: whole TrueType fonts as CIDFontType2
// with Identity-H and a ToUnicode map, filled rectangles, lines, text at a
// baseline, PNG and JPEG images (alpha as soft mask), page rotation, Flate
// streams and a cross-reference table.
namespace lanyardo::pdf {

class PdfFontProgram;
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

// One page; coordinates in points from the lower-left corner, y upwards.
class PdfPage {
public:
    double width() const { return m_width; }
    double height() const { return m_height; }
    int rotation() const { return m_rotation; }
    void setRotation(int degrees) { m_rotation = degrees; }

    void fillRect(double x, double y, double width, double height, PdfColor color);
    void drawLine(double x1, double y1, double x2, double y2, double thickness, PdfColor color);
    // Glyph ids of the font at a baseline. `actualText` is the text they show
    // (marked as ActualText so that text extraction returns it exactly).
    void showGlyphs(int font, double size, double x, double y, PdfColor color, const std::vector<uint16_t>& glyphs,
                    QStringView actualText);
    // Draws an embedded image stretched to the rectangle.
    void drawImage(int image, double x, double y, double width, double height);

private:
    friend class PdfDocument;
    PdfPage(double width, double height)
        : m_width(width)
        , m_height(height)
    {
    }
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
    std::vector<std::shared_ptr<const PdfFontProgram>> m_fonts;
    std::vector<std::shared_ptr<const PdfImage>> m_images;
    std::deque<PdfPage> m_pages;
};

} // namespace lanyardo::pdf
