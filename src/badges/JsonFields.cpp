/*
 * Implements the typed member readers: each looks the key up once and returns the value only when
 * its JSON type matches, so a missing member and a wrongly typed one give the same empty result.
 */
#include "JsonFields.h"

#include "JsonWriter.h"

namespace lanyardo::json {

QString text(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

QJsonObject object(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

bool hasObject(const QJsonObject& object, QLatin1StringView key)
{
    return object.value(key).isObject();
}

QString scalarText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    // Booleans, arrays, objects and null all fall through to the empty text below.
    if (value.isDouble())
        return jsNumberText(value.toDouble());
    return QString();
}

} // namespace lanyardo::json
