#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QTimer;

namespace lanyardo {

// The toasts of the toast area. At most three are visible; each stays four
// seconds from the moment it becomes visible, and toasts raised while three
// show wait their turn instead of being lost.
class ToastModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    static constexpr int kMaxVisible = 3;
    static constexpr int kLifetimeMs = 4000;

    enum Role { IdRole = Qt::UserRole + 1, KindRole, MessageRole };

    explicit ToastModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // kind: "success", "info", "warning", "error" or "loading". Returns the toast's id.
    Q_INVOKABLE int show(const QString& kind, const QString& message);
    Q_INVOKABLE void dismiss(int id);
    int pendingCount() const { return int(m_pending.size()); }

Q_SIGNALS:
    void countChanged();

private:
    struct Toast {
        int id;
        QString kind;
        QString message;
        QTimer* timer;
    };
    void promote();
    Toast makeVisible(int id, const QString& kind, const QString& message);

    QList<Toast> m_visible;
    struct Pending {
        int id;
        QString kind;
        QString message;
    };
    QList<Pending> m_pending;
    int m_nextId = 1;
};

} // namespace lanyardo
