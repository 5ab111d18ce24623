/*
 * Reads and writes the render input of a badge and its element flags as JSON, and holds the fixed
 * option lists that the settings screen offers. A single flag table maps each JSON key to a
 * BadgeConfig member. Parsing, writing, lookup by key and the toggle list therefore all walk the
 * same ten entries in the same order. The preview participant is built once, on first use, with a
 * portrait and a company logo that are drawn in code and stored as PNG data: URLs.
 */
#include "BadgeModel.h"

#include "JsonFields.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace lanyardo {

namespace {

// Pairs a JSON key with a pointer to the BadgeConfig member it sets, so one loop serves every
// flag.
struct FlagMember {
    const char* key;
    bool BadgeConfig::*member;
};

// In the order of badgeElementToggles.
constexpr FlagMember kFlags[] = {
    {"showProfilePicture", &BadgeConfig::showProfilePicture}, {"showPosition", &BadgeConfig::showPosition},
    {"showCompanyName", &BadgeConfig::showCompanyName},       {"showCompanyLogo", &BadgeConfig::showCompanyLogo},
    {"showCompanyType", &BadgeConfig::showCompanyType},       {"showEmail", &BadgeConfig::showEmail},
    {"showEventLogo", &BadgeConfig::showEventLogo},           {"showEventName", &BadgeConfig::showEventName},
    {"showEventDate", &BadgeConfig::showEventDate},           {"showQrCode", &BadgeConfig::showQrCode},
};

// Encodes the image as PNG into an in-memory buffer and puts the base64 text behind a data: URL
// prefix. This is the form that loadImageSource accepts.
QString dataUrlOfPng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A neutral portrait of an unknown user: a grey head and shoulders.
QString samplePortrait()
{
    const int size = 128;
    QImage image(size, size, QImage::Format_RGB32);
    const QRgb background = qRgb(0xe5, 0xe7, 0xeb);
    const QRgb figure = qRgb(0x9c, 0xa3, 0xaf);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            // The head is a circle of radius 24 centred at (64, 50). The body is an ellipse with
            // half-axes 46 and 54 centred at (64, 132), below the 128-pixel edge. Only its top,
            // from y 78 down, shows as shoulders.
            const double hx = x - 64.0, hy = y - 50.0;
            const double bx = x - 64.0, by = y - 132.0;
            const bool head = hx * hx + hy * hy <= 24.0 * 24.0;
            const bool body = bx * bx / (46.0 * 46.0) + by * by / (54.0 * 54.0) <= 1.0;
            line[x] = head || body ? figure : background;
        }
    }
    return dataUrlOfPng(image);
}

// A sample company mark: a blue square with three white bars, on transparency.
QString sampleCompanyLogo()
{
    const int width = 96, height = 96;
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // An 8-pixel transparent margin frames an 80-pixel blue square. Three 8-pixel white
            // bars span x 24 to 71, starting at y 26, 44 and 62.
            const bool inside = x >= 8 && x < 88 && y >= 8 && y < 88;
            const bool bar =
                inside && x >= 24 && x < 72 && ((y >= 26 && y < 34) || (y >= 44 && y < 52) || (y >= 62 && y < 70));
            line[x] = !inside ? qRgba(0, 0, 0, 0) : bar ? qRgb(255, 255, 255) : qRgb(0x25, 0x63, 0xeb);
        }
    }
    return dataUrlOfPng(image);
}

} // namespace

// A flag is on only when its value is the JSON boolean true. A string "true" or the number 1 reads
// as false.
BadgeConfig BadgeConfig::fromJson(const QJsonObject& config)
{
    BadgeConfig out;
    for (const auto& flag : kFlags) {
        const QJsonValue value = config.value(QLatin1StringView(flag.key));
        out.*flag.member = value.isBool() && value.toBool();
    }
    return out;
}

BadgeConfig BadgeConfig::fromJson(const Json& config)
{
    BadgeConfig out;
    // Anything other than an object gives all flags false, just as a missing or non-boolean key
    // does.
    if (!config.is_object())
        return out;
    for (const auto& flag : kFlags) {
        auto it = config.find(flag.key);
        out.*flag.member = it != config.end() && it->is_boolean() && it->get<bool>();
    }
    return out;
}

BadgeConfig BadgeConfig::defaults()
{
    // The stored default config goes through the same parsing rules, so a malformed default flag
    // reads as false.
    return fromJson(BadgeSettings::defaultConfig());
}

