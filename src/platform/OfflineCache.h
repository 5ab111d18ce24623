#pragma once

#include "PlatformRecords.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace lanyardo {

class Database;

// The last platform data the station has seen, in SQLite, for when the
// platform cannot be reached. Records are stored whole as JSON text and read
// back unchanged; ids are bound as the platform gave them. Errors of the
// database service reach the caller unchanged.
class OfflineCache : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kConnection = "sqlite:lanyardo.db";

    explicit OfflineCache(Database* database, QObject* parent = nullptr);
    ~OfflineCache() override;

    // Opens the database and creates the tables once; later calls return at once.
    QCoro::Task<void> openCache();
    bool isOpen() const { return m_open; }

    // A list is written as a whole: all its rows carry one timestamp and land
    // together, or none does. An empty list writes nothing.
    QCoro::Task<void> cacheEvents(QString appId, QList<PlatformEvent> events);
    // All events of the instance, latest `startDate` first, those without one last.
    QCoro::Task<QList<PlatformEvent>> getCachedEvents(QString appId);
    QCoro::Task<void> cacheParticipants(QString appId, QJsonValue eventId, QList<Participant> participants);
    // The event's participants in the order they were cached: from `offset`
    // on, at most `limit` of them (all when negative). A long list can be
    // shown by its start while the rest is read.
    QCoro::Task<QList<Participant>> getCachedParticipants(QJsonValue eventId, qsizetype offset = 0,
                                                          qsizetype limit = -1);
    QCoro::Task<void> cacheTheme(QString appId, PlatformTheme theme);
    QCoro::Task<std::optional<PlatformTheme>> getCachedTheme(QString appId);

    // The time stamped on written rows; tests replace it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    // The first open has succeeded: parts that share the database open after it.
    void opened();

private:
    QString timestamp() const;
    // The database service, checked again after a suspension: throws when the
    // cache or the service went away meanwhile (the program is closing).
    static Database* liveDatabase(const QPointer<OfflineCache>& cache);

    QPointer<Database> m_database;
    bool m_open = false;
    std::function<QDateTime()> m_clock;
};

} // namespace lanyardo
