/*
 * Converts badge and printer settings between their stored JSON form and typed values, and builds
 * edited copies of a badge record. Readers fall back to defaults for members that are missing or
 * of the wrong type, through the small lookup helpers at the top. The with* methods never rebuild
 * a record from typed values: they copy the stored object and overwrite single members, so unknown
 * members survive a save. migrateBadgeSettings turns a record with an old single printerName into
 * one with a list of names and a strategy.
 */
#include "SettingsRecords.h"

#include <cmath>

namespace lanyardo {

namespace {

// A member that is present but not a string, such as a number or null, also yields the fallback.
QString textOr(const Json& object, const char* key, const QString& fallback)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

double numberOr(const Json& object, const char* key, double fallback)
{
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Unlike numberOr, this keeps absence visible: a missing or non-numeric member gives nullopt,
// which fromJson keeps for labelWidth and labelHeight.
std::optional<double> optionalNumber(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
}

bool boolOr(const Json& object, const char* key, bool fallback)
{
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// True only for a string naming a known strategy; "Round-Robin" or "" fail because
// printStrategyFromName compares exactly.
bool isStrategy(const Json& value)
{
    return value.is_string() && printStrategyFromName(QString::fromStdString(value.get<std::string>()));
}

// A number as the settings write it: a whole number as an integer.
Json number(double value)
{
    // Doubles hold every integer up to 2^53 exactly, so 62.0 becomes the integer 62, while 62.5,
    // NaN (never equal to its floor) and infinities (beyond the limit) stay doubles; the limit
    // also keeps the int64 cast in range.
    constexpr double kExactLimit = 9007199254740992.0; // 2^53
    if (value == std::floor(value) && std::abs(value) <= kExactLimit)
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

} // namespace

QString printStrategyName(PrintStrategy strategy)
{
    return strategy == PrintStrategy::Duplicate ? QStringLiteral("duplicate") : QStringLiteral("round-robin");
}

std::optional<PrintStrategy> printStrategyFromName(const QString& name)
{
    if (name == u"round-robin")
        return PrintStrategy::RoundRobin;
    if (name == u"duplicate")
        return PrintStrategy::Duplicate;
    return std::nullopt;
}

PrinterSettings PrinterSettings::fromJson(const Json& printer)
{
    // Starts from the struct defaults, so a non-object printer part reads as all defaults, and
    // each member below replaces its default only when stored with the right type.
    PrinterSettings out;
    if (!printer.is_object())
        return out;
    if (auto it = printer.find("printerNames"); it != printer.end() && it->is_array()) {
        for (const auto& name : *it) {
            // Non-string entries are skipped, so ["A", 3, "B"] reads as A and B.
            if (name.is_string())
                out.printerNames.append(QString::fromStdString(name.get<std::string>()));
        }
    }
    if (auto it = printer.find("printerStrategy"); it != printer.end() && it->is_string())
        out.strategy = printStrategyFromName(QString::fromStdString(it->get<std::string>())).value_or(out.strategy);
    // Both take nullopt when absent, so a record without labelWidth reads as no width, not as the
    // 62 mm default.
    out.labelWidth = optionalNumber(printer, "labelWidth");
    out.labelHeight = optionalNumber(printer, "labelHeight");
    out.copies = numberOr(printer, "copies", out.copies);
    out.blackAndWhite = boolOr(printer, "blackAndWhite", out.blackAndWhite);
    out.rotate = boolOr(printer, "rotate", out.rotate);
    // Any value other than exactly "system-printers", a typo included, leaves the default print
    // service.
    if (auto it = printer.find("printPath"); it != printer.end() && *it == "system-printers")
        out.printPath = PrintPath::SystemPrinters;
    return out;
}

Json PrinterSettings::toJson() const
{
    Json names = Json::array();
    for (const QString& name : printerNames)
        names.push_back(name.toStdString());
    Json out = Json::object();
    out["printerNames"] = names;
    out["printerStrategy"] = printStrategyName(strategy).toStdString();
    // A missing width is left out entirely, while a missing height is written as null; fromJson
    // reads both back as nullopt.
    if (labelWidth)
        out["labelWidth"] = *labelWidth;
    out["labelHeight"] = labelHeight ? Json(*labelHeight) : Json(nullptr);
    out["copies"] = copies;
    out["blackAndWhite"] = blackAndWhite;
    out["rotate"] = rotate;
    if (printPath == PrintPath::SystemPrinters)
        out["printPath"] = "system-printers";
    return out;
}

Json BadgeSettings::defaultConfig()
{
    Json config = Json::object();
    config["showCompanyName"] = true;
    config["showCompanyLogo"] = false;
    config["showCompanyType"] = true;
    config["showPosition"] = true;
    config["showEmail"] = false;
    config["showProfilePicture"] = true;
    config["showEventLogo"] = true;
    config["showQrCode"] = true;
    config["showEventName"] = true;
    config["showEventDate"] = true;
    return config;
}

Json BadgeSettings::defaults()
{
    Json out = Json::object();
    out["templateId"] = "classic";
    out["config"] = defaultConfig();
    out["dateFormat"] = "dd.MM.yyyy";
    // The printer part is the serialised default PrinterSettings, so defaults and fromJson agree.
    out["printer"] = PrinterSettings().toJson();
    return out;
}

QString BadgeSettings::templateId() const
{
    return textOr(m_record, "templateId", QStringLiteral("classic"));
}

QString BadgeSettings::dateFormat() const
{
    return textOr(m_record, "dateFormat", QStringLiteral("dd.MM.yyyy"));
}

QString BadgeSettings::cjkLanguage() const
{
    return textOr(m_record, "cjkLanguage", QString());
}

bool BadgeSettings::flag(const char* name) const
{
    // Answers false when config is absent or not an object, in line with a stored record never
    // inheriting default flags.
    auto it = m_record.find("config");
    if (it == m_record.end() || !it->is_object())
        return false;
    return boolOr(*it, name, false);
}

PrinterSettings BadgeSettings::printer() const
{
    auto it = m_record.find("printer");
    // A printer member that is present but not an object still goes through fromJson, which
    // answers the defaults for it.
    return it == m_record.end() ? PrinterSettings() : PrinterSettings::fromJson(*it);
}

BadgeSettings BadgeSettings::withField(const char* key, Json value) const
{
    // A non-object record such as null is replaced by an empty object so the keyed assignment
    // works; assigning to an existing key keeps its position in the ordered JSON.
    Json record = m_record.is_object() ? m_record : Json::object();
    record[key] = std::move(value);
    return BadgeSettings(std::move(record));
}

namespace {

Json withMember(const Json& record, const char* part, const char* key, Json value)
{
    Json out = record.is_object() ? record : Json::object();
    // Creates the part when missing; a part that exists but is not an object is replaced, losing
    // the value it held.
    Json& inner = out[part];
    if (!inner.is_object())
        inner = Json::object();
    inner[key] = std::move(value);
    return out;
}

} // namespace

BadgeSettings BadgeSettings::withConfigFlag(const char* flag, bool on) const
{
    return BadgeSettings(withMember(m_record, "config", flag, on));
}

BadgeSettings BadgeSettings::withPrinterField(const char* key, Json value) const
{
    return BadgeSettings(withMember(m_record, "printer", key, std::move(value)));
}

BadgeSettings BadgeSettings::withPrinter(const PrinterSettings& printer) const
{
    // Compares with the record as it reads now rather than with the defaults, so only members
    // whose read value differs are written; changing only copies from 1 to 2 rewrites just
    // "copies".
    const PrinterSettings stored = this->printer();
    BadgeSettings out = *this;
    if (printer.printerNames != stored.printerNames) {
        Json names = Json::array();
        for (const QString& name : printer.printerNames)
            names.push_back(name.toStdString());
        out = out.withPrinterField("printerNames", std::move(names));
    }
    if (printer.strategy != stored.strategy)
        out = out.withPrinterField("printerStrategy", printStrategyName(printer.strategy).toStdString());
    if (printer.labelWidth != stored.labelWidth) {
        if (printer.labelWidth)
            out = out.withPrinterField("labelWidth", number(*printer.labelWidth));
        else
            out.m_record["printer"].erase("labelWidth");
    }
    // Height, unlike width, is kept as a null member when cleared.
    if (printer.labelHeight != stored.labelHeight)
        out = out.withPrinterField("labelHeight", printer.labelHeight ? number(*printer.labelHeight) : Json(nullptr));
    if (printer.copies != stored.copies)
        out = out.withPrinterField("copies", number(printer.copies));
    if (printer.blackAndWhite != stored.blackAndWhite)
        out = out.withPrinterField("blackAndWhite", printer.blackAndWhite);
    if (printer.rotate != stored.rotate)
        out = out.withPrinterField("rotate", printer.rotate);
    // The print service, the default, is stored as no member at all.
    if (printer.printPath != stored.printPath) {
        if (printer.printPath == PrintPath::SystemPrinters)
            out = out.withPrinterField("printPath", "system-printers");
        else
            out.m_record["printer"].erase("printPath");
    }
    return out;
}

std::optional<Json> migrateBadgeSettings(const Json& record)
{
    // Example: {"printer":{"printerName":"P1","copies":2}} becomes
    // {"printer":{"copies":2,"printerNames":["P1"],"printerStrategy":"round-robin"}}, the new
    // members going last.
    if (!record.is_object())
        return std::nullopt;
    auto pIt = record.find("printer");
    if (pIt == record.end() || !pIt->is_object())
        return std::nullopt;
    const Json& p = *pIt;
    auto names = p.find("printerNames");
    auto strategy = p.find("printerStrategy");
    const bool namesIsList = names != p.end() && names->is_array();
    if (namesIsList && strategy != p.end() && isStrategy(*strategy))
        return record; // current form, a leftover printerName included

    Json newNames = Json::array();
    // An existing list is kept even when the strategy is bad; only an absent or non-list member
    // falls back to the single name, and an empty printerName gives an empty list.
    if (namesIsList) {
        newNames = *names;
    } else if (auto single = p.find("printerName");
               single != p.end() && single->is_string() && !single->get<std::string>().empty()) {
        newNames.push_back(*single);
    }
    const Json newStrategy = strategy != p.end() && isStrategy(*strategy) ? *strategy : Json("round-robin");

    Json printer = Json::object();
    // Copies every member but the old printerName in order; a printerNames or printerStrategy
    // already present keeps its place when overwritten below.
    for (auto it = p.begin(); it != p.end(); ++it) {
        if (it.key() != "printerName")
            printer[it.key()] = it.value();
    }
    printer["printerNames"] = newNames;
    printer["printerStrategy"] = newStrategy;
    Json out = record;
    out["printer"] = printer;
    return out;
}

} // namespace lanyardo
