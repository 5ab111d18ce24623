#include "BadgeLayoutContext.h"

namespace lanyardo {

double BadgeLayoutContext::textWidth(const QString& text, bool useBold, double size) const
{
    return font(useBold).widthOfTextAtSize(text, size);
}

void BadgeLayoutContext::drawText(BadgeElement element, const QString& text, bool useBold, double size, double x,
                                  double baseline, pdf::PdfColor color) const
{
    if (text.isEmpty())
        return;
    if (fit)
        fit->record(element, x, baseline, textWidth(text, useBold, size), size);
    page->showGlyphs(useBold ? boldHandle : regularHandle, size, x, baseline, color, font(useBold).glyphs(text), text);
}

const EmbeddedImage* BadgeLayoutContext::image(const QString& reference) const
{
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
