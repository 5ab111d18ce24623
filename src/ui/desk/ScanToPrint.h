#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class BackgroundTasks;
class ParticipantListModel;
class PlatformApiClient;
class SharedRecord;

// Scan-to-print at the desk: while it runs, the event's latest ticket scans
// every few seconds, and a badge for each ticket newly scanned at the
// entrance. Each run starts with a baseline, the tickets scanned before it,
// which becomes the seen set; no ticket asks for a badge before it has
// answered: polls wait while it is under way, and only when it has failed
// does the first poll that answers take its place. A ticket id (kept with its
// kind, number or text) enters the seen set before its badge is asked for,
// so overlapping polls never ask twice. While the desk's list is loading,
// a poll changes nothing: its holders could not be found yet. When desks
// share a record, a desk claims each new ticket there first and prints only
// those it wins (or all of them while the record is away), and prints the
// tickets whose claim another desk let lapse.
class ScanToPrint : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    static constexpr int kIntervalMs = 5000;

    // The holders of scanned tickets are looked up in `participants`, the desk's loaded list.
    explicit ScanToPrint(const ParticipantListModel* participants, QObject* parent = nullptr);

    bool active() const { return m_active; }
    // A run over the event's tickets: the baseline at once, the first poll
    // after its delay, then one every interval. Answers of an earlier run are dropped.
    void start(PlatformApiClient* platform, BackgroundTasks* tasks, const QJsonValue& eventId);
    void stop();
    // The desks' shared record that tickets are claimed at (off: none claimed).
    void setSharedRecord(SharedRecord* shared);
    // One poll. Public for tests; the timer runs it.
    QCoro::Task<void> poll();

    // The ticket record the polls have fetched for this id (it carries the
    // personalization), else `fallback`.
    QJsonObject knownTicket(const QJsonValue& id, const QJsonObject& fallback) const;
    // Another event: the fetched tickets were the last event's.
    void forgetTickets() { m_known.clear(); }

    // For tests: the poll interval and the delay of a run's first poll.
    void setTiming(int intervalMs, int firstDelayMs);
    int seenCount() const { return int(m_seen.size()); }
    bool baselineReady() const { return m_baseline == Baseline::Ready; }
    // The desk's list is (re)loading: polls wait for it.
    void setListLoading(bool loading) { m_listLoading = loading; }

    // The personalization a scanned ticket prints with: its trimmed text when
    // that is not empty and differs from the holder's trimmed full name.
    static QString personalization(const QJsonObject& ticket, const QJsonObject& holder);

Q_SIGNALS:
    void activeChanged();
    // A ticket newly scanned whose holder is in the list: that holder's
    // badge, with the ticket's personalization (empty: the holder's own name).
    // `claimedTicket`: the id of the ticket claimed for it at the shared
    // record (null when none was): the record's finishClaim once the print has ended.
    void badgeWanted(const QJsonObject& holder, const QString& personalization, const QJsonValue& claimedTicket);

private:
    enum class Baseline { Pending, Ready, Failed };

    QCoro::Task<void> takeBaseline(quint64 generation);
    // The seen set becomes the tickets scanned in `tickets`.
    void takeAsBaseline(const QList<QJsonObject>& tickets);
    void remember(const QList<QJsonObject>& tickets);
    // Asks for the badges of newly scanned tickets, claimed first when the desks share a record.
    QCoro::Task<void> wantBadges(QList<QJsonObject> tickets, QList<QJsonObject> holders);
    void takeOver(const QJsonValue& eventId, const QJsonObject& ticket);
    bool sharing() const;

    const ParticipantListModel* m_participants;
    PlatformApiClient* m_platform = nullptr;
    QPointer<SharedRecord> m_shared;
    BackgroundTasks* m_tasks = nullptr;
    QJsonValue m_eventId;
    QTimer m_timer;
    int m_intervalMs = kIntervalMs;
    int m_firstDelayMs = kIntervalMs;
    bool m_active = false;
    bool m_listLoading = false;
    Baseline m_baseline = Baseline::Pending;
    quint64 m_generation = 0;            // bumped at every start and stop: older answers are dropped
    QSet<QString> m_seen;                // by platformIdKey
    QHash<QString, QJsonObject> m_known; // by platformIdKey
};

} // namespace lanyardo