QJsonObject BadgeConfig::toJson() const
{
    QJsonObject out;
    // Every flag is written, false ones included, so the object always holds all ten keys.
    for (const auto& flag : kFlags)
        out.insert(QLatin1StringView(flag.key), this->*flag.member);
    return out;
}

bool BadgeConfig::flag(QStringView key) const
{
    for (const auto& flag : kFlags) {
        if (key == QLatin1StringView(flag.key))
            return this->*flag.member;
    }
    // An unknown key reads as false.
    return false;
}

void BadgeConfig::setFlag(QStringView key, bool on)
{
    // The whole table is searched, and an unknown key changes nothing.
    for (const auto& flag : kFlags) {
        if (key == QLatin1StringView(flag.key))
            this->*flag.member = on;
    }
}

BadgeRenderInput BadgeRenderInput::fromJson(const QJsonObject& object)
{
    BadgeRenderInput input;
    input.participant = json::object(object, QLatin1StringView("participant"));
    input.event = json::object(object, QLatin1StringView("event"));
    input.mainColor = json::text(object, QLatin1StringView("mainColor"));
    input.logo = json::text(object, QLatin1StringView("logo"));
    const QJsonValue config = object.value(QLatin1StringView("config"));
    // A config that is not an object gives the settings' defaults rather than all flags off.
    input.config = config.isObject() ? BadgeConfig::fromJson(config.toObject()) : BadgeConfig::defaults();
    input.dateFormat = json::text(object, QLatin1StringView("dateFormat"));
    // Width and height replace their defaults only when they are JSON numbers. A missing or null
    // heightMm therefore keeps the label continuous.
    if (const QJsonValue width = object.value(QLatin1StringView("widthMm")); width.isDouble())
        input.widthMm = width.toDouble();
    if (const QJsonValue height = object.value(QLatin1StringView("heightMm")); height.isDouble())
        input.heightMm = height.toDouble();
    input.platformUrl = json::text(object, QLatin1StringView("platformUrl"));
    // toBool(false) makes a missing or non-boolean value false.
    input.blackAndWhite = object.value(QLatin1StringView("blackAndWhite")).toBool(false);
    input.rotate = object.value(QLatin1StringView("rotate")).toBool(false);
    input.personalization = json::text(object, QLatin1StringView("personalization"));
    const QString language = json::text(object, QLatin1StringView("language"));
    // An empty language, whether absent or given as empty text, falls back to "en", the same
    // default the struct holds.
    input.language = language.isEmpty() ? QStringLiteral("en") : language;
    input.cjkLanguage = json::text(object, QLatin1StringView("cjkLanguage"));
    return input;
}

QJsonObject BadgeRenderInput::toJson() const
{
    // Optional texts and the event are written only when non-empty. Participant, config,
    // dateFormat, width, the two switches and language are always written.
    QJsonObject out;
    out.insert(QStringLiteral("participant"), participant);
    if (!event.isEmpty())
        out.insert(QStringLiteral("event"), event);
    if (!mainColor.isEmpty())
        out.insert(QStringLiteral("mainColor"), mainColor);
    if (!logo.isEmpty())
        out.insert(QStringLiteral("logo"), logo);
    out.insert(QStringLiteral("config"), config.toJson());
    out.insert(QStringLiteral("dateFormat"), dateFormat);
    out.insert(QStringLiteral("widthMm"), widthMm);
    // A continuous label is written as null for heightMm. fromJson skips a non-number, so reading
    // it back gives nullopt again.
    out.insert(QStringLiteral("heightMm"), heightMm ? QJsonValue(*heightMm) : QJsonValue(QJsonValue::Null));
    if (!platformUrl.isEmpty())
        out.insert(QStringLiteral("platformUrl"), platformUrl);
    out.insert(QStringLiteral("blackAndWhite"), blackAndWhite);
    out.insert(QStringLiteral("rotate"), rotate);
    if (!personalization.isEmpty())
        out.insert(QStringLiteral("personalization"), personalization);
    out.insert(QStringLiteral("language"), language);
    if (!cjkLanguage.isEmpty())
        out.insert(QStringLiteral("cjkLanguage"), cjkLanguage);
    return out;
}

const QList<BadgeTemplate>& badgeTemplates()
{
    // Built on the first call; every later call returns the same list.
    static const QList<BadgeTemplate> templates{
        {QStringLiteral("classic"), QStringLiteral("Classic"),
         QStringLiteral("Centered layout with color accent bars at top and bottom")},
        {QStringLiteral("modern"), QStringLiteral("Modern"),
         QStringLiteral("Side accent stripe with left-aligned content and bold typography")},
    };
    return templates;
}

