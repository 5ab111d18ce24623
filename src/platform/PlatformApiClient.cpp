/*
 * Sends the station's requests to one platform API base: the sign-in calls with their own headers,
 * every other call through apiFetch with headers read from the AppStore when each request is
 * built. Response bodies are parsed inline when small and on the thread pool when large, then
 * turned into records. A 401 makes the request join the one RefreshFlight in progress, or start it
 * through BackgroundTasks; runRefresh settles it via refreshSession and resumes every waiter from
 * the event loop, after which each request is sent again once.
 */
#include "PlatformApiClient.h"

#include "PlatformUrl.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "Concurrent.h"
#include "Error.h"
#include "JsonWriter.h"
#include "PlatformLog.h"
#include "SettingsRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QUrl>
#include <coroutine>
#include <type_traits>
#include <vector>

#ifndef LANYARDO_API_BASE_URL
// The endpoint used when the build defines none of its own.
#define LANYARDO_API_BASE_URL "https://api.orvanta.com"
#endif

namespace lanyardo {

// The one refresh under way: every request that received 401 meanwhile waits
// for its outcome instead of starting a refresh of its own.
struct PlatformApiClient::RefreshFlight {
    // Empty until the refresh has finished; then true when a new access token was stored.
    std::optional<bool> outcome;
    std::vector<std::coroutine_handle<>> waiters;

