#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace lanyardo {

class BackgroundTasks;
class Database;

// How the dispatch of one badge ended.
struct PrintOutcome {
    enum class Kind {
        Printed,  // one or more printers took the job
        Viewer,   // opened in the system's PDF viewer, to be printed by hand
        TimedOut, // printers got the job but did not answer in time: it may have printed
        Failed,   // neither printed nor opened (a render or viewer failure)
    };

    Kind kind = Kind::Printed;
    QStringList printers;         // Printed: the printers that took it
    QStringList timedOutPrinters; // Printed (duplicate) and TimedOut: the printers that did not answer
    QString message;              // Failed: what went wrong

    static PrintOutcome printed(QStringList printers, QStringList timedOut = {});
    static PrintOutcome viewer();
    static PrintOutcome timedOut(QStringList printers);
    static PrintOutcome failed(QString message);

    // A badge that reached a printer or the viewer: the question before
    // printing again asks about it. Only a printer's counts as printed on
    // paper (the event's count, "×2"); the viewer's is another look.
    static bool countsAsPrinted(Kind kind) { return kind == Kind::Printed || kind == Kind::Viewer; }
    // The stored and exported names: "printed", "viewer", "timeout", "failed".
    static QString kindName(Kind kind);
    static std::optional<Kind> kindFromName(const QString& name);

    bool operator==(const PrintOutcome&) const = default;
};

// One badge that the dispatcher handled.
struct PrintHistoryEntry {
    qint64 id = 0;             // the row's id once written, rising in the order of writing
    QJsonValue eventId;        // as the platform gives it: number or text
    QJsonValue participantId;  // likewise; a number never equals a text
    QString name;              // the name on the badge
    bool personalized = false; // a personalization was printed in place of the name
    QString templateId;
    QString startedBy; // "card", "panel", "walk-in", "scan", "batch", "scanner"
    QDateTime printedAt;
    PrintOutcome outcome;

    bool operator==(const PrintHistoryEntry&) const = default;
};

// A participant's last badge that reached a printer or the viewer (see
// PrintOutcome::countsAsPrinted) and how many badges a printer printed.
struct ParticipantPrintSummary {
    QJsonValue participantId;
    qint64 lastEntryId = 0;
    QDateTime lastPrintedAt;
    QStringList lastPrinters;
    PrintOutcome::Kind lastOutcome = PrintOutcome::Kind::Printed;
    int count = 0;
    QString lastDesk; // the desk of the last badge when another desk printed it

    bool operator==(const ParticipantPrintSummary&) const = default;
};

// A participant's newest badge of any outcome: what the desk's mark shows
// (printed, opened in the viewer, failed, may have printed).
struct LatestPrintAttempt {
    qint64 entryId = 0;
    QDateTime at;
    PrintOutcome::Kind outcome = PrintOutcome::Kind::Printed;
    QStringList printers; // the printers that took it, or those that did not answer

    bool operator==(const LatestPrintAttempt&) const = default;
};

// The printed badges of one event by participant, looked up by id in value
// and kind. Kept current by adding the entries written after it was read.
class EventPrintSummary {
public:
    // Takes a written entry: the newest attempt of its participant, and a
    // badge that reached a printer or the viewer.
    void add(const PrintHistoryEntry& entry);
    void insert(ParticipantPrintSummary summary);
    void insertLatest(const QJsonValue& participantId, LatestPrintAttempt attempt);
    // Another desk's badge, as the desks' shared record tells it. Its id is
    // not this history's: the later time decides which badge is the last.
    void addFromDesk(const PrintHistoryEntry& entry, const QString& desk);
    // Another desk's part of a participant: counts add up, the later print is the last.
    void mergeFromDesk(const ParticipantPrintSummary& part);

