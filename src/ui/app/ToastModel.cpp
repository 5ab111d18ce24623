/*
 * Keeps two lists: the rows the view shows, each with its own single-shot timer, and a
 * first-in-first-out queue of toasts waiting for a free row. show() appends a row while fewer than
 * kMaxVisible are shown and queues the toast otherwise. A timeout or an explicit dismiss removes
 * the toast from whichever list holds it, and freeing a row promotes the oldest queued toast. Ids
 * come from a counter that only grows, so a dismiss for an id that is already gone does nothing.
 */
#include "ToastModel.h"

#include <QTimer>

namespace lanyardo {

ToastModel::ToastModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int ToastModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_visible.size());
}

QVariant ToastModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Toast& toast = m_visible.at(index.row());
    switch (role) {
    case IdRole:
        return toast.id;
    case KindRole:
        return toast.kind;
    case Qt::DisplayRole:
    case MessageRole:
        return toast.message;
    default:
        return {};
    }
}

QHash<int, QByteArray> ToastModel::roleNames() const
{
    return {{IdRole, "toastId"}, {KindRole, "kind"}, {MessageRole, "message"}};
}

int ToastModel::show(const QString& kind, const QString& message)
{
    // The id is taken before the choice, so a queued toast can be dismissed before it ever shows.
    const int id = m_nextId++;
    if (m_visible.size() < kMaxVisible) {
        beginInsertRows({}, int(m_visible.size()), int(m_visible.size()));
        m_visible.append(makeVisible(id, kind, message));
        endInsertRows();
        Q_EMIT countChanged();
    } else {
        m_pending.append({id, kind, message});
    }
    return id;
}

ToastModel::Toast ToastModel::makeVisible(int id, const QString& kind, const QString& message)
{
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(kLifetimeMs);
    // Captures the id rather than the row, because rows shift as earlier toasts are removed.
    connect(timer, &QTimer::timeout, this, [this, id] { dismiss(id); });
    timer->start();
    return {id, kind, message, timer};
}

void ToastModel::dismiss(int id)
{
    // Queued toasts have no row and no timer, so removing one needs no model signals and leaves
    // count unchanged.
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).id == id) {
            m_pending.removeAt(i);
            return;
        }
    }
    for (int row = 0; row < m_visible.size(); ++row) {
        if (m_visible.at(row).id != id)
            continue;
        beginRemoveRows({}, row, row);
        Toast toast = m_visible.takeAt(row);
        endRemoveRows();
        // deleteLater, because dismiss may be running inside this timer's own timeout.
        toast.timer->deleteLater();
        // Refills the freed row first, so with three shown and one queued, count stays 3 when the
        // signal fires.
        promote();
        Q_EMIT countChanged();
        return;
    }
}

void ToastModel::promote()
{
    if (m_pending.isEmpty() || m_visible.size() >= kMaxVisible)
        return;
    const Pending next = m_pending.takeFirst();
    // Emits no countChanged of its own; the dismiss that calls it does.
    beginInsertRows({}, int(m_visible.size()), int(m_visible.size()));
    m_visible.append(makeVisible(next.id, next.kind, next.message));
    endInsertRows();
}

} // namespace lanyardo
