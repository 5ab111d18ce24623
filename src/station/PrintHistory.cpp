/*
 * Keeps a station's badge print attempts in an SQLite table on the offline cache's connection and
 * answers per-event questions about them. record() appends entries to m_pending and starts at most
 * one writePending coroutine, which opens the history, inserts up to 500 rows per statement, gives
 * each entry its row id and emits entriesWritten and writeFinished. m_recorded and m_settled let
 * flushed() wait for what was recorded before it, and every query starts with readyToRead (open,
 * then flushed), so it sees those entries. EventPrintSummary holds each participant's last printed
 * badge with its paper count, and the newest attempt of any outcome, under a key that tells number
 * ids from text ids. The summary queries fill it, and add, addFromDesk and mergeFromDesk keep it
 * current; csvDocument and writeCsv export entries as a quoted CSV file built off the GUI thread.
 */
#include "PrintHistory.h"

#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "Concurrent.h"
#include "Database.h"
#include "Error.h"
#include "NextSignal.h"
#include "OfflineCache.h"
#include "PlatformLog.h"
#include "PlatformRecords.h"

#include <QJsonArray>
#include <QSaveFile>

#include <algorithm>

namespace lanyardo {

namespace {

// The history uses the offline cache's connection name, so its table lives in the same database.
const QString kConnectionName = QString::fromLatin1(OfflineCache::kConnection);

// The ids have no declared type: SQLite then stores each value as bound, so
// the number 42 and the text "42" stay two ids, as they are on the platform,
// and a lookup matches in value and kind. Times are milliseconds since 1970 UTC.
const QString kCreate[] = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS print_history (id INTEGER PRIMARY KEY, eventId, participantId, "
                   "name TEXT, personalized INTEGER NOT NULL, templateId TEXT, startedBy TEXT, "
                   "printedAt INTEGER NOT NULL, outcome TEXT NOT NULL, printers TEXT, timedOutPrinters TEXT, "
                   "message TEXT)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS print_history_participant ON print_history (eventId, participantId)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS print_history_outcome ON print_history (eventId, outcome)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS print_history_time ON print_history (printedAt)"),
};

// The id column is left out so SQLite assigns it. This order must match the values insertValues
// pushes for each entry, and the number of names must equal kColumnCount.
const QString kColumns = QStringLiteral("eventId, participantId, name, personalized, templateId, startedBy, "
                                        "printedAt, outcome, printers, timedOutPrinters, message");
// insertSql makes this many placeholders per row. If it differs from the values pushed per entry,
// the bound values no longer line up with the columns.
constexpr int kColumnCount = 11;

// Rows of one INSERT: well below SQLite's limit of bound values per statement.
constexpr qsizetype kRowsPerStatement = 500;

// Badges that reached a printer or the viewer, as SQL; and how many of them a printer printed.
const QString kPrintedOutcomes = QStringLiteral("outcome IN ('printed', 'viewer')");
// SQLite evaluates the comparison to 1 or 0, so the sum counts only printer prints. For example, a
// group of printed, viewer and printed rows gives 2.
const QString kPaperCount = QStringLiteral("SUM(outcome = 'printed')");

// A key that tells ids apart as the database does: by kind, and numbers
// exactly (beyond 2^53 as well).
QString idKey(const QJsonValue& id)
{
    // The prefix keeps kinds apart: text "42" becomes "t:42", while the number 42 becomes "n:"
    // plus platformIdValue's text. Null, booleans, arrays and objects give an empty key, which
    // every EventPrintSummary method treats as "no participant" and skips.
    if (id.isString())
        return QLatin1String("t:") + id.toString();
    if (id.isDouble())
        return QLatin1String("n:") + platformIdValue(id).toString();
    return {};
}

// Maps the value back by the kind SQLite stored it as: integer, real or text. NULL or any other
// kind becomes JSON null, whose empty idKey keeps it out of summaries.
QJsonValue idFromColumn(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
        return QJsonValue(value.toDouble());
    case QMetaType::QString:
        return QJsonValue(value.toString());
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

// A printer list is stored as compact JSON array text: ["A","B"], or "[]" for none.
QString namesText(const QStringList& names)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
}

// Each element goes through toString, so an element that is not text reads as an empty name.
QStringList namesFromColumn(const QVariant& value)
{
    QStringList names;
    for (const QJsonValue& name : boundedJsonDocument(value.toString().toUtf8()).array())
        names.append(name.toString());
    return names;
}

// A NULL column reads as 0, which is the epoch in UTC.
QDateTime timeFromColumn(const QVariant& value)
{
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

// Callers pass at least one row. For 2 rows this gives "INSERT INTO print_history (…) VALUES (?,
// …, ?), (?, …, ?)", with kColumnCount placeholders in each group.
QString insertSql(qsizetype rows)
{
    QString row = QStringLiteral("(?");
    row += QStringLiteral(", ?").repeated(kColumnCount - 1);
    row += QLatin1Char(')');
    QStringList values;
    values.fill(row, rows);
    return QStringLiteral("INSERT INTO print_history (%1) VALUES %2").arg(kColumns, values.join(QLatin1String(", ")));
}

// Values are flattened row after row in kColumns order. personalized is stored as 1 or 0, the time
// as milliseconds, the outcome by kindName and both printer lists as JSON text.
QVariantList insertValues(const QList<PrintHistoryEntry>& entries)
{
    QVariantList values;
    values.reserve(entries.size() * kColumnCount);
    for (const PrintHistoryEntry& entry : entries) {
        values << platformIdValue(entry.eventId) << platformIdValue(entry.participantId) << entry.name
               << (entry.personalized ? 1 : 0) << entry.templateId << entry.startedBy
               << entry.printedAt.toMSecsSinceEpoch() << PrintOutcome::kindName(entry.outcome.kind)
               << namesText(entry.outcome.printers) << namesText(entry.outcome.timedOutPrinters)
               << entry.outcome.message;
    }
    return values;
}

// Reads columns by name, so the SELECT must name id and every column in kColumns. An outcome name
// that is not recognized reads as Failed.
PrintHistoryEntry entryFromRow(const SqlRow& row)
{
    auto column = [&row](const char* name) { return row.value(QLatin1String(name)); };
    PrintHistoryEntry entry;
    entry.id = column("id").toLongLong();
    entry.eventId = idFromColumn(column("eventId"));
    entry.participantId = idFromColumn(column("participantId"));
    entry.name = column("name").toString();
    entry.personalized = column("personalized").toLongLong() != 0;
    entry.templateId = column("templateId").toString();
    entry.startedBy = column("startedBy").toString();
    entry.printedAt = timeFromColumn(column("printedAt"));
    entry.outcome.kind = PrintOutcome::kindFromName(column("outcome").toString()).value_or(PrintOutcome::Kind::Failed);
    entry.outcome.printers = namesFromColumn(column("printers"));
    entry.outcome.timedOutPrinters = namesFromColumn(column("timedOutPrinters"));
    entry.outcome.message = column("message").toString();
    return entry;
}

// A row of the summary queries: the last printed badge and the count.
ParticipantPrintSummary summaryFromRow(const SqlRow& row)
{
    auto column = [&row](const char* name) { return row.value(QLatin1String(name)); };
    // lastDesk stays empty because a row of this history was printed here. lastEntryId comes from
    // the query's MAX(id) alias.
    ParticipantPrintSummary summary;
    summary.participantId = idFromColumn(column("participantId"));
    summary.lastEntryId = column("lastId").toLongLong();
    summary.lastPrintedAt = timeFromColumn(column("printedAt"));
    summary.lastPrinters = namesFromColumn(column("printers"));
    // The summary queries return only printed and viewer rows, so the Printed fallback applies
    // only to an unknown stored name.
    summary.lastOutcome =
        PrintOutcome::kindFromName(column("outcome").toString()).value_or(PrintOutcome::Kind::Printed);
    // printedCount is the kPaperCount sum, so viewer rows add nothing to it.
    summary.count = int(column("printedCount").toLongLong());
    return summary;
}

// A row of the newest-attempt query.
LatestPrintAttempt latestFromRow(const SqlRow& row)
{
    auto column = [&row](const char* name) { return row.value(QLatin1String(name)); };
    LatestPrintAttempt attempt;
    attempt.entryId = column("lastId").toLongLong();
    attempt.at = timeFromColumn(column("printedAt"));
    attempt.outcome = PrintOutcome::kindFromName(column("outcome").toString()).value_or(PrintOutcome::Kind::Failed);
    // The same choice attemptPrinters makes, so a mark read from the database matches one built by
    // add().
    attempt.printers = namesFromColumn(column(attempt.outcome == PrintOutcome::Kind::TimedOut ? "timedOutPrinters" : "printers"));
    return attempt;
}

// The printers a mark names: those that took the badge, or those that did not answer.
QStringList attemptPrinters(const PrintOutcome& outcome)
{
    return outcome.kind == PrintOutcome::Kind::TimedOut ? outcome.timedOutPrinters : outcome.printers;
}

// One field as RFC 4180 has it, always quoted (quotes doubled): a spreadsheet
// that splits on ";" or a tab instead of "," then still keeps it one cell.
// Text that a spreadsheet would run as a formula gets a leading apostrophe,
// so that a name from outside stays text.
QString csvField(QString text)
{
    // Example: =SUM(A1) is written as "'=SUM(A1)". Then He said "hi" becomes "He said ""hi""" once
    // quotes are doubled and the field is wrapped.
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && kFormulaStarts.contains(text.front()))
        text.prepend(QLatin1Char('\''));
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Brace order follows the struct's fields: kind, printers, timedOutPrinters, message.
PrintOutcome PrintOutcome::printed(QStringList printers, QStringList timedOut)
{
    return {Kind::Printed, std::move(printers), std::move(timedOut), {}};
}

PrintOutcome PrintOutcome::viewer()
{
    return {Kind::Viewer, {}, {}, {}};
}

PrintOutcome PrintOutcome::timedOut(QStringList printers)
{
    return {Kind::TimedOut, {}, std::move(printers), {}};
}

PrintOutcome PrintOutcome::failed(QString message)
{
    return {Kind::Failed, {}, {}, std::move(message)};
}

// These names are what the outcome column stores, and kPrintedOutcomes and kPaperCount compare
// against them as literals. Changing one leaves existing rows unreadable as that kind. The final
// return is reached only for a value outside the enum.
QString PrintOutcome::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Printed:
        return QStringLiteral("printed");
    case Kind::Viewer:
        return QStringLiteral("viewer");
    case Kind::TimedOut:
        return QStringLiteral("timeout");
    case Kind::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

// Tries all four kinds through kindName. An empty or unknown name gives nullopt, which each row
// reader turns into its own default.
std::optional<PrintOutcome::Kind> PrintOutcome::kindFromName(const QString& name)
{
    for (Kind kind : {Kind::Printed, Kind::Viewer, Kind::TimedOut, Kind::Failed}) {
        if (kindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

// A new m_latest slot has entryId 0, so the first entry always fills it, and a later entry with an
// equal or higher id replaces it. Only printed and viewer entries reach m_byId, so a viewer-only
// participant gets a summary with count 0. An entry older than the stored last still counts. For
// example, last id 10 with count 2, then printed id 8: count 3, and the last stays 10. lastDesk is
// cleared because this station printed it.
void EventPrintSummary::add(const PrintHistoryEntry& entry)
{
    const QString key = idKey(entry.participantId);
    if (key.isEmpty())
        return;
    LatestPrintAttempt& latest = m_latest[key];
    if (entry.id >= latest.entryId)
        latest = {entry.id, entry.printedAt, entry.outcome.kind, attemptPrinters(entry.outcome)};
    if (!PrintOutcome::countsAsPrinted(entry.outcome.kind))
        return;
    ParticipantPrintSummary& summary = m_byId[key];
    if (entry.outcome.kind == PrintOutcome::Kind::Printed)
        ++summary.count;
    if (entry.id < summary.lastEntryId)
        return;
    summary.participantId = entry.participantId;
    summary.lastEntryId = entry.id;
    summary.lastPrintedAt = entry.printedAt;
    summary.lastPrinters = entry.outcome.printers;
    summary.lastOutcome = entry.outcome.kind;
    summary.lastDesk.clear();
}

// Decides by time and keeps latest.entryId, so another desk's ids never enter this history's id
// order or newestEntryId. The part passed on has lastEntryId 0 and a count of 1 only for a printer
// print.
void EventPrintSummary::addFromDesk(const PrintHistoryEntry& entry, const QString& desk)
{
    const QString key = idKey(entry.participantId);
    if (key.isEmpty())
        return;
    LatestPrintAttempt& latest = m_latest[key];
    if (entry.printedAt >= latest.at)
        latest = {latest.entryId, entry.printedAt, entry.outcome.kind, attemptPrinters(entry.outcome)};
    if (!PrintOutcome::countsAsPrinted(entry.outcome.kind))
        return;
    mergeFromDesk({entry.participantId, 0, entry.printedAt, entry.outcome.printers, entry.outcome.kind,
                   entry.outcome.kind == PrintOutcome::Kind::Printed ? 1 : 0, desk});
}

// A new key takes the part whole. Otherwise counts add, and a part at the same or a later time
// takes over printers, outcome and desk, while lastEntryId stays as it was. Example: count 2 at
// 10:00 plus desk B's count 1 at 10:05 gives count 3, with B's print as the last. If B's print
// were at 09:00, the count would still be 3 but the last would stay.
void EventPrintSummary::mergeFromDesk(const ParticipantPrintSummary& part)
{
    const QString key = idKey(part.participantId);
    if (key.isEmpty())
        return;
    const auto existing = m_byId.find(key);
    if (existing == m_byId.end()) {
        m_byId.insert(key, part);
        return;
    }
    existing->count += part.count;
    if (part.lastPrintedAt < existing->lastPrintedAt)
        return;
    existing->lastPrintedAt = part.lastPrintedAt;
    existing->lastPrinters = part.lastPrinters;
    existing->lastOutcome = part.lastOutcome;
    existing->lastDesk = part.lastDesk;
}

// Replaces any summary already held for that participant; an id with an empty key is dropped.
void EventPrintSummary::insert(ParticipantPrintSummary summary)
{
    const QString key = idKey(summary.participantId);
    if (!key.isEmpty())
        m_byId.insert(key, std::move(summary));
}

// Same rule as insert, for the newest-attempt map.
void EventPrintSummary::insertLatest(const QJsonValue& participantId, LatestPrintAttempt attempt)
{
    const QString key = idKey(participantId);
    if (!key.isEmpty())
        m_latest.insert(key, std::move(attempt));
}

// Empty keys are never stored, so a null or non-id value always finds nothing.
std::optional<LatestPrintAttempt> EventPrintSummary::latestAttempt(const QJsonValue& participantId) const
{
    const auto it = m_latest.constFind(idKey(participantId));
    if (it == m_latest.constEnd())
        return std::nullopt;
    return *it;
}

// Counts only summaries with count above zero, leaving out participants whose badges only reached
// the viewer.
int EventPrintSummary::printedCount() const
{
    return int(std::count_if(m_byId.begin(), m_byId.end(),
                             [](const ParticipantPrintSummary& summary) { return summary.count > 0; }));
}

// The highest id in either map, or 0 when both are empty; entries added from other desks
// contribute 0.
qint64 EventPrintSummary::newestEntryId() const
{
    qint64 newest = 0;
    for (const LatestPrintAttempt& attempt : m_latest)
        newest = std::max(newest, attempt.entryId);
    for (const ParticipantPrintSummary& summary : m_byId)
        newest = std::max(newest, summary.lastEntryId);
    return newest;
}

std::optional<ParticipantPrintSummary> EventPrintSummary::lastPrint(const QJsonValue& participantId) const
{
    const auto it = m_byId.constFind(idKey(participantId));
    if (it == m_byId.constEnd())
        return std::nullopt;
    return *it;
}

// A participant without an "id" field gives an empty key and is not counted.
int EventPrintSummary::printedAmong(const QList<QJsonObject>& participants) const
{
    return int(std::count_if(participants.begin(), participants.end(), [this](const QJsonObject& participant) {
        const auto it = m_byId.constFind(idKey(participant.value(QLatin1String("id"))));
        return it != m_byId.constEnd() && it->count > 0;
    }));
}

// By default the clock is the current UTC time and the zone is the system's. m_database is a
// QPointer, so liveDatabase can tell when the database has been deleted.
PrintHistory::PrintHistory(Database* database, BackgroundTasks* tasks, QObject* parent)
    : QObject(parent)
    , m_database(database)
    , m_tasks(tasks)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
    , m_zone(QTimeZone::systemTimeZone())
{
}

PrintHistory::~PrintHistory() = default;

// Called again after each co_await, because either the history or the database may be destroyed
// while a coroutine is suspended.
Database* PrintHistory::liveDatabase(const QPointer<PrintHistory>& history)
{
    if (!history)
        throw Error(QStringLiteral("The print history was closed"));
    if (!history->m_database)
        throw Error(QStringLiteral("database service unavailable"));
    return history->m_database;
}

// Callers that arrive while an opening runs wait for openFinished. If that opening failed,
// m_opening is false and m_open still false, so the waiter leaves the loop and tries again itself.
// The cutoff is taken before any wait: "now" minus kRetentionDays, in milliseconds.
QCoro::Task<void> PrintHistory::open()
{
    QPointer<PrintHistory> self(this);
    while (m_opening) {
        co_await nextSignal(this, &PrintHistory::openFinished);
        liveDatabase(self);
    }
    if (m_open)
        co_return;
    m_opening = true;
    // The history may be gone after any wait below: nothing of it is read
    // after one but through `self`.
    const qint64 expiredBefore = m_clock().addDays(-kRetentionDays).toMSecsSinceEpoch();
    // The failure is held so that the state is reset and openFinished is emitted before it is
    // rethrown. Otherwise m_opening would stay true and every waiter would wait forever.
    std::exception_ptr failure;
    try {
        co_await liveDatabase(self)->load(kConnectionName);
        QList<SqlStatement> create;
        for (const QString& statement : kCreate)
            create.append({statement, {}});
        co_await liveDatabase(self)->executeBatch(kConnectionName, std::move(create));
        co_await removeExpired(liveDatabase(self), expiredBefore);
        liveDatabase(self); // an opening that outlived its history is no success
    } catch (...) {
        failure = std::current_exception();
    }
    // Members are touched only while the history still exists; the failure is still rethrown to
    // the caller.
    if (self) {
        m_open = !failure;
        m_opening = false;
        Q_EMIT openFinished();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Takes the database pointer because it runs inside open. It deletes rows strictly older than the
// cutoff and logs only when some were removed.
QCoro::Task<void> PrintHistory::removeExpired(Database* database, qint64 cutoff)
{
    const ExecResult removed = co_await database->execute(
        kConnectionName, QStringLiteral("DELETE FROM print_history WHERE printedAt < ?"), {cutoff});
    if (removed.rowsAffected > 0)
        qCInfo(lcPlatform) << "print history: removed" << removed.rowsAffected << "rows older than" << kRetentionDays
                           << "days";
}

// An entry with an invalid time takes the clock's time, and its id is reset because the insert
// assigns one. m_writing is set before the writer starts, so entries recorded meanwhile only queue
// up behind the current batch.
void PrintHistory::record(PrintHistoryEntry entry)
{
    if (!entry.printedAt.isValid())
        entry.printedAt = m_clock();
    entry.outcome.message = boundedPeerText(entry.outcome.message);
    entry.id = 0;
    m_pending.append(std::move(entry));
    ++m_recorded;
    if (m_writing)
        return; // the running writer takes it after the rows before it
    m_writing = true;
    m_tasks->start(writePending(QPointer<PrintHistory>(this)), QStringLiteral("Writing the print history"));
}

// Each pass takes up to kRowsPerStatement entries from the front and removes them before awaiting,
// so entries recorded during the write stay behind them and keep their order. A failed batch is
// logged and not queued again.
QCoro::Task<void> PrintHistory::writePending(QPointer<PrintHistory> self)
{
    while (self && !self->m_pending.isEmpty()) {
        QList<PrintHistoryEntry> batch = self->m_pending.first(std::min(self->m_pending.size(), kRowsPerStatement));
        self->m_pending.remove(0, batch.size());
        QString failure;
        try {
            co_await self->open();
            // Ids are derived as lastInsertId − n + 1 + i: with 3 rows and a last id of 42, the
            // entries get 40, 41 and 42.
            const ExecResult result =
                co_await liveDatabase(self)->execute(kConnectionName, insertSql(batch.size()), insertValues(batch));
            // One statement inserts its rows in order with consecutive ids, and
            // reports the last one.
            for (qsizetype i = 0; i < batch.size(); ++i)
                batch[i].id = result.lastInsertId - batch.size() + 1 + i;
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
        if (!self)
            co_return;
        // m_settled grows whether the batch was written or dropped, so flushed() always makes
        // progress.
        self->m_settled += batch.size();
        if (failure.isEmpty()) {
            Q_EMIT self->entriesWritten(batch);
        } else {
            qCWarning(lcPlatform).noquote()
                << QStringLiteral("Print history: %1 badge(s) not recorded:").arg(batch.size()) << failure;
        }
        // Checked again because a slot connected to entriesWritten may have destroyed the history.
        if (self)
            Q_EMIT self->writeFinished();
    }
    // Cleared only when the queue is empty, so the next record() starts a new writer.
    if (self)
        self->m_writing = false;
}

// target is taken at the call, so entries recorded later are not waited for. If everything is
// already settled, it returns without waiting; it throws if the history is destroyed during a
// wait.
QCoro::Task<void> PrintHistory::flushed()
{
    QPointer<PrintHistory> self(this);
    const qint64 target = m_recorded;
    while (m_settled < target) {
        co_await nextSignal(this, &PrintHistory::writeFinished);
        if (!self)
            throw Error(QStringLiteral("The print history was closed"));
    }
}

// Opening comes first, so a query on a fresh history creates the table even when nothing has been
// recorded.
QCoro::Task<void> PrintHistory::readyToRead()
{
    co_await open();
    co_await flushed();
}

// The event id is bound through platformIdValue, so it matches rows by value and kind. The first
// query covers printed and viewer rows; the second covers every outcome and supplies the marks.
// Rows whose participantId is NULL form one group that reads as JSON null and is skipped by its
// empty key.
QCoro::Task<EventPrintSummary> PrintHistory::summaryForEvent(QJsonValue eventId)
{
    QPointer<PrintHistory> self(this);
    co_await readyToRead();
    // With one MAX() aggregate, SQLite takes the bare columns from the row
    // that holds the maximum: the participant's last printed badge.
    const QList<SqlRow> rows = co_await liveDatabase(self)->select(
        kConnectionName,
        QStringLiteral("SELECT participantId, MAX(id) AS lastId, %1 AS printedCount, printedAt, printers, "
                       "outcome FROM print_history WHERE eventId = ? AND %2 GROUP BY participantId")
            .arg(kPaperCount, kPrintedOutcomes),
        {platformIdValue(eventId)});
    // This one also selects timedOutPrinters, which latestFromRow reads for a timed-out attempt.
    const QList<SqlRow> latest = co_await liveDatabase(self)->select(
        kConnectionName,
        QStringLiteral("SELECT participantId, MAX(id) AS lastId, printedAt, printers, timedOutPrinters, outcome "
                       "FROM print_history WHERE eventId = ? GROUP BY participantId"),
        {platformIdValue(eventId)});
    EventPrintSummary summary;
    for (const SqlRow& row : rows)
        summary.insert(summaryFromRow(row));
    for (const SqlRow& row : latest)
        summary.insertLatest(idFromColumn(row.value(QStringLiteral("participantId"))), latestFromRow(row));
    co_return summary;
}

// Without GROUP BY the aggregate always returns one row, and when no badge matches, its MAX(id) is
// NULL. That is why lastId is tested, not the row count.
QCoro::Task<std::optional<ParticipantPrintSummary>> PrintHistory::lastPrint(QJsonValue eventId,
                                                                            QJsonValue participantId)
{
    QPointer<PrintHistory> self(this);
    co_await readyToRead();
    const QList<SqlRow> rows = co_await liveDatabase(self)->select(
        kConnectionName,
        QStringLiteral("SELECT participantId, MAX(id) AS lastId, %1 AS printedCount, printedAt, printers, "
                       "outcome FROM print_history WHERE eventId = ? AND participantId = ? AND %2")
            .arg(kPaperCount, kPrintedOutcomes),
        {platformIdValue(eventId), platformIdValue(participantId)});
    if (rows.isEmpty() || rows.first().value(QStringLiteral("lastId")).isNull())
        co_return std::nullopt;
    std::optional<ParticipantPrintSummary> summary = summaryFromRow(rows.first());
    co_return summary;
}

// The optional filter compares against the stored kindName; rows come newest first because ids
// rise in the order of writing.
QCoro::Task<QList<PrintHistoryEntry>> PrintHistory::entriesForEvent(QJsonValue eventId,
                                                                    std::optional<PrintOutcome::Kind> outcome)
{
    QPointer<PrintHistory> self(this);
    co_await readyToRead();
    QString sql = QStringLiteral("SELECT id, %1 FROM print_history WHERE eventId = ?").arg(kColumns);
    QVariantList values{platformIdValue(eventId)};
    if (outcome) {
        sql += QStringLiteral(" AND outcome = ?");
        values.append(PrintOutcome::kindName(*outcome));
    }
    sql += QStringLiteral(" ORDER BY id DESC");
    QList<SqlRow> rows = co_await liveDatabase(self)->select(kConnectionName, sql, values);
    // Thousands of rows are read into entries on the pool, off the GUI thread.
    QList<PrintHistoryEntry> entries = co_await runOnPool(nullptr, [rows = std::move(rows)]() {
        QList<PrintHistoryEntry> out;
        out.reserve(rows.size());
        for (const SqlRow& row : rows)
            out.append(entryFromRow(row));
        return out;
    });
    co_return entries;
}

// The zone is copied and the lambda captures everything by value, so the pool thread reads no
// member of the history. QSaveFile writes beside the target and replaces the file only on commit,
// so a failed open or commit leaves any existing file at path as it was.
QCoro::Task<void> PrintHistory::writeCsv(QList<PrintHistoryEntry> entries, QStringList desks, QString path)
{
    const QTimeZone zone = m_zone;
    const QString failure =
        co_await runOnPool(nullptr, [entries = std::move(entries), desks = std::move(desks), zone, path]() -> QString {
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return file.errorString();
            file.write(csvDocument(entries, zone, desks));
            if (!file.commit())
                return file.errorString();
            return {};
        });
    if (!failure.isEmpty())
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, failure));
}

// The header names eleven columns in the order of the fields below. desks.value(i) gives an empty
// string past the list's end, so an empty desks list leaves the Desk column empty. Several
// printers share one quoted field, joined by ", ".
QByteArray PrintHistory::csvDocument(const QList<PrintHistoryEntry>& entries, const QTimeZone& zone,
                                     const QStringList& desks)
{
    QString text = QStringLiteral("\"Time\",\"Participant ID\",\"Name\",\"Personalized\",\"Template\",\"Started by\","
                                  "\"Outcome\",\"Printers\",\"Timed out on\",\"Message\",\"Desk\"\r\n");
    const QString separator = QStringLiteral(", ");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PrintHistoryEntry& entry = entries.at(i);
        // Times are shown in zone: a badge printed at 09:30 UTC appears as 11:30 in a zone two
        // hours ahead.
        const QStringList fields{
            entry.printedAt.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            platformIdText(entry.participantId),
            entry.name,
            entry.personalized ? QStringLiteral("yes") : QStringLiteral("no"),
            entry.templateId,
            entry.startedBy,
            PrintOutcome::kindName(entry.outcome.kind),
            entry.outcome.printers.join(separator),
            entry.outcome.timedOutPrinters.join(separator),
            entry.outcome.message,
            desks.value(i),
        };
        QStringList row;
        row.reserve(fields.size());
        for (const QString& field : fields)
            row.append(csvField(field));
        text += row.join(QLatin1Char(','));
        text += QLatin1String("\r\n");
    }
    // The three bytes are the UTF-8 byte order mark placed before the text.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace lanyardo
