/*
 * Holds the event record and outcome filter set from QML and, once attached to a station, hands
 * them to a PrintHistoryModel it creates. Before attach the filter lives in m_pendingFilter; after
 * attach the model is its source. An export runs as a background task that writes the model's
 * current rows as CSV, each with its desk name, and reports the path or the error through
 * exportChanged.
 */
#include "PrintHistoryScreen.h"

#include "BackgroundTasks.h"
#include "Error.h"
#include "HostPaths.h"
#include "Localisation.h"
#include "PrintHistoryModel.h"
#include "SharedRecord.h"
#include "Station.h"

#include <QDir>
#include <QPointer>

namespace lanyardo {

PrintHistoryScreen::PrintHistoryScreen(QObject* parent)
    : ScreenController(parent)
{
}

PrintHistoryScreen::PrintHistoryScreen(Station* station, QObject* parent)
    : PrintHistoryScreen(parent)
{
    setStation(station);
}

PrintHistoryScreen::~PrintHistoryScreen() = default;

void PrintHistoryScreen::attach()
{
    // The model is made only here because it needs the station's history, tasks and shared record;
    // until then entries is null.
    m_model = new PrintHistoryModel(station()->history(), tasks(), station()->sharedRecord(), this);
    connect(m_model, &PrintHistoryModel::outcomeFilterChanged, this, &PrintHistoryScreen::outcomeFilterChanged);
    // The filter is set before the event id, so the event's first query already carries the
    // filter.
    m_model->setOutcomeFilter(m_pendingFilter);
    // A record without "id" gives an Undefined value, which the model treats as no event and shows
    // empty.
    m_model->setEventId(m_event.value(QLatin1StringView("id")));
    Q_EMIT entriesChanged();
}

void PrintHistoryScreen::setEventRecord(const QJsonObject& event)
{
    // An equal record neither signals nor reloads.
    if (event == m_event)
        return;
    m_event = event;
    Q_EMIT eventChanged();
    if (m_model)
        m_model->setEventId(m_event.value(QLatin1StringView("id")));
}

QString PrintHistoryScreen::outcomeFilter() const
{
    return m_model ? m_model->outcomeFilter() : m_pendingFilter;
}

void PrintHistoryScreen::setOutcomeFilter(const QString& outcome)
{
    if (m_model) {
        m_model->setOutcomeFilter(outcome);
    } else if (outcome != m_pendingFilter) {
        m_pendingFilter = outcome;
        Q_EMIT outcomeFilterChanged();
    }
}

QString PrintHistoryScreen::timeText(const QDateTime& printedAt, const QString& language)
{
    return Localisation::dateTimeText(printedAt, language);
}

QUrl PrintHistoryScreen::suggestedFile() const
{
    const QJsonValue id = m_event.value(QLatin1StringView("id"));
    // JSON numbers are doubles; they are written as integers, with no decimal part or exponent.
    const QString eventPart = id.isDouble() ? QString::number(id.toInteger()) : id.toString();
    QString name = QStringLiteral("print-history-") + eventPart;
    // Only what every file system takes.
    for (QChar& c : name) {
        // Any other character becomes '-'. Example: id "a/b c" gives "print-history-a-b-c".
        if (!c.isLetterOrNumber() && c != u'-' && c != u'_')
            c = u'-';
    }
    return QUrl::fromLocalFile(QDir(HostPaths::saveFolder()).filePath(name + QStringLiteral(".csv")));
}

void PrintHistoryScreen::exportTo(const QUrl& file)
{
    // A non-local URL fails at once and clears the previous path.
    if (!file.isLocalFile()) {
        m_exportError = QStringLiteral("Not a local file: ") + file.toDisplayString();
        m_exportedPath.clear();
        Q_EMIT exportChanged();
        return;
    }
    tasks()->start(exportToPath(file.toLocalFile()), QStringLiteral("Exporting the print history"));
}

QCoro::Task<void> PrintHistoryScreen::exportToPath(QString path)
{
    // While an export runs, or before attach, the call does nothing.
    if (m_exporting || !m_model)
        co_return;
    QPointer<PrintHistoryScreen> self(this);
    m_exporting = true;
    m_exportError.clear();
    m_exportedPath.clear();
    Q_EMIT exportChanged();
    // What the list shows, each row with its desk: this desk's own by its
    // name while it shares the record.
    const SharedRecord* shared = station()->sharedRecord();
    // This desk's own rows carry its name only while sharing is on; otherwise they stay empty.
    const QString ownDesk = shared->state() == SharedRecord::State::Off ? QString() : shared->deskName();
    QStringList desks = m_model->desks();
    for (QString& desk : desks) {
        if (desk.isEmpty())
            desk = ownDesk;
    }
    QString error;
    try {
        co_await station()->history()->writeCsv(m_model->entries(), std::move(desks), path);
    } catch (...) {
        error = errorMessage(std::current_exception());
    }
    // If the screen is gone by the time the write ends, there is nothing left to update.
    if (!self)
        co_return;
    m_exporting = false;
    m_exportError = error;
    // The path is set, in native separators, only when the write succeeded.
    m_exportedPath = error.isEmpty() ? QDir::toNativeSeparators(path) : QString();
    Q_EMIT exportChanged();
}

} // namespace lanyardo
