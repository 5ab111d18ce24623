/*
 * WebSocket client for the print service. connectWithRetries scans every host and port, opens a
 * socket and runs the handshake: a version query, then the certificate message. Each request goes
 * through send, which gives it a random uid, a time limit and a pending answer, signs it off the
 * thread, chains frames so they leave in call order, and lets onFrame match answers by uid.
 * dropSocket is the shared teardown: it clears the connection state, stops the keep-alive and
 * rejects every pending answer. Before sending, print options and data are rewritten for older
 * service versions.
 */
#include "PrintServiceClient.h"

#include "BoundedInput.h"
#include "Error.h"
#include "JsonWriter.h"
#include "PendingAnswer.h"
#include "PrintingLog.h"
#include "RequestSigning.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QWebSocket>
#include <QWindow>

namespace lanyardo {

namespace {

const QString kClosedBeforeResponse = QStringLiteral("Connection closed before response received");
const QString kNotEstablished = QStringLiteral("A connection to QZ Tray has not been established yet");
const QString kClientGone = QStringLiteral("The connection with QZ Tray was shut down");
// 36^6 = 2,176,782,336, so every draw fits in six base-36 digits.
constexpr quint64 kUidRange = 36ull * 36 * 36 * 36 * 36 * 36;
// Close code sent when a frame is neither an answer nor an event.
constexpr quint16 kIncompatibleCloseCode = 4003;

// A string error comes out bare ("x" gives x); any other value comes out as its JSON text.
QString jsonText(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(writeJson(value));
}

} // namespace

// Either a call with its parameters already serialised, or the certificate message. The parameter
// text is written once, so the signed digest and the frame carry the same bytes.
struct PrintServiceClient::Envelope {
    QString call; // empty for the certificate message
    std::optional<std::string> paramsText;
    bool isCertificateMessage = false;
    std::optional<QString> certificate;
};

PrintServiceClient::PrintServiceClient(QObject* parent)
    : PrintServiceClient(Settings{}, &PrintServiceClient::screenCentre, parent)
{
}

PrintServiceClient::PrintServiceClient(Settings settings, PositionProvider position, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_position(std::move(position))
{
    // Only the interval is set here; the handshake starts the timer and dropSocket stops it.
    m_keepAlive.setInterval(m_settings.keepAliveInterval);
    connect(&m_keepAlive, &QTimer::timeout, this, &PrintServiceClient::sendKeepAlive);
}

PrintServiceClient::~PrintServiceClient()
{
    // Signals are cut before abort, so the closing socket does not call back into this object;
    // pending answers are then rejected, as OutcomeUnknown for frames that already left.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_socket = nullptr;
    failAllPending(kClientGone);
}

void PrintServiceClient::setSigner(QString algorithm, Signer signer)
{
    m_signAlgorithm = std::move(algorithm);
    m_signer = std::move(signer);
}

bool PrintServiceClient::socketActive() const
{
    if (!m_socket)
        return false;
    const auto state = m_socket->state();
    // Counting lookup and connecting as active makes a scan in progress block a second one.
    return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::ConnectingState ||
           state == QAbstractSocket::HostLookupState;
}

QCoro::Task<void> PrintServiceClient::connectWithRetries(int retries, double delaySeconds)
{
    // Any existing socket refuses a new attempt; the connected case is ConnectionExists, which the
    // print service treats as success.
    if (m_socket) {
        switch (m_socket->state()) {
        case QAbstractSocket::ConnectedState:
            throw Error(QStringLiteral("An open connection with QZ Tray already exists"),
                        Error::Kind::ConnectionExists);
        case QAbstractSocket::ClosingState:
            throw Error(QStringLiteral("Waiting for previous disconnect request to complete"));
        default:
            throw Error(QStringLiteral("The current connection attempt has not returned yet"));
        }
    }
    // Between two attempts there is no socket, but a second scan must not start.
    if (m_attemptRunning)
        throw Error(QStringLiteral("The current connection attempt has not returned yet"));
    m_attemptRunning = true;
    QPointer<PrintServiceClient> self(this);
    QString lastError;
    // Runs retries + 1 attempts: with retries 2 there are attempts 0, 1 and 2, with a delay before
    // the last two.
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0) {
            QTimer delay;
            delay.setSingleShot(true);
            delay.setTimerType(Qt::PreciseTimer); // a coarse timer may fire early
            // The delay is truncated to whole milliseconds: 1.5 s gives 1500 ms.
            delay.start(std::chrono::milliseconds(qint64(delaySeconds * 1000)));
            co_await delay;
            // The client may be destroyed while suspended, so each resume checks before touching
            // members.
            if (!self)
                throw Error(kClientGone);
        }
        try {
            co_await attemptOnce();
            if (!self)
                throw Error(kClientGone);
            m_attemptRunning = false;
            co_return;
        } catch (const std::exception& e) {
            if (!self)
                throw Error(kClientGone);
            // Only the last failure's text is kept, and it is the one thrown after the final
            // attempt.
            lastError = errorMessage(e);
        }
    }
    // After every attempt has failed, any socket left over is torn down before the error is
    // thrown.
    if (m_socket)
        dropSocket(m_socket);
    m_attemptRunning = false;
    throw Error(lastError);
}

