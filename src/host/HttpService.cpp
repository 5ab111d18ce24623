#include "HttpService.h"

#include "BoundedInput.h"
#include "Error.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QTimer>

#include <algorithm>

namespace lanyardo {

namespace {

// `shown`: the caller's own URL as given, a redirect's target (which the
// server chose) in the log form.
Error scopeError(const QString& shown)
{
    return Error(QStringLiteral("url not allowed on the configured scope: ") + shown);
}

// "https://host:port" as the user would recognise it: no user info, no path.
QString originText(const QUrl& url)
{
    return url.scheme() + QStringLiteral("://") + url.adjusted(QUrl::RemoveUserInfo).authority();
}

int portOf(const QUrl& url)
{
    return url.port(url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

// Where a redirect answer points, resolved against the request's URL; nothing
// when the answer is no redirect.
std::optional<QUrl> redirectTarget(const QUrl& from, const HttpResponse& response)
{
    static constexpr int kRedirects[] = {301, 302, 303, 307, 308};
    if (std::find(std::begin(kRedirects), std::end(kRedirects), response.status) == std::end(kRedirects))
        return std::nullopt;
    const std::optional<QByteArray> location = response.header("Location");
    if (!location || location->trimmed().isEmpty())
        return std::nullopt;
    return from.resolved(QUrl::fromEncoded(location->trimmed(), QUrl::TolerantMode));
}

// The next hop as a browser makes it: 303, and 301/302 after a POST, continue
// as a GET without the body; 307 and 308 repeat the request as it was.
HttpRequest redirectedRequest(HttpRequest request, int status, const QUrl& target)
{
    const bool toGet =
        (status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST");
    auto dropHeader = [&request](QByteArrayView name) {
        request.headers.removeIf(
            [name](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    };
    if (toGet) {
        request.method = "GET";
        request.body.reset();
        dropHeader("Content-Type");
        dropHeader("Content-Length");
    }
    // The bearer token belongs to the server it was issued for.
    if (!sameOrigin(request.url, target))
        dropHeader("Authorization");
    request.url = target;
    return request;
}

QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0, 'g', 3);
}

// What failed, with the address, for a request that got no HTTP answer.
struct TransportFailure {
    QNetworkReply::NetworkError code;
    QString reason;               // the network stack's own text
    bool connected;               // the connection was up (TLS included)
    bool connectTimedOut;         // the connect limit ended it
    QList<QSslError> certificate; // what the TLS peer's certificate failed
};

Error transportError(const QUrl& url, const TransportFailure& failure, std::chrono::milliseconds connectLimit)
{
    const QString origin = originText(url);
    const QString hostAndPort = url.adjusted(QUrl::RemoveUserInfo).authority();
    // Most often a plain-http server behind an address typed without a scheme.
    const Error noTls(QStringLiteral("TLS handshake with %1 failed (is it an http:// address?)").arg(hostAndPort));
    if (failure.connectTimedOut)
        return Error(
            QStringLiteral("Could not connect to %1: no answer within %2 s").arg(origin, secondsText(connectLimit)));
    switch (failure.code) {
    case QNetworkReply::OperationCanceledError:
        return Error(QStringLiteral("request timed out: ") + HttpService::urlForLog(url));
    case QNetworkReply::HostNotFoundError:
        return Error(QStringLiteral("Host not found: ") + url.host());
    case QNetworkReply::ConnectionRefusedError:
        return Error(QStringLiteral("Could not connect to %1: connection refused").arg(origin));
    case QNetworkReply::SslHandshakeFailedError:
        if (!failure.certificate.isEmpty())
            return Error(QStringLiteral("TLS handshake with %1 failed: %2")
                             .arg(hostAndPort, failure.certificate.constFirst().errorString()));
        return noTls;
    case QNetworkReply::RemoteHostClosedError:
        // Closed during the handshake: the server speaks no TLS.
        if (url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 && !failure.connected)
            return noTls;
        return Error(failure.reason);
    default:
        return Error(failure.reason);
    }
}

} // namespace

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

HttpService::HttpService(QObject* parent)
    : HttpService(kDefaultDeadline, parent)
{
}

HttpService::HttpService(std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
    , m_deadline(deadline)
{
    // Redirects could leave the allowed scope; follow none.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpService::~HttpService() = default;

bool HttpService::isAllowed(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return !url.host().isEmpty();
    // The loopback host *name*, never a numeric address.
    return scheme == u"http" && url.host().compare(u"localhost", Qt::CaseInsensitive) == 0;
}

bool HttpService::isImageUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QString HttpService::urlForLog(const QUrl& url)
{
    return boundedPeerText(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

QCoro::Task<HttpResponse> HttpService::fetch(HttpRequest request)
{
    if (!isAllowed(request.url))
        throw scopeError(request.url.toString());
    const QDeadlineTimer deadline(m_deadline);
    // Each hop is checked against the scope before it is followed, so the
    // redirects are followed here rather than inside the network stack.
    for (int hops = 0;; ++hops) {
        HttpResponse response = co_await perform(request, false, deadline);
        const std::optional<QUrl> target = redirectTarget(request.url, response);
        if (!target)
            co_return response;
        const bool downgrade = request.url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 &&
                               target->scheme().compare(u"https", Qt::CaseInsensitive) != 0;
        if (hops == kMaxRedirects || downgrade || !isAllowed(*target))
            throw scopeError(urlForLog(*target));
        HttpRequest next = redirectedRequest(request, response.status, *target);
        // A password or a refresh token is for the server it was sent to.
        if (next.body && !sameOrigin(request.url, *target))
            throw Error(QStringLiteral("Redirect refused: it would send the request's body to another origin: ") +
                        urlForLog(*target));
        request = std::move(next);
    }
}

QCoro::Task<HttpResponse> HttpService::fetchImage(QUrl url)
{
    if (!isImageUrl(url))
        throw Error(QStringLiteral("only http and https images are fetched: ") + urlForLog(url));
    co_return co_await perform(HttpRequest{"GET", url, {}, std::nullopt}, true, QDeadlineTimer(m_deadline));
}

QCoro::Task<HttpResponse> HttpService::perform(HttpRequest request, bool followRedirects, QDeadlineTimer deadline)
{
    QNetworkRequest req(request.url);
    req.setTransferTimeout(int(m_timeout.count()));
    if (followRedirects) {
        // Never from https down to http, never to another scheme.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        req.setMaximumRedirectsAllowed(kMaxImageRedirects);
    }
    for (const auto& [key, value] : request.headers)
        req.setRawHeader(key, value);

    QNetworkReply* raw = request.body ? m_nam->sendCustomRequest(req, request.method, *request.body)
                                      : m_nam->sendCustomRequest(req, request.method);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) {
        r->disconnect(); // the handlers below point into this coroutine's frame
        r->deleteLater();
    });

    // The connect limit runs until the first sign of a working connection: the
    // request went out (over TLS only after the handshake), the handshake
    // ended, or an answer began.
    bool connected = false;
    bool connectTimedOut = false;
    QList<QSslError> certificateErrors;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, raw, [raw, &connectTimedOut] {
        connectTimedOut = true;
        raw->abort();
    });
    const auto markConnected = [&connectTimer, &connected] {
        connected = true;
        connectTimer.stop();
    };
    QObject::connect(raw, &QNetworkReply::requestSent, raw, markConnected);
    QObject::connect(raw, &QNetworkReply::encrypted, raw, markConnected);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, markConnected);
    QObject::connect(raw, &QNetworkReply::sslErrors, raw,
                     [&certificateErrors](const QList<QSslError>& errors) { certificateErrors += errors; });
    connectTimer.start(m_connectTimeout);

    // Refuse oversized bodies while they stream in rather than after buffering them.
    const qint64 limit = m_maxBodyBytes;
    bool tooLarge = false;
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, limit, &tooLarge](qint64 received, qint64 total) {
                         if (received > limit || total > limit) {
                             tooLarge = true;
                             raw->abort();
                         }
                     });

    // The whole request, from its first hop on.
    bool deadlinePassed = false;
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    QObject::connect(&deadlineTimer, &QTimer::timeout, raw, [raw, &deadlinePassed] {
        deadlinePassed = true;
        raw->abort();
    });
    deadlineTimer.start(int(std::max<qint64>(0, deadline.remainingTime())));

    co_await raw;

    if (tooLarge)
        throw Error(QStringLiteral("response too large: ") + urlForLog(request.url));
    if (deadlinePassed)
        throw Error(QStringLiteral("request timed out: %1 (no complete answer within %2 s)")
                        .arg(urlForLog(request.url), secondsText(m_deadline)));

    // The network's own failures come before the content and protocol ones.
    // After the headers (a time-out, a dropped connection) they leave a
    // shortened body, which is no answer; a redirect that the policy stops is
    // answered as it stands.
    const QNetworkReply::NetworkError error = raw->error();
    const bool transportFailed = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied &&
                                 error != QNetworkReply::TooManyRedirectsError &&
                                 error != QNetworkReply::InsecureRedirectError;
    const QVariant statusAttr = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid() || transportFailed)
        throw transportError(request.url, {error, raw->errorString(), connected, connectTimedOut, certificateErrors},
                             m_connectTimeout);

    HttpResponse response;
    response.status = statusAttr.toInt();
    for (const auto& pair : raw->rawHeaderPairs())
        response.headers.append(pair);
    response.body = raw->readAll();
    co_return response;
}

} // namespace lanyardo
