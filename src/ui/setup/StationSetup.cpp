#include "StationSetup.h"

#include "Error.h"
#include "HostCommands.h"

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
