#include "SandboxHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace lanyardo::sandbox {

namespace {

constexpr auto kBufferProperty = "sandboxBuffer";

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

QByteArray SandboxHttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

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

quint16 SandboxHttpServer::port() const
{
    return m_servers.isEmpty() ? 0 : m_servers.first()->serverPort();
}

void SandboxHttpServer::accept(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SandboxHttpServer::readFrom(QTcpSocket* socket)
{
    if (socket->property("sandboxHandled").toBool()) {
        socket->readAll(); // one request per connection; ignore anything after it
        return;
    }
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    socket->setProperty(kBufferProperty, buffer);

    SandboxHttpReply reply;
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > kMaxHeaderBytes) {
            reply.setJson(413, R"({"message":"Request header too large"})");
            socket->setProperty("sandboxHandled", true);
            respond(socket, reply);
        }
        return;
    }

    SandboxHttpRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        reply.setJson(400, R"({"message":"Malformed request line"})");
        socket->setProperty("sandboxHandled", true);
        respond(socket, reply);
        return;
    }
    request.method = requestLine.at(0);
    request.target = requestLine.at(1);
    const qsizetype question = request.target.indexOf('?');
    request.path = question < 0 ? request.target : request.target.left(question);
    request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    bool lengthOk = true;
    const QByteArray lengthText = request.header("Content-Length");
    const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
    if (!lengthOk || length < 0 || length > kMaxBodyBytes) {
        reply.setJson(lengthOk && length > 0 ? 413 : 400, R"({"message":"Bad Content-Length"})");
        socket->setProperty("sandboxHandled", true);
        respond(socket, reply);
        return;
    }
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() - bodyStart < length)
        return; // wait for the rest of the body
    request.body = buffer.mid(bodyStart, length);
    socket->setProperty("sandboxHandled", true);
    socket->setProperty(kBufferProperty, QByteArray());

    m_handler(request, reply);
    if (reply.stall)
        return;
    if (reply.delayMs > 0) {
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guarded, reply] {
            if (guarded)
                respond(guarded, reply);
        });
        return;
    }
    respond(socket, reply);
}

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
