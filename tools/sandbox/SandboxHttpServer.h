#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace lanyardo::sandbox {

using SandboxHttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct SandboxHttpRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray path;   // without the query, still percent-encoded
    QByteArray query;  // after "?", "" when none
    SandboxHttpHeaders headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const; // case-insensitive; "" when absent
};

struct SandboxHttpReply {
    int status = 200;
    SandboxHttpHeaders headers;
    QByteArray body;
    int delayMs = 0;    // answer after this long
    bool stall = false; // never answer; the connection stays open until the client drops it

    void setJson(int status, const QByteArray& json);
};

// A small HTTP/1.1 server on the loopback interface: one request per
// connection, answered with "Connection: close". Enough for the program's
// HTTP client and for a browser pointed at the demo. What it cannot read (not
// HTTP, a TLS hello, a header section over its limit, nothing complete within
// the request time-out) is answered at once with 400, closed and logged, as a
// real web server does.
class SandboxHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const SandboxHttpRequest&, SandboxHttpReply&)>;

    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10000};

    explicit SandboxHttpServer(Handler handler, QObject* parent = nullptr);
    ~SandboxHttpServer() override;

    // Listens on 127.0.0.1 and, when the machine has it, ::1 on the same port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // Stops listening and drops every open connection, as a server that goes
    // down does; `listen` may start it again.
    void close();
    // How long a connection may take to deliver one complete request.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

private:
    void accept(QTcpServer* server);
    void readFrom(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const SandboxHttpReply& reply);
    void refuse(QTcpSocket* socket, const QByteArray& reason);

    Handler m_handler;
    QList<QTcpServer*> m_servers;
    std::chrono::milliseconds m_requestTimeout = kDefaultRequestTimeout;
};

} // namespace lanyardo::sandbox
