#pragma once

#include "PrintHistory.h"
#include "SharedHistory.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class BackgroundTasks;
class ParticipantListModel;
class SharedRecord;

// The print history's marks on the desk's list: the open event's badges read
// once when it opens (and for another event), then each badge the history
// writes for it added as it lands, so that cards say how the newest one
// ended ("printed 09:14" on a printer, "opened in the viewer", "failed",
// "may have printed") and "×2" as badges print; and how many of the loaded
// participants have a badge printed on a printer. When the desks of the
// event share a record, the other desks' badges count too, with the desk
// that printed them, and arrive as the record announces them.
class PrintedMarks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // The marks go into `participants`, the desk's loaded list.
    explicit PrintedMarks(ParticipantListModel* participants, QObject* parent = nullptr);
    ~PrintedMarks() override;

    // Loaded participants with a printed badge.
    int count() const { return m_count; }
    // "312 of 5,000 printed" in `language`, of the loaded participants.
    QString summary(const QString& language) const;

    // The other desks' badges come from `shared` (its part of each event the
    // marks load); `tasks` runs the reads its announcements start.
    void setSharedRecord(SharedRecord* shared, BackgroundTasks* tasks);

    // Reads the event's printed badges from `history` (and the other desks'
    // part of them); never throws (no marks: printing goes on without them).
    // Badges written while it reads are added once it has answered.
    QCoro::Task<void> load(PrintHistory* history, QJsonValue eventId);
    // Badges the history has written: those of the open event, whatever their outcome.
    void add(const QList<PrintHistoryEntry>& entries);
    // The event is no longer the desk's: the shared record stops announcing it.
    void close();
    // The loaded list has changed: the count anew.
    void recount();

Q_SIGNALS:
    void countChanged();

private:
    // The marks anew: this desk's badges from the history, the other desks'
    // from `remote` when given, else asked of the shared record when `openShared`.
    QCoro::Task<void> read(std::optional<SharedEventSummary> remote, bool openShared);
    void addRemote(const QJsonValue& eventId, const QList<SharedHistoryRow>& rows);

    ParticipantListModel* m_participants;
    QPointer<PrintHistory> m_history;
    QPointer<SharedRecord> m_shared;
    BackgroundTasks* m_tasks = nullptr;
    QJsonValue m_eventId;
    bool m_sharedOpen = false; // the event is opened at the shared record
    int m_count = 0;
    quint64 m_generation = 0;
    bool m_loading = false;
    QList<PrintHistoryEntry> m_writtenWhileLoading;
    QList<SharedHistoryRow> m_remoteWhileLoading;
};

} // namespace lanyardo
