/*
 * Names badge elements for reports and judges the recorded element boxes against the page and the
 * QR code. A layout calls record for each box it draws, then report once with the page size.
 * report takes the first QrCode box, flags any box that runs past an edge or overlaps that QR box,
 * and lists each element id at most once, in the order first recorded.
 */
#include "BadgeFit.h"

#include <algorithm>

namespace lanyardo {

namespace {

// Rounding in the layouts' arithmetic must not make a box that touches an edge count as outside it.
constexpr double kTolerance = 0.01; // points

} // namespace

QString badgeElementId(BadgeElement element)
{
    switch (element) {
    case BadgeElement::Name:
        return QStringLiteral("name");
    case BadgeElement::ProfilePicture:
        return QStringLiteral("profilePicture");
    case BadgeElement::Position:
        return QStringLiteral("position");
    case BadgeElement::CompanyName:
        return QStringLiteral("companyName");
    case BadgeElement::CompanyLogo:
        return QStringLiteral("companyLogo");
    case BadgeElement::CompanyType:
        return QStringLiteral("companyType");
    case BadgeElement::Email:
        return QStringLiteral("email");
    case BadgeElement::EventLogo:
        return QStringLiteral("eventLogo");
    case BadgeElement::EventName:
        return QStringLiteral("eventName");
    case BadgeElement::EventDate:
        return QStringLiteral("eventDate");
    case BadgeElement::QrCode:
        return QStringLiteral("qrCode");
    }
    // Reached only for a value outside the enumerators; that empty id can still end up in a
    // report.
    return QString();
}

void BadgeFitRecorder::record(BadgeElement element, double x, double y, double width, double height)
{
    m_boxes.push_back({element, x, y, width, height});
}

BadgeFitReport BadgeFitRecorder::report(double pageWidth, double pageHeight) const
{
    const auto qr = std::find_if(m_boxes.begin(), m_boxes.end(),
                                 [](const Box& box) { return box.element == BadgeElement::QrCode; });
    // The tolerance lets rounding pass: on a 144-point-wide page a right edge computed as 144.005
    // still fits, while one at 144.02 does not.
    auto outside = [&](const Box& b) {
        return b.x < -kTolerance || b.y < -kTolerance || b.x + b.width > pageWidth + kTolerance ||
               b.y + b.height > pageHeight + kTolerance;
    };
    auto overlapsQr = [&](const Box& b) {
        if (qr == m_boxes.end() || b.element == BadgeElement::QrCode)
            return false;
        // Overlap lengths along each axis. Boxes that only share an edge give 0 and do not count.
        // For a box spanning 10..30 across and a QR code spanning 25..65, across is 30 - 25 = 5.
        const double across = std::min(b.x + b.width, qr->x + qr->width) - std::max(b.x, qr->x);
        const double down = std::min(b.y + b.height, qr->y + qr->height) - std::max(b.y, qr->y);
        return across > kTolerance && down > kTolerance;
    };
    BadgeFitReport out;
    for (const Box& box : m_boxes) {
        const QString id = badgeElementId(box.element);
        // Only the first offending box of an element adds its id, so an element drawn as several
        // boxes is named once.
        if (!out.unfit.contains(id) && (outside(box) || overlapsQr(box)))
            out.unfit.append(id);
    }
    return out;
}

} // namespace lanyardo
