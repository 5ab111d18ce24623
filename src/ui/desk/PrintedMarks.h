#pragma once

#include "PrintHistory.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class ParticipantListModel;

// The print history's marks on the desk's list: the open event's badges read
// once when it opens (and for another event), then each badge the history
// writes for it added as it lands, so that cards say how the newest one
// ended ("printed 09:14" on a printer, "opened in the viewer", "failed",
// "may have printed") and "×2" as badges print; and how many of the loaded
// participants have a badge printed on a printer.
class PrintedMarks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // The marks go into `participants`, the desk's loaded list.
    explicit PrintedMarks(ParticipantListModel* participants, QObject* parent = nullptr);

    // Loaded participants with a printed badge.
    int count() const { return m_count; }
    // "312 of 5,000 printed" in `language`, of the loaded participants.
    QString summary(const QString& language) const;

    // Reads the event's printed badges from `history`; never throws (no
    // marks: printing goes on without them). Badges written while it reads
    // are added once it has answered.
    QCoro::Task<void> load(PrintHistory* history, QJsonValue eventId);
    // Badges the history has written: those of the open event, whatever their outcome.
    void add(const QList<PrintHistoryEntry>& entries);
    // The loaded list has changed: the count anew.
    void recount();

Q_SIGNALS:
    void countChanged();

private:
    ParticipantListModel* m_participants;
    QJsonValue m_eventId;
    int m_count = 0;
    quint64 m_generation = 0;
    bool m_loading = false;
    QList<PrintHistoryEntry> m_writtenWhileLoading;
};

} // namespace lanyardo