QCoro::Task<void> PrintServiceClient::attemptOnce()
{
    QPointer<PrintServiceClient> self(this);
    // Hosts form the outer loop and ports the inner one. The first address that opens goes on to
    // the handshake, and a handshake failure ends the whole scan instead of trying the next
    // address.
    for (const QString& host : std::as_const(m_settings.hosts)) {
        for (const quint16 port : std::as_const(m_settings.ports)) {
            QUrl address;
            address.setScheme(QStringLiteral("ws"));
            address.setHost(host);
            address.setPort(port);
            Q_EMIT addressTried(address);
            auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            // One limit serves both messages and frames.
            socket->setMaxAllowedIncomingMessageSize(quint64(m_settings.maxIncomingMessageSize));
            socket->setMaxAllowedIncomingFrameSize(quint64(m_settings.maxIncomingMessageSize));
            m_socket = socket; // the scan counts as an active socket
            const bool opened = co_await openSocket(socket, address);
            if (!self)
                throw Error(kClientGone);
            if (!opened) {
                // m_socket is cleared only while it still points at this socket.
                if (m_socket == socket)
                    m_socket = nullptr;
                socket->disconnect(this);
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // A socket that opened is kept as m_socket, and the handshake's outcome decides the
            // attempt.
            co_await handshake(socket, address);
            co_return;
        }
    }
    // Reached only when no address opened at all.
    throw Error(QStringLiteral("Unable to establish connection with QZ Tray"));
}

QCoro::Task<bool> PrintServiceClient::openSocket(QWebSocket* socket, QUrl address)
{
    // The first of connected, error, disconnected or the open timeout settles the wait. The flag
    // is set only when connected comes first, and the socket must still be connected when the wait
    // ends.
    auto outcome = std::make_shared<Completion>();
    auto opened = std::make_shared<bool>(false);
    connect(socket, &QWebSocket::connected, outcome.get(), [outcome, opened] {
        if (!outcome->isDone())
            *opened = true;
        outcome->complete();
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), outcome.get(),
            [outcome] { outcome->complete(); });
    connect(socket, &QWebSocket::disconnected, outcome.get(), [outcome] { outcome->complete(); });
    // The timer and the connections use the Completion as their context, so none of them fires
    // after it is gone.
    QTimer::singleShot(m_settings.openTimeout, outcome.get(), [outcome] { outcome->complete(); });
    socket->open(address);
    co_await outcome->wait();
    co_return *opened && socket->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<void> PrintServiceClient::handshake(QWebSocket* socket, QUrl address)
{
    QPointer<PrintServiceClient> self(this);
    // The socket is established but not yet connected until both handshake messages are answered.
    // Clearing the version keeps a previous service's version from steering the option rewrites.
    m_established = true;
    m_connected = false;
    m_version.reset();
    m_versionText.clear();
    qCInfo(lcPrinting).noquote() << "Established connection with QZ Tray on " + address.toString();
    m_keepAlive.start();
    // Both handlers pass the socket along, so frames and closes from a replaced socket are
    // ignored.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onFrame(socket, text); });

    std::optional<QString> certificate;
    if (m_certificateSource) {
        // A failing certificate source is not fatal: the failure is logged and a null certificate
        // is sent.
        try {
            certificate = co_await m_certificateSource();
        } catch (const std::exception& e) {
            qCWarning(lcPrinting).noquote() << "Failed to get certificate:" << errorMessage(e);
            certificate.reset();
        }
        if (!self)
            throw Error(kClientGone);
    }

    try {
        // The version query is unsigned. A non-string answer leaves the version unset, and print
        // options and data then get no version-specific rewrite.
        const Json version = co_await send(Envelope{QStringLiteral("getVersion"), std::nullopt, false, std::nullopt});
        if (!self)
            throw Error(kClientGone);
        if (version.is_string()) {
            m_versionText = QString::fromStdString(version.get<std::string>());
            m_version = ServiceVersion::parse(m_versionText);
        }
        // The certificate message's answer is not used, but waiting for it means m_connected is
        // set only after the service replied.
        co_await send(Envelope{QString(), std::nullopt, true, certificate});
        if (!self)
            throw Error(kClientGone);
    } catch (const std::exception&) {
        // On failure the socket is dropped if it is still current, which also rejects any other
        // pending requests.
        if (self && m_socket == socket)
            dropSocket(socket); // the next attempt opens a fresh socket
        throw;
    }
    m_connected = true;
}

QString PrintServiceClient::newUid() const
{
    QString uid;
    do {
        // Digits are padded to six: a draw of 35 gives "z", then "00000z". The loop draws again if
        // the uid belongs to a pending request.
        uid = QString::number(QRandomGenerator::global()->bounded(kUidRange), 36).rightJustified(6, u'0');
    } while (m_pending.contains(uid));
    return uid;
}

std::chrono::milliseconds PrintServiceClient::timeoutFor(const QString& call) const
{
    // The certificate message passes an empty call and so gets the handshake limit.
    if (call == u"print")
        return m_settings.printTimeout;
    if (call == u"printers.find")
        return m_settings.findTimeout;
    return m_settings.handshakeTimeout;
}

QCoro::Task<Json> PrintServiceClient::sendRequest(QString call, std::optional<Json> params)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        throw Error(kNotEstablished);
    // Only "print" requests with object params are rewritten; options and data are replaced in
    // place.
    if (call == u"print" && params && params->is_object()) {
        // Older services know the options and data under other names.
        if (auto it = params->find("options"); it != params->end())
            *it = completePrintOptions(*it, m_version);
        if (auto it = params->find("data"); it != params->end())
            *it = adjustPrintData(std::move(*it), m_version);
    }
    Envelope envelope{call, std::nullopt, false, std::nullopt};
    if (params)
        envelope.paramsText = writeJson(*params);
    // The parsed params are released once their text exists.
    params.reset();
    co_return co_await send(std::move(envelope));
}

QCoro::Task<Json> PrintServiceClient::send(Envelope envelope)
{
    QPointer<PrintServiceClient> self(this);
    QPointer<QWebSocket> socket(m_socket);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        throw Error(kNotEstablished);

    // One timestamp goes into both the signed text and the frame.
    const qint64 timestamp = QDateTime::currentMSecsSinceEpoch();
    const QString uid = newUid();
    auto pending = std::make_shared<PendingAnswer>();
    // The request is registered before any await, so the timer and dropSocket can reach it while
    // signing or queueing runs.
    m_pending.insert(uid, pending);
    const QString call = envelope.call;
    const auto limit = timeoutFor(envelope.isCertificateMessage ? QString() : call);
    pending->timer.setSingleShot(true);
    connect(&pending->timer, &QTimer::timeout, this, [this, uid, call, limit] {
        auto it = m_pending.find(uid);
        if (it == m_pending.end())
            return;
        auto waiting = it.value();
        m_pending.erase(it);
        const QString what = call.isEmpty() ? QStringLiteral("the certificate") : u'"' + call + u'"';
        // The limit is shown in seconds: 15000 ms gives "15 s".
        const double seconds = double(limit.count()) / 1000.0;
        // A frame still waiting for its signature or its turn never reaches
        // the service: that is a plain failure, not an unknown outcome.
        if (!waiting->sent)
            waiting->reject(QStringLiteral("Could not send %1 to QZ Tray within %2 s").arg(what).arg(seconds));
        else
            waiting->reject(QStringLiteral("QZ Tray did not answer %1 within %2 s").arg(what).arg(seconds),
                            Error::Kind::TimedOut);
    });
    pending->timer.start(limit);

    const QPointF position = m_position ? m_position() : QPointF();
    std::string positionText = "{\"x\":";
    appendJsonNumber(positionText, position.x());
    positionText += ",\"y\":";
    appendJsonNumber(positionText, position.y());
    positionText += '}';

    // Frames leave in the order of the calls, although signing runs off this
    // thread: each frame waits for the one before it.
    std::shared_ptr<Completion> previousSent = std::exchange(m_lastSent, std::make_shared<Completion>());
    // The guard completes this frame's turn even if the coroutine leaves by an exception, so the
    // next frame does not wait forever.
    struct MarkSent {
        std::shared_ptr<Completion> sent;
        ~MarkSent() { sent->complete(); }
    } markSent{m_lastSent};

    // The version query and the certificate message go unsigned.
    const bool isSigned = !envelope.isCertificateMessage && call != u"getVersion";
    std::string signature;
    if (isSigned) {
        const std::string callText = call.toStdString();
        // The signer gets the SHA-256 hex digest of the text built from call, parameter text and
        // timestamp.
        const QByteArray digest = signing::sha256Hex(signing::signedText(callText, envelope.paramsText, timestamp));
        try {
            // Without a signer the signature stays empty, and the frame still carries it.
            if (m_signer) {
                const QString produced = co_await m_signer(digest);
                signature = produced.toStdString();
            }
        } catch (const std::exception& e) {
            qCCritical(lcPrinting).noquote() << "Signing failed" << errorMessage(e);
            // The timer is stopped and the request removed, so no later timeout rejects it again.
            if (self)
                m_pending.remove(uid);
            pending->timer.stop();
            throw Error(QStringLiteral("Failed to sign request"));
        }
        if (!self)
            throw Error(kClientGone);
    }

    // Waits for either the previous frame to leave or this request to settle by timeout or
    // teardown.
    if (previousSent && !previousSent->isDone() && !pending->isDone()) {
        // Our own time limit still counts while we wait for our turn.
        auto turn = std::make_shared<Completion>();
        connect(previousSent.get(), &Completion::completed, turn.get(), [t = turn.get()] { t->complete(); });
        connect(pending.get(), &Completion::completed, turn.get(), [t = turn.get()] { t->complete(); });
        co_await turn->wait();
    }
    previousSent.reset();
    if (!self)
        throw Error(kClientGone);
    // If the request settled while waiting, nothing is sent.
    if (!pending->isDone()) {
        // A frame is never sent on a socket that replaced the one it was made for; it fails as not
        // sent.
        if (!socket || socket != m_socket || socket->state() != QAbstractSocket::ConnectedState) {
            m_pending.remove(uid);
            pending->reject(kClosedBeforeResponse);
        } else {
            std::string frame;
            frame.reserve(256 + (envelope.paramsText ? envelope.paramsText->size() : 0) + signature.size());
            frame += '{';
            if (envelope.isCertificateMessage) {
                frame += "\"certificate\":";
                // A missing certificate is sent as JSON null.
                frame += envelope.certificate ? Json(envelope.certificate->toStdString()).dump() : "null";
            } else {
                frame += "\"call\":" + Json(call.toStdString()).dump();
                if (envelope.paramsText) {
                    frame += ",\"params\":";
                    frame += *envelope.paramsText;
                }
                if (isSigned)
                    frame += ",\"signature\":" + Json(signature).dump();
            }
            frame += ",\"timestamp\":" + std::to_string(timestamp);
            frame += ",\"uid\":" + Json(uid.toStdString()).dump();
            frame += ",\"position\":" + positionText;
            if (isSigned)
                frame += ",\"signAlgorithm\":" + Json(m_signAlgorithm.toStdString()).dump();
            frame += '}';
            envelope.paramsText.reset();
            const qint64 sent = socket->sendTextMessage(QString::fromStdString(frame));
            // A write that takes no bytes fails the request; otherwise it is marked sent, so a
            // later timeout or drop reports TimedOut or OutcomeUnknown.
            if (sent <= 0) {
                m_pending.remove(uid);
                pending->reject(QStringLiteral("Failed to send the request to QZ Tray"));
            } else {
                pending->sent = true;
            }
        }
    }
    // The turn passes on once the frame is out, so the next frame need not wait for this answer.
    markSent.sent->complete();

    co_await pending->wait();
    // The error keeps the kind given when the request was rejected.
    if (pending->failed)
        throw Error(pending->error, pending->errorKind);
    co_return std::move(pending->result);
}

void PrintServiceClient::onFrame(QWebSocket* socket, const QString& text)
{
    // Frames from a socket that has been replaced are ignored.
    if (socket != m_socket)
        return;
    const std::string bytes = text.toStdString();
    // Like a frame that does not parse, one nested too deeply answers nothing
    // that we can read; the request it may answer ends by its time limit.
    if (!jsonNestingWithin(bytes)) {
        qCWarning(lcPrinting) << "Ignored a frame from QZ Tray nested deeper than" << kMaxJsonDepth << "levels";
        return;
    }
    // Parsing does not throw; a bad frame becomes a discarded value.
    const Json message = Json::parse(bytes, nullptr, false);
    if (message.is_discarded()) {
        qCWarning(lcPrinting) << "Ignored a frame from QZ Tray that is not JSON";
        return;
    }
    const bool hasUid = message.is_object() && message.contains("uid") && !message["uid"].is_null();
    const bool hasType = message.is_object() && message.contains("type") && !message["type"].is_null();
    if (hasUid) {
        const Json& uid = message["uid"];
        if (!uid.is_string())
            return; // answers nothing that we asked
        auto it = m_pending.find(QString::fromStdString(uid.get<std::string>()));
        // A uid with no pending request, for example one that already timed out, is dropped.
        if (it == m_pending.end())
            return;
        auto waiting = it.value();
        m_pending.erase(it);
        auto error = message.find("error");
        // A non-null "error" rejects with the peer's text, bounded in size; otherwise the request
        // resolves with "result", or null when that is absent.
        if (error != message.end() && !error->is_null())
            waiting->reject(boundedPeerText(jsonText(*error)));
        else
            waiting->resolve(message.value("result", Json()));
        return;
    }
    if (hasType)
        return; // unsolicited events: nobody listens for them
    // A frame with neither uid nor type means the peer speaks another protocol, so the socket is
    // closed.
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(kIncompatibleCloseCode),
                  QStringLiteral("Connected to incompatible QZ Tray version"));
    // A peer that never completes the closing handshake must not keep the socket.
    QPointer<QWebSocket> closing(socket);
    QTimer::singleShot(m_settings.handshakeTimeout, this, [this, closing] {
        if (closing && closing == m_socket && closing->state() != QAbstractSocket::UnconnectedState)
            dropSocket(closing);
    });
}