    // Lets a request co_await the flight directly; a flight already settled lets it go on without
    // suspending.
    struct Awaiter {
        RefreshFlight* flight;
        bool await_ready() const noexcept { return flight->outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { flight->waiters.push_back(waiter); }
        // Reads false if resumed without an outcome.
        bool await_resume() const noexcept { return flight->outcome.value_or(false); }
    };
};

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Parses any JSON text, scalars included; throws with the parser's reason.
QJsonValue parseJson(const QByteArray& body)
{
    // The depth check runs on the raw text before the Qt parser sees it.
    if (const qsizetype tooDeep = jsonNestingExceededAt(std::string_view(body.constData(), size_t(body.size())));
        tooDeep >= 0)
        throw Error(QStringLiteral("Invalid JSON in response: nested deeper than %1 levels at offset %2")
                        .arg(kMaxJsonDepth)
                        .arg(tooDeep));
    // QJsonDocument only takes an object or an array at the top: wrap the text
    // in an array so that a scalar body parses as well.
    QByteArray wrapped;
    wrapped.reserve(body.size() + 2);
    // Example: the body `42` becomes `[42]`, an array whose one element is returned.
    wrapped.append('[').append(body).append(']');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    // A body like `1,2` wraps into an array of two and an empty body into an empty array; both are
    // refused as no single value.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        const QString reason =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a single JSON value");
        // Minus one undoes the added `[`: an error at offset 5 of the wrapped text is at offset 4
        // of the body; qMax keeps an error on the bracket itself at 0.
        const qsizetype offset = error.error != QJsonParseError::NoError ? qMax(0, error.offset - 1) : 0;
        throw Error(QStringLiteral("Invalid JSON in response: %1 at offset %2").arg(reason).arg(offset));
    }
    return document.array().at(0);
}

// Bodies up to this size are parsed where they arrive; larger ones (a big
// event's participant list runs to megabytes) on the thread pool, so that the
// window does not freeze while they are parsed and turned into records.
constexpr qsizetype kInlineParseBytes = 64 * 1024;

// The body parsed and handed to `convert`; throws with the parser's reason.
template <typename Convert>
QCoro::Task<std::invoke_result_t<Convert, QJsonValue>> parseBody(QByteArray body, Convert convert)
{
    using T = std::invoke_result_t<Convert, QJsonValue>;
    // Up to 64 KiB the parse and conversion happen on the calling thread, with no pool hop.
    if (body.size() <= kInlineParseBytes)
        co_return convert(parseJson(body));
    struct Parsed {
        T value{};
        QString error;
    };
    // An Error thrown on the pool is carried back as its message and thrown again on this side.
    const Parsed parsed = co_await runOnPool(nullptr, [body = std::move(body), convert]() -> Parsed {
        try {
            return {convert(parseJson(body)), QString()};
        } catch (const Error& error) {
            return {T{}, error.message()};
        }
    });
    if (!parsed.error.isEmpty())
        throw Error(parsed.error);
    T value = parsed.value; // a local: QCoro 0.8 moves from the operand of co_return
    co_return value;
}

QJsonValue asIs(const QJsonValue& value)
{
    return value;
}

PlatformTheme asObject(const QJsonValue& value)
{
    return value.toObject();
}

// The member as non-empty text, or nothing.
std::optional<QString> textMember(const QJsonValue& body, const char* name)
{
    // toObject on a body that is no object gives an empty object, so the result is nothing.
    const QJsonValue value = body.toObject().value(QLatin1String(name));
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QByteArray jsonBody(const Json& body)
{
    return QByteArray::fromStdString(writeJson(body));
}

// application/x-www-form-urlencoded, as browsers write query strings.
QByteArray formEncode(const QString& text)
{
    // Space and `*` are left as they are and `~` is encoded; then spaces become `+`. Example: "a
    // b~" gives "a+b%7E".
    QByteArray encoded = QUrl::toPercentEncoding(text, QByteArrayLiteral(" *"), QByteArrayLiteral("~"));
    encoded.replace(' ', '+');
    return encoded;
}

// The sign-in calls carry the instance in the appId header but no language and no Authorization.
HttpHeaders loginHeaders(const QString& appId)
{
    return {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
            {QByteArrayLiteral("appId"), appId.toUtf8()}};
}

} // namespace

PlatformApiClient::PlatformApiClient(HttpService* http, AppStore* store, QString apiBaseUrl, BackgroundTasks* tasks,
                                     QObject* parent)
    : QObject(parent)
    , m_http(http)
    , m_store(store)
    , m_apiBaseUrl(std::move(apiBaseUrl))
    , m_tasks(tasks)
{
    while (m_apiBaseUrl.endsWith(u'/'))
        m_apiBaseUrl.chop(1);
}

PlatformApiClient::~PlatformApiClient() = default;

QString PlatformApiClient::builtInApiBaseUrl()
{
    return QStringLiteral(LANYARDO_API_BASE_URL);
}

QString PlatformApiClient::platformOrigin(const QString& typedUrl)
{
    return lanyardo::platformOrigin(typedUrl);
}

QCoro::Task<QString> PlatformApiClient::fetchPlatformAppId(QString typedUrl)
{
    const QString origin = platformOrigin(typedUrl);
    HttpRequest request;
    request.url = QUrl(origin + QStringLiteral("/default.json"));
    const HttpResponse response = co_await m_http->fetch(request);
    if (!isSuccess(response.status))
        throw Error(QStringLiteral("Failed to fetch platform config from %1/default.json (%2)")
                        .arg(origin)
                        .arg(response.status));
    // The config is parsed as any JSON value; a body that is not an object yields no appId member
    // and so the error below.
    const QJsonValue config = co_await parseBody(response.body, asIs);
    const QJsonValue appId = config.toObject().value(QLatin1String("appId"));
    QString text;
    if (appId.isString())
        text = appId.toString();
    else if (appId.isDouble() && appId.toDouble() != 0)
        text = platformIdText(appId);
    else if (appId.isBool() && appId.toBool())
        text = QStringLiteral("true");
    // Missing, null, false, 0, "" and objects or arrays are no application id.
    if (text.isEmpty())
        throw Error(QStringLiteral("No appId found in platform config"));
    co_return text;
}

QCoro::Task<LoginResult> PlatformApiClient::login(QString email, QString password, QString appId, QString mfaCode)
{
    Json body = Json::object();
    body["username"] = email.toStdString();
    body["password"] = password.toStdString();
    body["parameters"] = Json::object();
    // Without a code the member is left out entirely, not sent empty.
    if (!mfaCode.isEmpty())
        body["mfa_code"] = mfaCode.toStdString();

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_apiBaseUrl + QStringLiteral("/login/"));
    request.headers = loginHeaders(appId);
    request.body = jsonBody(body);
    const HttpResponse response = co_await m_http->fetch(request);

