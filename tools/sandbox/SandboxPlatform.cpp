/*
 * Serves the HTTP requests that the sandbox server passes on, acting as a fake event platform.
 * handle picks an endpoint from the path and records the request. It then applies any fault set
 * for that endpoint and checks the appId header and the bearer token before serving events,
 * participants, tickets, the theme or pictures. Account and token state lives in
 * SandboxPlatformState, created with the object. The event data is built on the first successful
 * start and kept across stop and start. markTicketScanned and the scan timer change stored tickets
 * in place.
 */
#include "SandboxPlatform.h"

#include "SandboxHttpServer.h"
#include "SandboxPlatformData.h"
#include "SandboxPlatformImages.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>

namespace lanyardo::sandbox {

namespace {

// Compact JSON keeps reply bodies on one line, without the indentation the default format adds.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
QByteArray json(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}
// Every error reply uses this shape: an object whose only key is "message".
QByteArray message(const QString& text)
{
    return json(QJsonObject{{QStringLiteral("message"), text}});
}

QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // Fills bytes / 4 random 32-bit words, so `bytes` must be a multiple of 4 for every byte to be
    // drawn. randomToken(24) gives 6 words, which encode to 48 hex characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

QString randomPassword()
{
    // Readable but unguessable: four groups of letters and digits.
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    for (int group = 0; group < 4; ++group) {
        if (group)
            password += u'-';
        for (int i = 0; i < 4; ++i)
            password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    }
    return password;
}

} // namespace

struct SandboxPlatformState {
    QString email = QStringLiteral("demo@lanyardo.test");
    // Drawn once, when this state is built with the platform object, and kept for its lifetime.
    QString password = randomPassword();
    QString appId = QStringLiteral("orv-demo-4711");
    // bounded(900000) gives 0 to 899999, so the code always has six digits, from 100000 to 999999.
    QString mfaCode = QString::number(100000 + QRandomGenerator::system()->bounded(900000));
    bool mfaRequired = false;
    QHash<QString, QDateTime> accessTokens; // valid ones, with their expiry (invalid: never)
    std::chrono::seconds tokenLifetime{0};
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    QSet<QString> refreshTokens; // valid ones
};

QByteArray SandboxPlatform::RecordedRequest::header(QByteArrayView name) const
{
    // Returns the first header whose name matches; later duplicates are never seen.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

SandboxPlatform::SandboxPlatform(QObject* parent)
    : QObject(parent)
    , m_server(new SandboxHttpServer(
          [this](const SandboxHttpRequest& request, SandboxHttpReply& reply) { handle(request, reply); }, this))
    , m_state(std::make_unique<SandboxPlatformState>())
    , m_scanTimer(new QTimer(this))
{
    // Each tick marks at most one ticket: the first in stored order with an empty or missing
    // scannedAt.
    connect(m_scanTimer, &QTimer::timeout, this, [this] {
        const QJsonArray list = tickets(m_scanEventId);
        for (const QJsonValue& ticket : list) {
            if (ticket.toObject().value(QLatin1String("scannedAt")).toString().isEmpty()) {
                markTicketScanned(m_scanEventId, ticket.toObject().value(QLatin1String("id")));
                return;
            }
        }
        // Reached when no unscanned ticket is left, or when the event is unknown and tickets() is
        // empty.
        m_scanTimer->stop(); // everyone is in
    });
}

SandboxPlatform::~SandboxPlatform() = default;

bool SandboxPlatform::start(quint16 port)
{
    if (!m_server->listen(port))
        return false;
    // The data is made only on the first successful start, so a restart keeps its events. Their
    // URLs use the base URL of that first start.
    if (!m_data)
        m_data = std::make_unique<SandboxPlatformData>(baseUrl(), QDateTime::currentDateTimeUtc());
    return true;
}

void SandboxPlatform::stop()
{
    m_server->close();
}

quint16 SandboxPlatform::port() const
{
    return m_server->port();
}
QString SandboxPlatform::baseUrl() const
{
    return QStringLiteral("http://localhost:%1").arg(port());
}
QString SandboxPlatform::demoEmail() const
{
    return m_state->email;
}
QString SandboxPlatform::demoPassword() const
{
    return m_state->password;
}
QString SandboxPlatform::appId() const
{
    return m_state->appId;
}
void SandboxPlatform::setMfaRequired(bool required)
{
    m_state->mfaRequired = required;
}
bool SandboxPlatform::mfaRequired() const
{
    return m_state->mfaRequired;
}
QString SandboxPlatform::mfaCode() const
{
    return m_state->mfaCode;
}

QJsonValue SandboxPlatform::smallEventId() const
{
    // Before the first start there is no data, so every getter below returns an empty value rather
    // than failing.
    return m_data ? m_data->smallEventId : QJsonValue();
}
QJsonValue SandboxPlatform::largeEventId() const
{
    return m_data ? m_data->largeEventId : QJsonValue();
}

void SandboxPlatform::addUpcomingEvents(int count)
{
    if (m_data)
        m_data->addUpcomingEvents(count);
}

QJsonValue SandboxPlatform::addCongress(int participants)
{
    return m_data ? m_data->addCongress(participants) : QJsonValue();
}

void SandboxPlatform::clearEvents()
{
    if (m_data)
        m_data->clearEvents();
}

QJsonArray SandboxPlatform::events() const
{
    return m_data ? m_data->events : QJsonArray();
}

QJsonArray SandboxPlatform::participants(const QJsonValue& eventId) const
{
    const QString id = SandboxPlatformData::idText(eventId);
    // An unknown event gives an empty array, the same as an event without participants.
    return m_data && m_data->hasEvent(id) ? m_data->participantsOf(id) : QJsonArray();
}

QJsonArray SandboxPlatform::tickets(const QJsonValue& eventId) const
{
    const QString id = SandboxPlatformData::idText(eventId);
    return m_data && m_data->hasEvent(id) ? m_data->ticketsOf(id) : QJsonArray();
}

void SandboxPlatform::expireAccessTokens()
{
    m_state->accessTokens.clear();
}
void SandboxPlatform::setTokenLifetime(std::chrono::seconds lifetime)
{
    m_state->tokenLifetime = lifetime;
}
void SandboxPlatform::setClock(std::function<QDateTime()> now)
{
    m_state->now = std::move(now);
}
void SandboxPlatform::revokeRefreshTokens()
{
    m_state->refreshTokens.clear();
}
void SandboxPlatform::setFault(Endpoint endpoint, Fault fault)
{
    // insert replaces any fault already set for the endpoint.
    m_faults.insert(endpoint, std::move(fault));
}
void SandboxPlatform::clearFault(Endpoint endpoint)
{
    m_faults.remove(endpoint);
}
void SandboxPlatform::clearFaults()
{
    m_faults.clear();
}
int SandboxPlatform::requestCount(Endpoint endpoint) const
{
    // value() returns an empty list for an endpoint never hit, so the count is 0.
    return int(m_requests.value(endpoint).size());
}
QList<SandboxPlatform::RecordedRequest> SandboxPlatform::requests(Endpoint endpoint) const
{
    return m_requests.value(endpoint);
}
void SandboxPlatform::resetCounts()
{
    m_requests.clear();
}

bool SandboxPlatform::markTicketScanned(const QJsonValue& eventId, const QJsonValue& ticketId)
{
    if (!m_data)
        return false;
    const QString id = SandboxPlatformData::idText(eventId);
    if (!m_data->hasEvent(id))
        return false;
    // Points at the stored array, so the replace below changes the platform's data and not a copy.
    QJsonArray* it = &m_data->ticketsOf(id);
    for (qsizetype i = 0; i < it->size(); ++i) {
        QJsonObject ticket = it->at(i).toObject();
        // Both ids are compared as text through idText, so the caller's id form need not match the
        // stored form exactly.
        if (SandboxPlatformData::idText(ticket.value(QLatin1String("id"))) != SandboxPlatformData::idText(ticketId))
            continue;
        // Stamped with the settable clock in UTC with milliseconds, so stamps from one clock sort
        // correctly as plain strings in serveTickets.
        ticket.insert(QStringLiteral("scannedAt"), m_state->now().toUTC().toString(Qt::ISODateWithMs));
        it->replace(i, ticket);
        Q_EMIT ticketScanned(eventId, ticket);
        return true;
    }
    return false;
}

void SandboxPlatform::scanTicketsEvery(const QJsonValue& eventId, int intervalMs)
{
    // Stopping first ends any earlier scan, so only one event is scanned at a time; an interval of
    // 0 or less just stops.
    m_scanTimer->stop();
    m_scanEventId = eventId;
    if (intervalMs > 0)
        m_scanTimer->start(intervalMs);
}

void SandboxPlatform::handle(const SandboxHttpRequest& request, SandboxHttpReply& reply)
{
    // Static, so each pattern is compiled once and shared by all requests.
    static const QRegularExpression participantsPath(QStringLiteral("^/events/([^/]+)/users/admin/?$"));
    static const QRegularExpression ticketsPath(QStringLiteral("^/events/([^/]+)/tickets/admin/?$"));
    // Routes match on the path as sent, so an escaped "/" inside an id stays inside it.
    const QString path = QString::fromUtf8(request.path);

    Endpoint endpoint;
    // Kept past the routing below, because Participants and Tickets read the event id from its
    // first capture.
    QRegularExpressionMatch match;
    if (path == u"/default.json")
        endpoint = Endpoint::Config;
    else if (path == u"/login/" || path == u"/login")
        endpoint = Endpoint::Login;
    else if (path == u"/oauth/token/" || path == u"/oauth/token")
        endpoint = Endpoint::Token;
    else if (path == u"/events/my-events/" || path == u"/events/my-events")
        endpoint = Endpoint::Events;
    else if ((match = participantsPath.match(path)).hasMatch())
        endpoint = Endpoint::Participants;
    else if ((match = ticketsPath.match(path)).hasMatch())
        endpoint = Endpoint::Tickets;
    else if (path == u"/platforms/themes/active")
        endpoint = Endpoint::Theme;
    else if (path.startsWith(u"/media/"))
        endpoint = Endpoint::Media;
    else {
        // Unknown paths are answered before recording, so they never count towards any endpoint.
        reply.setJson(404, message(QStringLiteral("Not found")));
        return;
    }

    // Recorded before faults and checks are applied, so faulted, unauthorised and refused requests
    // are all counted.
    m_requests[endpoint].append({endpoint, request.method, request.target, request.headers, request.body});
    Q_EMIT requestReceived(endpoint);

    // An endpoint without a fault gets a default Fault: no delay, no stall, no headers, and the
    // normal answer.
    const Fault fault = m_faults.value(endpoint);
    reply.delayMs = fault.delayMs;
    reply.stall = fault.stall;
    // Assigned before any other header is appended, so fault headers always come first.
    reply.headers = fault.extraHeaders;
    if (fault.status || fault.body) {
        // A status alone answers with "Simulated failure"; a body alone answers with status 200.
        reply.setJson(fault.status.value_or(200), fault.body.value_or(message(QStringLiteral("Simulated failure"))));
        return;
    }
    if (!m_data) {
        reply.setJson(503, message(QStringLiteral("Not started")));
        return;
    }

    const bool isGet = request.method == "GET";
    // The web-origin routes, the config file and the pictures, need neither the appId header nor a
    // token.
    switch (endpoint) {
    case Endpoint::Config:
        if (!isGet)
            return reply.setJson(405, message(QStringLiteral("Method not allowed")));
        reply.setJson(200, json(QJsonObject{{QStringLiteral("appId"), m_state->appId},
                                            {QStringLiteral("name"), QStringLiteral("Orvanta Demo")},
                                            {QStringLiteral("apiUrl"), baseUrl()}}));
        return;
    case Endpoint::Media:
        serveMedia(path, reply);
        return;
    default:
        break;
    }

    // Every API call names the platform instance.
    const QString appIdHeader = QString::fromUtf8(request.header("appId"));
    // A missing appId gives 400, while a wrong one gives 404, as for an instance that does not
    // exist.
    if (appIdHeader.isEmpty())
        return reply.setJson(400, message(QStringLiteral("Missing appId header")));
    if (appIdHeader != m_state->appId)
        return reply.setJson(404, message(QStringLiteral("Unknown platform instance")));

    if (endpoint == Endpoint::Login || endpoint == Endpoint::Token) {
        if (request.method != "POST")
            return reply.setJson(405, message(QStringLiteral("Method not allowed")));
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        if (!document.isObject())
            return reply.setJson(400, message(QStringLiteral("Body must be a JSON object")));
        const QJsonObject body = document.object();
        if (endpoint == Endpoint::Login) {
            // The email is matched case-insensitively, but the password must match exactly.
            if (body.value(QLatin1String("username")).toString().compare(m_state->email, Qt::CaseInsensitive) != 0 ||
                body.value(QLatin1String("password")).toString() != m_state->password)
                return reply.setJson(401, message(QStringLiteral("Invalid email or password")));
            if (m_state->mfaRequired) {
                // A missing key and a wrong code get different messages, so a client can tell when
                // to ask the user for a code; surrounding spaces in the code are ignored.
                if (!body.contains(QLatin1String("mfa_code")))
                    return reply.setJson(401, message(QStringLiteral("mfa_code_missing")));
                if (body.value(QLatin1String("mfa_code")).toString().trimmed() != m_state->mfaCode)
                    return reply.setJson(401, message(QStringLiteral("Invalid MFA code")));
            }
            return reply.setJson(200, issueTokens());
        }
        if (body.value(QLatin1String("grant_type")).toString() != u"refresh_token")
            return reply.setJson(400, message(QStringLiteral("unsupported_grant_type")));
        if (!m_state->refreshTokens.contains(body.value(QLatin1String("refresh_token")).toString()))
            return reply.setJson(401, message(QStringLiteral("invalid_grant")));
        // A fresh refresh token is offered as well; the old one stays valid.
        return reply.setJson(200, issueTokens());
    }

    const QByteArray authorization = request.header("Authorization");
    // "Bearer " is seven characters long, so mid(7) is the token. The token is checked before the
    // method, so a non-GET call without a valid token gets 401, not 405.
    if (!authorization.startsWith("Bearer ") || !isValidAccessToken(QString::fromUtf8(authorization.mid(7).trimmed())))
        return reply.setJson(401, message(QStringLiteral("Unauthorized")));
    if (!isGet)
        return reply.setJson(405, message(QStringLiteral("Method not allowed")));

    const QUrlQuery query(QString::fromUtf8(request.query));
    switch (endpoint) {
    case Endpoint::Events:
        serveEvents(query, fault, reply);
        return;
    case Endpoint::Participants:
    case Endpoint::Tickets: {
        // The captured id is still percent-encoded, because routes match the raw path; it is
        // decoded only here, for the lookup.
        const QString eventId = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
        // An unknown event gives 404; a known event the demo account does not organise gives 403.
        if (!m_data->hasEvent(eventId))
            return reply.setJson(404, message(QStringLiteral("Event not found")));
        if (!m_data->organised.contains(eventId))
            return reply.setJson(403, message(QStringLiteral("Forbidden")));
        if (endpoint == Endpoint::Participants)
            return reply.setJson(200, json(m_data->participantsOf(eventId)));
        serveTickets(m_data->ticketsOf(eventId), query, reply);
        return;
    }
    case Endpoint::Theme:
        reply.setJson(200, json(m_data->theme));
        return;
    default:
        reply.setJson(404, message(QStringLiteral("Not found")));
        return;
    }
}

QByteArray SandboxPlatform::issueTokens()
{
    const qint64 lifetime = m_state->tokenLifetime.count();
    const QString access = randomToken(24);
    // A null QDateTime marks a token that never expires. With a lifetime of 900 s, the expiry is
    // now plus 900 s.
    m_state->accessTokens.insert(access, lifetime > 0 ? m_state->now().addSecs(lifetime) : QDateTime());
    const QString refresh = randomToken(32);
    m_state->refreshTokens.insert(refresh);
    return json(QJsonObject{{QStringLiteral("access_token"), access},
                            {QStringLiteral("refresh_token"), refresh},
                            {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                            {QStringLiteral("expires_in"), lifetime > 0 ? lifetime : 3600}});
}

bool SandboxPlatform::isValidAccessToken(const QString& token) const
{
    const auto found = m_state->accessTokens.constFind(token);
    if (found == m_state->accessTokens.constEnd())
        return false;
    // The expiry is exclusive: at exactly the stored time the token is already refused.
    return !found->isValid() || m_state->now() < *found;
}

void SandboxPlatform::serveEvents(const QUrlQuery& query, const Fault& fault, SandboxHttpReply& reply)
{
    // Fully decoded, so a percent-encoded offset such as %2B01:00 reaches the date parser as
    // +01:00.
    const QString from = query.queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded);
    const QString roles = query.queryItemValue(QStringLiteral("roles"));
    const bool descending = query.queryItemValue(QStringLiteral("order")) == u"desc";
    bool ok = false;
    int limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    // A missing, non-numeric or negative limit falls back to 25; a limit of 0 gives an empty page.
    if (!ok || limit < 0)
        limit = 25;
    int offset = query.queryItemValue(QStringLiteral("offset")).toInt(&ok);
    if (!ok || offset < 0)
        offset = 0;
    QDateTime lower;
    if (!from.isEmpty()) {
        lower = QDateTime::fromString(from, Qt::ISODateWithMs);
        if (!lower.isValid())
            return reply.setJson(400, message(QStringLiteral("Invalid from")));
    }

    QList<QJsonObject> matching;
    for (const QJsonValue& value : std::as_const(m_data->events)) {
        const QJsonObject event = value.toObject();
        // roles=2 keeps only events the demo account organises; any other value, or none, keeps
        // them all.
        if (roles == u"2" && !m_data->organised.contains(SandboxPlatformData::idText(event.value(QLatin1String("id")))))
            continue;
        if (lower.isValid() && SandboxPlatformData::eventStart(event) < lower)
            continue;
        matching.append(event);
    }
    // The sort is stable, so events with the same start keep their stored order and pages stay
    // consistent between calls.
    std::stable_sort(matching.begin(), matching.end(), [descending](const QJsonObject& a, const QJsonObject& b) {
        const QDateTime sa = SandboxPlatformData::eventStart(a), sb = SandboxPlatformData::eventStart(b);
        return descending ? sb < sa : sa < sb;
    });
    QJsonArray page;
    // With 30 matches, offset 20 and limit 25, items 20 to 29 are sent: a page of 10.
    for (qsizetype i = offset; i < matching.size() && i < qsizetype(offset) + limit; ++i)
        page.append(matching.at(i));
    reply.setJson(200, json(page));
    if (!fault.omitAmountAll)
        reply.headers.append({"amount-all", QByteArray::number(matching.size())});
}

void SandboxPlatform::serveTickets(const QJsonArray& list, const QUrlQuery& query, SandboxHttpReply& reply)
{
    QList<QJsonObject> sorted;
    for (const QJsonValue& ticket : list)
        sorted.append(ticket.toObject());
    if (query.queryItemValue(QStringLiteral("sort")) == u"scannedAt") {
        // Unlike events, tickets sorted by scannedAt are newest first unless order=asc is given.
        const bool descending = query.queryItemValue(QStringLiteral("order")) != u"asc";
        // Unscanned tickets (no or empty scannedAt) come after every scanned one.
        std::stable_sort(sorted.begin(), sorted.end(), [descending](const QJsonObject& a, const QJsonObject& b) {
            const QString sa = a.value(QLatin1String("scannedAt")).toString();
            const QString sb = b.value(QLatin1String("scannedAt")).toString();
            if (sa.isEmpty() != sb.isEmpty())
                return sb.isEmpty();
            return descending ? sb < sa : sa < sb;
        });
    }
    bool ok = false;
    const int limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    QJsonArray page;
    // With no limit, or a non-numeric one, every ticket is sent; a limit of 0 or below sends none.
    // There is no offset.
    for (qsizetype i = 0; i < sorted.size() && (!ok || i < limit); ++i)
        page.append(sorted.at(i));
    reply.setJson(200, json(page));
}

void SandboxPlatform::serveMedia(const QString& path, SandboxHttpReply& reply)
{
    // Drawn once per picture: a list of 5,000 asks for the same portraits again and again.
    auto cached = m_media.constFind(path);
    if (cached == m_media.constEnd()) {
        const auto [body, type] = drawMedia(path);
        // Paths that draw nothing are answered 404 and not cached, so they are looked up again on
        // every request.
        if (body.isEmpty())
            return reply.setJson(404, message(QStringLiteral("Not found")));
        cached = m_media.insert(path, {body, type});
    }
    reply.status = 200;
    reply.body = cached->first;
    reply.headers.append({QByteArrayLiteral("Content-Type"), cached->second});
    // Lets a client reuse each picture for an hour instead of asking again.
    reply.headers.append(qMakePair(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("public, max-age=3600")));
}

QPair<QByteArray, QByteArray> SandboxPlatform::drawMedia(const QString& path)
{
    static const QRegularExpression numbered(
        QStringLiteral("^/media/(portraits|logos|events)/(?:(image|logo)-)?(\\d+)\\.(png|jpg)$"));
    QByteArray body;
    QByteArray type;
    const QRegularExpressionMatch match = numbered.match(path);
    if (match.hasMatch()) {
        const QString kind = match.captured(1);
        const int number = match.captured(3).toInt();
        const QByteArray format = match.captured(4).toLatin1();
        // Each kind has its own upper bound; a number at or above it leaves the body empty, which
        // serveMedia turns into 404.
        if (kind == u"portraits" && number < SandboxPlatformImages::kPortraitCount)
            body = SandboxPlatformImages::portrait(number, format);
        else if (kind == u"logos" && number < 100)
            body = SandboxPlatformImages::companyLogo(number, format);
        else if (kind == u"events" && match.captured(2) == u"image" && format == "jpg" && number < 100)
            body = SandboxPlatformImages::eventImage(number);
        else if (kind == u"events" && match.captured(2) == u"logo" && format == "png" && number < 100)
            body = SandboxPlatformImages::eventLogo(number);
        // The type follows the extension even when nothing was drawn; only the empty body decides
        // the 404.
        type = format == "png" ? "image/png" : "image/jpeg";
    } else if (path == u"/media/logos/svg-logo.svg") {
        body = SandboxPlatformImages::svgLogo();
        type = "image/svg+xml";
    } else if (path == u"/media/logos/gif-logo.gif") {
        body = SandboxPlatformImages::gifLogo();
        type = "image/gif";
    } else if (path == u"/media/platform/logo.png") {
        body = SandboxPlatformImages::platformLogo();
        type = "image/png";
    }
    return {body, type};
}

} // namespace lanyardo::sandbox
