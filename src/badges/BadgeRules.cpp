/*
 * Implements the badge's text rules, most of them matching JavaScript behaviour: white-space
 * trimming, ISO 8601 parsing as Date does it, date formatting by a chosen style, company-type
 * labels, name slugs for the profile link, branding fallbacks, and the name, event and date texts
 * the layouts print. The functions share no state. formatEventDate relies on parseIsoDateTime,
 * participantProfileUrl combines slugifyName with percentEncodePathSegment, and badgeEventDate
 * passes eventStartOf into formatEventDate.
 */
#include "BadgeRules.h"

#include "PlatformUrl.h"

#include "Error.h"
#include "JsonFields.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>

namespace lanyardo {

bool isJsWhiteSpace(char32_t c)
{
    // The listed cases are the single white-space code points; the default branch covers the range
    // U+2000 to U+200A.
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString jsTrim(QStringView text)
{
    // Every JavaScript white-space character lies in the BMP.
    qsizetype begin = 0, end = text.size();
    // Trims from both ends. A text made only of white space ends with begin == end and gives an
    // empty string.
    while (begin < end && isJsWhiteSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isJsWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.mid(begin, end - begin).toString();
}

namespace {

bool readDigits(QStringView s, qsizetype& pos, int count, int& out)
{
    // Reads exactly `count` ASCII digits. `pos` and `out` change only on success, so "7" read with
    // count 2 fails and leaves both as they were.
    if (pos + count > s.size())
        return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = s[pos + i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    pos += count;
    out = value;
    return true;
}

} // namespace

std::optional<QDateTime> parseIsoDateTime(QStringView s)
{
    qsizetype pos = 0;
    int year = 0, month = 1, day = 1;
    // An expanded year is a sign and six digits. "-000000" is rejected because a negative zero
    // year is refused.
    if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
        // Expanded years: six digits with a sign.
        const bool negative = s[pos] == u'-';
        ++pos;
        if (!readDigits(s, pos, 6, year))
            return std::nullopt;
        if (negative) {
            if (year == 0)
                return std::nullopt;
            year = -year;
        }
    } else if (!readDigits(s, pos, 4, year)) {
        return std::nullopt;
    }
    // Month and day are optional and default to 1. A year alone therefore means its first day, and
    // a year with a month means that month's first day.
    if (pos < s.size() && s[pos] == u'-') {
        ++pos;
        if (!readDigits(s, pos, 2, month))
            return std::nullopt;
        if (pos < s.size() && s[pos] == u'-') {
            ++pos;
            if (!readDigits(s, pos, 2, day))
                return std::nullopt;
        }
    }
    // JavaScript counts a year 0 (1 BC); QDate has none and calls it -1.
    const int calendarYear = year <= 0 ? year - 1 : year;
    // The day is checked against the month's real length, so an impossible day such as 30 in
    // February is rejected instead of rolled over.
    if (month < 1 || month > 12 || day < 1 || day > QDate(calendarYear, month, 1).daysInMonth())
        return std::nullopt;
    const QDate date(calendarYear, month, day);
    if (!date.isValid())
        return std::nullopt;
    // A date with no time part is midnight UTC, unlike a date-time without an offset.
    if (pos == s.size())
        return QDateTime(date, QTime(0, 0), Qt::UTC);

    // 'T', 't' or a space separates date and time; any other character makes the whole text
    // invalid.
    if (s[pos] != u'T' && s[pos] != u't' && s[pos] != u' ')
        return std::nullopt;
    ++pos;
    int hour = 0, minute = 0, second = 0, millis = 0;
    // Hours and minutes are required and seconds are optional. `pos` is bounds-checked before
    // s[pos], so a text ending right after the hour fails.
    if (!readDigits(s, pos, 2, hour) || pos >= s.size() || s[pos] != u':')
        return std::nullopt;
    ++pos;
    if (!readDigits(s, pos, 2, minute))
        return std::nullopt;
    if (pos < s.size() && s[pos] == u':') {
        ++pos;
        if (!readDigits(s, pos, 2, second))
            return std::nullopt;
        if (pos < s.size() && (s[pos] == u'.' || s[pos] == u',')) {
            ++pos;
            int digits = 0;
            int fraction = 0;
            // Any number of fraction digits is read, but only the first three count: ".5" gives 5
            // × 10 × 10 = 500 ms, and ".123456" gives 123.
            while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9') {
                if (digits < 3)
                    fraction = fraction * 10 + (s[pos].unicode() - u'0');
                ++digits;
                ++pos;
            }
            if (digits == 0)
                return std::nullopt;
            for (int i = digits; i < 3; ++i)
                fraction *= 10;
            millis = fraction;
        }
    }
    bool nextDay = false;
    // 24:00 with zero minutes, seconds and milliseconds means midnight at the start of the next
    // day; 24:01 is rejected.
    if (hour == 24) {
        if (minute != 0 || second != 0 || millis != 0)
            return std::nullopt;
        hour = 0;
        nextDay = true;
    }
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QDate effectiveDate = nextDay ? date.addDays(1) : date;
    const QTime time(hour, minute, second, millis);

    // With no offset, the time is wall-clock time in the computer's local zone.
    if (pos == s.size()) {
        const QDateTime local(effectiveDate, time);
        if (local.isValid())
            return local;
        // A wall-clock time that a daylight-saving change skips (02:30 on the
        // spring-forward night) is no QDateTime; JavaScript reads it with the
        // offset in force before the change, which a day earlier still holds.
        const int offsetBefore = QDateTime(effectiveDate, time, Qt::UTC).addDays(-1).toLocalTime().offsetFromUtc();
        // The result carries a fixed offset, not the local zone.
        return QDateTime(effectiveDate, time, Qt::OffsetFromUTC, offsetBefore);
    }
    if (s[pos] == u'Z' || s[pos] == u'z') {
        // 'Z' must end the text; anything after it is rejected.
        if (pos + 1 != s.size())
            return std::nullopt;
        return QDateTime(effectiveDate, time, Qt::UTC);
    }
    if (s[pos] != u'+' && s[pos] != u'-')
        return std::nullopt;
    const int sign = s[pos] == u'-' ? -1 : 1;
    ++pos;
    int offsetHours = 0, offsetMinutes = 0;
    if (!readDigits(s, pos, 2, offsetHours))
        return std::nullopt;
    // The colon in the offset is optional: "+05:30" and "+0530" both give 5 × 3600 + 30 × 60 =
    // 19800 seconds.
    if (pos < s.size() && s[pos] == u':')
        ++pos;
    if (!readDigits(s, pos, 2, offsetMinutes) || pos != s.size())
        return std::nullopt;
    // Offsets are capped at 23:59 in either direction.
    if (offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    return QDateTime(effectiveDate, time, Qt::OffsetFromUTC, sign * (offsetHours * 3600 + offsetMinutes * 60));
}

QString formatEventDate(const QString& value, const QString& dateFormat)
{
    const std::optional<QDateTime> parsed = parseIsoDateTime(value);
    // Text that does not parse is printed exactly as given.
    if (!parsed || !parsed->isValid())
        return value;
    // The calendar date in the computer's local time zone.
    const QDate local = parsed->toLocalTime().date();
    const QString format = dateFormat.isEmpty() ? QStringLiteral("dd.MM.yyyy") : dateFormat;
    // The format must equal a style's value exactly; the first match supplies both the locale and
    // the pattern.
    for (const DateFormatStyle& style : dateFormatStyles()) {
        if (style.value == format)
            return QLocale(style.localeName).toString(local, style.pattern);
    }
    // Not one of the four: as de-DE writes a date by default.
    return QLocale(QStringLiteral("de_DE")).toString(local, QStringLiteral("d.M.yyyy"));
}

QString companyTypeLabel(const QJsonValue& typeId, const QString& typeName, const QString& language)
{
    int id = 0;
    // A JSON number counts only as a whole number from 1 to 6, so 2.5 and 7 fall through to
    // typeName.
    if (typeId.isDouble()) {
        const double number = typeId.toDouble();
        if (number >= 1 && number <= 6 && number == double(int(number)))
            id = int(number);
    } else if (typeId.isString()) {
        const QString text = typeId.toString();
        // Text counts only as a single digit from 1 to 6: "3" gives id 3, while "03" and "3.0"
        // fall through.
        if (text.size() == 1 && text[0] >= u'1' && text[0] <= u'6')
            id = text[0].unicode() - u'0';
    }
    if (id != 0) {
        // Id 3 selects index 2. Only "de" gets the German name; every other language gets the
        // English one.
        const CompanyTypeName& names = companyTypeNames()[size_t(id - 1)];
        return language == u"de" ? names.german : names.english;
    }
    return typeName;
}

QString toUnicodeUpper(const QString& text)
{
    // QString::toUpper applies the full (special-casing) mapping: "ß" gives "SS".
    return text.toUpper();
}

QString slugifyName(const QString& text)
{
    // Example: "  Anna  Maria O'Neil " becomes "anna-maria-oneil". The run of spaces turns into
    // one dash and the apostrophe is dropped.
    const QString lowered = jsTrim(text.toLower());
    QString out;
    out.reserve(lowered.size());
    bool inSpace = false;
    bool lastDash = false;
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        const QChar c = lowered[i];
        if (isJsWhiteSpace(c.unicode())) {
            inSpace = true;
            continue;
        }
        // The dash for a white-space run is written only when another character follows, so
        // trailing white space never adds one. It is written even if that following character is
        // then dropped.
        if (inSpace) {
            // A run of white space becomes one "-" (collapsed with its neighbours below).
            if (!lastDash)
                out.append(u'-');
            lastDash = true;
            inSpace = false;
        }
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-';
        // Only ASCII letters, digits and '-' survive. Accented letters and other scripts are
        // dropped entirely, so "josé" gives "jos".
        if (!keep)
            continue;
        if (u == u'-') {
            // A literal '-' next to a white-space dash or another '-' collapses into it, so "a -
            // b" gives "a-b".
            if (!lastDash)
                out.append(u'-');
            lastDash = true;
        } else {
            out.append(c);
            lastDash = false;
        }
    }
    return out;
}

namespace {

QString percentEncodePathSegment(const QString& segment)
{
    // Unreserved characters, the sub-delimiters, ':' and '@' are kept as they are; every other
    // UTF-8 byte is written as %XX.
    static const QByteArray kept = "-._~!$&'()*+,;=:@";
    const QByteArray utf8 = segment.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alnum || kept.contains(char(byte))) {
            out.append(QLatin1Char(char(byte)));
        } else {
            // Each byte is encoded separately with two upper-case hex digits; a space becomes
            // "%20".
            out.append(QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper());
        }
    }
    return out;
}

} // namespace

