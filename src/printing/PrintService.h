#pragma once

#include "PrinterBackend.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>

namespace lanyardo {

class BackgroundTasks;
class Completion;
class PrintCredentials;
class PrintServiceClient;

// What the rest of the program uses of the print service: signing set-up,
// the shared connection attempt, the printer list and the print request. It
// is the dispatcher's first print path.
class PrintService : public PrinterBackend {
    Q_OBJECT
public:
    struct ConnectPolicy {
        int retries = 2;
        double delaySeconds = 1;
    };

    // `tasks` owns the shared connection attempt. A client without a parent becomes this service's child.
    PrintService(PrintServiceClient* client, std::shared_ptr<PrintCredentials> credentials, ConnectPolicy policy,
                 BackgroundTasks* tasks, QObject* parent = nullptr);
    ~PrintService() override;

    PrintServiceClient* client() const { return m_client; }
    PrintCredentials* credentials() const { return m_credentials.get(); }

    // Installs the certificate source and the signer; only the first call acts.
    void configurePrintSigning();
    // True when a socket is active or a connection was made; never throws.
    // Callers that come while an attempt runs share its outcome.
    QCoro::Task<bool> ensurePrintServiceConnection();
    // The service's printer names; empty on any failure, never throws.
    QCoro::Task<QStringList> listPrinters();
    bool isPrintServiceConnected() const;
    // The certificate the station presents to the service (PEM), the one the
    // user imports into it; made with the key pair on first need. Read on the
    // pool; throws lanyardo::Error.
    QCoro::Task<QString> printServiceCertificate();

    // The "print" request for one printer; throws lanyardo::Error when the
    // service refuses the job or the request fails, of kind TimedOut when the
    // job was sent and no answer came in time, of kind OutcomeUnknown when the
    // job was sent and the connection closed before the answer (in both it may
    // have printed).
    QCoro::Task<void> print(QString printerName, Json options, Json data);

    // The print path: "print" with the dispatcher's options, answered when the
    // service has taken the job. Its printers carry names only.
    QString logName() const override;
    QCoro::Task<bool> ensureReachable() override;
    QCoro::Task<QList<PrinterInfo>> printers() override;
    QCoro::Task<void> printJob(QString printer, std::shared_ptr<const PrintJob> job) override;
    std::chrono::milliseconds jobTimeLimit() const override;

private:
    QCoro::Task<void> runAttempt(std::shared_ptr<Completion> done, std::shared_ptr<bool> outcome);

    PrintServiceClient* m_client;
    std::shared_ptr<PrintCredentials> m_credentials;
    ConnectPolicy m_policy;
    BackgroundTasks* m_tasks;
    bool m_signingConfigured = false;
    std::shared_ptr<Completion> m_attemptDone;
    std::shared_ptr<bool> m_attemptOutcome;
};

} // namespace lanyardo
