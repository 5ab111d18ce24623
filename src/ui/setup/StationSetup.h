#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <optional>

namespace lanyardo {

class HostCommands;
class PrintService;

Q_DECLARE_LOGGING_CATEGORY(lcSetup)

// What the settings screen and the onboarding wizard share in setting up a
// station: the addresses fixed at build time and the certificate's road into
// the print service.
namespace setup {

// The print service's download page.
QString printServiceDownloadUrl();
// The program's online documentation.
QString documentationUrl();

// Saves the station's print service certificate into the user's download
// folder (`save_certificate`) and gives its path; a failure is logged as
// "Failed to save certificate:" with the error and gives nothing.
QCoro::Task<std::optional<QString>> saveCertificate(PrintService* printService, HostCommands* commands);

// Opens a web page in the user's browser; a failure is logged only.
QCoro::Task<void> openUrl(HostCommands* commands, QString url);

} // namespace setup
} // namespace lanyardo
