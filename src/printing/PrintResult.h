#pragma once

#include "SettingsRecords.h"

#include <QString>
#include <QStringList>

namespace lanyardo {

// The outcome of one dispatch: "qz" with the printers that took the job,
// "dialog" when the badge was opened in the PDF viewer, or "timeout" when no
// printer took it but one or more got the job and did not answer in time.
struct PrintResult {
    static constexpr auto kQz = "qz";
    static constexpr auto kDialog = "dialog";
    static constexpr auto kTimeout = "timeout";

    QString method;
    QStringList printerNames; // "qz" only, in the order of the settings' list
    // "qz" and "timeout": printers that got the job but whose answer did not
    // come in time, in list order. They may have printed; the badge was not
    // sent elsewhere in their place.
    QStringList timedOutPrinters;

    static PrintResult qz(QStringList names, QStringList timedOut = {})
    {
        return {QString::fromLatin1(kQz), std::move(names), std::move(timedOut)};
    }
    static PrintResult dialog() { return {QString::fromLatin1(kDialog), {}, {}}; }
    static PrintResult timedOut(QStringList names) { return {QString::fromLatin1(kTimeout), {}, std::move(names)}; }
    bool isQz() const { return method == QLatin1String(kQz); }
    bool isTimedOut() const { return method == QLatin1String(kTimeout); }
    Json toJson() const;
    bool operator==(const PrintResult&) const = default;
};

} // namespace lanyardo
