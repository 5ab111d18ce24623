#include "PrintedMarks.h"

#include "DeskLog.h"
#include "Error.h"
#include "Localisation.h"
#include "ParticipantListModel.h"
#include "PlatformRecords.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace lanyardo {

namespace {

// Numbers in the screen's texts as the language writes them: 5,000 or 5.000.
QString localNumber(int value, const QString& language)
{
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

QCoro::Task<void> PrintedMarks::load(PrintHistory* history, QJsonValue eventId)
{
    const quint64 generation = ++m_generation;
    QPointer<PrintedMarks> self(this);
    m_eventId = eventId;
    m_loading = true;
    m_writtenWhileLoading.clear();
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
    if (!self || m_generation != generation)
        co_return;
    m_loading = false;
    if (read) {
        // The answer holds every row written before the query; later ones have higher ids.
        const qint64 newest = summary.newestEntryId();
        m_participants->setPrintSummary(std::move(summary));
        for (const PrintHistoryEntry& entry : std::as_const(m_writtenWhileLoading)) {
            if (entry.id > newest)
                m_participants->addPrinted(entry);
        }
    }
    m_writtenWhileLoading.clear();
    recount();
}

void PrintedMarks::add(const QList<PrintHistoryEntry>& entries)
{
    bool changed = false;
    for (const PrintHistoryEntry& entry : entries) {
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

void PrintedMarks::recount()
{
    const int count = m_participants->printSummary().printedAmong(m_participants->participants());
    if (count == m_count)
        return;
    m_count = count;
    Q_EMIT countChanged();
}

QString PrintedMarks::summary(const QString& language) const
{
    return Localisation::translate(QStringLiteral("participants.printedCount"), language,
                                   {{QStringLiteral("printed"), localNumber(m_count, language)},
                                    {QStringLiteral("total"), localNumber(m_participants->rowCount(), language)}});
}

} // namespace lanyardo
