#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

// A tiny HTTP/1.1 server on http://localhost:<free port> for tests and
// benchmarks: each path answers a fixed status, content type and body. A
// route marked `drop` closes the connection without an answer (a transport
// failure) that many times before it answers; a route with a location
// redirects; `raw` is written as it stands instead of a built answer; a
// `silent` route accepts the request and never answers. Paths without a route go
// to the fallback when one is set (answers made on request), else get 404.
class LocalHttpServer : public QTcpServer {
public:
    struct Route {
        Route(int status = 200, QByteArray contentType = {}, QByteArray body = {}, int drop = 0)
            : status(status)
            , contentType(std::move(contentType))
            , body(std::move(body))
            , drop(drop)
        {
        }
        static Route rawAnswer(QByteArray bytes)
        {
            Route route;
            route.raw = std::move(bytes);
            return route;
        }
        static Route silence()
        {
            Route route;
            route.silent = true;
            return route;
        }

        int status;
        QByteArray contentType;
        QByteArray body;
        int drop;
        QByteArray raw;
        bool silent = false;
    };

    LocalHttpServer()
    {
        listen(QHostAddress::LocalHost, 0);
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                serve(socket);
        });
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://localhost:%1%2").arg(serverPort()).arg(path));
    }
    QString urlText(const QString& path) const { return url(path).toString(); }

    void setRoute(const QByteArray& path, Route route) { m_routes.insert(path, std::move(route)); }
    // Answers `path` with `status` and a Location header.
    void setRedirect(const QByteArray& path, int status, const QByteArray& location)
    {
        m_routes.insert(path, {status, "text/plain", {}, 0});
        m_locations.insert(path, location);
    }
    void setFallback(std::function<Route(const QByteArray& path)> fallback) { m_fallback = std::move(fallback); }
    int hits(const QByteArray& path) const { return m_hits.value(path); }

private:
    void serve(QTcpSocket* socket)
    {
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QByteArray path = requestLine.value(1);
            m_hits[path] += 1;
            auto it = m_routes.find(path);
            if (it != m_routes.end() && it->drop > 0) {
                it->drop -= 1;
                socket->abort();
                return;
            }
            Route route = it != m_routes.end() ? *it
                          : m_fallback        ? m_fallback(path)
                                              : Route{404, "text/plain", "not found", 0};
            if (route.silent)
                return;
            QByteArray response = route.raw;
            if (response.isEmpty()) {
                response = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n";
                if (!route.contentType.isEmpty())
                    response += "Content-Type: " + route.contentType + "\r\n";
                if (m_locations.contains(path))
                    response += "Location: " + m_locations.value(path) + "\r\n";
                response +=
                    "Content-Length: " + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n";
                response += route.body;
            }
            socket->write(response);
            socket->disconnectFromHost();
        });
    }

    QHash<QByteArray, Route> m_routes;
    QHash<QByteArray, int> m_hits;
    QHash<QByteArray, QByteArray> m_locations;
    std::function<Route(const QByteArray&)> m_fallback;
};
