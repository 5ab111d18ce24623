/*
 * Turns platform ids into text keys that carry their kind, turns such keys back into ids, and
 * keeps per-participant print summaries under those keys. sharedIdKey puts "t:" before strings and
 * "n:" before numbers, and sharedIdFromKey undoes this. SharedEventSummary::add turns one printed
 * row into a part with a count of one and passes it to merge, the only place where counts add up
 * and the latest print is chosen. lastPrint and printedAmong look participants up with the same
 * key.
 */
#include "SharedHistory.h"

#include "PlatformRecords.h"

#include <algorithm>

namespace lanyardo {

QString sharedIdKey(const QJsonValue& id)
{
    if (id.isString())
        return QLatin1String("t:") + id.toString();
    if (id.isDouble())
        return QLatin1String("n:") + platformIdText(id);
    return {};
}

QJsonValue sharedIdFromKey(const QString& key)
{
    if (key.startsWith(u"t:"))
        return QJsonValue(key.mid(2));
    if (key.startsWith(u"n:")) {
        // The integer reading is tried first, so "n:42" comes back as the integer 42, while
        // "n:1.5" fails it and becomes the double 1.5.
        bool whole = false;
        const qint64 number = key.mid(2).toLongLong(&whole);
        if (whole)
            return QJsonValue(number);
        bool ok = false;
        const double value = key.mid(2).toDouble(&ok);
        if (ok)
            return QJsonValue(value);
    }
    // A key without either prefix, an empty one, or "n:" followed by no number gives Null.
    return QJsonValue(QJsonValue::Null);
}

void SharedEventSummary::add(const SharedHistoryRow& row)
{
    if (!PrintOutcome::countsAsPrinted(row.entry.outcome.kind))
        return;
    DeskPrintSummary part;
    part.participantId = row.entry.participantId;
    part.count = 1;
    part.lastPrintedAt = row.entry.printedAt;
    part.lastDesk = row.desk;
    part.lastPrinters = row.entry.outcome.printers;
    part.lastOutcome = row.entry.outcome.kind;
    merge(part);
}

void SharedEventSummary::merge(const DeskPrintSummary& part)
{
    const QString key = sharedIdKey(part.participantId);
    // Ids that are neither text nor number give an empty key, so such participants are never
    // stored, and printedAmong cannot match them either.
    if (key.isEmpty() || part.count <= 0)
        return;
    auto it = m_byKey.find(key);
    if (it == m_byKey.end()) {
        m_byKey.insert(key, part);
        return;
    }
    it->count += part.count;
    // With ">=", a tie goes to the part merged later. Example: a stored count of 2 last printed at
    // 10:00, merged with a count of 1 printed at 10:05, gives a count of 3 whose desk, printers
    // and outcome come from the 10:05 part.
    if (part.lastPrintedAt >= it->lastPrintedAt) {
        it->lastPrintedAt = part.lastPrintedAt;
        it->lastDesk = part.lastDesk;
        it->lastPrinters = part.lastPrinters;
        it->lastOutcome = part.lastOutcome;
    }
}

std::optional<DeskPrintSummary> SharedEventSummary::lastPrint(const QJsonValue& participantId) const
{
    const auto it = m_byKey.constFind(sharedIdKey(participantId));
    if (it == m_byKey.constEnd())
        return std::nullopt;
    return *it;
}

int SharedEventSummary::printedAmong(const QList<QJsonObject>& participants) const
{
    return int(std::count_if(participants.begin(), participants.end(), [this](const QJsonObject& participant) {
        return m_byKey.contains(sharedIdKey(participant.value(QLatin1String("id"))));
    }));
}

} // namespace lanyardo
