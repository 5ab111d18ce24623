#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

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

// Ids equal in value and kind, as the platform means them: 42 and 42.0 are
// one id, the number 42 and the text "42" are two, and nothing equals a
// missing id.
bool samePlatformId(const QJsonValue& a, const QJsonValue& b);

// The same id as a key of a set or a map, which keeps its kind as
// `samePlatformId` does. Every id that is neither a number nor a text is one key.
QString platformIdKey(const QJsonValue& id);

// "Jane Doe": the participant's first and last name with a blank between; a
// missing part counts as empty text. The desk's cards, the badge's history
// row and the batch's lists name a participant so.
QString participantDisplayName(const Participant& participant);

// An event's name on the event list: its `name`, else its `title`.
QString eventDisplayName(const PlatformEvent& event);

// The participant of `participants` who holds `ticket`: the first whose
// ticket entries hold its id, or whose id is its `userId`.
std::optional<Participant> ticketHolder(const QList<Participant>& participants, const Ticket& ticket);

// The records of a JSON array; entries that are not objects are no records and
// are left out. Anything but an array gives an empty list.
QList<QJsonObject> platformRecords(const QJsonValue& value);

} // namespace lanyardo
