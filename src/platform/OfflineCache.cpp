#include "OfflineCache.h"

#include "Database.h"
#include "Error.h"
#include "HostServices.h"
#include "PlatformLog.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace lanyardo {

namespace {

const QString kConnectionName = QString::fromLatin1(OfflineCache::kConnection);

const char* const kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS events (id TEXT PRIMARY KEY, appId TEXT NOT NULL, data TEXT NOT NULL, updatedAt TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS participants (id TEXT PRIMARY KEY, eventId TEXT NOT NULL, appId TEXT NOT NULL, data TEXT NOT NULL, updatedAt TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS platform_theme (appId TEXT PRIMARY KEY, data TEXT NOT NULL, updatedAt TEXT NOT NULL)",
};

QString recordText(const QJsonObject& record)
{
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

QList<QJsonObject> parseRows(const QList<SqlRow>& rows)
{
    QList<QJsonObject> records;
    records.reserve(rows.size());
    for (const SqlRow& row : rows) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(row.value(QStringLiteral("data")).toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            throw Error(QStringLiteral("Damaged record in the offline cache: %1").arg(error.errorString()));
        records.append(document.object());
    }
    return records;
}

// One statement per record, all inside one transaction: one commit (and one
// sync to disk) for the whole list instead of one per record.
QCoro::Task<void> writeBatch(Database* database, QString sql, QList<QVariantList> rows)
{
    QList<SqlStatement> statements;
    statements.reserve(rows.size() + 2);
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

OfflineCache* OfflineCache::forServices(HostServices* services)
{
    if (auto* existing = services->findChild<OfflineCache*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new OfflineCache(services->database(), services);
}

QString OfflineCache::timestamp() const { return m_clock().toUTC().toString(Qt::ISODateWithMs); }

QCoro::Task<void> OfflineCache::openCache()
{
    if (m_open)
        co_return;
    if (!m_database)
        throw Error(QStringLiteral("database service unavailable"));
    co_await m_database->load(kConnectionName);
    for (const char* statement : kCreateTables)
        co_await m_database->execute(kConnectionName, QString::fromLatin1(statement));
    // Only now: a failed table creation is tried again by the next call.
    m_open = true;
}

QCoro::Task<void> OfflineCache::cacheEvents(QString appId, QList<PlatformEvent> events)
{
    co_await openCache();
    const QString now = timestamp();
    QList<QVariantList> rows;
    rows.reserve(events.size());
    for (const PlatformEvent& event : events) {
        const QVariant id = platformIdValue(event.value(QLatin1String("id")));
        // A record without a usable id has no key: a NULL key would add a new row on every write.
        if (!id.isValid()) {
            qCWarning(lcPlatform) << "event without id left out of the cache";
            continue;
        }
        rows.append({id, appId, recordText(event), now});
    }
    if (rows.isEmpty())
        co_return;
    co_await writeBatch(m_database, QStringLiteral("INSERT OR REPLACE INTO events (id, appId, data, updatedAt) VALUES (?, ?, ?, ?)"),
                        std::move(rows));
}

QCoro::Task<QList<PlatformEvent>> OfflineCache::getCachedEvents(QString appId)
{
    co_await openCache();
    const QList<SqlRow> rows = co_await m_database->select(
        kConnectionName, QStringLiteral("SELECT data FROM events WHERE appId = ? ORDER BY json_extract(data, '$.startDate') DESC"),
        {appId});
    co_return parseRows(rows);
}

QCoro::Task<void> OfflineCache::cacheParticipants(QString appId, QJsonValue eventId, QList<Participant> participants)
{
    co_await openCache();
    const QString now = timestamp();
    const QVariant event = platformIdValue(eventId);
    QList<QVariantList> rows;
    rows.reserve(participants.size());
    for (const Participant& participant : participants) {
        const QVariant id = platformIdValue(participant.value(QLatin1String("id")));
        if (!id.isValid()) {
            qCWarning(lcPlatform) << "participant without id left out of the cache";
            continue;
        }
        rows.append({id, event, appId, recordText(participant), now});
    }
    if (rows.isEmpty())
        co_return;
    co_await writeBatch(
        m_database,
        QStringLiteral("INSERT OR REPLACE INTO participants (id, eventId, appId, data, updatedAt) VALUES (?, ?, ?, ?, ?)"),
        std::move(rows));
}

QCoro::Task<QList<Participant>> OfflineCache::getCachedParticipants(QJsonValue eventId)
{
    co_await openCache();
    const QList<SqlRow> rows = co_await m_database->select(
        kConnectionName, QStringLiteral("SELECT data FROM participants WHERE eventId = ?"), {platformIdValue(eventId)});
    co_return parseRows(rows);
}

QCoro::Task<void> OfflineCache::cacheTheme(QString appId, PlatformTheme theme)
{
    co_await openCache();
    co_await m_database->execute(kConnectionName,
                                 QStringLiteral("INSERT OR REPLACE INTO platform_theme (appId, data, updatedAt) VALUES (?, ?, ?)"),
                                 {appId, recordText(theme), timestamp()});
}

QCoro::Task<std::optional<PlatformTheme>> OfflineCache::getCachedTheme(QString appId)
{
    co_await openCache();
    const QList<SqlRow> rows =
        co_await m_database->select(kConnectionName, QStringLiteral("SELECT data FROM platform_theme WHERE appId = ?"), {appId});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return parseRows(rows.first(1)).first();
}

} // namespace lanyardo
