#pragma once

#include "HttpService.h"
#include "PlatformRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace lanyardo {

class AppStore;
class BackgroundTasks;

struct LoginResult {
    QString accessToken;  // empty when mfaRequired
    QString refreshToken; // empty when the platform gave none, or mfaRequired
    bool mfaRequired = false;
};

struct EventQuery {
    std::optional<QString> from;  // ISO 8601 timestamp; none: no lower bound
    std::optional<QString> roles; // "2": events that the user organises
    std::optional<QString> order; // "asc" or "desc"
    int limit = 25;
    int offset = 0;
};

struct EventPage {
    QList<PlatformEvent> data;
    qint64 total = 0; // the "amount-all" header; 0 when missing
};

// What a caller of apiFetch may set; its headers replace standard ones of the same name.
struct ApiRequestOptions {
    QByteArray method = "GET";
    HttpHeaders headers;
    std::optional<QByteArray> body;
};

// The only client of the platform API. Every request goes to one central
// endpoint whichever instance the user signs in to; the instance travels as the
// "appId" header. Tokens, appId and language are read from the AppStore each
// time a request is built, so a refreshed token or a language switch applies
// from the next request on. Failures throw lanyardo::Error.
class PlatformApiClient : public QObject {
    Q_OBJECT
public:
    // `apiBaseUrl`: origin (and optional path) without a trailing slash.
    // `tasks` owns the token refresh that callers share.
    PlatformApiClient(HttpService* http, AppStore* store, QString apiBaseUrl, BackgroundTasks* tasks,
                      QObject* parent = nullptr);
    ~PlatformApiClient() override;

    // The endpoint fixed when the program was built.
    static QString builtInApiBaseUrl();

    const QString& apiBaseUrl() const { return m_apiBaseUrl; }

    // "example.org" -> "https://example.org"; "http://localhost:8080/x" ->
    // "http://localhost:8080". Throws when the text is no URL.
    static QString platformOrigin(const QString& typedUrl);

    // The instance's application id from its "/default.json".
    QCoro::Task<QString> fetchPlatformAppId(QString typedUrl);

    // An empty `mfaCode` sends none; the platform may then ask for one
    // (mfaRequired) instead of failing.
    QCoro::Task<LoginResult> login(QString email, QString password, QString appId, QString mfaCode = {});

    // Start-up refresh: the new access token, or nothing when refused or
    // unreachable. Never throws and changes no state.
    QCoro::Task<std::optional<QString>> refreshAccessToken(QString refreshToken, QString appId);

    // An authorised request with the standard headers. On 401 it waits for the
    // one refresh in flight (starting it when there is none) and repeats the
    // request once; throws "Session expired" when the refresh failed.
    QCoro::Task<HttpResponse> apiFetch(QString url, ApiRequestOptions options = {});

    QCoro::Task<EventPage> fetchMyEvents(EventQuery query = {});
    QCoro::Task<QList<Participant>> fetchEventParticipants(QJsonValue eventId);
    QCoro::Task<PlatformTheme> fetchActiveTheme();
    // The 50 tickets scanned last, latest first.
    QCoro::Task<QList<Ticket>> fetchEventTickets(QJsonValue eventId);

    // The refresh after a 401: true when a new access token was stored; on
    // failure the session has been cleared. Never throws.
    QCoro::Task<bool> refreshSession();

private:
    struct RefreshFlight;

    HttpHeaders standardHeaders() const;
    HttpRequest buildApiRequest(const QString& url, const ApiRequestOptions& options) const;
    QCoro::Task<bool> waitForRefresh();
    QCoro::Task<void> runRefresh(std::shared_ptr<RefreshFlight> flight);
    // The body of a GET under the API base; throws `failure` with the status
    // when it is not a success.
    QCoro::Task<QByteArray> fetchBody(QString path, QString failure);

    QPointer<HttpService> m_http;
    QPointer<AppStore> m_store;
    QString m_apiBaseUrl;
    BackgroundTasks* m_tasks;
    std::shared_ptr<RefreshFlight> m_refreshInFlight;
};

} // namespace lanyardo
