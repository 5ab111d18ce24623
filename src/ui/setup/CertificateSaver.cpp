/*
 * Fetches the print service's certificate, has the host command save it, and records the path that
 * comes back; a failure is logged and leaves the saved state untouched.
 */
#include "CertificateSaver.h"

#include "BackgroundTasks.h"
#include "Error.h"
#include "HostCommands.h"
#include "PrintService.h"
#include "ScreenController.h"
#include "Station.h"
#include "StationSetup.h"

#include <QPointer>

namespace lanyardo {

CertificateSaver::CertificateSaver(ScreenController* screen)
    : QObject(screen)
    , m_screen(screen)
{
}

void CertificateSaver::save()
{
    m_screen->station()->tasks()->start(saveTask(), QStringLiteral("Saving the print service certificate"));
}

QCoro::Task<void> CertificateSaver::saveTask()
{
    QPointer<CertificateSaver> self(this);
    PrintService* printService = m_screen->station()->printService();
    HostCommands* commands = m_screen->station()->commands();
    QString path;
    try {
        const QString certificate = co_await printService->printServiceCertificate();
        // The command returns the path it saved to, which path then shows.
        path = co_await commands->saveCertificate(certificate);
    } catch (...) {
        qCCritical(lcSetup).noquote() << "Failed to save certificate:" << errorMessage(std::current_exception());
        co_return;
    }
    // The saver may have been destroyed with its screen during the awaits; its members are touched
    // only while it still exists.
    if (!self)
        co_return;
    m_saved = true;
    m_path = path;
    Q_EMIT changed();
}

} // namespace lanyardo
