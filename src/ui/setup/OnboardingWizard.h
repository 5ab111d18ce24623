#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class AppStore;
class BackgroundTasks;
class HostCommands;
class PrintService;

// The first-start guide to silent printing, in three steps that only go
// forward: get the print service, make it trust the station's certificate
// and test the connection, choose the printers (PrinterPicker). Every way
// out completes the onboarding with the flag that says whether the print
// service was skipped. Its state lives only while it is shown: shown again,
// it starts at step 1, untested and with no certificate saved.
class OnboardingWizard : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppStore.h")
    Q_MOC_INCLUDE("BackgroundTasks.h")
    Q_MOC_INCLUDE("HostCommands.h")
    Q_MOC_INCLUDE("PrintService.h")

    // Set by the view that creates it, from the Station.
    Q_PROPERTY(lanyardo::AppStore* store MEMBER m_store REQUIRED)
    Q_PROPERTY(lanyardo::PrintService* printService MEMBER m_printService REQUIRED)
    Q_PROPERTY(lanyardo::HostCommands* commands MEMBER m_commands REQUIRED)
    Q_PROPERTY(lanyardo::BackgroundTasks* tasks MEMBER m_tasks REQUIRED)

    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    // "idle", "testing", "connected" or "failed".
    Q_PROPERTY(QString testState READ testState NOTIFY testStateChanged)
    Q_PROPERTY(bool certificateSaved READ certificateSaved NOTIFY certificateChanged)
    Q_PROPERTY(QString certificatePath READ certificatePath NOTIFY certificateChanged)

public:
    explicit OnboardingWizard(QObject* parent = nullptr); // for QML: starts at step 1
    OnboardingWizard(AppStore* store, PrintService* printService, HostCommands* commands, BackgroundTasks* tasks,
                     int initialStep = 1, QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override {}

    int step() const { return m_step; }
    QString testState() const { return m_testState; }
    bool certificateSaved() const { return m_certificateSaved; }
    QString certificatePath() const { return m_certificatePath; }
    // Whether a way out has been taken (the onboarding is being completed).
    bool finished() const { return m_finished; }

    // Step 1.
    Q_INVOKABLE void downloadPrintService();
    Q_INVOKABLE void continueToCertificate();
    Q_INVOKABLE void skipSystem();
    // Step 2.
    Q_INVOKABLE void saveCertificate();
    Q_INVOKABLE void testConnection();
    Q_INVOKABLE void continueToPrinters(); // only after a successful test
    Q_INVOKABLE void skipPrinterSetup();   // after a successful test
    Q_INVOKABLE void done();               // before a successful test
    Q_INVOKABLE void skipLater();          // before a successful test
    // Step 3: the printer picker saved its choice or was skipped.
    Q_INVOKABLE void printersChosen();

    QCoro::Task<void> saveCertificateTask();
    QCoro::Task<void> testConnectionTask();

Q_SIGNALS:
    void stepChanged();
    void testStateChanged();
    void certificateChanged();

private:
    void setStep(int step);
    void setTestState(const QString& state);
    void complete(bool qzSkipped);

    AppStore* m_store = nullptr;
    PrintService* m_printService = nullptr;
    HostCommands* m_commands = nullptr;
    BackgroundTasks* m_tasks = nullptr;

    int m_step = 1;
    QString m_testState = QStringLiteral("idle");
    bool m_certificateSaved = false;
    QString m_certificatePath;
    bool m_finished = false;
};

} // namespace lanyardo
