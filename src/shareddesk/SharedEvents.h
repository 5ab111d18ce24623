#pragma once

#include "SharedRecordPart.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace lanyardo {

// The events this desk has opened in the shared record and the cursor of
// each: what the other desks printed for it, read when a notification names
// the event, from the snapshot where the last read stopped, and delivered as
// the record's `remoteRows`, `remoteSummary` and `caughtUp`.
class SharedEvents : public QObject, private SharedRecordPart {
    Q_OBJECT

public:
    explicit SharedEvents(SharedRecord& record);

    QCoro::Task<SharedEventView> openEvent(QJsonValue eventId, bool withRows);
    void closeEvent(const QJsonValue& eventId);

    // Another database, perhaps: every event is read whole again.
    void forgetCursors();
    // A history notification named this event hash: its rows are read.
    void notified(const QString& hash);
    // Connected in this epoch: every opened event is read from where its rows
    // stopped (or whole), then the record says `caughtUp`.
    void catchUp(quint64 generation);

private:
    struct Cursors;
    struct Watch {
        QJsonValue eventId;
        QString hash;     // of the key, as notifications name the event
        int opened = 0;
        bool queued = false; // a read is waiting to start
    };

    // Reads an opened event: other desks' rows since the last read (as
    // `remoteRows`), and, when asked or when it has no cursor yet, its whole
    // part. An asked read rethrows its failure.
    static QCoro::Task<std::optional<SharedEventView>> readEvent(QPointer<SharedEvents> self, QString eventKey,
                                                                 bool asked, bool withRows);
    void fetchEvent(const QString& eventKey);

    std::shared_ptr<Cursors> m_cursors;
    QHash<QString, Watch> m_watches; // by event key
};

} // namespace lanyardo
