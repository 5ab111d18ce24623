#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QDateTime;
class QTimer;
class QUrlQuery;

namespace lanyardo::sandbox {

class SandboxHttpServer;
struct SandboxHttpRequest;
struct SandboxHttpReply;
class SandboxPlatformData;
struct SandboxPlatformState;

// The simulated platform on localhost. One origin plays both a platform
// instance's web origin ("/default.json", images) and the central API, so the
// same base URL is typed at login and used as the API endpoint. Every API call
// is checked for the "appId" header and, except login and token refresh, for a
// valid bearer token. Test controls let tests and the demo drive it.
class SandboxPlatform : public QObject {
    Q_OBJECT
public:
    // The API's routes, for counting requests and injecting faults.
    enum class Endpoint { Config, Login, Token, Events, Participants, Tickets, Theme, Media };
    Q_ENUM(Endpoint)

    // A fault replaces the normal answer of an endpoint until cleared.
    struct Fault {
        std::optional<int> status;      // answer this status (with the body below, or a short JSON error)
        std::optional<QByteArray> body; // answer this raw body instead of the real one
        bool omitAmountAll = false;     // events: leave the "amount-all" header out
        int delayMs = 0;                // answer only after this long
        bool stall = false;             // read the request and never answer
        QList<QPair<QByteArray, QByteArray>> extraHeaders = {}; // sent before the normal ones

        static Fault answer(int status, QByteArray body)
        {
            Fault fault;
            fault.status = status;
            fault.body = std::move(body);
            return fault;
        }
        static Fault delayed(int ms)
        {
            Fault fault;
            fault.delayMs = ms;
            return fault;
        }
        static Fault stalled()
        {
            Fault fault;
            fault.stall = true;
            return fault;
        }
    };

    struct RecordedRequest {
        Endpoint endpoint;
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(QByteArrayView name) const; // case-insensitive, "" when absent
    };

    explicit SandboxPlatform(QObject* parent = nullptr);
    ~SandboxPlatform() override;

    // Listens on localhost; 0 picks a free port. Returns false when it cannot listen.
    // Started again after `stop`, it keeps its data, accounts and tokens.
    bool start(quint16 port = 0);
    // Goes down as an unreachable platform does: nothing listens any more
    // and open requests are dropped.
    void stop();
    quint16 port() const;
    // "http://localhost:<port>": the instance URL to type and the API base URL.
    QString baseUrl() const;

    // The demo account. The password is made anew at every start.
    QString demoEmail() const;
    QString demoPassword() const;
    QString appId() const;
    // When on, a login without "mfa_code" answers "mfa_code_missing".
    void setMfaRequired(bool required);
    bool mfaRequired() const;
    QString mfaCode() const;

    // Ids of the demo events with 60 and 5,000 participants.
    QJsonValue smallEventId() const;
    QJsonValue largeEventId() const;
    // Adds `count` upcoming events organised by the demo account (paging tests).
    void addUpcomingEvents(int count);
    // Adds a congress organised by the demo account with `participants`
    // generated people (made on first request); returns its id.
    QJsonValue addCongress(int participants);
    // Removes every event, so that a test can set up exactly the events it needs.
    void clearEvents();
    QJsonArray events() const;
    QJsonArray participants(const QJsonValue& eventId) const;
    QJsonArray tickets(const QJsonValue& eventId) const;

    // Every access token issued so far answers 401 from now on.
    void expireAccessTokens();
    // Access tokens issued from now on answer 401 once `lifetime` has passed
    // since they were issued, as a real platform's do; 0 (the default): never.
    void setTokenLifetime(std::chrono::seconds lifetime);
    // The clock on which token lifetimes run and check-ins are stamped; tests
    // move it on instead of waiting.
    void setClock(std::function<QDateTime()> now);
    // Every refresh token issued so far is refused from now on.
    void revokeRefreshTokens();

    void setFault(Endpoint endpoint, Fault fault);
    void clearFault(Endpoint endpoint);
    void clearFaults();

    int requestCount(Endpoint endpoint) const;
    QList<RecordedRequest> requests(Endpoint endpoint) const;
    void resetCounts();

    // Marks one ticket scanned now; returns false when the event has no such ticket.
    bool markTicketScanned(const QJsonValue& eventId, const QJsonValue& ticketId);
    // Marks the next unscanned ticket of the event scanned every `intervalMs`; 0 stops.
    void scanTicketsEvery(const QJsonValue& eventId, int intervalMs);

Q_SIGNALS:
    void requestReceived(lanyardo::sandbox::SandboxPlatform::Endpoint endpoint);
    void ticketScanned(QJsonValue eventId, QJsonObject ticket);

private:
    void handle(const SandboxHttpRequest& request, SandboxHttpReply& reply);
    void serveEvents(const QUrlQuery& query, const Fault& fault, SandboxHttpReply& reply);
    void serveTickets(const QJsonArray& list, const QUrlQuery& query, SandboxHttpReply& reply);
    void serveMedia(const QString& path, SandboxHttpReply& reply);
    QByteArray issueTokens(); // a new access and refresh token: the answer's JSON body
    bool isValidAccessToken(const QString& token) const;
    static QPair<QByteArray, QByteArray> drawMedia(const QString& path); // body and type; empty body: none

    SandboxHttpServer* m_server;
    std::unique_ptr<SandboxPlatformState> m_state;
    std::unique_ptr<SandboxPlatformData> m_data;
    QHash<Endpoint, Fault> m_faults;
    QHash<Endpoint, QList<RecordedRequest>> m_requests;
    QHash<QString, QPair<QByteArray, QByteArray>> m_media; // drawn pictures by path
    QTimer* m_scanTimer;
    QJsonValue m_scanEventId;
};

} // namespace lanyardo::sandbox
