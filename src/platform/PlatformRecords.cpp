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
