/*
 * Keeps event records in a list that is replaced wholesale or extended at its end, and reads each
 * row's display values on demand in data. The static helpers turn a record into an image address
 * that passes HttpService::isImageUrl, and into a localized date range taken from startTime or
 * startDate and endTime or endDate.
 */
#include "EventListModel.h"

#include "HttpService.h"
#include "PlatformRecords.h"

#include <QUrl>

namespace lanyardo {

namespace {

QString text(const QJsonObject& object, const char* key)
{
    // A missing key or any non-string value reads as an empty string.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

EventListModel::EventListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int EventListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent has no child rows.
    return parent.isValid() ? 0 : int(m_events.size());
}

QVariant EventListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject& event = m_events.at(index.row());
    switch (role) {
    case EventRole:
        return event.toVariantMap();
    case Qt::DisplayRole:
    case NameRole:
        return eventDisplayName(event);
    case ImageRole:
        return imageUrl(event);
    case DatesRole:
        return dateRange(event);
    case LocationRole:
        return text(event, "location");
    default:
        return {};
    }
}

QHash<int, QByteArray> EventListModel::roleNames() const
{
    return {{EventRole, "event"},
            {NameRole, "name"},
            {ImageRole, "image"},
            {DatesRole, "dates"},
            {LocationRole, "location"}};
}

void EventListModel::replace(QList<QJsonObject> events)
{
    beginResetModel();
    m_events = std::move(events);
    endResetModel();
    // countChanged follows every reset, even when the new list is as long as the old one.
    Q_EMIT countChanged();
}

void EventListModel::append(const QList<QJsonObject>& events)
{
    // An empty batch returns early: its last row would fall below its first, which is no valid
    // insert range.
    if (events.isEmpty())
        return;
    // Appending 2 events to 3 inserts rows 3 to 4.
    beginInsertRows({}, int(m_events.size()), int(m_events.size() + events.size() - 1));
    m_events.append(events);
    endInsertRows();
    Q_EMIT countChanged();
}

QVariantMap EventListModel::eventAt(int row) const
{
    // Out-of-range rows, such as -1, give an empty map.
    if (row < 0 || row >= m_events.size())
        return {};
    return m_events.at(row).toVariantMap();
}

QString EventListModel::imageUrl(const QJsonObject& event)
{
    // The address comes from the platform: a picture from the web as a badge
    // picture is, never a local file or a resource of the program.
    const QString address = text(event, "image");
    // In StrictMode a malformed address parses as invalid, so it is rejected rather than repaired.
    return HttpService::isImageUrl(QUrl(address, QUrl::StrictMode)) ? address : QString();
}

QDate EventListModel::localDate(const QJsonValue& value)
{
    if (!value.isString())
        return {};
    const QString raw = value.toString().trimmed();
    // A plain date names a calendar day: reading it as UTC midnight would show
    // the day before west of Greenwich.
    if (raw.size() == 10) {
        // Exactly ten characters are read only as a date; a malformed ten-character text gives an
        // invalid date and is never tried as a date-time.
        return QDate::fromString(raw, Qt::ISODate);
    }
    // The form with milliseconds is tried first, then the plain ISO form; a time in UTC or with an
    // offset is moved into local time before its date is taken, so "2025-03-15T23:30:00Z" falls on
    // 16 March east of Greenwich.
    QDateTime moment = QDateTime::fromString(raw, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(raw, Qt::ISODate);
    if (!moment.isValid())
        return {};
    return moment.toLocalTime().date();
}

QString EventListModel::dateRange(const QJsonObject& event, const QLocale& locale)
{
    // The locale's short form, with the full year: "3/15/2025", "15.03.2025".
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // A short format holding only "yy" gets the full year, as "dd.MM.yy" becomes "dd.MM.yyyy"; one
    // already holding "yyyy" is left alone.
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    // Each end reads its time field first and falls back to its date field.
    auto pick = [&](const char* preferred, const char* fallback) {
        QDate date = localDate(event.value(QLatin1String(preferred)));
        if (!date.isValid())
            date = localDate(event.value(QLatin1String(fallback)));
        return date.isValid() ? locale.toString(date, format) : QString();
    };
    const QString start = pick("startTime", "startDate");
    const QString end = pick("endTime", "endDate");
    // With one end missing the other is shown alone; with both missing the result is empty.
    if (start.isEmpty() || end.isEmpty())
        return start.isEmpty() ? end : start;
    return start + QStringLiteral(" - ") + end;
}

} // namespace lanyardo
