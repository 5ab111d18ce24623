#include "StationSetup.h"

#include "Error.h"
#include "HostCommands.h"
#include "PrintService.h"

namespace lanyardo {

Q_LOGGING_CATEGORY(lcSetup, "lanyardo.ui.setup")

namespace setup {

QString printServiceDownloadUrl()
{
    return QStringLiteral(LANYARDO_PRINT_SERVICE_DOWNLOAD_URL);
}

QString documentationUrl()
{
    return QStringLiteral(LANYARDO_DOCUMENTATION_URL);
}

QCoro::Task<std::optional<QString>> saveCertificate(PrintService* printService, HostCommands* commands)
{
    try {
        const QString certificate = co_await printService->printServiceCertificate();
        const QString path = co_await commands->saveCertificate(certificate);
        co_return std::optional<QString>(path);
    } catch (...) {
        qCCritical(lcSetup).noquote() << "Failed to save certificate:" << errorMessage(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<void> openUrl(HostCommands* commands, QString url)
{
    try {
        co_await commands->openUrl(url);
    } catch (...) {
        qCWarning(lcSetup).noquote() << errorMessage(std::current_exception());
    }
}

} // namespace setup
} // namespace lanyardo
