#include "HttpService.h"

#include "Error.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace lanyardo {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

HttpService::HttpService(QObject* parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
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
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QCoro::Task<HttpResponse> HttpService::fetch(HttpRequest request)
{
    if (!isAllowed(request.url))
        throw Error(QStringLiteral("url not allowed on the configured scope: ") + request.url.toString());
    co_return co_await perform(std::move(request), false);
}

QCoro::Task<HttpResponse> HttpService::fetchImage(QUrl url)
{
    if (!isImageUrl(url))
        throw Error(QStringLiteral("only http and https images are fetched: ") + urlForLog(url));
    co_return co_await perform(HttpRequest{"GET", url, {}, std::nullopt}, true);
}

QCoro::Task<HttpResponse> HttpService::perform(HttpRequest request, bool followRedirects)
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
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });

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

    co_await raw;

    if (tooLarge)
        throw Error(QStringLiteral("response too large: ") + urlForLog(request.url));

    const QVariant statusAttr = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid()) {
        if (raw->error() == QNetworkReply::OperationCanceledError)
            throw Error(QStringLiteral("request timed out: ") + urlForLog(request.url));
        throw Error(raw->errorString());
    }

    HttpResponse response;
    response.status = statusAttr.toInt();
    for (const auto& pair : raw->rawHeaderPairs())
        response.headers.append(pair);
    response.body = raw->readAll();
    co_return response;
}

} // namespace lanyardo