void PrintServiceClient::onSocketClosed(QWebSocket* socket)
{
    // Only the current socket's close tears down the connection.
    if (socket != m_socket)
        return;
    dropSocket(socket);
}

void PrintServiceClient::dropSocket(QWebSocket* socket)
{
    // Connection state is cleared only for the current socket; the socket itself is always cut
    // loose, aborted if still open, and deleted later.
    if (socket == m_socket) {
        m_socket = nullptr;
        m_established = false;
        m_connected = false;
        m_keepAlive.stop();
    }
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    socket->deleteLater();
    qCInfo(lcPrinting) << "Closed connection with QZ Tray";
    // Pending requests fail after the state is cleared, so any new request they start sees no
    // connection.
    failAllPending(kClosedBeforeResponse);
    Q_EMIT connectionClosed();
}

void PrintServiceClient::failAllPending(const QString& message)
{
    // Swap first: a failed caller may send a new request while we go on.
    const auto pending = std::exchange(m_pending, {});
    // A frame that has left may have been acted on (a print may be on paper):
    // its outcome is unknown, not a failure that a caller could resend.
    for (const auto& waiting : pending)
        waiting->reject(message, waiting->sent ? Error::Kind::OutcomeUnknown : Error::Kind::Generic);
}

void PrintServiceClient::sendKeepAlive()
{
    // A connected socket gets a "ping"; one still connecting is left alone; with no live socket
    // the timer stops.
    if (m_socket && (m_socket->state() == QAbstractSocket::ConnectedState ||
                     m_socket->state() == QAbstractSocket::ConnectingState)) {
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->sendTextMessage(QStringLiteral("ping"));
        return;
    }
    m_keepAlive.stop();
}

