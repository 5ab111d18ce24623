/*
 * Draws the modern badge: left-aligned text beside a vertical accent stripe, with the profile
 * picture to the left of the name. Like the classic layout it walks a cursor y down from the top,
 * but the name column keeps its own cursor yn so picture and name can stand side by side, and y
 * then resumes under whichever of the two ends lower. A personalized badge shows the
 * personalization in place of the name and drops the picture, title and QR code.
 */
#include "BadgeLayouts.h"

#include "BadgeRules.h"
#include "JsonFields.h"
#include "text/TextFitting.h"

#include <algorithm>

namespace lanyardo {

void layoutModern(const BadgeLayoutContext& ctx)
{
    const BadgeRenderInput& input = *ctx.input;
    const BadgeConfig& config = ctx.config;
    const double W = ctx.pageWidth;
    const double H = ctx.pageHeight;
    // x0 clears the 4 mm stripe plus a 4 mm margin and x1 keeps 4 mm on the right, so c = W − 12
    // mm equals x1 − x0.
    const double x0 = mmToPt(8);
    const double x1 = W - mmToPt(4);
    const double c = W - mmToPt(12);
    const bool personalized = hasPersonalization(input);
    const pdf::PdfColor accent = ctx.mainColor;

    // 1. Stripe down the left edge.
    ctx.page->fillRect(0, 0, mmToPt(4), H, accent);
    double y = H - mmToPt(5);

    // 2. Event logo, at most the smaller of c and 35 mm wide.
    if (config.showEventLogo) {
        if (const EmbeddedImage* logo = ctx.image(input.logo)) {
            double h = mmToPt(7);
            double w = h * logo->width / logo->height;
            // Shrinks a wide logo and keeps its ratio: a 1000 by 100 pixel logo would be 70 mm
            // wide at 7 mm high, so with a 35 mm limit it becomes 35 mm by 3.5 mm.
            const double limit = std::min(c, mmToPt(35));
            if (w > limit) {
                h = h * limit / w;
                w = limit;
            }
            ctx.drawImage(BadgeElement::EventLogo, *logo, x0, y - h, w, h);
            y -= h + mmToPt(3);
        }
    }

    // 3. Profile picture beside the name.
    const EmbeddedImage* picture = nullptr;
    if (!personalized && config.showProfilePicture)
        picture = ctx.image(json::text(input.participant, QLatin1StringView("profilePicture")));
    if (picture)
        ctx.drawImage(BadgeElement::ProfilePicture, *picture, x0, y - mmToPt(14), mmToPt(14), mmToPt(14));
    // The name column starts 3 mm right of the 14 mm picture, or at x0 without one; n is that
    // column's width up to x1.
    const double xn = picture ? x0 + mmToPt(14) + mmToPt(3) : x0;
    const double n = x1 - xn;
    double yn = y;

    // The lambda lowers yn through its reference capture and tags every line, the personalization
    // included, as BadgeElement::Name.
    auto drawLines = [&](const QStringList& lines, double size, pdf::PdfColor color) {
        for (const QString& line : lines) {
            ctx.drawText(BadgeElement::Name, line, true, size, xn, yn - size, color);
            yn -= size + mmToPt(0.5);
        }
    };
    if (personalized) {
        // 4. The personalization in the accent colour.
        const FittedText fitted = fitText(input.personalization, *ctx.bold, 16, 10, n, 2);
        drawLines(fitted.lines, fitted.size, accent);
    } else {
        // 5. First name (black) and last name (accent) at the smaller of their sizes.
        const QString first = json::text(input.participant, QLatin1StringView("firstName"));
        const QString last = json::text(input.participant, QLatin1StringView("lastName"));
        // Both names share one size, the smaller of their two fits, and are then wrapped again at
        // that size so first and last name match.
        const double size =
            std::min(fitText(first, *ctx.bold, 16, 10, n, 2).size, fitText(last, *ctx.bold, 16, 10, n, 2).size);
        drawLines(wrapText(first, *ctx.bold, size, n, 2), size, ctx.tone(palette::black));
        drawLines(wrapText(last, *ctx.bold, size, n, 2), size, accent);
    }

    // 6. Below the lower of picture and name.
    y = picture ? std::min(y - mmToPt(14), yn) : yn;

    // 7. Divider, always.
    y -= mmToPt(3);
    ctx.page->drawLine(x0, y, x1, y, 0.5, ctx.tone(palette::rule));
    y -= mmToPt(3);

    // 8. Job title.
    const QString position = json::text(input.participant, QLatin1StringView("position"));
    if (!personalized && config.showPosition && !position.isEmpty()) {
        for (const QString& line : wrapText(position, *ctx.bold, 11, c, 2)) {
            ctx.drawText(BadgeElement::Position, line, true, 11, x0, y - 11, ctx.tone(palette::darkSlate));
            y -= 11 + mmToPt(0.5);
        }
    }

    // 9. Company row: logo and up to two lines of name, centred in the row.
    const std::optional<QJsonObject> company = badgeCompany(input);
    if ((config.showCompanyName || config.showCompanyLogo) && company) {
        const EmbeddedImage* logo =
            config.showCompanyLogo ? ctx.image(json::text(*company, QLatin1StringView("logo"))) : nullptr;
        const double logoHeight = mmToPt(4);
        const double L = logo ? logoHeight * logo->width / logo->height : 0;
        const QString companyName = json::text(*company, QLatin1StringView("name"));
        const bool nameTakesPart = config.showCompanyName && !companyName.isEmpty();
        const double gap = logo && nameTakesPart ? mmToPt(2) : 0;
        // The company name may take two lines within the width left after the logo and gap.
        const QStringList lines =
            nameTakesPart ? wrapText(companyName, *ctx.regular, 11, c - L - gap, 2) : QStringList();
        const qsizetype k = lines.size();
        // k lines of 11 points with 0.3 mm between them: two lines give 22 points plus 0.3 mm, and
        // no lines give zero.
        const double block = k > 0 ? k * 11 + (k - 1) * mmToPt(0.3) : 0;
        // The row is at least the 4 mm logo height; the logo and the text block are each centred
        // vertically in it.
        const double r = std::max(mmToPt(4), block);
        if (logo)
            ctx.drawImage(BadgeElement::CompanyLogo, *logo, x0, y - r + (r - logoHeight) / 2, L, logoHeight);
        // ty starts at the top of the centred text block; each line first drops it by the size to
        // reach its baseline, then by the 0.3 mm gap.
        double ty = y - (r - block) / 2;
        for (const QString& line : lines) {
            ty -= 11;
            ctx.drawText(BadgeElement::CompanyName, line, false, 11, x0 + L + gap, ty, ctx.tone(palette::slate));
            ty -= mmToPt(0.3);
        }
        y -= r + mmToPt(1);
    }

    // 10. Company type in the accent colour.
    if (config.showCompanyType && company) {
        const QString type = badgeCompanyTypeText(input, *company, ctx.language);
        if (!type.isEmpty()) {
            ctx.drawText(BadgeElement::CompanyType, truncateText(type, *ctx.bold, 8, c), true, 8, x0, y - 8, accent);
            y -= 8 + mmToPt(1.5);
        }
    }

    // 11. E-mail.
    const QString email = json::text(input.participant, QLatin1StringView("email"));
    if (config.showEmail && !email.isEmpty()) {
        ctx.drawText(BadgeElement::Email, truncateText(email, *ctx.regular, 9, c), false, 9, x0, y - 9,
                     ctx.tone(palette::lightGrey));
        y -= 9 + mmToPt(2);
    }

    // 12. Event block.
    if (config.showEventName || config.showEventDate) {
        y -= mmToPt(1);
        ctx.page->drawLine(x0, y, x1, y, 0.5, ctx.tone(palette::rule));
        y -= mmToPt(2);
        if (config.showEventName && !ctx.eventName.isEmpty()) {
            // The event name wraps to at most two bold lines in the accent colour instead of being
            // truncated to one.
            for (const QString& line : wrapText(ctx.eventName, *ctx.bold, 9, c, 2)) {
                ctx.drawText(BadgeElement::EventName, line, true, 9, x0, y - 9, accent);
                y -= 9 + mmToPt(0.5);
            }
        }
        if (config.showEventDate && !ctx.eventDate.isEmpty()) {
            ctx.drawText(BadgeElement::EventDate, ctx.eventDate, false, 9, x0, y - 9, ctx.tone(palette::lightGrey));
            y -= 9 + mmToPt(1);
        }
    }

    // 13. QR code in the lower right corner.
    if (!personalized && config.showQrCode && ctx.qrImage) {
        const double s = mmToPt(14);
        // The code's right edge meets x1 and its bottom sits 3 mm up, independent of the cursor.
        ctx.drawImage(BadgeElement::QrCode, *ctx.qrImage, x1 - s, mmToPt(3), s, s);
    }
}

} // namespace lanyardo
