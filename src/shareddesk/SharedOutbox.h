#pragma once

#include "SharedRecordPart.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

namespace lanyardo {

class Database;

// This desk's rows on their way to the shared record: kept first in a local
// outbox ("shared-record.db", table "shared_outbox"), then sent in batches as
// one idempotent insert; a row leaves the outbox only when the database has
// it. Counts what is queued and stored for the record's `queuedRows` and
// `rowsStored`.
class SharedOutbox : public QObject, private SharedRecordPart {
    Q_OBJECT

public:
    SharedOutbox(SharedRecord& record, Database* local);

    QUuid rowIdFor(const PrintHistoryEntry& entry) const;
    void share(const QList<PrintHistoryEntry>& entries);
    QCoro::Task<void> sent();
    int queuedRows() const { return int(m_enqueued - m_stored); }

    // Sends what is waiting (reads the outbox of earlier runs first).
    void kick();
    // Another database: a batch it refused is tried again.
    void unblock() { m_sendBlocked = false; }

private:
    struct OutboxRow {
        QUuid rowId;
        QString eventKey;
        QJsonObject record; // as the insert reads it
    };

    static QCoro::Task<void> loadOutbox(QPointer<SharedOutbox> self);
    static QCoro::Task<void> writeAndSend(QPointer<SharedOutbox> self);

    Database* m_local;

    // Outbox: rows not yet written locally, and rows written and not yet sent.
    bool m_outboxLoaded = false;
    bool m_sending = false;
    bool m_sendBlocked = false; // the database refused a batch: again after the next connection
    QList<OutboxRow> m_unsaved;
    QList<OutboxRow> m_pending;
    QSet<QUuid> m_queuedIds;
    qint64 m_enqueued = 0; // rows that entered the queue so far
    qint64 m_stored = 0;   // of these, taken by the database
};

} // namespace lanyardo
