#include "PrintHistoryModel.h"

#include "BackgroundTasks.h"
#include "Error.h"

#include <QPointer>

#include <algorithm>

namespace lanyardo {

PrintHistoryModel::PrintHistoryModel(PrintHistory* history, BackgroundTasks* tasks, QObject* parent)
    : QAbstractListModel(parent)
    , m_history(history)
    , m_tasks(tasks)
{
    connect(m_history, &PrintHistory::entriesWritten, this, &PrintHistoryModel::onEntriesWritten);
}

int PrintHistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant PrintHistoryModel::data(const QModelIndex& index, int role) const
{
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
            {MessageRole, "message"}};
}

void PrintHistoryModel::setEventId(const QJsonValue& eventId)
{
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
    return entry.eventId == m_eventId && (!m_outcome || entry.outcome.kind == *m_outcome);
}

QCoro::Task<void> PrintHistoryModel::reload()
{
    QPointer<PrintHistoryModel> self(this);
    const quint64 generation = ++m_generation;
    m_writtenWhileLoading.clear();
    if (m_eventId.isNull() || m_eventId.isUndefined()) {
        beginResetModel();
        m_entries.clear();
        endResetModel();
        setLoading(false);
        Q_EMIT countChanged();
        co_return;
    }
    setLoading(true);
    std::exception_ptr failure;
    QList<PrintHistoryEntry> entries;
    try {
        entries = co_await m_history->entriesForEvent(m_eventId, m_outcome);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != m_generation)
        co_return; // closed, or superseded by a later load
    if (!failure) {
        // The answer holds every entry written before the query ran; those
        // written after it have higher ids.
        const qint64 newest = entries.isEmpty() ? 0 : entries.first().id;
        for (const PrintHistoryEntry& entry : std::as_const(m_writtenWhileLoading)) {
            if (entry.id > newest)
                entries.prepend(entry);
        }
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
        Q_EMIT countChanged();
    }
    m_writtenWhileLoading.clear();
    setLoading(false);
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
    if (m_loading) {
        m_writtenWhileLoading.append(shown);
        return;
    }
    // Newest first: the batch comes oldest first.
    std::reverse(shown.begin(), shown.end());
    beginInsertRows({}, 0, int(shown.size()) - 1);
    m_entries = shown + m_entries;
    endInsertRows();
    Q_EMIT countChanged();
}

} // namespace lanyardo