    QJsonValue reply;
    try {
        // The body is parsed before the status is judged, so a refusal can report the platform's
        // own message; an unparsable body reports only the status.
        reply = co_await parseBody(response.body, asIs);
    } catch (const Error&) {
        throw Error(QStringLiteral("Login failed with status %1").arg(response.status));
    }

    if (!isSuccess(response.status)) {
        const std::optional<QString> message = textMember(reply, "message");
        // The platform asking for a second factor is a result, not a failure: the caller can ask
        // for the code and call login again.
        if (message == QStringLiteral("mfa_code_missing"))
            co_return LoginResult{{}, {}, true};
        qCWarning(lcPlatform) << "login refused with status" << response.status;
        // The platform's message is passed through boundedPeerText before it becomes the error
        // text.
        throw Error(message ? boundedPeerText(*message) : QStringLiteral("Login failed: %1").arg(response.status));
    }

    std::optional<QString> accessToken = textMember(reply, "access_token");
    // Replies that name the token "token" instead of "access_token" are accepted too.
    if (!accessToken)
        accessToken = textMember(reply, "token");
    if (!accessToken)
        throw Error(QStringLiteral("No access token in login response"));
    // A missing refresh token becomes an empty string, which refreshSession later treats as no way
    // to refresh.
    co_return LoginResult{*accessToken, textMember(reply, "refresh_token").value_or(QString()), false};
}

QCoro::Task<std::optional<QString>> PlatformApiClient::refreshAccessToken(QString refreshToken, QString appId)
{
    try {
        Json body = Json::object();
        body["refresh_token"] = refreshToken.toStdString();
        body["grant_type"] = "refresh_token";
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(m_apiBaseUrl + QStringLiteral("/oauth/token/"));
        request.headers = loginHeaders(appId);
        request.body = jsonBody(body);
        const HttpResponse response = co_await m_http->fetch(request);
        if (!isSuccess(response.status)) {
            qCWarning(lcPlatform) << "token refresh refused with status" << response.status;
            co_return std::nullopt;
        }
        // A success without a usable token is no new token: storing it would
        // sign every later request with an empty bearer.
        const QJsonValue reply = co_await parseBody(response.body, asIs);
        co_return textMember(reply, "access_token");
    } catch (const std::exception& error) {
        qCWarning(lcPlatform) << "token refresh failed:" << error.what();
    }
    co_return std::nullopt;
}

QCoro::Task<bool> PlatformApiClient::refreshSession()
{
    QPointer<PlatformApiClient> self(this);
    const std::optional<AuthSession> session = m_store ? m_store->auth() : std::nullopt;
    // No session or no refresh token: the session is ended as refused at once, without a request.
    if (!session || session->refreshToken.isEmpty()) {
        if (m_store)
            m_store->endRefusedSession();
        co_return false;
    }
    const std::optional<QString> token = co_await refreshAccessToken(session->refreshToken, session->appId);
    // The client or the store may have gone while the refresh was awaited.
    if (!self || !m_store)
        co_return false;
    const std::optional<AuthSession> current = m_store->auth();
    // Signed out while the refresh ran: stay signed out.
    if (!current)
        co_return false;
    // A new sign-in replaced the session meanwhile: whatever became of the old
    // session's refresh, the new one is valid; keep it, the repeat uses it.
    if (current->refreshToken != session->refreshToken || current->appId != session->appId)
        co_return true;
    if (!token) {
        // The platform refused the tokens: the login screen says why.
        m_store->endRefusedSession();
        co_return false;
    }
    // The rest of the current session is kept; only the access token is replaced.
    AuthSession renewed = *current;
    renewed.accessToken = *token;
    m_store->setAuth(renewed);
    co_return true;
}