Json PrintServiceClient::defaultPrintOptions()
{
    // The full option set; caller options override these keys, and keys that are not listed here
    // are added.
    Json options = Json::object();
    options["bounds"] = nullptr;
    options["colorType"] = "color";
    options["copies"] = 1;
    options["density"] = 0;
    options["duplex"] = false;
    options["fallbackDensity"] = nullptr;
    options["interpolation"] = "bicubic";
    options["jobName"] = nullptr;
    options["legacy"] = false;
    options["margins"] = 0;
    options["orientation"] = nullptr;
    options["paperThickness"] = nullptr;
    options["printerTray"] = nullptr;
    options["rasterize"] = false;
    options["rotation"] = 0;
    options["scaleContent"] = true;
    options["size"] = nullptr;
    options["units"] = "in";
    options["forceRaw"] = false;
    options["encoding"] = nullptr;
    options["spool"] = nullptr;
    return options;
}

Json PrintServiceClient::completePrintOptions(const Json& callerOptions, const std::optional<ServiceVersion>& version)
{
    Json options = defaultPrintOptions();
    if (callerOptions.is_object()) {
        for (auto it = callerOptions.begin(); it != callerOptions.end(); ++it)
            options[it.key()] = it.value(); // known keys keep their place
    }
    // Example: for version 2.0 with no "rasterize" from the caller, rasterize becomes true; an
    // explicit false is kept.
    const bool callerSetRasterize = callerOptions.is_object() && callerOptions.contains("rasterize");
    if (version && version->is({2, 0}) && !callerSetRasterize)
        options["rasterize"] = true;
    // Below 2.2 the "forceRaw" value moves to "altPrinting".
    if (version && version->below({2, 2})) {
        Json forceRaw = options["forceRaw"];
        options.erase("forceRaw");
        options["altPrinting"] = std::move(forceRaw);
    }
    return options;
}

