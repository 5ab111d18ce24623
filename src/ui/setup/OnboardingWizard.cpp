/*
 * Drives the three-step onboarding. The step moves only forward through step-gated actions, and
 * each way out calls complete once, passing whether the print service was skipped. The print
 * service lookup on opening and the user's connection test both set m_serviceMissing, which
 * decides whether this computer's printers are offered instead. Once a way out is taken,
 * m_finished freezes the step and withdraws that offer.
 */
#include "OnboardingWizard.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "CertificateSaver.h"
#include "PrintService.h"
#include "Station.h"
#include "StationSetup.h"

#include <QPointer>

namespace lanyardo {

OnboardingWizard::OnboardingWizard(QObject* parent)
    : ScreenController(parent)
    , m_certificate(new CertificateSaver(this))
{
}

OnboardingWizard::OnboardingWizard(Station* station, int initialStep, QObject* parent)
    : OnboardingWizard(parent)
{
    // Out-of-range steps fall back to 1, so 0 or 4 start at the beginning.
    m_step = initialStep >= 1 && initialStep <= 3 ? initialStep : 1;
    setStation(station);
}

void OnboardingWizard::setStep(int step)
{
    // Once a way out is taken the wizard is on its way off the screen.
    if (step == m_step || m_finished)
        return;
    m_step = step;
    Q_EMIT stepChanged();
}

void OnboardingWizard::setTestState(const QString& state)
{
    if (state == m_testState)
        return;
    m_testState = state;
    Q_EMIT testStateChanged();
}

void OnboardingWizard::complete(bool qzSkipped)
{
    // One way out only: a second click while the root switches screens changes nothing.
    if (m_finished)
        return;
    // Set before the completion task starts, so further clicks are ignored even while that task
    // still runs.
    m_finished = true;
    tasks()->start(store()->completeOnboarding(qzSkipped), QStringLiteral("Completing the onboarding"));
}

void OnboardingWizard::opened()
{
    tasks()->start(lookForPrintServiceTask(), QStringLiteral("Looking for the print service"));
}

bool OnboardingWizard::offerSystemPrinters() const
{
    // Needs the service missing, a station offering system printers, and no way out taken yet.
    return m_serviceMissing && station() && station()->systemPrinters() && !m_finished;
}

void OnboardingWizard::setServiceMissing(bool missing)
{
    if (missing == m_serviceMissing)
        return;
    m_serviceMissing = missing;
    Q_EMIT offerChanged();
}

QCoro::Task<void> OnboardingWizard::lookForPrintServiceTask()
{
    QPointer<OnboardingWizard> self(this);
    PrintService* service = station()->printService();
    const bool found = co_await service->ensurePrintServiceConnection() || service->isPrintServiceConnected();
    // A test started meanwhile decides the offer itself, so this quiet look only writes while the
    // state is still idle.
    if (self && m_testState == u"idle")
        setServiceMissing(!found);
}

void OnboardingWizard::useSystemPrinters()
{
    if (!offerSystemPrinters() || m_step == 3)
        return;
    PrinterSettings printer = store()->badgeSettings().printer();
    // The print path is stored now, and m_onSystemPrinters later completes the onboarding as
    // having skipped the print service.
    printer.printPath = PrintPath::SystemPrinters;
    store()->setBadgeSettings(store()->badgeSettings().withPrinter(printer));
    m_onSystemPrinters = true;
    setStep(3);
}

void OnboardingWizard::downloadPrintService()
{
    tasks()->start(setup::openUrl(station()->commands(), setup::printServiceDownloadUrl()),
                   QStringLiteral("Opening the print service's download page"));
}

void OnboardingWizard::continueToCertificate()
{
    if (m_step == 1)
        setStep(2);
}

void OnboardingWizard::skipSystem()
{
    if (m_step == 1)
        complete(true);
}

void OnboardingWizard::testConnection()
{
    tasks()->start(testConnectionTask(), QStringLiteral("Testing the print service connection"));
}

QCoro::Task<void> OnboardingWizard::testConnectionTask()
{
    // A second test while one is running returns at once.
    if (m_testState == u"testing")
        co_return;
    setTestState(QStringLiteral("testing"));
    QPointer<OnboardingWizard> self(this);
    PrintService* service = station()->printService();
    bool connected = co_await service->ensurePrintServiceConnection();
    // When the connection attempt reports failure, an existing connection still counts as success.
    if (!connected)
        connected = service->isPrintServiceConnected();
    if (!self)
        co_return;
    setTestState(connected ? QStringLiteral("connected") : QStringLiteral("failed"));
    setServiceMissing(!connected);
}

void OnboardingWizard::continueToPrinters()
{
    if (m_step == 2 && m_testState == u"connected")
        setStep(3);
}

void OnboardingWizard::skipPrinterSetup()
{
    if (m_step == 2 && m_testState == u"connected")
        complete(false);
}

void OnboardingWizard::done()
{
    // done and skipLater cover step 2 before a successful test: done completes with the service
    // not skipped, skipLater with it skipped.
    if (m_step == 2 && m_testState != u"connected")
        complete(false);
}

void OnboardingWizard::skipLater()
{
    if (m_step == 2 && m_testState != u"connected")
        complete(true);
}

void OnboardingWizard::printersChosen()
{
    if (m_step == 3)
        complete(m_onSystemPrinters);
}

} // namespace lanyardo
