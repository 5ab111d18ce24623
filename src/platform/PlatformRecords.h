#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

namespace lanyardo {

// The platform's records stay the JSON objects that the API returned: the
// program reads a few fields and carries every other one along unchanged.
using PlatformEvent = QJsonObject;
using Participant = QJsonObject;
using Ticket = QJsonObject;
using PlatformTheme = QJsonObject;

// An id as the platform gives it (number or text) in its text form, as it
// goes into a path: 42 -> "42", "ab-7" -> "ab-7". Anything else gives "".
QString platformIdText(const QJsonValue& id);

// The same id as a value to bind in SQL, keeping its kind: whole numbers as
// integers (so a TEXT column holds "42", never "42.0"), text as text.
QVariant platformIdValue(const QJsonValue& id);

// The records of a JSON array; entries that are not objects are no records and
// are left out. Anything but an array gives an empty list.
QList<QJsonObject> platformRecords(const QJsonValue& value);

} // namespace lanyardo
