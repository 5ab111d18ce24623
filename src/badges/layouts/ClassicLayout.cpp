/*
 * Draws the classic badge as a centred single column between two accent bars. A cursor y starts
 * under the top bar, and each block (logo, picture, name, title, company, type, e-mail, event)
 * draws at it and then lowers it by its own height, so a block that is switched off or empty takes
 * no space. A personalized badge drops the picture, title and QR code. badgeCompany and
 * badgeCompanyTypeText are defined here and also called by the modern layout.
 */
#include "BadgeLayouts.h"

#include "BadgeRules.h"
#include "JsonFields.h"
#include "text/TextFitting.h"

#include <algorithm>

namespace lanyardo {

std::optional<QJsonObject> badgeCompany(const BadgeRenderInput& input)
{
    const QJsonValue company = input.participant.value(QLatin1StringView("company"));
    if (!company.isObject())
        return std::nullopt;
    return company.toObject();
}

// The first parameter is unused. A company without a type object gives empty text; otherwise the
// label companyTypeLabel picks from the type's id and name for the language is upper-cased.
QString badgeCompanyTypeText(const BadgeRenderInput&, const QJsonObject& company, const QString& language)
{
    const QJsonValue type = company.value(QLatin1StringView("type"));
    if (!type.isObject())
        return QString();
    const QJsonObject typeObject = type.toObject();
    const QString label = companyTypeLabel(typeObject.value(QLatin1StringView("id")),
                                           json::text(typeObject, QLatin1StringView("name")), language);
    return toUnicodeUpper(label);
}

void layoutClassic(const BadgeLayoutContext& ctx)
{
    const BadgeRenderInput& input = *ctx.input;
    const BadgeConfig& config = ctx.config;
    // Page coordinates grow upward from the bottom-left corner, so y counts down from the top edge
    // H and each line is drawn at y minus its own height.
    const double W = ctx.pageWidth;
    const double H = ctx.pageHeight;
    // m is the side margin and c the content width between the margins; every text below is
    // fitted, wrapped or truncated to c.
    const double m = mmToPt(5);
    const double c = W - 2 * m;
    const bool personalized = hasPersonalization(input);
    const pdf::PdfColor accent = ctx.mainColor;

    // 1. Bars at the top and bottom edges.
    ctx.page->fillRect(0, H - mmToPt(2), W, mmToPt(2), accent);
    ctx.page->fillRect(0, 0, W, mmToPt(2), accent);
    double y = H - mmToPt(2);

    // 2. Event logo.
    if (config.showEventLogo) {
        if (const EmbeddedImage* logo = ctx.image(input.logo)) {
            const double h = mmToPt(10);
            // Keeps the logo's aspect ratio at a fixed 10 mm height: a 300 by 100 pixel logo
            // becomes 30 mm wide.
            const double w = h * logo->width / logo->height;
            ctx.drawImage(BadgeElement::EventLogo, *logo, centerOffset(W, w), y - h, w, h);
            y -= mmToPt(10) + mmToPt(3);
        }
    }

    // 3. Profile picture.
    if (!personalized && config.showProfilePicture) {
        if (const EmbeddedImage* picture =
                ctx.image(json::text(input.participant, QLatin1StringView("profilePicture")))) {
            const double s = mmToPt(20);
            ctx.drawImage(BadgeElement::ProfilePicture, *picture, centerOffset(W, s), y - s, s, s);
            y -= mmToPt(20) + mmToPt(4);
        }
    }

    // 4. Name.
    const FittedText name = fitText(classicNameText(input), *ctx.bold, 18, 10, c, 2);
    // Each name line is centred on its own at the single size fitText settled on, with 0.5 mm
    // between lines.
    for (const QString& line : name.lines) {
        ctx.drawText(BadgeElement::Name, line, true, name.size, centerOffset(W, ctx.textWidth(line, true, name.size)),
                     y - name.size, accent);
        y -= name.size + mmToPt(0.5);
    }
    y -= mmToPt(1);

    // 5. Job title.
    const QString position = json::text(input.participant, QLatin1StringView("position"));
    // The title takes up to two wrapped 11-point lines, each centred separately.
    if (!personalized && config.showPosition && !position.isEmpty()) {
        for (const QString& line : wrapText(position, *ctx.regular, 11, c, 2)) {
            ctx.drawText(BadgeElement::Position, line, false, 11, centerOffset(W, ctx.textWidth(line, false, 11)),
                         y - 11, ctx.tone(palette::slate));
            y -= 11 + mmToPt(0.4);
        }
        y -= mmToPt(1);
    }

    // 6. Company row.
    const std::optional<QJsonObject> company = badgeCompany(input);
    if ((config.showCompanyName || config.showCompanyLogo) && company) {
        const EmbeddedImage* logo =
            config.showCompanyLogo ? ctx.image(json::text(*company, QLatin1StringView("logo"))) : nullptr;
        const double logoHeight = mmToPt(5);
        // L is the logo width at 5 mm height, or zero without a logo; a 200 by 100 pixel logo
        // gives L = 10 mm.
        const double L = logo ? logoHeight * logo->width / logo->height : 0;
        const QString companyName = json::text(*company, QLatin1StringView("name"));
        const bool nameTakesPart = config.showCompanyName && !companyName.isEmpty();
        // The 2 mm gap exists only between two parts, so a lone logo or a lone name is centred
        // without a trailing space.
        const double gap = logo && nameTakesPart ? mmToPt(2) : 0;
        // Truncating to the width left after logo and gap keeps logo, gap and name together within
        // c.
        const QString nameText = nameTakesPart ? truncateText(companyName, *ctx.bold, 11, c - L - gap) : QString();
        const double nameWidth = nameTakesPart ? ctx.textWidth(nameText, true, 11) : 0;
        // The row height r holds both an 11-point name and a 5 mm logo; each is centred vertically
        // inside it.
        const double r = std::max(mmToPt(5), 11.0);
        // Centres the combined width of logo, gap and name, so the pair sits in the middle as one
        // group.
        const double x = centerOffset(W, L + gap + nameWidth);
        if (logo)
            ctx.drawImage(BadgeElement::CompanyLogo, *logo, x, y - r + (r - logoHeight) / 2, L, logoHeight);
        // The baseline sits at the bottom of the centred 11-point band raised by 0.18 of the size,
        // about 2 points, leaving room below the baseline.
        if (nameTakesPart)
            ctx.drawText(BadgeElement::CompanyName, nameText, true, 11, x + L + gap, y - r + (r - 11) / 2 + 0.18 * 11,
                         ctx.tone(palette::black));
        y -= r + mmToPt(1);
    }

    // 7. Company type.
    if (config.showCompanyType && company) {
        const QString type = badgeCompanyTypeText(input, *company, ctx.language);
        // An empty type text, which includes a company without a type object, prints nothing and
        // leaves the cursor where it is.
        if (!type.isEmpty()) {
            const QString line = truncateText(type, *ctx.bold, 8, c);
            ctx.drawText(BadgeElement::CompanyType, line, true, 8, centerOffset(W, ctx.textWidth(line, true, 8)), y - 8,
                         ctx.tone(palette::grey));
            y -= 8 + mmToPt(1.5);
        }
    }

    // 8. E-mail.
    const QString email = json::text(input.participant, QLatin1StringView("email"));
    if (config.showEmail && !email.isEmpty()) {
        const QString line = truncateText(email, *ctx.regular, 9, c);
        ctx.drawText(BadgeElement::Email, line, false, 9, centerOffset(W, ctx.textWidth(line, false, 9)), y - 9,
                     ctx.tone(palette::grey));
        y -= 9 + mmToPt(1.5);
    }

    // 9. Event block.
    if (config.showEventName || config.showEventDate) {
        // The divider is drawn whenever either event flag is set, even when the event name and
        // date both turn out empty.
        y -= mmToPt(1);
        ctx.page->drawLine(m, y, W - m, y, 0.5, ctx.tone(palette::rule));
        y -= mmToPt(2);
        if (config.showEventName && !ctx.eventName.isEmpty()) {
            const QString line = truncateText(ctx.eventName, *ctx.regular, 9, c);
            ctx.drawText(BadgeElement::EventName, line, false, 9, centerOffset(W, ctx.textWidth(line, false, 9)), y - 9,
                         ctx.tone(palette::grey));
            y -= 9 + mmToPt(0.5);
        }
        if (config.showEventDate && !ctx.eventDate.isEmpty()) {
            ctx.drawText(BadgeElement::EventDate, ctx.eventDate, false, 9,
                         centerOffset(W, ctx.textWidth(ctx.eventDate, false, 9)), y - 9, ctx.tone(palette::lightGrey));
            y -= 9 + mmToPt(1);
        }
    }

    // 10. QR code, 2 mm above the bottom bar whatever the cursor says.
    if (!personalized && config.showQrCode && ctx.qrImage) {
        // The 15 mm square is placed from the page bottom rather than from y, so it lands in the
        // same spot on every badge.
        const double s = mmToPt(15);
        ctx.drawImage(BadgeElement::QrCode, *ctx.qrImage, centerOffset(W, s), mmToPt(4), s, s);
    }
}

} // namespace lanyardo