QCoro::Task<void> PlatformApiClient::runRefresh(std::shared_ptr<RefreshFlight> flight)
{
    QPointer<PlatformApiClient> self(this);
    const bool ok = co_await refreshSession();
    // Set before anything else, so a request that awaits the flight from here on reads the outcome
    // without suspending.
    flight->outcome = ok;
    if (!self)
        co_return;
    // Cleared only when it is still this flight, so the next 401 starts a fresh refresh.
    if (m_refreshInFlight == flight)
        m_refreshInFlight.reset();
    // Resume the waiters from the event loop, not from inside this coroutine.
    for (std::coroutine_handle<> waiter : std::exchange(flight->waiters, {}))
        QMetaObject::invokeMethod(
            this, [waiter, flight] { waiter.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<bool> PlatformApiClient::waitForRefresh()
{
    // Requests arriving while a flight exists join it instead of starting another.
    std::shared_ptr<RefreshFlight> flight = m_refreshInFlight;
    if (!flight) {
        flight = std::make_shared<RefreshFlight>();
        m_refreshInFlight = flight;
        // Settles the flight for every waiter; owned by the task owner, not by the first caller.
        m_tasks->start(runRefresh(flight), QStringLiteral("Refreshing the session"));
    }
    const bool ok = co_await RefreshFlight::Awaiter{flight.get()};
    co_return ok;
}

HttpHeaders PlatformApiClient::standardHeaders() const
{
    HttpHeaders headers{
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("language"), m_store ? m_store->language().toUtf8() : QByteArrayLiteral("en")}};
    const std::optional<AuthSession> session = m_store ? m_store->auth() : std::nullopt;
    // appId and Authorization are added only when non-empty, never as blank headers.
    if (session && !session->appId.isEmpty())
        headers.append({QByteArrayLiteral("appId"), session->appId.toUtf8()});
    if (session && !session->accessToken.isEmpty())
        headers.append(
            {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + session->accessToken.toUtf8()});
    return headers;
}

HttpRequest PlatformApiClient::buildApiRequest(const QString& url, const ApiRequestOptions& options) const
{
    HttpRequest request;
    request.method = options.method;
    // TolerantMode accepts a URL text that strict parsing would refuse.
    request.url = QUrl(url, QUrl::TolerantMode);
    request.body = options.body;
    HttpHeaders headers = standardHeaders();
    for (const auto& header : options.headers) {
        const QByteArray& name = header.first;
        // Case-insensitive: a caller's "content-type" replaces the standard "Content-Type"; it
        // also drops an earlier caller header of that name, so of duplicates the last one wins.
        headers.removeIf(
            [&name](const auto& standard) { return standard.first.compare(name, Qt::CaseInsensitive) == 0; });
        headers.append(header);
    }
    request.headers = std::move(headers);
    return request;
}

QCoro::Task<HttpResponse> PlatformApiClient::apiFetch(QString url, ApiRequestOptions options)
{
    if (!m_http)
        throw Error(QStringLiteral("HTTP service unavailable"));
    QPointer<PlatformApiClient> self(this);
    HttpResponse response = co_await m_http->fetch(buildApiRequest(url, options));
    // Any status other than 401, failures included, goes back to the caller to judge.
    if (response.status != 401)
        co_return response;
    // The client goes with the program's services; without it there is no
    // refresh and no repeat.
    if (!self || !m_http)
        throw Error(QStringLiteral("HTTP service unavailable"));
    const bool refreshed = co_await waitForRefresh();
    // A failed refresh has already ended the session in refreshSession; the caller gets this error
    // instead of the 401.
    if (!refreshed)
        throw Error(QStringLiteral("Session expired"));
    if (!self || !m_http)
        throw Error(QStringLiteral("HTTP service unavailable"));
    // Headers built anew, so the repeat carries the new access token.
    HttpResponse repeated = co_await m_http->fetch(buildApiRequest(url, options));
    co_return repeated;
}

QCoro::Task<QByteArray> PlatformApiClient::fetchBody(QString path, QString failure)
{
    const HttpResponse response = co_await apiFetch(m_apiBaseUrl + path);
    // `failure` must hold a %1 for the status to fill.
    if (!isSuccess(response.status))
        throw Error(failure.arg(response.status));
    QByteArray body = response.body;
    co_return body;
}

QCoro::Task<EventPage> PlatformApiClient::fetchMyEvents(EventQuery query)
{
    QList<QByteArray> parameters;
    // Each optional parameter is added only when set; limit and offset are always sent.
    if (query.from)
        parameters.append("from=" + formEncode(*query.from));
    if (query.roles)
        parameters.append("roles=" + formEncode(*query.roles));
    if (query.order)
        parameters.append("order=" + formEncode(*query.order));
    parameters.append("limit=" + QByteArray::number(query.limit));
    parameters.append("offset=" + QByteArray::number(query.offset));
    const QString url =
        m_apiBaseUrl + QStringLiteral("/events/my-events/?") + QString::fromLatin1(parameters.join('&'));

    const HttpResponse response = co_await apiFetch(url);
    if (!isSuccess(response.status))
        throw Error(QStringLiteral("Failed to fetch events: %1").arg(response.status));
    EventPage page;
    // parseBody picks inline or pool parsing by the body's size; platformRecords turns the value
    // into the event records.
    page.data = co_await parseBody(response.body, platformRecords);
    if (const std::optional<QByteArray> total = response.header("amount-all")) {
        bool ok = false;
        const qint64 value = total->trimmed().toLongLong(&ok);
        // A header that is no number, or not above zero, gives 0; a missing header leaves the
        // default 0.
        page.total = ok && value > 0 ? value : 0;
    }
    co_return page;
}

namespace {
// An id goes into a path as one segment: characters that would change the
// path or start a query are escaped.
QString idSegment(const QJsonValue& id)
{
    // By default toPercentEncoding escapes everything but unreserved characters: an id "a/b"
    // becomes "a%2Fb", one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(platformIdText(id)));
}
} // namespace

QCoro::Task<QList<Participant>> PlatformApiClient::fetchEventParticipants(QJsonValue eventId)
{
    QByteArray body =
        co_await fetchBody(QStringLiteral("/events/") + idSegment(eventId) + QStringLiteral("/users/admin/"),
                           QStringLiteral("Failed to fetch participants: %1"));
    // Participant lists can be large, so they are the usual case for parsing on the pool.
    co_return co_await parseBody(std::move(body), platformRecords);
}

QCoro::Task<PlatformTheme> PlatformApiClient::fetchActiveTheme()
{
    QByteArray body =
        co_await fetchBody(QStringLiteral("/platforms/themes/active"), QStringLiteral("Failed to fetch theme: %1"));
    // A body that is no object gives an empty theme.
    co_return co_await parseBody(std::move(body), asObject);
}

QCoro::Task<QList<Ticket>> PlatformApiClient::fetchEventTickets(QJsonValue eventId)
{
    // The sort, order and limit are fixed in the path; no paging is offered.
    QByteArray body = co_await fetchBody(QStringLiteral("/events/") + idSegment(eventId) +
                                             QStringLiteral("/tickets/admin/?sort=scannedAt&order=desc&limit=50"),
                                         QStringLiteral("Failed to fetch tickets: %1"));
    co_return co_await parseBody(std::move(body), platformRecords);
}

} // namespace lanyardo
