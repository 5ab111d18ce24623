#include "ParticipantFilterModel.h"

#include "ParticipantListModel.h"

#include <algorithm>

namespace lanyardo {

ParticipantFilterModel::ParticipantFilterModel(ParticipantListModel* source, QObject* parent)
    : QAbstractListModel(parent)
    , m_source(source)
{
    // A new list is new data even where the same rows match.
    connect(source, &QAbstractItemModel::modelReset, this, [this] { refilter(true); });
    // More of the list: its matches come after the rows shown.
    connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int) {
        const QList<int> more = m_source->rowsMatching(m_lowerQuery, nullptr, first);
        m_typed.clear();
        if (!more.isEmpty()) {
            beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + more.size()) - 1);
            m_rows.append(more);
            endInsertRows();
            Q_EMIT countChanged();
        }
        m_typed.append({m_lowerQuery, m_rows});
    });
    // The marks of printed badges change rows in place: the shown ones among them.
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                const auto first = std::lower_bound(m_rows.cbegin(), m_rows.cend(), topLeft.row());
                const auto last = std::upper_bound(first, m_rows.cend(), bottomRight.row());
                if (first != last)
                    Q_EMIT dataChanged(index(int(first - m_rows.cbegin())), index(int(last - m_rows.cbegin()) - 1),
                                       roles);
            });
    refilter(true);
}

int ParticipantFilterModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ParticipantFilterModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_source)
        return {};
    return m_source->data(m_source->index(m_rows.at(index.row())), role);
}

QHash<int, QByteArray> ParticipantFilterModel::roleNames() const
{
    return m_source ? m_source->roleNames() : QHash<int, QByteArray>();
}

void ParticipantFilterModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    m_lowerQuery = query.toLower();
    Q_EMIT queryChanged();
    refilter(false);
}

int ParticipantFilterModel::sourceRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : -1;
}

void ParticipantFilterModel::refilter(bool sourceReset)
{
    if (sourceReset)
        m_typed.clear();
    // Back to the longest query typed on the way that this one extends (or is).
    while (!m_typed.isEmpty() && !m_lowerQuery.startsWith(m_typed.constLast().lowerQuery))
        m_typed.removeLast();
    QList<int> rows;
    if (!m_typed.isEmpty() && m_typed.constLast().lowerQuery == m_lowerQuery) {
        rows = m_typed.constLast().rows;
    } else if (m_source) {
        // A field that holds this query holds every query it extends.
        rows = m_source->rowsMatching(m_lowerQuery, m_typed.isEmpty() ? nullptr : &m_typed.constLast().rows);
        // Enough for any query typed by hand; a pasted text dropped on the way.
        constexpr qsizetype kKept = 64;
        if (m_typed.size() == kKept)
            m_typed.removeFirst();
        m_typed.append({m_lowerQuery, rows});
    }
    // A keystroke that changes nothing (a trailing letter of a name already
    // shown alone) leaves the list and its scroll position alone.
    if (!sourceReset && rows == m_rows)
        return;
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

} // namespace lanyardo
