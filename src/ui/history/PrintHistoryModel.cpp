/*
 * Keeps one event's print history as a list model, newest first, with a parallel desk list that
 * holds the printing desk's name for other desks' rows and an empty string for this desk's own.
 * Setting the event or the outcome filter starts reload() under the background tasks. reload
 * queries the local history, opens the event at the shared record when sharing is not off, and
 * merges both lists by print time. Local entries and remote rows that arrive while a load runs are
 * buffered and folded into its answer; later ones are prepended directly. A generation counter
 * drops the outcome of any load that a newer one has replaced.
 */
#include "PrintHistoryModel.h"

#include "BackgroundTasks.h"
#include "Error.h"
#include "PlatformRecords.h"
#include "SharedRecord.h"

#include <QPointer>

#include <algorithm>

namespace lanyardo {

PrintHistoryModel::PrintHistoryModel(PrintHistory* history, BackgroundTasks* tasks, SharedRecord* shared,
                                     QObject* parent)
    : QAbstractListModel(parent)
    , m_history(history)
    , m_tasks(tasks)
    , m_shared(shared)
{
    // New local entries reach the model here; onEntriesWritten keeps only those of the current
    // event and outcome.
    connect(m_history, &PrintHistory::entriesWritten, this, &PrintHistoryModel::onEntriesWritten);
    // Without a shared record the model lists this desk's entries only and never opens an event
    // remotely.
    if (shared)
        connect(shared, &SharedRecord::remoteRows, this, &PrintHistoryModel::onRemoteRows);
}

PrintHistoryModel::~PrintHistoryModel()
{
    // Releases the event opened at the shared record, if any.
    closeShared();
}

void PrintHistoryModel::closeShared()
{
    // Closes only when an event was opened, which an Undefined m_sharedEvent rules out; the reset
    // below makes a second call do nothing.
    if (m_shared && !m_sharedEvent.isUndefined())
        m_shared->closeEvent(m_sharedEvent);
    m_sharedEvent = QJsonValue(QJsonValue::Undefined);
}

int PrintHistoryModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invalid root has rows.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant PrintHistoryModel::data(const QModelIndex& index, int role) const
{
    // Rejects out-of-range rows and child indexes before at() is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PrintHistoryEntry& entry = m_entries.at(index.row());
    switch (role) {
    case EntryIdRole:
        return entry.id;
    case PrintedAtRole:
        return entry.printedAt.toLocalTime();
    case ParticipantIdRole:
        return entry.participantId.toVariant();
    // DisplayRole and NameRole both give the participant's name.
    case Qt::DisplayRole:
    case NameRole:
        return entry.name;
    case PersonalizedRole:
        return entry.personalized;
    case TemplateRole:
        return entry.templateId;
    case StartedByRole:
        return entry.startedBy;
    case OutcomeRole:
        return PrintOutcome::kindName(entry.outcome.kind);
    case PrintersRole:
        return entry.outcome.printers;
    case TimedOutPrintersRole:
        return entry.outcome.timedOutPrinters;
    case MessageRole:
        return entry.outcome.message;
    case DeskRole:
        // value() gives an empty string for a row past the end of m_desks, which reads as this
        // desk's own.
        return m_desks.value(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> PrintHistoryModel::roleNames() const
{
    return {{EntryIdRole, "entryId"},
            {PrintedAtRole, "printedAt"},
            {ParticipantIdRole, "participantId"},
            {NameRole, "name"},
            {PersonalizedRole, "personalized"},
            {TemplateRole, "templateId"},
            {StartedByRole, "startedBy"},
            {OutcomeRole, "outcome"},
            {PrintersRole, "printers"},
            {TimedOutPrintersRole, "timedOutPrinters"},
            {MessageRole, "message"},
            {DeskRole, "desk"}};
}

void PrintHistoryModel::setEventId(const QJsonValue& eventId)
{
    // An equal id neither signals nor reloads, so QML writing the same value again does not
    // restart the load.
    if (eventId == m_eventId)
        return;
    m_eventId = eventId;
    Q_EMIT eventIdChanged();
    startReload();
}

QString PrintHistoryModel::outcomeFilter() const
{
    return m_outcome ? PrintOutcome::kindName(*m_outcome) : QString();
}

void PrintHistoryModel::setOutcomeFilter(const QString& outcome)
{
    // Anything but an outcome's name shows them all.
    const std::optional<PrintOutcome::Kind> kind = PrintOutcome::kindFromName(outcome);
    // An unknown name maps to no filter, so going from "" to an unknown name is no change and
    // starts no reload.
    if (kind == m_outcome)
        return;
    m_outcome = kind;
    Q_EMIT outcomeFilterChanged();
    startReload();
}

void PrintHistoryModel::startReload()
{
    m_tasks->start(reload(), QStringLiteral("Loading the print history"));
}

void PrintHistoryModel::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

bool PrintHistoryModel::shows(const PrintHistoryEntry& entry) const
{
    // An entry shows when it belongs to the current event and either no outcome is chosen or its
    // kind matches.
    return entry.eventId == m_eventId && (!m_outcome || entry.outcome.kind == *m_outcome);
}

QCoro::Task<void> PrintHistoryModel::reload()
{
    QPointer<PrintHistoryModel> self(this);
    // When the load resumes, a different m_generation means a newer load has started since.
    const quint64 generation = ++m_generation;
    m_writtenWhileLoading.clear();
    m_remoteWhileLoading.clear();
    // The earlier load's buffers and shared event are dropped before this load may open a new one.
    closeShared();
    // With no event, the model is emptied at once and no query runs.
    if (m_eventId.isNull() || m_eventId.isUndefined()) {
        beginResetModel();
        m_entries.clear();
        m_desks.clear();
        endResetModel();
        setLoading(false);
        Q_EMIT countChanged();
        co_return;
    }
    setLoading(true);
    // The values are copied, so the query and the merge use what this load started with even if
    // the properties change during the await.
    const QJsonValue eventId = m_eventId;
    const std::optional<PrintOutcome::Kind> outcome = m_outcome;
    // The failure is held, not thrown, so loading can still be reset before it is rethrown.
    std::exception_ptr failure;
    QList<PrintHistoryEntry> entries;
    try {
        entries = co_await m_history->entriesForEvent(eventId, outcome);
    } catch (...) {
        failure = std::current_exception();
    }
    // The other desks' badges: away or off, this desk's alone (rows come later when it is back).
    QList<SharedHistoryRow> remote;
    // m_sharedEvent is set before the await, so rows that arrive meanwhile pass onRemoteRows'
    // check and are buffered.
    if (self && generation == m_generation && m_shared && m_shared->state() != SharedRecord::State::Off) {
        m_sharedEvent = eventId;
        try {
            remote = (co_await m_shared->openEvent(eventId, true)).rows;
        } catch (...) {
        }
    }
    if (!self || generation != m_generation)
        co_return; // closed, or superseded by a later load
    if (!failure) {
        // The answer holds every entry written before the query ran; those
        // written after it have higher ids.
        const qint64 newest = entries.isEmpty() ? 0 : entries.first().id;
        // Each prepend puts the later-written entry above the earlier one, giving newest first.
        for (const PrintHistoryEntry& entry : std::as_const(m_writtenWhileLoading)) {
            if (entry.id > newest)
                entries.prepend(entry);
        }
        // Rows received during the load go after the opened event's rows, keeping the oldest-first
        // order that the merge walks backwards.
        remote.append(m_remoteWhileLoading);
        // Newest first over all desks: the other desks' rows (oldest first) merged in by time.
        QList<PrintHistoryEntry> merged;
        QStringList desks;
        merged.reserve(entries.size() + remote.size());
        desks.reserve(entries.size() + remote.size());
        auto local = entries.cbegin();
        // Walks the remote rows newest first and, before each one, copies every local entry
        // printed strictly later. Example: local 10:05 and 10:01, remote 10:00 and 10:03, give
        // 10:05, 10:03, 10:01, 10:00.
        for (auto row = remote.crbegin(); row != remote.crend(); ++row) {
            // Remote rows are filtered by outcome here; the local query is given the outcome
            // instead.
            if (outcome && row->entry.outcome.kind != *outcome)
                continue;
            for (; local != entries.cend() && local->printedAt > row->entry.printedAt; ++local) {
                merged.append(*local);
                desks.append(QString());
            }
            merged.append(row->entry);
            desks.append(row->desk);
        }
        // These are the local entries older than every remote row.
        for (; local != entries.cend(); ++local) {
            merged.append(*local);
            desks.append(QString());
        }
        entries = std::move(merged);
        beginResetModel();
        m_entries = std::move(entries);
        m_desks = std::move(desks);
        endResetModel();
        Q_EMIT countChanged();
    }
    // The buffers are cleared on failure too, so the next load starts with them empty.
    m_writtenWhileLoading.clear();
    m_remoteWhileLoading.clear();
    setLoading(false);
    // Rethrown only after loading is reset, so the task owner sees the error while the model is no
    // longer loading.
    if (failure)
        std::rethrow_exception(failure);
}

void PrintHistoryModel::onEntriesWritten(const QList<PrintHistoryEntry>& written)
{
    QList<PrintHistoryEntry> shown;
    for (const PrintHistoryEntry& entry : written) {
        if (shows(entry))
            shown.append(entry);
    }
    if (shown.isEmpty())
        return;
    // While a load runs, new entries are kept for its merge, because the reset at its end would
    // wipe rows inserted now.
    if (m_loading) {
        m_writtenWhileLoading.append(shown);
        return;
    }
    prepend(std::move(shown), {});
}

void PrintHistoryModel::onRemoteRows(const QJsonValue& eventId, const QList<SharedHistoryRow>& rows)
{
    // Rows are ignored while no event is open at the shared record or when they belong to another
    // event.
    if (m_sharedEvent.isUndefined() || !samePlatformId(eventId, m_eventId))
        return;
    if (m_loading) {
        // These rows are buffered unfiltered; reload's merge applies the outcome filter to them.
        m_remoteWhileLoading.append(rows);
        return;
    }
    QList<PrintHistoryEntry> shown;
    QStringList desks;
    for (const SharedHistoryRow& row : rows) {
        if (!m_outcome || row.entry.outcome.kind == *m_outcome) {
            shown.append(row.entry);
            desks.append(row.desk);
        }
    }
    if (!shown.isEmpty())
        prepend(std::move(shown), std::move(desks));
}

void PrintHistoryModel::prepend(QList<PrintHistoryEntry> entries, QStringList desks)
{
    // Pads the desks with empty strings to the entries' length, so a local batch passed with no
    // desks gets "" for each row.
    desks.resize(entries.size());
    // Newest first: the batch comes oldest first.
    std::reverse(entries.begin(), entries.end());
    std::reverse(desks.begin(), desks.end());
    beginInsertRows({}, 0, int(entries.size()) - 1);
    m_entries = entries + m_entries;
    m_desks = desks + m_desks;
    endInsertRows();
    Q_EMIT countChanged();
}

} // namespace lanyardo
