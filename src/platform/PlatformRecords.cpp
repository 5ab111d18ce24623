#include "PlatformRecords.h"

#include "JsonWriter.h"

#include <QJsonArray>
#include <optional>

namespace lanyardo {

namespace {

// Whole numbers within the exactly representable range travel as integers.
std::optional<qint64> wholeNumber(const QJsonValue& id)
{
    if (!id.isDouble())
        return std::nullopt;
    // toInteger answers its default for anything but a whole qint64; two
    // different defaults tell a real value from that fallback.
    const qint64 a = id.toInteger(0);
    const qint64 b = id.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

// A member's text; a missing member or one of another kind reads as empty.
QString text(const QJsonObject& record, const char* key)
{
    const QJsonValue value = record.value(QLatin1StringView(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

QString platformIdText(const QJsonValue& id)
{
    if (id.isString())
        return id.toString();
    if (id.isDouble())
        return jsNumberText(id.toDouble()); // as the id reads in JavaScript
    return {};
}

QVariant platformIdValue(const QJsonValue& id)
{
    if (id.isString())
        return id.toString();
    if (id.isDouble()) {
        if (auto whole = wholeNumber(id))
            return QVariant::fromValue<qint64>(*whole);
        return id.toDouble();
    }
    return {};
}

bool samePlatformId(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() == b.toDouble();
    if (a.isString() && b.isString())
        return a.toString() == b.toString();
    return false;
}

QString platformIdKey(const QJsonValue& id)
{
    if (id.isDouble())
        return QStringLiteral("n:") + QString::number(id.toDouble(), 'g', 17);
    if (id.isString())
        return QStringLiteral("s:") + id.toString();
    // No usable id: all such are one, as a missing value is in a set.
    return QStringLiteral("-");
}

QString participantDisplayName(const Participant& participant)
{
    return text(participant, "firstName") + u' ' + text(participant, "lastName");
}

QString eventDisplayName(const PlatformEvent& event)
{
    const QString name = text(event, "name");
    return name.isEmpty() ? text(event, "title") : name;
}

std::optional<Participant> ticketHolder(const QList<Participant>& participants, const Ticket& ticket)
{
    const QLatin1StringView id("id");
    const QJsonValue ticketId = ticket.value(id);
    const QJsonValue userId = ticket.value(QLatin1StringView("userId"));
    for (const Participant& participant : participants) {
        const QJsonArray entries = participant.value(QLatin1StringView("tickets")).toArray();
        for (const QJsonValue& entry : entries) {
            if (samePlatformId(entry.toObject().value(id), ticketId))
                return participant;
        }
        if (samePlatformId(participant.value(id), userId))
            return participant;
    }
    return std::nullopt;
}

QList<QJsonObject> platformRecords(const QJsonValue& value)
{
    QList<QJsonObject> records;
    if (!value.isArray())
        return records;
    const QJsonArray array = value.toArray();
    records.reserve(array.size());
    for (const QJsonValue& entry : array) {
        if (entry.isObject())
            records.append(entry.toObject());
    }
    return records;
}

} // namespace lanyardo