Json PrintServiceClient::adjustPrintData(Json data, const std::optional<ServiceVersion>& version)
{
    // Only version 2.0 array data is changed. {"type":"pixel","format":"pdf","flavor":"base64"}
    // becomes {"type":"pdf","format":"base64"}; the item's own "type" is dropped.
    if (!version || !version->is({2, 0}) || !data.is_array())
        return data;
    Json adjusted = Json::array();
    for (const Json& item : data) {
        // Items that are not objects pass through unchanged.
        if (!item.is_object()) {
            adjusted.push_back(item);
            continue;
        }
        Json old = Json::object();
        if (item.contains("format"))
            old["type"] = item["format"];
        if (item.contains("flavor"))
            old["format"] = item["flavor"];
        for (auto it = item.begin(); it != item.end(); ++it) {
            if (it.key() != "type" && it.key() != "format" && it.key() != "flavor")
                old[it.key()] = it.value();
        }
        adjusted.push_back(std::move(old));
    }
    return adjusted;
}

QPointF PrintServiceClient::screenCentre()
{
    // The screen is chosen in order: the focus window's, then the first visible top-level
    // window's, then the primary one; (0, 0) when there is none.
    if (!qGuiApp)
        return {};
    QScreen* screen = nullptr;
    if (QWindow* focus = QGuiApplication::focusWindow())
        screen = focus->screen();
    if (!screen) {
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow* window : windows) {
            if (window->isVisible()) {
                screen = window->screen();
                break;
            }
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect work = screen->availableGeometry();
    const QRect whole = screen->geometry();
    // Half the available area's width and height, offset by the screen's origin.
    return {work.width() / 2.0 + whole.x(), work.height() / 2.0 + whole.y()};
}

} // namespace lanyardo
