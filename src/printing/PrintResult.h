#pragma once

#include "SettingsRecords.h"

#include <QString>
#include <QStringList>

namespace lanyardo {

// The outcome of one dispatch: "qz" with the printers that took the job, or
// "dialog" when the badge was opened in the PDF viewer.
struct PrintResult {
    static constexpr auto kQz = "qz";
    static constexpr auto kDialog = "dialog";

    QString method;
    QStringList printerNames; // "qz" only, in the order of the settings' list

    static PrintResult qz(QStringList names) { return {QString::fromLatin1(kQz), std::move(names)}; }
    static PrintResult dialog() { return {QString::fromLatin1(kDialog), {}}; }
    bool isQz() const { return method == QLatin1String(kQz); }
    Json toJson() const;
    bool operator==(const PrintResult&) const = default;
};

} // namespace lanyardo