    std::optional<ParticipantPrintSummary> lastPrint(const QJsonValue& participantId) const;
    std::optional<LatestPrintAttempt> latestAttempt(const QJsonValue& participantId) const;
    // Participants with at least one badge printed on a printer.
    int printedCount() const;
    // How many of these participants have a badge printed on a printer ("312 of 5,000").
    int printedAmong(const QList<QJsonObject>& participants) const;
    QList<ParticipantPrintSummary> participants() const { return m_byId.values(); }
    // The newest entry id of any outcome: entries written later have higher ones.
    qint64 newestEntryId() const;

private:
    QHash<QString, ParticipantPrintSummary> m_byId; // by idKey()
    QHash<QString, LatestPrintAttempt> m_latest;    // by idKey()
};

// The badges printed at this station, one row per dispatch, in the station's
// database beside the offline cache (a table of its own; the cache's tables
// are not touched). Rows are written on the database's thread in the order
// they are recorded, several at a time: recording never waits and never
// fails a print. Rows older than the retention go when the history opens.
class PrintHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetentionDays = 90;

    PrintHistory(Database* database, BackgroundTasks* tasks, QObject* parent = nullptr);
    ~PrintHistory() override;

    // Opens the database, creates the table and its indexes and removes the
    // expired rows. Later calls return at once; a call while it runs waits for it.
    QCoro::Task<void> open();
    bool isOpen() const { return m_open; }

    // Queues the entry for writing and returns at once. An entry without a
    // time gets the clock's; a failure's message is cut to the length of
    // peer text. A write that fails is logged as a warning and dropped.
    void record(PrintHistoryEntry entry);
    // Finishes when every entry recorded before the call has been written or dropped.
    QCoro::Task<void> flushed();

    // Every query sees the entries recorded before it.
    QCoro::Task<EventPrintSummary> summaryForEvent(QJsonValue eventId);
    QCoro::Task<std::optional<ParticipantPrintSummary>> lastPrint(QJsonValue eventId, QJsonValue participantId);
    // Newest first; all outcomes, or those of one kind.
    QCoro::Task<QList<PrintHistoryEntry>> entriesForEvent(QJsonValue eventId,
                                                          std::optional<PrintOutcome::Kind> outcome = std::nullopt);
    // The entries as a CSV file at `path` (csvDocument), written off the GUI
    // thread and put in place whole. Throws lanyardo::Error.
    QCoro::Task<void> writeCsv(QList<PrintHistoryEntry> entries, QStringList desks, QString path);

    // UTF-8 with a byte order mark (spreadsheet programs take the file as
    // UTF-8 only then), a header row in English, every field quoted as RFC
    // 4180 quotes, CRLF line ends; times in `zone`. The last column is the
    // desk that printed each entry, from `desks` beside `entries` (empty when
    // the desk works on its own).
    static QByteArray csvDocument(const QList<PrintHistoryEntry>& entries, const QTimeZone& zone,
                                  const QStringList& desks = {});

    // The time of entries recorded without one, and "now" for the retention.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The zone of the exported times; the system's unless changed.
    void setTimeZone(const QTimeZone& zone) { m_zone = zone; }

Q_SIGNALS:
    // Entries that have just been written, with their ids, in the order recorded.
    void entriesWritten(const QList<lanyardo::PrintHistoryEntry>& entries);
    // A group of recorded entries has been written or dropped.
    void writeFinished();
    void openFinished();

private:
    static QCoro::Task<void> writePending(QPointer<PrintHistory> self);
    static Database* liveDatabase(const QPointer<PrintHistory>& history);
    static QCoro::Task<void> removeExpired(Database* database, qint64 cutoff);
    // Opens the history and waits for earlier recordings: the start of every query.
    QCoro::Task<void> readyToRead();

    QPointer<Database> m_database;
    BackgroundTasks* m_tasks;
    std::function<QDateTime()> m_clock;
    QTimeZone m_zone;
    bool m_open = false;
    bool m_opening = false;
    bool m_writing = false;
    QList<PrintHistoryEntry> m_pending;
    qint64 m_recorded = 0; // entries recorded so far
    qint64 m_settled = 0;  // of these, written or dropped
};

} // namespace lanyardo
