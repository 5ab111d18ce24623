/*
 * Implements the drawing helpers that a template's layout calls on a BadgeLayoutContext. Text is
 * shaped by the chosen TextFace and goes to the page in one of two forms: a plain list of glyph
 * ids for a simple line, or placed glyph runs for anything else. Images are looked up by reference
 * among the embedded ones and drawn by their handle. When a fit recorder is set, each drawing
 * helper records its box first, so the report follows exactly what is placed.
 */
#include "BadgeLayoutContext.h"

#include <algorithm>

namespace lanyardo {

double BadgeLayoutContext::textWidth(const QString& text, bool useBold, double size) const
{
    return font(useBold).widthOfTextAtSize(text, size);
}

namespace {

// The runs of a shaped line as the page draws them: each glyph placed from
// `x` on, and the first glyph of each cluster carrying the cluster's text.
std::vector<pdf::PdfGlyphRun> placedRuns(const ShapedLine& line, const QString& text, double size, double x,
                                         double baseline, int primaryHandle)
{
    std::vector<pdf::PdfGlyphRun> out;
    double pen = x;
    for (const GlyphRun& run : line.runs) {
        pdf::PdfGlyphRun placed;
        // A run whose font has a subset program is drawn with that subset. Any other run falls
        // back to the handle passed in, which is the regular or the bold font.
        if (run.font->subsetProgram())
            placed.subset = run.font->subsetProgram();
        else
            placed.font = primaryHandle;
        // Glyph positions and advances are in font units. At size 12 with 1000 units per em, an
        // advance of 500 moves the pen 6 points.
        const double scale = size / run.font->unitsPerEm();
        std::vector<uint32_t> starts;
        for (const ShapedGlyph& glyph : run.glyphs)
            starts.push_back(glyph.cluster);
        // The sorted cluster starts let each cluster find where its text ends. With clusters {0,
        // 0, 2} in a run ending at 5, cluster 0 gets text.mid(0, 2) and cluster 2 gets text.mid(2,
        // 3).
        std::sort(starts.begin(), starts.end());
        const uint32_t runEnd = uint32_t(run.start + run.length);
        uint32_t previous = UINT32_MAX;
        for (const ShapedGlyph& glyph : run.glyphs) {
            pdf::PdfGlyph out{glyph.id, pen + glyph.xOffset * scale, baseline + glyph.yOffset * scale, QString()};
            // Only the first glyph of each cluster carries text. The glyphs that follow it keep an
            // empty string, so the cluster's text is not repeated.
            if (glyph.cluster != previous) {
                const auto next = std::upper_bound(starts.begin(), starts.end(), glyph.cluster);
                const uint32_t end = next == starts.end() ? runEnd : *next;
                out.text = text.mid(glyph.cluster, end - glyph.cluster);
                previous = glyph.cluster;
            }
            placed.glyphs.push_back(std::move(out));
            pen += glyph.advance * scale;
        }
        out.push_back(std::move(placed));
    }
    return out;
}

} // namespace

void BadgeLayoutContext::drawText(BadgeElement element, const QString& text, bool useBold, double size, double x,
                                  double baseline, pdf::PdfColor color) const
{
    // Empty text draws nothing and leaves no box in the fit report.
    if (text.isEmpty())
        return;
    const ShapedLine line = font(useBold).shape(text);
    // The recorded width is the shaped width at this size, so the report matches the glyphs that
    // are actually placed.
    if (fit)
        fit->record(element, x, baseline, line.width(size), size);
    const int handle = useBold ? boldHandle : regularHandle;
    // A simple line is drawn from the glyph ids of its first run alone. The whole text is handed
    // over with it.
    if (line.simple) {
        std::vector<uint16_t> glyphs;
        for (const ShapedGlyph& glyph : line.runs.front().glyphs)
            glyphs.push_back(glyph.id);
        page->showGlyphs(handle, size, x, baseline, color, glyphs, text);
        return;
    }
    // Extraction tools take a marked text as drawn left to right and turn
    // right-to-left words round again: a line with such words is read from its
    // glyphs instead, which stand in visual order.
    const bool rightToLeft =
        std::any_of(line.runs.begin(), line.runs.end(), [](const GlyphRun& run) { return run.rightToLeft; });
    page->showGlyphRuns(size, color, placedRuns(line, text, size, x, baseline, handle),
                        rightToLeft ? QStringView() : QStringView(text));
}

const EmbeddedImage* BadgeLayoutContext::image(const QString& reference) const
{
    // An empty reference never matches an entry, so a missing picture gives null.
    if (reference.isEmpty())
        return nullptr;
    auto it = images.find(reference);
    return it == images.end() ? nullptr : &it->second;
}

void BadgeLayoutContext::drawImage(BadgeElement element, const EmbeddedImage& image, double x, double y, double width,
                                   double height) const
{
    if (fit)
        fit->record(element, x, y, width, height);
    page->drawImage(image.handle, x, y, width, height);
}

} // namespace lanyardo
