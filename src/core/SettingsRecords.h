#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <optional>

namespace lanyardo {

using Json = nlohmann::ordered_json;

// The signed-in session.
struct AuthSession {
    QString accessToken;
    QString refreshToken; // empty when the login gave none
    QString appId;
    QString platformUrl;

    bool operator==(const AuthSession&) const = default;
};

// How badges go round the printers: each to the next printer in turn, or
// every badge to all of them.
enum class PrintStrategy { RoundRobin, Duplicate };

// "round-robin" or "duplicate", as the settings store it.
QString printStrategyName(PrintStrategy strategy);
// The strategy a stored (or typed) name stands for; nullopt for any other name.
std::optional<PrintStrategy> printStrategyFromName(const QString& name);

// How a station's badges reach its printers: through the separate print
// service, or through the printers this computer's print system knows.
enum class PrintPath {
    PrintService,   // "print-service", the default: a station that never chose keeps it
    SystemPrinters, // "system-printers"
};

// The printer part of the badge settings, read with the defaults for members
// that are missing or of the wrong type; a missing width stays missing, so
// that no paper size is sent for it.
struct PrinterSettings {
    static constexpr double kDefaultLabelWidthMm = 62;

    QStringList printerNames;
    PrintStrategy strategy = PrintStrategy::RoundRobin;      // stored as "printerStrategy"
    std::optional<double> labelWidth = kDefaultLabelWidthMm; // nullopt: none stored
    std::optional<double> labelHeight;                       // nullopt: a continuous roll
    double copies = 1;
    bool blackAndWhite = false;
    bool rotate = false;
    // Stored only when it is not the default, so that a station that keeps
    // the print service stores what it stored before.
    PrintPath printPath = PrintPath::PrintService;

    // The width a label is drawn at (badge and preview): 62 mm when none is stored.
    double labelWidthForDrawing() const { return labelWidth.value_or(kDefaultLabelWidthMm); }

    static PrinterSettings fromJson(const Json& printer);
    Json toJson() const; // members in declaration order, a missing width left out
};

// The ten badge element flags, in their member order.
inline constexpr const char* kBadgeConfigFlags[] = {
    "showCompanyName",    "showCompanyLogo", "showCompanyType", "showPosition",  "showEmail",
    "showProfilePicture", "showEventLogo",   "showQrCode",      "showEventName", "showEventDate",
};

// The badge settings record. It is kept as the JSON object that was stored:
// a stored record replaces the defaults as a whole, so a member it lacks stays
// missing (readers treat a missing flag as false) and unknown members survive.
class BadgeSettings {
public:
    BadgeSettings()
        : BadgeSettings(defaults())
    {
    }
    explicit BadgeSettings(Json record)
        : m_record(std::move(record))
    {
    }

    static Json defaults();
    static Json defaultConfig();

    QString templateId() const;
    QString dateFormat() const;
    // The language whose forms of Han characters badges use ("ja", "ko",
    // "zh-Hans", "zh-Hant"); empty: decided per badge.
    QString cjkLanguage() const;
    bool flag(const char* name) const; // missing or not a boolean: false
    PrinterSettings printer() const;

    // Copies with one field changed and every other member kept as stored,
    // in its place (a new member goes last): what one control of the settings
    // screen writes. A missing or non-object `config` or `printer` part is
    // started afresh.
    BadgeSettings withField(const char* key, Json value) const;
    BadgeSettings withConfigFlag(const char* flag, bool on) const;
    BadgeSettings withPrinterField(const char* key, Json value) const;
    // A copy whose printer part reads as `printer`: each member that reads
    // otherwise now is written, in its place; every other member, unknown
    // ones included, stays as stored. What the screens change printers with.
    BadgeSettings withPrinter(const PrinterSettings& printer) const;

    const Json& json() const { return m_record; }
    bool operator==(const BadgeSettings&) const = default;

private:
    Json m_record;
};

// Old printer parts carried one `printerName`; brings a stored record to the
// current form. Returns nullopt when the record has no `printer` object.
std::optional<Json> migrateBadgeSettings(const Json& record);

struct OnboardingState {
    bool completed = false;
    bool qzSkipped = false;
};

} // namespace lanyardo
