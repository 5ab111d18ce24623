#include "JsonFields.h"

#include <charconv>
#include <cmath>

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
    if (value.isDouble())
        return jsNumberText(value.toDouble());
    return QString();
}

QString jsNumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return QStringLiteral("0");
    // Integral values inside the safe range print without a fraction or exponent.
    if (std::trunc(value) == value && std::fabs(value) < 1e21) {
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        if (ec == std::errc())
            return QString::fromLatin1(buffer, int(end - buffer));
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? QString::fromLatin1(buffer, int(end - buffer)) : QString();
}

} // namespace lanyardo::json
