#include "PrinterStatusModel.h"

#include "AppStore.h"
#include "PrintDispatcher.h"
#include "Station.h"

namespace lanyardo {

PrinterStatusModel::PrinterStatusModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

PrinterStatusModel::PrinterStatusModel(Station* station, QObject* parent)
    : QAbstractListModel(parent)
    , m_station(station)
{
    dependenciesSet();
}

void PrinterStatusModel::componentComplete()
{
    dependenciesSet();
}

void PrinterStatusModel::dependenciesSet()
{
    connect(m_station->store(), &AppStore::badgeSettingsChanged, this, &PrinterStatusModel::reloadPrinters);
    PrintDispatcher* dispatcher = m_station->dispatcher();
    connect(dispatcher, &PrintDispatcher::printerStatusChanged, this, &PrinterStatusModel::onStatusChanged);
    connect(dispatcher, &PrintDispatcher::printerFailing, this, [this](const QString& name) {
        if (m_names.contains(name))
            Q_EMIT printerTurnedRed(name);
    });
    reloadPrinters();
}

int PrinterStatusModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant PrinterStatusModel::data(const QModelIndex& index, int role) const
{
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
        return status.lastOutcomeAt.isValid() ? QVariant(status.lastOutcomeAt.toLocalTime()) : QVariant();
    case LastFailureRole:
        return status.lastFailure;
    case FailingRole:
        return status.failing();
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
            {FailingRole, "failing"}};
}

bool PrinterStatusModel::anyFailing() const
{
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
        const bool countChanges = names.size() != m_names.size();
        beginResetModel();
        m_names = names;
        endResetModel();
        if (countChanges)
            Q_EMIT countChanged();
    }
    onStatusChanged({});
}

void PrinterStatusModel::onStatusChanged(const QString& name)
{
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
