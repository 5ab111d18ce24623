#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

// Printers to tick: first the ones the print service reported, in its order,
// ticked when the selection holds them; then, where the screen shows them,
// the selected names the service no longer reports ("orphans"), always ticked.
class PrinterChoiceModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by its screen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { NameRole = Qt::UserRole + 1, SelectedRole, OrphanRole };

    explicit PrinterChoiceModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The rows for the reported printers, the current selection and the orphans to list.
    void update(const QStringList& reported, const QStringList& selected, const QStringList& orphans);

    struct Row {
        QString name;
        bool selected = false;
        bool orphan = false;
        bool operator==(const Row&) const = default;
    };
    const QList<Row>& rows() const { return m_rows; }

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};

} // namespace lanyardo