QString participantProfileUrl(const BadgeRenderInput& input)
{
    // Without a platform URL or a participant id there is no link, and the badge builder then
    // leaves out the QR code.
    if (input.platformUrl.isEmpty())
        return QString();
    const QString id = json::scalarText(input.participant.value(QLatin1StringView("id")));
    if (id.isEmpty())
        return QString();
    const QString first = json::text(input.participant, QLatin1StringView("firstName"));
    const QString last = json::text(input.participant, QLatin1StringView("lastName"));
    // The slug needs no encoding because slugifyName only yields a-z, 0-9 and '-'. The id is
    // percent-encoded because it can hold any text.
    const QString segment = slugifyName(first + u' ' + last);
    return platformOrigin(input.platformUrl) + QLatin1StringView("/users/") + segment + u'/' +
           percentEncodePathSegment(id);
}

BadgeBranding badgeBranding(const QJsonObject& event, const std::optional<QJsonObject>& theme)
{
    BadgeBranding out;
    const QJsonObject general = theme ? json::object(*theme, QLatin1StringView("general")) : QJsonObject();
    const QJsonObject logos = theme ? json::object(*theme, QLatin1StringView("logos")) : QJsonObject();
    // Each field takes the first non-empty source: the event's own value, then the theme's. Only
    // the colour has a final default; the logo stays empty.
    out.mainColor = json::text(json::object(event, QLatin1StringView("colors")), QLatin1StringView("mainColor"));
    if (out.mainColor.isEmpty())
        out.mainColor = json::text(general, QLatin1StringView("mainColor"));
    if (out.mainColor.isEmpty())
        out.mainColor = kDefaultMainColor;
    out.logo = json::text(event, QLatin1StringView("logo"));
    if (out.logo.isEmpty())
        out.logo = json::text(logos, QLatin1StringView("logo"));
    return out;
}

