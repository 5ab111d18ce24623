#pragma once

#include "BadgeFit.h"
#include "BadgeImages.h"
#include "BadgeModel.h"
#include "pdf/PdfWriter.h"
#include "text/BadgeFonts.h"
#include "text/TextFace.h"

#include <optional>

namespace lanyardo {

// Millimetres to points: x 72 / 25.4.
inline constexpr double mmToPt(double mm)
{
    return mm * 72.0 / 25.4;
}

// What a template's layout receives: the page to draw on and
// everything already worked out for it.
struct BadgeLayoutContext {
    pdf::PdfDocument* doc = nullptr;
    pdf::PdfPage* page = nullptr;
    double pageWidth = 0;
    double pageHeight = 0;
    // Inter with the fallback fonts of its weight, Han in the badge's variant.
    const TextFace* regular = nullptr;
    const TextFace* bold = nullptr;
    int regularHandle = 0;
    int boldHandle = 1;
    pdf::PdfColor mainColor;
    BadgeConfig config;
    const BadgeRenderInput* input = nullptr;
    EmbeddedImages images;
    std::optional<EmbeddedImage> qrImage;
    QString eventDate;
    QString eventName;
    bool blackAndWhite = false;
    QString language = QStringLiteral("en");
    // Set when the caller wants the fit report: every element drawn through
    // the helpers below leaves its box there. Drawing is the same either way.
    BadgeFitRecorder* fit = nullptr;

    // Helpers for the layouts; `element` names what is drawn, for the fit report.
    const TextFace& font(bool useBold) const { return useBold ? *bold : *regular; }
    double textWidth(const QString& text, bool useBold, double size) const;
    // Draws one line with its baseline at `baseline`, starting at `x` (its
    // left end, whatever its direction).
    void drawText(BadgeElement element, const QString& text, bool useBold, double size, double x, double baseline,
                  pdf::PdfColor color) const;
    // The embedded image of a reference, or none.
    const EmbeddedImage* image(const QString& reference) const;
    void drawImage(BadgeElement element, const EmbeddedImage& image, double x, double y, double width,
                   double height) const;
    // A palette entry, or black in black-and-white mode.
    pdf::PdfColor tone(pdf::PdfColor color) const { return blackAndWhite ? pdf::PdfColor{} : color; }
};

} // namespace lanyardo
