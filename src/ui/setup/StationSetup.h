#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

namespace lanyardo {

class HostCommands;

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

} // namespace setup
} // namespace lanyardo
