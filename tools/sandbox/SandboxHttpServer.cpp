#include "SandboxHttpServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>

namespace lanyardo::sandbox {

Q_LOGGING_CATEGORY(lcSandboxHttp, "lanyardo.sandbox.http")

namespace {

// Each socket's state is kept in dynamic properties on the socket itself, so it is deleted along
// with the socket.
constexpr auto kBufferProperty = "sandboxBuffer";
constexpr auto kHandledProperty = "sandboxHandled";

// A token character of RFC 9110 (methods are tokens).
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Whether the bytes so far can begin an HTTP/1.x request line. Checked on
// every read, so that a TLS hello or other binary is refused on its first
// bytes instead of waiting for a header end that never comes.
bool canBeRequestLine(QByteArrayView received)
{
    // True while the bytes so far could still grow into a valid request line, false once they
    // cannot. E.g. "GE" and "GET /a HTTP/1." are still possible, "GET /a HTTP/1.1\r\n" is complete
    // and valid, and "GET /a HTTP/2\r\n" fails. Only the first line is examined; headers are left
    // to readFrom.
    const qsizetype newline = received.indexOf('\n');
    QByteArrayView line = newline < 0 ? received : received.first(newline);
    const bool complete = newline >= 0;
    if (line.endsWith('\r'))
        line.chop(1);
    // A bare line ending before any request line is refused as soon as its newline arrives.
    if (line.isEmpty())
        return !complete;
    const qsizetype methodEnd = line.indexOf(' ');
    const QByteArrayView method = methodEnd < 0 ? line : line.first(methodEnd);
    if (method.isEmpty() || !std::all_of(method.begin(), method.end(), isTokenChar))
        return false;
    if (methodEnd < 0)
        return !complete;
    const QByteArrayView rest = line.sliced(methodEnd + 1);
    const qsizetype targetEnd = rest.indexOf(' ');
    const QByteArrayView target = targetEnd < 0 ? rest : rest.first(targetEnd);
    if (!std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return false;
    if (targetEnd < 0)
        return !complete;
    // An empty target means two spaces after the method, as in "GET  HTTP/1.1".
    if (target.isEmpty())
        return false;
    const QByteArrayView version = rest.sliced(targetEnd + 1);
    constexpr QByteArrayView kVersion("HTTP/1.");
    if (version.size() <= kVersion.size())
        return !complete && kVersion.startsWith(version);
    // Must be exactly "HTTP/1." plus one digit, so "HTTP/1.10" or a trailing space fails.
    return version.startsWith(kVersion) && version.size() == kVersion.size() + 1 &&
           std::isdigit(static_cast<unsigned char>(version.back()));
}

// Codes not listed get the generic phrase "Status"; clients go by the number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// Returns the first match in arrival order, ignoring case. Empty when absent, which readFrom takes
// to mean no Content-Length.
QByteArray SandboxHttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// respond sees this Content-Type and so adds no octet-stream default.
void SandboxHttpReply::setJson(int code, const QByteArray& json)
{
    status = code;
    body = json;
    headers.append(qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")));
}

SandboxHttpServer::SandboxHttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

SandboxHttpServer::~SandboxHttpServer() = default;

// Port 0 picks a free port. ::1 then reuses whatever IPv4 port was chosen, so both addresses share
// one number; failing on IPv6 is not an error.
bool SandboxHttpServer::listen(quint16 port)
{
    auto* v4 = new QTcpServer(this);
    if (!v4->listen(QHostAddress::LocalHost, port)) {
        delete v4;
        return false;
    }
    m_servers.append(v4);
    connect(v4, &QTcpServer::newConnection, this, [this, v4] { accept(v4); });
    // "localhost" may resolve to ::1 first; answer there too when possible.
    auto* v6 = new QTcpServer(this);
    if (v6->listen(QHostAddress::LocalHostIPv6, v4->serverPort())) {
        m_servers.append(v6);
        connect(v6, &QTcpServer::newConnection, this, [this, v6] { accept(v6); });
    } else {
        delete v6;
    }
    return true;
}

// Deletes the listeners and aborts every open connection. A delayed reply for a socket deleted
// this way finds its QPointer null and is dropped.
void SandboxHttpServer::close()
{
    qDeleteAll(m_servers);
    m_servers.clear();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->abort();
        socket->deleteLater();
    }
}

quint16 SandboxHttpServer::port() const
{
    // The IPv4 listener is first whenever any listener exists.
    return m_servers.isEmpty() ? 0 : m_servers.first()->serverPort();
}

void SandboxHttpServer::accept(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client that connects and sends nothing usable does not hold the connection.
        QTimer::singleShot(m_requestTimeout, socket, [this, socket] {
            if (!socket->property(kHandledProperty).toBool())
                refuse(socket, "no complete request within " +
                                   QByteArray::number(double(m_requestTimeout.count()) / 1000.0, 'g', 3) + " s");
        });
    }
}

void SandboxHttpServer::readFrom(QTcpSocket* socket)
{
    // Once a socket is handled or stalled, further bytes are read and dropped so they do not pile
    // up.
    if (socket->property(kHandledProperty).toBool()) {
        socket->readAll(); // one request per connection; ignore anything after it
        return;
    }
    // Bytes build up across readyRead calls in the property, because a request may arrive in
    // pieces.
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    socket->setProperty(kBufferProperty, buffer);

    if (!canBeRequestLine(buffer))
        return refuse(socket, buffer.startsWith("\x16\x03") ? "a TLS hello (https:// typed for an http:// server?)"
                                                            : "not an HTTP/1.x request");
    SandboxHttpReply reply;
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // With no blank line yet, it keeps waiting, unless the buffer has grown past kMaxHeaderBytes;
    // then the connection ends with a 400.
    if (headerEnd < 0) {
        if (buffer.size() > kMaxHeaderBytes)
            refuse(socket, "header section over " + QByteArray::number(kMaxHeaderBytes) + " bytes");
        return;
    }

    SandboxHttpRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // canBeRequestLine has already required a method, a space and a non-empty target on this
    // complete line, so at(1) exists.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    const qsizetype question = request.target.indexOf('?');
    request.path = question < 0 ? request.target : request.target.left(question);
    request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    // Header lines with no colon, or starting with one, are skipped; trimmed removes the \r left
    // behind by splitting on \n.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // A missing Content-Length means no body, and a non-number or a negative value is refused. A
    // body that is too large gets a 413 from the header alone, before its bytes arrive.
    bool lengthOk = true;
    const QByteArray lengthText = request.header("Content-Length");
    const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
    if (!lengthOk || length < 0)
        return refuse(socket, "bad Content-Length");
    if (length > kMaxBodyBytes) {
        reply.setJson(413, R"({"message":"Request body too large"})");
        socket->setProperty(kHandledProperty, true);
        respond(socket, reply);
        return;
    }
    // Exactly length bytes become the body; anything past them is ignored.
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() - bodyStart < length)
        return; // wait for the rest of the body
    request.body = buffer.mid(bodyStart, length);
    // Marked handled before the handler runs, so the timeout cannot answer while the handler or a
    // delay is pending.
    socket->setProperty(kHandledProperty, true);
    socket->setProperty(kBufferProperty, QByteArray());

