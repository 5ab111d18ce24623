#pragma once

#include "BadgePrinter.h"
#include "PrintHistory.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace lanyardo {

class ParticipantListModel;

// A badge as it was asked for, to be printed once the desk says so.
struct PendingPrint {
    QJsonObject participant;
    QString personalization;
    PrintOrigin origin = PrintOrigin::Card;
};

// The question before a card or the panel prints a participant who already
// has a printed badge: "Already printed at 09:14 on Zebra ZD421. Print
// again?". One question at a time; a later press asks about its own participant.
class ReprintGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")

public:
    // The printed badges are those the marks of `participants` know.
    explicit ReprintGuard(const ParticipantListModel* participants, QObject* parent = nullptr);

    // Asks when the participant has a printed badge and gives true; gives
    // false (print at once) when it has none.
    bool ask(const PendingPrint& print);
    bool asking() const { return m_pending.has_value(); }
    // The question in `language`, or empty while none is asked.
    QString question(const QString& language) const;
    // The answer: the badge asked about, to print; or nothing.
    std::optional<PendingPrint> confirm();
    void cancel();

Q_SIGNALS:
    void questionChanged();

private:
    std::optional<LatestPrintAttempt> mayHavePrinted(const QJsonValue& participantId) const;

    const ParticipantListModel* m_participants;
    std::optional<PendingPrint> m_pending;
};

} // namespace lanyardo
