#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace lanyardo {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    std::optional<QByteArray> body;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // Header names compare without regard to case; the first match wins.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// The program's only HTTP client. Requests outside the allowed URL scope are
// refused before any connection is made; badge images have their own entry.
// Three limits: reaching the server (host lookup, TCP connect and TLS
// handshake together), a pause in the transfer, and the whole request from
// its start to the last byte, redirects included. A wrong or dead address
// fails in seconds, a slow answer still has its time, and a server that
// trickles its answer holds a request no longer than the last.
class HttpService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000}; // a pause in the transfer
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};
    static constexpr std::chrono::milliseconds kDefaultDeadline{30000}; // the whole request
    static constexpr qint64 kDefaultMaxBodyBytes = 64ll * 1024 * 1024;
    static constexpr int kMaxRedirects = 5;

    explicit HttpService(QObject* parent = nullptr);
    // A whole request may take `deadline` instead of kDefaultDeadline.
    explicit HttpService(std::chrono::milliseconds deadline, QObject* parent = nullptr);
    ~HttpService() override;

    // https to any host; http only to the loopback host name "localhost".
    static bool isAllowed(const QUrl& url);
    // A picture's address (badge images, event pictures): http or https to
    // any host; never file:, qrc: or another scheme.
    static bool isImageUrl(const QUrl& url);
    // An address fit for a log line or an error text: scheme, host, port and
    // path, cut as peer text is. The query and fragment go (a pre-signed
    // address carries its signature there), and so do a user name and password.
    static QString urlForLog(const QUrl& url);

    // Throws lanyardo::Error on a refused URL, a transport failure (also one
    // after the headers: never a shortened body as an answer), a time-out or a
    // body over the size limit. Any other HTTP status is a normal response.
    // Redirects are followed while they stay inside the scope: at most
    // kMaxRedirects hops, never from https down to http; any other redirect is
    // refused with the scope's message. A hop to another origin drops the
    // "Authorization" header, and one that would carry the request's body
    // there (a 307 or 308 after a login or a token refresh) is refused.
    QCoro::Task<HttpResponse> fetch(HttpRequest request);

    // A GET of an image that a badge shows (logos, profile pictures), as the
    // user interface loads a picture: http or https to any host, redirects
    // followed (never from https down to http), outside the platform API's
    // URL scope. The same time limits and body limit; errors as fetch.
    QCoro::Task<HttpResponse> fetchImage(QUrl url);
    static constexpr int kMaxImageRedirects = 10;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    std::chrono::milliseconds deadline() const { return m_deadline; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

private:
    QCoro::Task<HttpResponse> perform(HttpRequest request, bool followRedirects, QDeadlineTimer deadline);

    QNetworkAccessManager* m_nam;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    std::chrono::milliseconds m_connectTimeout = kDefaultConnectTimeout;
    std::chrono::milliseconds m_deadline = kDefaultDeadline;
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;
};

} // namespace lanyardo
