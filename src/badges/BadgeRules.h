#pragma once

#include "BadgeModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The badge's rules: names, personalization, event texts, dates, company
// types, the profile link and the branding.
namespace lanyardo {

// JavaScript's white space (the \s class and String.prototype.trim).
bool isJsWhiteSpace(char32_t c);
QString jsTrim(QStringView text);

// `value` is the event's start as ISO 8601 text; an empty `dateFormat` means
// "dd.MM.yyyy". A value that does not parse comes back unchanged.
QString formatEventDate(const QString& value, const QString& dateFormat);

// Parses an ISO 8601 date or date-time as JavaScript's Date does: a date alone
// is midnight UTC, a date-time without an offset local time.
std::optional<QDateTime> parseIsoDateTime(QStringView value);

// The name of the company type for `typeId` (1 to 6, number or decimal text)
// in "en" or "de", else `typeName`; possibly empty. Not yet in capitals.
QString companyTypeLabel(const QJsonValue& typeId, const QString& typeName, const QString& language);

// Capitals by the Unicode default upper-case mapping ("ß" gives "SS").
QString toUnicodeUpper(const QString& text);

QString slugifyName(const QString& text);

// The QR code's profile link, or empty text when there is none. Throws when
// the platform URL does not parse.
QString participantProfileUrl(const BadgeRenderInput& input);

struct BadgeBranding {
    QString mainColor;
    QString logo; // empty: none
};

// `theme` is the signed-in platform's PlatformTheme, or nothing.
BadgeBranding badgeBranding(const QJsonObject& event, const std::optional<QJsonObject>& theme);

inline constexpr QLatin1StringView kDefaultMainColor{"#3b82f6"};

// A non-empty personalization replaces the name and hides picture, job title and QR.
bool hasPersonalization(const BadgeRenderInput& input);

// The classic template's one name text.
QString classicNameText(const BadgeRenderInput& input);

// The event's `name`, else its `title`, else empty.
QString eventNameOf(const QJsonObject& event);

// The event's `startTime`, else its `startDate`, else empty.
QString eventStartOf(const QJsonObject& event);

// The printed date: empty unless `showEventDate` is set and the event has a start.
QString badgeEventDate(const BadgeRenderInput& input);

} // namespace lanyardo
