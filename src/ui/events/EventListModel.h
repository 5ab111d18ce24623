#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

// The events shown by the event list, in the order received, with the few
// display fields read from each platform record.
class EventListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by EventListScreen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { EventRole = Qt::UserRole + 1, NameRole, ImageRole, DatesRole, LocationRole };

    explicit EventListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void replace(QList<QJsonObject> events);
    void append(const QList<QJsonObject>& events);
    const QList<QJsonObject>& events() const { return m_events; }
    Q_INVOKABLE QVariantMap eventAt(int row) const;

    // The event's picture when its address is one the program may fetch, else "".
    static QString imageUrl(const QJsonObject& event);
    // "start - end", each as a date in the given locale's short date format;
    // a missing or unreadable date is left out.
    static QString dateRange(const QJsonObject& event, const QLocale& locale = QLocale::system());
    // A platform date ("2025-03-15") or date-time ("2025-03-15T09:00:00Z"),
    // as the local calendar date; invalid when it cannot be read.
    static QDate localDate(const QJsonValue& value);

Q_SIGNALS:
    void countChanged();

private:
    QList<QJsonObject> m_events;
};

} // namespace lanyardo
