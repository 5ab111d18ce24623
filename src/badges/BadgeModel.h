#pragma once

#include "SettingsRecords.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace lanyardo {

// The ten element flags of a badge (`config` of BadgeSettings). A flag that
// is missing or not a boolean reads as false, as in BadgeSettings::flag.
struct BadgeConfig {
    bool showProfilePicture = false;
    bool showPosition = false;
    bool showCompanyName = false;
    bool showCompanyLogo = false;
    bool showCompanyType = false;
    bool showEmail = false;
    bool showEventLogo = false;
    bool showEventName = false;
    bool showEventDate = false;
    bool showQrCode = false;

    static BadgeConfig fromJson(const QJsonObject& config);
    static BadgeConfig fromJson(const Json& config);
    static BadgeConfig defaults(); // the stored settings' defaults
    QJsonObject toJson() const;    // in the order of badgeElementToggles

    bool flag(QStringView key) const;
    void setFlag(QStringView key, bool on);
    bool operator==(const BadgeConfig&) const = default;
};

// Everything one badge is rendered from. Platform records stay the JSON
// objects that the platform returned; an empty `event` means no event.
struct BadgeRenderInput {
    QJsonObject participant;
    QJsonObject event;
    QString mainColor; // empty: none
    QString logo;      // image reference; empty: none
    BadgeConfig config;
    QString dateFormat; // empty counts as "dd.MM.yyyy"
    double widthMm = PrinterSettings::kDefaultLabelWidthMm;
    std::optional<double> heightMm; // nullopt: a continuous label
    QString platformUrl;
    bool blackAndWhite = false;
    bool rotate = false;
    QString personalization; // empty: none
    QString language = QStringLiteral("en");
    // The language whose forms Han characters take ("ja", "ko", "zh-Hans",
    // "zh-Hant", "zh-HK"); empty: the event's language, else the name's own characters.
    QString cjkLanguage;

    // Reads the JSON form (the members above plus the records as objects).
    // Members of the wrong type fall back to their defaults; a missing
    // `config` gives the default flags and a missing `widthMm` 62.
    static BadgeRenderInput fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

struct BadgeTemplate {
    QString id;
    QString name;
    QString description;
};

struct BadgeElementToggle {
    QString key;
    QString labelKey;
};

struct DateFormatOption {
    QString value;
    QString label;
};

// How one date format value is written: the locale and a pattern of the
// parts in QLocale's notation (two-digit day and month, full year, short month).
struct DateFormatStyle {
    QString value;
    QString localeName;
    QString pattern;
};

struct CompanyTypeName {
    int id;
    QString english;
    QString german;
};

const QList<BadgeTemplate>& badgeTemplates();
const QList<BadgeElementToggle>& badgeElementToggles();
const QList<DateFormatOption>& dateFormatOptions();
const QList<DateFormatStyle>& dateFormatStyles();
const std::array<CompanyTypeName, 6>& companyTypeNames();

// The sample badge of the settings screen's preview. The picture and the
// company logo are data: URLs, so the sample needs no network.
const QJsonObject& previewParticipant();
const QJsonObject& previewEvent();

} // namespace lanyardo
