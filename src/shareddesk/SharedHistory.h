#pragma once

#include "PrintHistory.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace lanyardo {

// An id of the platform as the shared record keeps it: its kind and its text
// ("n:42" for the number 42, "t:42" for the text "42"), so that a number
// never equals a text. Anything else gives "".
QString sharedIdKey(const QJsonValue& id);
QJsonValue sharedIdFromKey(const QString& key);

// One badge that some desk handled, as the shared record holds it.
struct SharedHistoryRow {
    QUuid rowId;             // the same on every retry: a row sent twice is stored once
    QString desk;            // the desk's name when it printed
    PrintHistoryEntry entry; // entry.id: the shared record's id

    bool operator==(const SharedHistoryRow&) const = default;
};

// A participant's last printed badge across desks (`lastDesk`: the desk that
// printed it), and how many badges were printed for the participant (see
// PrintOutcome::countsAsPrinted). The history's own summary of a participant,
// so that the desk joins it to this desk's without a copy; `lastEntryId` is unused.
using DeskPrintSummary = ParticipantPrintSummary;

// The printed badges of one event by participant, over all desks: what the
// marks, the count and the question before printing again read. Built from
// the other desks' summary, this desk's own, and every row that arrives.
class SharedEventSummary {
public:
    // Counts a row of a printed badge; any other row is ignored.
    void add(const SharedHistoryRow& row);
    // Joins the summary of another source (this desk's own history): counts
    // add up, the later print is the last.
    void merge(const DeskPrintSummary& part);

    std::optional<DeskPrintSummary> lastPrint(const QJsonValue& participantId) const;
    int printedCount() const { return int(m_byKey.size()); }
    int printedAmong(const QList<QJsonObject>& participants) const;
    QList<DeskPrintSummary> participants() const { return m_byKey.values(); }

private:
    QHash<QString, DeskPrintSummary> m_byKey; // by sharedIdKey
};

// The other desks' part of an event when a desk opens it.
struct SharedEventView {
    SharedEventSummary summary;
    QList<SharedHistoryRow> rows; // oldest first; only when asked for
};

} // namespace lanyardo

Q_DECLARE_METATYPE(lanyardo::SharedHistoryRow)
Q_DECLARE_METATYPE(lanyardo::SharedEventSummary)
