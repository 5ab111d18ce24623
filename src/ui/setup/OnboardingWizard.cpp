#include "OnboardingWizard.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "PrintService.h"
#include "StationSetup.h"

#include <QPointer>

namespace lanyardo {

OnboardingWizard::OnboardingWizard(QObject* parent)
    : QObject(parent)
{
}

OnboardingWizard::OnboardingWizard(AppStore* store, PrintService* printService, HostCommands* commands,
                                   BackgroundTasks* tasks, int initialStep, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_printService(printService)
    , m_commands(commands)
    , m_tasks(tasks)
    , m_step(initialStep >= 1 && initialStep <= 3 ? initialStep : 1)
{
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
    m_finished = true;
    m_tasks->start(m_store->completeOnboarding(qzSkipped), QStringLiteral("Completing the onboarding"));
}

void OnboardingWizard::downloadPrintService()
{
    m_tasks->start(setup::openUrl(m_commands, setup::printServiceDownloadUrl()),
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

void OnboardingWizard::saveCertificate()
{
    m_tasks->start(saveCertificateTask(), QStringLiteral("Saving the print service certificate"));
}

QCoro::Task<void> OnboardingWizard::saveCertificateTask()
{
    QPointer<OnboardingWizard> self(this);
    const std::optional<QString> path = co_await setup::saveCertificate(m_printService, m_commands);
    if (!self || !path)
        co_return;
    m_certificateSaved = true;
    m_certificatePath = *path;
    Q_EMIT certificateChanged();
}

void OnboardingWizard::testConnection()
{
    m_tasks->start(testConnectionTask(), QStringLiteral("Testing the print service connection"));
}

QCoro::Task<void> OnboardingWizard::testConnectionTask()
{
    if (m_testState == u"testing")
        co_return;
    setTestState(QStringLiteral("testing"));
    QPointer<OnboardingWizard> self(this);
    PrintService* service = m_printService;
    bool connected = co_await service->ensurePrintServiceConnection();
    if (!connected)
        connected = service->isPrintServiceConnected();
    if (self)
        setTestState(connected ? QStringLiteral("connected") : QStringLiteral("failed"));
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
        complete(false);
}

} // namespace lanyardo
