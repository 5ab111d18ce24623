/*
 * Lists the printers named in the badge settings as rows whose roles are read live from the
 * dispatcher's status for each name, so a row only needs dataChanged when that printer's status
 * changes. It also keeps two summaries. One is whether the active print path can be reached,
 * checked by a timer while any printer is named and whenever the path changes. The other is
 * whether any printer or the path is failing. Both construction routes end in dependenciesSet,
 * which needs m_station and wires the store and dispatcher signals before the first
 * reloadPrinters.
 */
#include "PrinterStatusModel.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "PrintDispatcher.h"
#include "Station.h"

#include <QPointer>
#include <QTimer>

namespace lanyardo {

PrinterStatusModel::PrinterStatusModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_reachabilityTimer(new QTimer(this))
{
    m_reachabilityTimer->setInterval(kReachabilityCheckMs);
    connect(m_reachabilityTimer, &QTimer::timeout, this, [this] {
        // Each tick starts a check as a background task; checkReachable itself returns at once
        // while one is still running.
        m_station->tasks()->start(checkReachable(), QStringLiteral("Checking that the printers can be reached"));
    });
}

PrinterStatusModel::PrinterStatusModel(Station* station, QObject* parent)
    : PrinterStatusModel(parent)
{
    m_station = station;
    dependenciesSet();
}

void PrinterStatusModel::componentComplete()
{
    dependenciesSet();
}

void PrinterStatusModel::dependenciesSet()
{
    // The rows follow the selected printers, so they are reloaded whenever the badge settings
    // change.
    connect(m_station->store(), &AppStore::badgeSettingsChanged, this, &PrinterStatusModel::reloadPrinters);
    PrintDispatcher* dispatcher = m_station->dispatcher();
    connect(dispatcher, &PrintDispatcher::printerStatusChanged, this, &PrinterStatusModel::onStatusChanged);
    connect(dispatcher, &PrintDispatcher::printerFailing, this, [this](const QString& name) {
        if (!m_names.contains(name))
            return;
        const PrinterStatus status = m_station->dispatcher()->printerStatus(name);
        // Sent only for listed printers; the problem goes with it only when the printer is
        // blocked, else it is empty.
        Q_EMIT printerTurnedRed(name, status.blocked ? status.problem : QString());
    });
    connect(dispatcher, &PrintDispatcher::printPathChanged, this, [this] {
        Q_EMIT reachableChanged();
        // The new path is checked at once rather than at the next tick.
        m_station->tasks()->start(checkReachable(), QStringLiteral("Checking that the printers can be reached"));
    });
    reloadPrinters();
}

QString PrinterStatusModel::pathName() const
{
    // Without a station the print service is named.
    const bool system = m_station && m_station->dispatcher()->printPath() == PrintPath::SystemPrinters;
    return system ? QStringLiteral("systemPrinters") : QStringLiteral("printService");
}

QCoro::Task<void> PrinterStatusModel::checkReachable()
{
    // A check already in flight, or no printers: nothing to do. m_checking keeps timer ticks and
    // path changes from overlapping.
    if (m_checking || m_names.isEmpty())
        co_return;
    m_checking = true;
    QPointer<PrinterStatusModel> self(this);
    PrinterBackend* path = m_station->dispatcher()->backend(m_station->dispatcher()->printPath());
    // A path with no backend counts as unreachable without awaiting anything.
    const bool reachable = path && co_await path->ensureReachable();
    if (!self)
        co_return;
    m_checking = false;
    if (reachable == m_reachable)
        co_return;
    m_reachable = reachable;
    Q_EMIT reachableChanged();
    // An empty name matches no row, so this only re-evaluates anyFailing with the new
    // reachability.
    onStatusChanged({});
}

int PrinterStatusModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: no index has children.
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant PrinterStatusModel::data(const QModelIndex& index, int role) const
{
    // An invalid index, or one with a parent, gives an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PrinterStatus status = m_station->dispatcher()->printerStatus(m_names.at(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return status.name;
    case JobsInFlightRole:
        return status.jobsInFlight;
    case LastOutcomeRole:
        return status.lastOutcomeName();
    case LastOutcomeAtRole:
        // Shown in local time; a printer with no outcome yet gives an empty value.
        return status.lastOutcomeAt.isValid() ? QVariant(status.lastOutcomeAt.toLocalTime()) : QVariant();
    case LastFailureRole:
        return status.lastFailure;
    case FailingRole:
        return status.failing();
    case PrinterStateRole:
        return status.printerState;
    case ProblemRole:
        return status.problem;
    case ProblemTextRole:
        return status.problemText;
    case BlockedRole:
        return status.blocked;
    default:
        return {};
    }
}

QHash<int, QByteArray> PrinterStatusModel::roleNames() const
{
    return {{NameRole, "name"},
            {JobsInFlightRole, "jobsInFlight"},
            {LastOutcomeRole, "lastOutcome"},
            {LastOutcomeAtRole, "lastOutcomeAt"},
            {LastFailureRole, "lastFailure"},
            {FailingRole, "failing"},
            {PrinterStateRole, "printerState"},
            {ProblemRole, "problem"},
            {ProblemTextRole, "problemText"},
            {BlockedRole, "blocked"}};
}

bool PrinterStatusModel::anyFailing() const
{
    // An unreachable path makes the whole list failing, but only when a printer is named, since
    // with none nothing goes to a printer.
    if (!m_reachable && !m_names.isEmpty())
        return true;
    for (const QString& name : m_names) {
        if (m_station->dispatcher()->printerStatus(name).failing())
            return true;
    }
    return false;
}

void PrinterStatusModel::reloadPrinters()
{
    const QStringList names = m_station->store()->badgeSettings().printer().printerNames;
    if (names != m_names) {
        // countChanged only when the size differs; a same-size list with other names resets the
        // model without it.
        const bool countChanges = names.size() != m_names.size();
        beginResetModel();
        m_names = names;
        endResetModel();
        if (countChanges)
            Q_EMIT countChanged();
    }
    // Without a selected printer nothing is asked: badges go to the viewer anyway.
    if (m_names.isEmpty()) {
        m_reachabilityTimer->stop();
        // With no printers the path counts as reachable, so no failure shows for it.
        if (!m_reachable) {
            m_reachable = true;
            Q_EMIT reachableChanged();
        }
    } else if (!m_reachabilityTimer->isActive()) {
        m_reachabilityTimer->start();
        m_station->tasks()->start(checkReachable(), QStringLiteral("Checking that the printers can be reached"));
    }
    // Re-evaluates anyFailing for the new set of names.
    onStatusChanged({});
}

void PrinterStatusModel::onStatusChanged(const QString& name)
{
    // An unknown or empty name gives -1, and no row is updated.
    const qsizetype row = m_names.indexOf(name);
    if (row >= 0)
        Q_EMIT dataChanged(index(int(row)), index(int(row)));
    const bool failing = anyFailing();
    if (failing != m_anyFailing) {
        m_anyFailing = failing;
        Q_EMIT anyFailingChanged();
    }
}

} // namespace lanyardo
