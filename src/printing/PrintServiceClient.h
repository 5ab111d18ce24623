#pragma once

#include "ServiceVersion.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace lanyardo {

class Completion;
class PendingAnswer;

// The client of the local print service (QZ Tray): finds its socket, performs
// the opening handshake, wraps, signs and sends requests, matches answers by
// `uid` and keeps the one connection alive. Lives on the event thread.
class PrintServiceClient : public QObject {
    Q_OBJECT
public:
    struct Settings {
        // "127.0.0.1" is the second host: a literal loopback address needs no
        // resolver, so it works on Windows, macOS and Linux without a network,
        // and it reaches a service that listens on IPv4 only when "localhost"
        // resolves to ::1 first.
        QStringList hosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
        // The plain list: the program's document is never served over https.
        QList<quint16> ports{8182, 8283, 8384, 8485};
        // Our own limits: the protocol sets none, and a service that accepts
        // the socket and then stays silent must not keep a badge waiting.
        std::chrono::milliseconds openTimeout{3000};
        std::chrono::milliseconds handshakeTimeout{5000};
        std::chrono::milliseconds findTimeout{15000};
        // The service answers a print once the job is spooled, not once it is
        // on paper: taking a job never needs this long. A print that sent its
        // frame and got no answer in time fails with Error::Kind::TimedOut.
        std::chrono::milliseconds printTimeout{30000};
        std::chrono::milliseconds keepAliveInterval{60000};
        qint64 maxIncomingMessageSize = 16 * 1024 * 1024;
    };

    // Yields the certificate's PEM text, or nullopt when there is none; may throw.
    using CertificateSource = std::function<QCoro::Task<std::optional<QString>>()>;
    // Takes the 64 hexadecimal digits to sign and yields the Base64 signature; may throw.
    using Signer = std::function<QCoro::Task<QString>(QByteArray)>;
    // The centre of the work area of the screen that shows the program.
    using PositionProvider = std::function<QPointF()>;

    explicit PrintServiceClient(QObject* parent = nullptr);
    PrintServiceClient(Settings settings, PositionProvider position, QObject* parent = nullptr);
    ~PrintServiceClient() override;

    QCoro::Task<void> connectWithRetries(int retries, double delaySeconds);
    // True while there is a socket that is connecting or open, the scan and
    // the handshake included.
    bool socketActive() const;
    // The handshake has completed on the current socket.
    bool isConnected() const { return m_connected; }

    // The answer's `result`; throws lanyardo::Error with the service's error or
    // our own, of kind TimedOut when the frame went out and no answer came in
    // time, of kind OutcomeUnknown when the frame went out and the connection
    // closed before the answer (in both the service may have acted on it).
    // `params` nullopt sends no `params` key.
    QCoro::Task<Json> sendRequest(QString call, std::optional<Json> params);

    void setCertificateSource(CertificateSource source) { m_certificateSource = std::move(source); }
    void setSigner(QString algorithm, Signer signer);

    QString versionText() const { return m_versionText; }
    std::optional<ServiceVersion> version() const { return m_version; }
    const Settings& settings() const { return m_settings; }

    // Every key of the print options in the service's order, with defaults.
    static Json defaultPrintOptions();
    // The caller's options completed with the defaults, adjusted for older services.
    static Json completePrintOptions(const Json& callerOptions, const std::optional<ServiceVersion>& version);
    static Json adjustPrintData(Json data, const std::optional<ServiceVersion>& version);
    // The centre of the work area of the screen that shows a window of this
    // program (the primary screen when none is shown), 0,0 without a screen.
    static QPointF screenCentre();

Q_SIGNALS:
    // Every address that a scan tries, in order.
    void addressTried(const QUrl& address);
    void connectionClosed();

private:
    struct Envelope;
    QCoro::Task<void> attemptOnce();
    QCoro::Task<bool> openSocket(QWebSocket* socket, QUrl address);
    QCoro::Task<void> handshake(QWebSocket* socket, QUrl address);
    QCoro::Task<Json> send(Envelope envelope);
    QString newUid() const;
    std::chrono::milliseconds timeoutFor(const QString& call) const;
    void onFrame(QWebSocket* socket, const QString& text);
    void onSocketClosed(QWebSocket* socket);
    void dropSocket(QWebSocket* socket);
    void failAllPending(const QString& message);
    void sendKeepAlive();

    Settings m_settings;
    PositionProvider m_position;
    CertificateSource m_certificateSource;
    Signer m_signer;
    QString m_signAlgorithm;

    QWebSocket* m_socket = nullptr;
    bool m_established = false;
    bool m_connected = false;
    bool m_attemptRunning = false;
    QString m_versionText;
    std::optional<ServiceVersion> m_version;
    QHash<QString, std::shared_ptr<PendingAnswer>> m_pending;
    std::shared_ptr<Completion> m_lastSent; // the most recent frame, sent or on its way
    QTimer m_keepAlive;
};

} // namespace lanyardo