const QList<BadgeElementToggle>& badgeElementToggles()
{
    // The toggles come from the flag table, so their keys and order match toJson. Each label key
    // is the flag key behind "config.", for example "config.showQrCode".
    static const QList<BadgeElementToggle> toggles = [] {
        QList<BadgeElementToggle> out;
        for (const auto& flag : kFlags) {
            const QString key = QLatin1StringView(flag.key);
            out.append({key, QStringLiteral("config.") + key});
        }
        return out;
    }();
    return toggles;
}

const QList<DateFormatOption>& dateFormatOptions()
{
    static const QList<DateFormatOption> options{
        {QStringLiteral("dd.MM.yyyy"), QStringLiteral("15.06.2026 (German)")},
        {QStringLiteral("MM/dd/yyyy"), QStringLiteral("06/15/2026 (US)")},
        {QStringLiteral("yyyy-MM-dd"), QStringLiteral("2026-06-15 (ISO)")},
        {QStringLiteral("dd MMM yyyy"), QStringLiteral("15 Jun 2026 (International)")},
    };
    return options;
}

const QList<DateFormatStyle>& dateFormatStyles()
{
    // Each value is paired with a locale and a pattern that equals the value. The locale supplies
    // language-dependent parts, such as the short month "Jun" for dd MMM yyyy under en_GB.
    static const QList<DateFormatStyle> styles{
        {QStringLiteral("dd.MM.yyyy"), QStringLiteral("de_DE"), QStringLiteral("dd.MM.yyyy")},
        {QStringLiteral("MM/dd/yyyy"), QStringLiteral("en_US"), QStringLiteral("MM/dd/yyyy")},
        {QStringLiteral("yyyy-MM-dd"), QStringLiteral("sv_SE"), QStringLiteral("yyyy-MM-dd")},
        {QStringLiteral("dd MMM yyyy"), QStringLiteral("en_GB"), QStringLiteral("dd MMM yyyy")},
    };
    return styles;
}

const std::array<CompanyTypeName, 6>& companyTypeNames()
{
    // Ids run from 1 to 6, each one more than the entry's position, with an English and a German
    // name.
    static const std::array<CompanyTypeName, 6> names{{
        {1, QStringLiteral("Startup"), QStringLiteral("Startup")},
        {2, QStringLiteral("Corporate"), QStringLiteral("Unternehmen")},
        {3, QStringLiteral("Research"), QStringLiteral("Forschung")},
        {4, QStringLiteral("Investor"), QStringLiteral("Investor")},
        {5, QStringLiteral("Incubator & Accelerator"), QStringLiteral("Inkubator & Accelerator")},
        {6, QStringLiteral("Public Institution"), QStringLiteral("Öffentliche Einrichtung")},
    }};
    return names;
}

const QJsonObject& previewParticipant()
{
    // Built on the first call and then kept, so the sample images are drawn and encoded once per
    // run.
    static const QJsonObject participant = [] {
        QJsonObject type{{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Startup")}};
        QJsonObject company{{QStringLiteral("id"), 1},
                            {QStringLiteral("name"), QStringLiteral("Acme Corporation")},
                            {QStringLiteral("logo"), sampleCompanyLogo()},
                            {QStringLiteral("type"), type}};
        QJsonObject out;
        out.insert(QStringLiteral("id"), QStringLiteral("preview"));
        out.insert(QStringLiteral("firstName"), QStringLiteral("Jane"));
        out.insert(QStringLiteral("lastName"), QStringLiteral("Doe"));
        out.insert(QStringLiteral("title"), QString());
        out.insert(QStringLiteral("position"), QStringLiteral("Head of Innovation"));
        out.insert(QStringLiteral("email"), QStringLiteral("jane.doe@example.com"));
        out.insert(QStringLiteral("profilePicture"), samplePortrait());
        out.insert(QStringLiteral("company"), company);
        // Taken once, when first asked for (the front end's start).
        out.insert(QStringLiteral("registrationDate"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        out.insert(QStringLiteral("isOrganizer"), false);
        out.insert(QStringLiteral("tickets"), QJsonArray());
        return out;
    }();
    return participant;
}

const QJsonObject& previewEvent()
{
    // Fixed times with an offset, so the sample's event date does not depend on the clock.
    static const QJsonObject event{
        {QStringLiteral("name"), QStringLiteral("Innovation Summit 2026")},
        {QStringLiteral("startTime"), QStringLiteral("2026-06-15T09:00:00+02:00")},
        {QStringLiteral("endTime"), QStringLiteral("2026-06-16T18:00:00+02:00")},
    };
    return event;
}

} // namespace lanyardo
