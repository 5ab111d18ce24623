#pragma once

#include "ScreenController.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class CertificateSaver;

// The first-start guide to silent printing, in three steps that only go
// forward: get the print service, make it trust the station's certificate
// and test the connection, choose the printers (PrinterPicker). Every way
// out completes the onboarding with the flag that says whether the print
// service was skipped. Where the print service is not found, this computer's
// printers are offered instead: straight to the printers, no certificate. Its state lives only while it is shown: shown again,
// it starts at step 1, untested and with no certificate saved.
class OnboardingWizard : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("CertificateSaver.h")

    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    // "idle", "testing", "connected" or "failed".
    Q_PROPERTY(QString testState READ testState NOTIFY testStateChanged)
    Q_PROPERTY(CertificateSaver* certificate READ certificate CONSTANT)
    // This computer's printers are offered once the print service was not
    // found (looked for on opening, or tested), where the build has them.
    Q_PROPERTY(bool offerSystemPrinters READ offerSystemPrinters NOTIFY offerChanged)

public:
    explicit OnboardingWizard(QObject* parent = nullptr); // for QML: starts at step 1
    explicit OnboardingWizard(Station* station, int initialStep = 1, QObject* parent = nullptr);

    int step() const { return m_step; }
    QString testState() const { return m_testState; }
    CertificateSaver* certificate() const { return m_certificate; }
    // Whether a way out has been taken (the onboarding is being completed).
    bool finished() const { return m_finished; }
    bool offerSystemPrinters() const;

    // Step 1.
    Q_INVOKABLE void downloadPrintService();
    Q_INVOKABLE void continueToCertificate();
    Q_INVOKABLE void skipSystem();
    // Step 2 (and its certificate button).
    Q_INVOKABLE void testConnection();
    Q_INVOKABLE void continueToPrinters(); // only after a successful test
    Q_INVOKABLE void skipPrinterSetup();   // after a successful test
    Q_INVOKABLE void done();               // before a successful test
    Q_INVOKABLE void skipLater();          // before a successful test
    // Steps 1 and 2, when offered: print through this computer's printers,
    // on to the printers without the certificate step.
    Q_INVOKABLE void useSystemPrinters();
    // Step 3: the printer picker saved its choice or was skipped.
    Q_INVOKABLE void printersChosen();

    QCoro::Task<void> testConnectionTask();
    // Looks for the print service without showing a test (the view starts it on opening).
    QCoro::Task<void> lookForPrintServiceTask();

Q_SIGNALS:
    void stepChanged();
    void testStateChanged();
    void offerChanged();

private:
    void setStep(int step);
    void setTestState(const QString& state);
    void complete(bool qzSkipped);
    void setServiceMissing(bool missing);
    void opened() override;

    CertificateSaver* m_certificate;
    int m_step = 1;
    QString m_testState = QStringLiteral("idle");
    bool m_finished = false;
    bool m_serviceMissing = false;
    bool m_onSystemPrinters = false; // chosen here: the print service was skipped
};

} // namespace lanyardo
