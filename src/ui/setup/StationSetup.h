#pragma once

#include "PrinterBackend.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace lanyardo {

class HostCommands;
class Station;

Q_DECLARE_LOGGING_CATEGORY(lcSetup)

// What the settings screen and the onboarding wizard share in setting up a
// station: the addresses fixed at build time (the certificate's road into the
// print service is CertificateSaver).
namespace setup {

// The print service's download page.
QString printServiceDownloadUrl();
// The program's online documentation.
QString documentationUrl();

// Opens a web page in the user's browser; a failure is logged only.
QCoro::Task<void> openUrl(HostCommands* commands, QString url);

// "print-service" or "system-printers", as the screens name a print path.
QString printPathName(PrintPath path);
std::optional<PrintPath> printPathFromName(const QString& name);

// The printers one print path reports, as the set-up screens list them.
struct PathPrinters {
    bool reachable = false;
    QList<PrinterInfo> printers; // the print service reports names only

    QStringList names() const;
};

// Asks the path for its printers (the print service: once connected); never
// throws, a failure is logged and lists nothing. This computer's printers are
// unreachable where the build has no print system for them.
QCoro::Task<PathPrinters> listPathPrinters(Station* station, PrintPath path);

} // namespace setup
} // namespace lanyardo
