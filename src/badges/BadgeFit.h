#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace lanyardo {

// The elements a layout places, as the fit report names them.
enum class BadgeElement {
    Name,
    ProfilePicture,
    Position,
    CompanyName,
    CompanyLogo,
    CompanyType,
    Email,
    EventLogo,
    EventName,
    EventDate,
    QrCode,
};

// "name", "profilePicture", "position", "companyName", "companyLogo",
// "companyType", "email", "eventLogo", "eventName", "eventDate", "qrCode".
QString badgeElementId(BadgeElement element);

// Which drawn elements do not fit the label: the layouts place elements from
// the top down at fixed sizes and never scale them, so on a small label an
// element can run past the page's edge (and is cut off) or lie under the QR
// code. The printed badge is the same whether or not anyone asks.
struct BadgeFitReport {
    QStringList unfit; // element ids, in the order they were first drawn

    bool operator==(const BadgeFitReport&) const = default;
};

// Collects the box of every element as the layout draws it (page points,
// lower-left origin; a text line's box is as tall as its size and stands on
// its baseline) and judges them against the page and the QR code.
class BadgeFitRecorder {
public:
    void record(BadgeElement element, double x, double y, double width, double height);
    BadgeFitReport report(double pageWidth, double pageHeight) const;

private:
    struct Box {
        BadgeElement element;
        double x;
        double y;
        double width;
        double height;
    };
    std::vector<Box> m_boxes;
};

} // namespace lanyardo
