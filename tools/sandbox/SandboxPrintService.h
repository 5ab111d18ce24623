#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace lanyardo::sandbox {

// A simulated local print service on a WebSocket, speaking the protocol as a
// QZ Tray 2.2 service does: version query, site certificate, signed requests
// checked with OpenSSL against trusted certificates, printer list and print
// jobs. Tests run it in-process on any free port; the demo on the first plain port.
class SandboxPrintService : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    enum class TrustPolicy {
        Listed, // only certificates added with trustCertificate()
        None,
        All,
    };

    struct Printer {
        QString name;
        int printTimeMs = 0;   // jobs on one printer print one after the other
        QString failWith;      // non-empty: every job is refused with this text
        bool silent = false;   // takes every job but never answers
        int failAfterJobs = 0; // with failWith: this many jobs print before the refusals start
    };

    struct Job {
        QString printer;
        Json options;
        Json data;
        QByteArray pdf; // the decoded document
        qint64 receivedAtMs = 0;
    };

    // Returns the reply frame to send instead of the normal answer, an empty
    // text to send nothing, or nullopt to answer normally.
    using Interceptor = std::function<std::optional<QString>(const Json& request)>;

    explicit SandboxPrintService(QObject* parent = nullptr);
    ~SandboxPrintService() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 8182);
    void stop();
    bool isListening() const;
    quint16 port() const;

    void setVersion(const QString& version) { m_version = version; }
    void setTrustPolicy(TrustPolicy policy) { m_trustPolicy = policy; }
    // Adds a PEM certificate to the trust list, as a user does in the
    // service's site manager. False when the text holds no certificate.
    bool trustCertificate(const QString& pem);
    // Certificates in this PEM file count as trusted too. The file is read
    // again each time a site presents its certificate, as the real service
    // reads its site manager's list: a certificate added from another process
    // (`lanyardo-sandbox --trust`) counts from the next connection on.
    void setTrustListFile(const QString& path) { m_trustListFile = path; }
    // Refuses the handshake of a site whose certificate is not trusted, as the
    // real service does with a site its user has not allowed: the connection
    // attempt fails, rather than every request after it.
    void setBlockUntrustedSites(bool block) { m_blockUntrusted = block; }
    // Adds the certificate in `certificateFile` to the trust list file (made,
    // with its folder, when missing). False with `error` set when the file
    // cannot be read, holds no certificate, or the list cannot be written.
    static bool addToTrustList(const QString& listFile, const QString& certificateFile, QString* error);
    // The default trust list of `lanyardo-sandbox`, in the user's data folder.
    static QString defaultTrustListFile();

    void setPrinter(const Printer& printer); // adds or replaces by name
    void removePrinter(const QString& name);
    QStringList printerNames() const;
    // Answers "printers.find" with this value instead of the printer names.
    void setPrinterListAnswer(std::optional<Json> answer) { m_printerListAnswer = std::move(answer); }
    void setInterceptor(Interceptor interceptor) { m_interceptor = std::move(interceptor); }
    // Every job is also written there as a PDF file, "<printer>-<number>.pdf",
    // numbered after the highest number there, so that a new run never writes
    // over an earlier run's files. The folder lies in a place that others
    // share (the temporary folder): it is made the owner's alone, and one
    // that is a symbolic link, no folder or another user's is refused (false,
    // with `error` set; jobs are then written nowhere).
    bool setJobFolder(const QString& folder, QString* error = nullptr);

    QList<Job> jobs() const { return m_jobs; }
    QList<Job> jobs(const QString& printer) const;
    void clearJobs() { m_jobs.clear(); }
    int connectionCount() const { return int(m_clients.size()); }
    int connectionsAccepted() const { return m_connectionsAccepted; }
    int pingsReceived() const { return m_pingsReceived; }

    // Unsolicited frames to every connected client.
    void sendToAll(const QString& frame);
    void sendEvent(const QString& type, const Json& event);
    // A frame with neither `uid` nor `type`.
    void sendIncompatibleFrame();
    void closeAllConnections();

    // The demo set-up: two printers whose jobs land as PDF files in `folder`,
    // trusting only the certificates in `trustListFile`. False, with `error`
    // set, when the folder is refused or the port is taken.
    bool startDemo(const QString& folder, const QString& trustListFile, quint16 port = 8182, QString* error = nullptr);

Q_SIGNALS:
    void clientConnected();
    void clientClosed(int closeCode, const QString& reason);
    void frameReceived(const QString& text);
    void jobStored(const QString& printer);
    void requestRefused(const QString& call, const QString& reason);

private:
    struct Client;
    void onNewConnection();
    void onText(QWebSocket* socket, const QString& text);
    void handle(QWebSocket* socket, const Json& request);
    void handlePrint(QWebSocket* socket, const Json& uid, const Json& params);
    std::optional<QString> checkSignature(QWebSocket* socket, const Json& request) const;
    bool isTrusted(const QByteArray& der) const;
    void reply(QWebSocket* socket, const Json& uid, const Json& result);
    void replyError(QWebSocket* socket, const Json& uid, const QString& error);
    void storeJob(Job job);

    QWebSocketServer* m_server;
    QHash<QWebSocket*, std::shared_ptr<Client>> m_clients;
    QString m_version = QStringLiteral("2.2.4");
    TrustPolicy m_trustPolicy = TrustPolicy::Listed;
    QList<QByteArray> m_trustedDer;
    QString m_trustListFile;
    bool m_blockUntrusted = false;
    QList<Printer> m_printers;
    QHash<QString, qint64> m_busyUntilMs;
    QHash<QString, int> m_jobsHandled; // print requests per printer, for failAfterJobs
    std::optional<Json> m_printerListAnswer;
    Interceptor m_interceptor;
    QString m_jobFolder;
    int m_nextJobNumber = 1; // of the next file in the job folder
    QList<Job> m_jobs;
    QElapsedTimer m_clock;
    int m_connectionsAccepted = 0;
    int m_pingsReceived = 0;
};

} // namespace lanyardo::sandbox
