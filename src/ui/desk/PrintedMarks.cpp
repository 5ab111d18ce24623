/*
 * Keeps the print marks on the participant list current for one event. Load sets the event and
 * runs read, which fetches the history's summary and, when asked, opens the event at the shared
 * record for the other desks' part, then hands the merged result to the model. History entries and
 * shared-record rows that arrive while a read is in flight are held in two buffers and replayed
 * once the summary is set. Otherwise they go straight into the model. A generation number lets
 * only the newest read finish, and m_sharedOpen tracks whether closeEvent is owed.
 */
#include "PrintedMarks.h"

#include "BackgroundTasks.h"
#include "DeskLog.h"
#include "Error.h"
#include "Localisation.h"
#include "ParticipantListModel.h"
#include "PlatformRecords.h"
#include "SharedRecord.h"

#include <QLocale>

#include <algorithm>

namespace lanyardo {

namespace {

// Numbers in the screen's texts as the language writes them: 5,000 or 5.000.
QString localNumber(int value, const QString& language)
{
    // Only German gets its own locale, and every other language is written the US English way:
    // 5000 becomes 5.000 for de and 5,000 otherwise.
    const QLocale locale(language == u"de" ? QLocale::German : QLocale::English,
                         language == u"de" ? QLocale::Germany : QLocale::UnitedStates);
    return locale.toString(value);
}

} // namespace

PrintedMarks::PrintedMarks(ParticipantListModel* participants, QObject* parent)
    : QObject(parent)
    , m_participants(participants)
{
}

PrintedMarks::~PrintedMarks()
{
    close();
}

void PrintedMarks::setSharedRecord(SharedRecord* shared, BackgroundTasks* tasks)
{
    m_shared = shared;
    m_tasks = tasks;
    connect(shared, &SharedRecord::remoteRows, this, &PrintedMarks::addRemote);
    // Set up (again) while the desk is open: the other desks' part from now on.
    connect(shared, &SharedRecord::stateChanged, this, [this] {
        // The record going off ends the open event here. Coming back with an event loaded but not
        // opened starts a read that opens it.
        if (m_shared->state() == SharedRecord::State::Off)
            close();
        else if (m_history && !m_sharedOpen)
            m_tasks->start(read(std::nullopt, true), QStringLiteral("Loading the printed badges"));
    });
    // The event was opened while the record was away: the other desks' part, whole.
    connect(shared, &SharedRecord::remoteSummary, this,
            [this](const QJsonValue& eventId, const SharedEventSummary& summary) {
                // Only for the event loaded here; the given summary is merged as is, without
                // opening the event again.
                if (m_history && samePlatformId(eventId, m_eventId))
                    m_tasks->start(read(summary, false), QStringLiteral("Loading the printed badges"));
            });
}

QCoro::Task<void> PrintedMarks::load(PrintHistory* history, QJsonValue eventId)
{
    // Closing first means the previous event is closed at the record before m_eventId changes.
    close();
    m_history = history;
    m_eventId = eventId;
    co_await read(std::nullopt, m_shared && m_shared->state() != SharedRecord::State::Off);
}

void PrintedMarks::close()
{
    if (m_sharedOpen && m_shared)
        m_shared->closeEvent(m_eventId);
    m_sharedOpen = false;
}

QCoro::Task<void> PrintedMarks::read(std::optional<SharedEventSummary> remote, bool openShared)
{
    const quint64 generation = ++m_generation;
    QPointer<PrintedMarks> self(this);
    // Copied so a later load changing the members doesn't change what this read asks for.
    const QJsonValue eventId = m_eventId;
    PrintHistory* history = m_history;
    if (!history)
        co_return;
    if (openShared)
        m_sharedOpen = true; // from now: the event is opened once below, and closed with the marks
    m_loading = true;
    m_writtenWhileLoading.clear();
    m_remoteWhileLoading.clear();
    // The marks are emptied at once so none of the previous event show while reading; entries
    // arriving now go to the buffers because m_loading is set.
    m_participants->setPrintSummary({});
    recount();
    EventPrintSummary summary;
    bool read = false;
    try {
        summary = co_await history->summaryForEvent(eventId);
        read = true;
    } catch (...) {
        qCWarning(lcParticipants).noquote()
            << "Reading the printed badges failed:" << errorMessage(std::current_exception());
    }
    // Opens only if this read is still current; a newer read opens the event for itself.
    if (self && openShared && m_shared && m_generation == generation) {
        try {
            remote = (co_await m_shared->openEvent(eventId)).summary;
        } catch (...) {
            // Away: the record brings the other desks' part once it is back.
            qCInfo(lcParticipants).noquote()
                << "The other desks' badges are not read:" << errorMessage(std::current_exception());
        }
    }
    // A newer read has taken over, or this object is gone; the newer read cleared the buffers at
    // its own start, so they are left alone here.
    if (!self || m_generation != generation)
        co_return;
    m_loading = false;
    // When the history could not be read the marks stay empty, and the buffered entries are
    // dropped with them.
    if (read) {
        // The answer holds every row written before the query; later ones have higher ids.
        const qint64 newest = summary.newestEntryId();
        if (remote) {
            for (const DeskPrintSummary& part : remote->participants())
                summary.mergeFromDesk(part);
        }
        m_participants->setPrintSummary(std::move(summary));
        for (const PrintHistoryEntry& entry : std::as_const(m_writtenWhileLoading)) {
            // Entries the query already counted are skipped by id: with newest 120, a buffered
            // entry 118 is already in the summary and 121 is added.
            if (entry.id > newest)
                m_participants->addPrinted(entry);
        }
        // Rows from the other desks are all added, each with the desk that printed it.
        for (const SharedHistoryRow& row : std::as_const(m_remoteWhileLoading))
            m_participants->addPrinted(row.entry, row.desk);
    }
    m_writtenWhileLoading.clear();
    m_remoteWhileLoading.clear();
    recount();
}

void PrintedMarks::add(const QList<PrintHistoryEntry>& entries)
{
    bool changed = false;
    for (const PrintHistoryEntry& entry : entries) {
        // Entries of other events are ignored.
        if (!samePlatformId(entry.eventId, m_eventId))
            continue;
        if (m_loading) {
            m_writtenWhileLoading.append(entry);
            continue;
        }
        m_participants->addPrinted(entry);
        changed = true;
    }
    if (changed)
        recount();
}

void PrintedMarks::addRemote(const QJsonValue& eventId, const QList<SharedHistoryRow>& rows)
{
    if (!samePlatformId(eventId, m_eventId) || rows.isEmpty())
        return;
    if (m_loading) {
        m_remoteWhileLoading.append(rows);
        return;
    }
    for (const SharedHistoryRow& row : rows)
        m_participants->addPrinted(row.entry, row.desk);
    recount();
}

void PrintedMarks::recount()
{
    // Counted among the loaded participants only, so the count follows the list when it grows.
    const int count = m_participants->printSummary().printedAmong(m_participants->participants());
    if (count == m_count)
        return;
    m_count = count;
    Q_EMIT countChanged();
}

QString PrintedMarks::summary(const QString& language) const
{
    // For example 312 printed with 5000 rows reads in German with 5.000.
    return Localisation::translate(QStringLiteral("participants.printedCount"), language,
                                   {{QStringLiteral("printed"), localNumber(m_count, language)},
                                    {QStringLiteral("total"), localNumber(m_participants->rowCount(), language)}});
}

} // namespace lanyardo
