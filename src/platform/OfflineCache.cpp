/*
 * Keeps the last platform events, participants and theme in three SQLite tables of one connection,
 * each record stored whole as compact JSON text next to the columns it is looked up by. Every
 * public call first awaits openCache, which loads the connection and creates the tables once.
 * Writes turn the records into bound rows on the thread pool and send them as one transaction;
 * reads parse the `data` column back on the pool. After every suspension the database service is
 * looked up again through a guarded pointer, because the cache or the service may be gone by then.
 */
#include "OfflineCache.h"

#include "BoundedInput.h"
#include "Concurrent.h"
#include "Database.h"
#include "Error.h"
#include "PlatformLog.h"

#include <QJsonDocument>
#include <algorithm>
#include <vector>

namespace lanyardo {

namespace {

// The connection name that every load, execute, select and batch below uses, so all of them reach
// one database.
const QString kConnectionName = QString::fromLatin1(OfflineCache::kConnection);

// IF NOT EXISTS makes these statements harmless to run again, which openCache does when an earlier
// open failed before it was marked open.
const char* const kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS events (id TEXT PRIMARY KEY, appId TEXT NOT NULL, data TEXT NOT NULL, "
    "updatedAt TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS participants (id TEXT PRIMARY KEY, eventId TEXT NOT NULL, appId TEXT NOT "
    "NULL, data TEXT NOT NULL, updatedAt TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS platform_theme (appId TEXT PRIMARY KEY, data TEXT NOT NULL, updatedAt TEXT "
    "NOT NULL)",
};

// Compact output keeps the stored text short; reads get the same object back after parsing.
QString recordText(const QJsonObject& record)
{
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

// Lists of thousands of records are written out or parsed in slices on the
// thread pool: the UI thread stays free and the cores share the work.
template <typename Out, typename In, typename Fn> QCoro::Task<QList<Out>> mapInSlices(QList<In> items, Fn fn)
{
    // Example: 2500 items make three slices of 1000, 1000 and 500, each copied into its own pool
    // job with its own copy of `fn`.
    constexpr qsizetype kSlice = 1000;
    std::vector<QCoro::Task<QList<Out>>> slices;
    for (qsizetype at = 0; at < items.size(); at += kSlice) {
        slices.push_back(runOnPool(nullptr, [slice = items.mid(at, kSlice), fn]() {
            QList<Out> out;
            out.reserve(slice.size());
            for (const In& item : slice)
                out.append(fn(item));
            return out;
        }));
    }
    QList<Out> result;
    result.reserve(items.size());
    // The slices are awaited in the order they were created, so the joined list keeps the input
    // order whatever order the jobs finish in.
    for (auto& slice : slices) {
        const QList<Out> part = co_await std::move(slice);
        result.append(part);
    }
    co_return result;
}

// The records of the rows' `data` column, in row order.
QCoro::Task<QList<QJsonObject>> parseRows(QList<SqlRow> rows)
{
    // Each row becomes either an object or nothing; a row that fails to parse is only judged after
    // all slices are back.
    const QList<std::optional<QJsonObject>> parsed = co_await mapInSlices<std::optional<QJsonObject>>(
        std::move(rows), [](const SqlRow& row) -> std::optional<QJsonObject> {
            // Text columns arrive as text, blobs as their bytes: both as UTF-8.
            const QJsonDocument document = boundedJsonDocument(row.value(QStringLiteral("data")).toByteArray());
            if (!document.isObject())
                return std::nullopt;
            return document.object();
        });
    QList<QJsonObject> records;
    records.reserve(parsed.size());
    for (const auto& record : parsed) {
        // A single unreadable row fails the whole read instead of returning a shorter list.
        if (!record)
            throw Error(QStringLiteral("Damaged record in the offline cache"));
        records.append(*record);
    }
    co_return records;
}

// The bound values of one row per record; a record without a usable id has
// no key and gets no row (a NULL key would add a new row on every write).
QCoro::Task<QList<QVariantList>> recordRows(QList<QJsonObject> records, QVariantList before, QVariantList after)
{
    const QList<QVariantList> rows =
        co_await mapInSlices<QVariantList>(std::move(records), [before, after](const QJsonObject& record) {
            // Example for a participant: `before` is {eventId, appId} and `after` is {updatedAt},
            // so the row is {id, eventId, appId, data, updatedAt}, the column order of the
            // participants INSERT.
            const QVariant id = platformIdValue(record.value(QLatin1String("id")));
            // An empty list marks the record as skipped; a real row always holds at least the id.
            if (!id.isValid())
                return QVariantList();
            QVariantList values{id};
            values.append(before);
            values.append(recordText(record));
            values.append(after);
            return values;
        });
    QList<QVariantList> kept;
    kept.reserve(rows.size());
    // The empty rows are dropped here, on the calling thread, after the pool work.
    for (const QVariantList& row : rows) {
        if (row.isEmpty())
            qCWarning(lcPlatform) << "record without id left out of the cache";
        else
            kept.append(row);
    }
    co_return kept;
}

// One statement per record, all inside one transaction: one commit (and one
// sync to disk) for the whole list instead of one per record.
QCoro::Task<void> writeBatch(Database* database, QString sql, QList<QVariantList> rows)
{
    QList<SqlStatement> statements;
    // Two more than the rows: the BEGIN and the COMMIT around them.
    statements.reserve(rows.size() + 2);
    // IMMEDIATE takes the write lock when the transaction starts, not at its first write.
    statements.append({QStringLiteral("BEGIN IMMEDIATE"), {}});
    for (QVariantList& values : rows)
        statements.append({sql, std::move(values)});
    statements.append({QStringLiteral("COMMIT"), {}});
    co_await database->executeBatch(kConnectionName, std::move(statements));
}

} // namespace

OfflineCache::OfflineCache(Database* database, QObject* parent)
    : QObject(parent)
    , m_database(database)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

OfflineCache::~OfflineCache() = default;

// toUTC keeps the stamp in UTC even when a clock set by a test returns local time.
QString OfflineCache::timestamp() const
{
    return m_clock().toUTC().toString(Qt::ISODateWithMs);
}

Database* OfflineCache::liveDatabase(const QPointer<OfflineCache>& cache)
{
    // Throws when the cache was destroyed while a coroutine was suspended or when the guarded
    // database service is gone.
    if (!cache || !cache->m_database)
        throw Error(QStringLiteral("database service unavailable"));
    return cache->m_database;
}

QCoro::Task<void> OfflineCache::openCache()
{
    if (m_open)
        co_return;
    // Used after the suspensions below; `this` may not be touched before it has been checked.
    QPointer<OfflineCache> self(this);
    co_await liveDatabase(self)->load(kConnectionName);
    // Each table is created by its own statement, awaited in turn.
    for (const char* statement : kCreateTables)
        co_await liveDatabase(self)->execute(kConnectionName, QString::fromLatin1(statement));
    // Only now: a failed table creation is tried again by the next call.
    liveDatabase(self);
    // Reached only after every statement succeeded; a throw above leaves the flag false.
    m_open = true;
    Q_EMIT opened();
}

QCoro::Task<void> OfflineCache::cacheEvents(QString appId, QList<PlatformEvent> events)
{
    QPointer<OfflineCache> self(this);
    co_await openCache();
    if (events.isEmpty())
        co_return;
    // Checked before the records are sent to the pool, and again when the batch is started after
    // that suspension.
    liveDatabase(self);
    // Every row gets the same timestamp, taken once.
    QList<QVariantList> rows = co_await recordRows(std::move(events), {appId}, {timestamp()});
    // All records lacked an id: no empty transaction is sent.
    if (rows.isEmpty())
        co_return;
    co_await writeBatch(
        liveDatabase(self),
        QStringLiteral("INSERT OR REPLACE INTO events (id, appId, data, updatedAt) VALUES (?, ?, ?, ?)"),
        std::move(rows));
}

QCoro::Task<QList<PlatformEvent>> OfflineCache::getCachedEvents(QString appId)
{
    QPointer<OfflineCache> self(this);
    co_await openCache();
    // In SQLite NULL sorts lowest, so under DESC the events whose JSON has no startDate come last.
    const QList<SqlRow> rows = co_await liveDatabase(self)->select(
        kConnectionName,
        QStringLiteral("SELECT data FROM events WHERE appId = ? ORDER BY json_extract(data, '$.startDate') DESC"),
        {appId});
    QList<QJsonObject> records = co_await parseRows(rows);
    co_return records;
}

QCoro::Task<void> OfflineCache::cacheParticipants(QString appId, QJsonValue eventId, QList<Participant> participants)
{
    QPointer<OfflineCache> self(this);
    co_await openCache();
    if (participants.isEmpty())
        co_return;
    liveDatabase(self);
    // The event id goes through platformIdValue so it is bound with the same value as the one
    // getCachedParticipants looks it up by.
    QList<QVariantList> rows =
        co_await recordRows(std::move(participants), {platformIdValue(eventId), appId}, {timestamp()});
    if (rows.isEmpty())
        co_return;
    co_await writeBatch(liveDatabase(self),
                        QStringLiteral("INSERT OR REPLACE INTO participants (id, eventId, appId, data, "
                                       "updatedAt) VALUES (?, ?, ?, ?, ?)"),
                        std::move(rows));
}

QCoro::Task<QList<Participant>> OfflineCache::getCachedParticipants(QJsonValue eventId, qsizetype offset,
                                                                    qsizetype limit)
{
    QPointer<OfflineCache> self(this);
    co_await openCache();
    // The text as its UTF-8 bytes, which the parser reads: no round trip
    // through UTF-16 for every record of a long list.
    const QList<SqlRow> rows = co_await liveDatabase(self)->select(
        kConnectionName,
        QStringLiteral("SELECT CAST(data AS BLOB) AS data FROM participants WHERE eventId = ? ORDER BY rowid "
                       "LIMIT ? OFFSET ?"),
        {platformIdValue(eventId), qint64(limit < 0 ? -1 : limit), qint64(std::max<qsizetype>(offset, 0))});
    QList<QJsonObject> records = co_await parseRows(rows);
    co_return records;
}

QCoro::Task<void> OfflineCache::cacheTheme(QString appId, PlatformTheme theme)
{
    QPointer<OfflineCache> self(this);
    co_await openCache();
    // Checks that the cache and service still exist after openCache; m_database is used directly
    // only after this check.
    liveDatabase(self);
    co_await m_database->execute(
        kConnectionName,
        QStringLiteral("INSERT OR REPLACE INTO platform_theme (appId, data, updatedAt) VALUES (?, ?, ?)"),
        {appId, recordText(theme), timestamp()});
}

QCoro::Task<std::optional<PlatformTheme>> OfflineCache::getCachedTheme(QString appId)
{
    QPointer<OfflineCache> self(this);
    co_await openCache();
    const QList<SqlRow> rows = co_await liveDatabase(self)->select(
        kConnectionName, QStringLiteral("SELECT data FROM platform_theme WHERE appId = ?"), {appId});
    if (rows.isEmpty())
        co_return std::nullopt;
    // appId is the table's primary key, so at most one row matches; only that first row is parsed.
    const QList<QJsonObject> records = co_await parseRows(rows.first(1));
    co_return records.first();
}

} // namespace lanyardo
