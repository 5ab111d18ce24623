#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Defensive readers of platform records: a field of the wrong JSON type reads
// as missing, so hostile or damaged records never break a badge.
namespace lanyardo::json {

// The member when it is a string, otherwise empty.
QString text(const QJsonObject& object, QLatin1StringView key);

// The member when it is an object, otherwise an empty object.
QJsonObject object(const QJsonObject& object, QLatin1StringView key);

// True when the member exists and is an object.
bool hasObject(const QJsonObject& object, QLatin1StringView key);

// A value that may be a number or a text (ids): its text form as JavaScript
// writes it (42, 1.5); other types give empty text.
QString scalarText(const QJsonValue& value);

} // namespace lanyardo::json