    m_handler(request, reply);
    // A stalled reply leaves the connection open and unanswered until the client or close ends it.
    if (reply.stall)
        return;
    if (reply.delayMs > 0) {
        // The timer takes a copy of the reply and a guarded pointer, since the client may
        // disconnect and the socket be deleted during the delay.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guarded, reply] {
            if (guarded)
                respond(guarded, reply);
        });
        return;
    }
    respond(socket, reply);
}

// Logs the peer and answers 400 with the reason inside a JSON message. It marks the socket handled
// and clears its buffer, so neither the timeout nor later reads answer again.
void SandboxHttpServer::refuse(QTcpSocket* socket, const QByteArray& reason)
{
    qCWarning(lcSandboxHttp).noquote() << "400 to"
                                       << socket->peerAddress().toString() + u':' + QString::number(socket->peerPort())
                                       << "(request not readable:" << reason + ')';
    SandboxHttpReply reply;
    reply.setJson(400, QJsonDocument(QJsonObject{{QStringLiteral("message"),
                                                  QStringLiteral("Bad request: ") + QString::fromLatin1(reason)}})
                           .toJson(QJsonDocument::Compact));
    socket->setProperty(kHandledProperty, true);
    socket->setProperty(kBufferProperty, QByteArray());
    respond(socket, reply);
}

// Writes the given headers, then a default Content-Type for a non-empty body that lacks one, then
// Content-Length, an open CORS origin and Connection: close. disconnectFromHost closes once the
// writes are flushed, and the disconnected signal then deletes the socket.
void SandboxHttpServer::respond(QTcpSocket* socket, const SandboxHttpReply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasType = false;
    for (const auto& [name, value] : reply.headers) {
        hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!hasType && !reply.body.isEmpty())
        head += "Content-Type: application/octet-stream\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Access-Control-Allow-Origin: *\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(reply.body);
    socket->disconnectFromHost();
}

} // namespace lanyardo::sandbox