bool hasPersonalization(const BadgeRenderInput& input)
{
    return !input.personalization.isEmpty();
}

QString classicNameText(const BadgeRenderInput& input)
{
    // A non-empty personalization is printed as given, without trimming.
    if (hasPersonalization(input))
        return input.personalization;
    const QString first = json::text(input.participant, QLatin1StringView("firstName"));
    const QString last = json::text(input.participant, QLatin1StringView("lastName"));
    // Trimmed so a missing first or last name leaves no stray space; with both missing the result
    // is empty text.
    return jsTrim(first + u' ' + last);
}

QString eventNameOf(const QJsonObject& event)
{
    const QString name = json::text(event, QLatin1StringView("name"));
    // An empty name counts as missing, so a blank name falls back to the title.
    return name.isEmpty() ? json::text(event, QLatin1StringView("title")) : name;
}

QString eventStartOf(const QJsonObject& event)
{
    const QString start = json::text(event, QLatin1StringView("startTime"));
    return start.isEmpty() ? json::text(event, QLatin1StringView("startDate")) : start;
}

QString badgeEventDate(const BadgeRenderInput& input)
{
    // With showEventDate unset the date is empty, even when the event has a start.
    if (!input.config.showEventDate)
        return QString();
    const QString start = eventStartOf(input.event);
    return start.isEmpty() ? QString() : formatEventDate(start, input.dateFormat);
}

} // namespace lanyardo
