#pragma once

#include "SharedRecordPart.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

namespace lanyardo {

// This desk's claims of scanned tickets in the shared record: claimed in one
// statement per poll, renewed while held, finished when the print ends. The
// tickets lost to another desk are watched and tried again when that desk
// lets its claim lapse; the tickets printed while the record was away are
// told to it as done once it is back.
class SharedClaims : public QObject, private SharedRecordPart {
    Q_OBJECT

public:
    explicit SharedClaims(SharedRecord& record);

    QCoro::Task<QList<SharedRecord::ClaimAnswer>> claim(QJsonValue eventId, QList<QJsonObject> tickets);
    void finishClaim(const QJsonValue& eventId, const QJsonValue& ticketId, bool printed);
    void forgetLostClaims(const QJsonValue& eventId);

    // Another database: the claims belong to the old one.
    void clear();
    // The connection epoch ended: nothing is renewed or tried until the next one.
    void stopTimers();
    // Connected again: the tickets printed alone are told, the lapsed claims tried, the held ones renewed.
    void reconnected();
    // A claims notification named this event hash: its lost claims are tried at once.
    void notified(const QString& hash);

private:
    struct LostClaim {
        QJsonValue eventId;
        QJsonObject ticket;
        QString eventKey;
        QString ticketKey;
        QDeadlineTimer due;
    };
    struct HeldClaim {
        QString eventKey;
        QString ticketKey;
    };

    QCoro::Task<QList<PgRow>> runClaims(QString eventKey, QStringList ticketKeys);
    void checkLostClaims();
    void scheduleLostClaims();
    static QCoro::Task<void> retryLostClaims(QPointer<SharedClaims> self, QList<LostClaim> due);
    void renewHeldClaims();
    void pushPrintedAlone();
    // Runs one statement on the command thread under the task owner, unawaited;
    // on failure `failed` runs here and the failure is noted.
    void execLater(const QString& description, QString sql, QVariantList params, std::function<void()> failed = {});

    QHash<QString, LostClaim> m_lost; // by event and ticket key
    QHash<QString, HeldClaim> m_held;
    QList<HeldClaim> m_printedAlone; // printed while the record was away
    QSet<QString> m_singleDesk;      // claims answered "single desk", until finished
    QTimer m_lostTimer;
    QTimer m_renewTimer;
};

} // namespace lanyardo
