/*
 * A flat list model of printer rows for tick lists. update rebuilds the rows from the reported
 * names, the selection and the orphans, and resets the views only when the names or their places
 * change.
 */
#include "PrinterChoiceModel.h"

namespace lanyardo {

PrinterChoiceModel::PrinterChoiceModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int PrinterChoiceModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so any valid parent has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PrinterChoiceModel::data(const QModelIndex& index, int role) const
{
    // Out-of-range or child indexes give an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case SelectedRole:
        return row.selected;
    case OrphanRole:
        return row.orphan;
    default:
        return {};
    }
}

QHash<int, QByteArray> PrinterChoiceModel::roleNames() const
{
    return {{NameRole, "name"}, {SelectedRole, "selected"}, {OrphanRole, "orphan"}};
}

void PrinterChoiceModel::update(const QStringList& reported, const QStringList& selected, const QStringList& orphans)
{
    QList<Row> rows;
    rows.reserve(reported.size() + orphans.size());
    // Example: reported [A, B], selected [B] and orphans [C] give A unticked, B ticked, and C
    // ticked and marked orphan.
    for (const QString& name : reported)
        rows.append({name, selected.contains(name), false});
    for (const QString& name : orphans)
        rows.append({name, true, true});

    // Same names in the same places: only the ticks change, and the views keep their rows (and focus).
    const bool sameNames = rows.size() == m_rows.size() &&
                           std::equal(rows.begin(), rows.end(), m_rows.begin(), [](const Row& a, const Row& b) {
                               return a.name == b.name && a.orphan == b.orphan;
                           });
    // Example: ticking A in the rows above keeps the names, so only row 0 gets a dataChanged for
    // SelectedRole.
    if (sameNames) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].selected != m_rows[i].selected) {
                m_rows[i].selected = rows[i].selected;
                const QModelIndex at = index(int(i));
                Q_EMIT dataChanged(at, at, {SelectedRole});
            }
        }
        return;
    }
    // Compared before the reset replaces m_rows, so count signals only when the number of rows
    // differs.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

} // namespace lanyardo
