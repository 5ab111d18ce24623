#pragma once

#include "PrintHistory.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace lanyardo {

class BackgroundTasks;
class SharedRecord;
struct SharedHistoryRow;

// The badges of one event in the print history, newest first, all of them or
// those of one outcome. Entries written after a load come in at the top.
// When the desks share a record, the other desks' badges are listed too,
// each with the desk that printed it.
class PrintHistoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the history view's controller")
    Q_PROPERTY(QJsonValue eventId READ eventId WRITE setEventId NOTIFY eventIdChanged)
    // "" for every outcome, else "printed", "viewer", "timeout" or "failed".
    Q_PROPERTY(QString outcomeFilter READ outcomeFilter WRITE setOutcomeFilter NOTIFY outcomeFilterChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        PrintedAtRole,
        ParticipantIdRole,
        NameRole,
        PersonalizedRole,
        TemplateRole,
        StartedByRole,
        OutcomeRole,
        PrintersRole,
        TimedOutPrintersRole,
        MessageRole,
        DeskRole, // the desk that printed it: empty for this desk's own
    };

    // `shared` (may be null) adds the other desks' badges while it is set up.
    PrintHistoryModel(PrintHistory* history, BackgroundTasks* tasks, SharedRecord* shared = nullptr,
                      QObject* parent = nullptr);
    ~PrintHistoryModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QJsonValue eventId() const { return m_eventId; }
    // Each change loads the event's entries anew (under the station's tasks).
    void setEventId(const QJsonValue& eventId);
    QString outcomeFilter() const;
    void setOutcomeFilter(const QString& outcome);
    bool loading() const { return m_loading; }
    const QList<PrintHistoryEntry>& entries() const { return m_entries; }
    // Beside entries(): the other desk that printed each, or empty for this desk's own.
    const QStringList& desks() const { return m_desks; }

    // Loads the entries of the event and filter set now; a later load supersedes it.
    QCoro::Task<void> reload();

Q_SIGNALS:
    void eventIdChanged();
    void outcomeFilterChanged();
    void loadingChanged();
    void countChanged();

private:
    void startReload();
    void setLoading(bool loading);
    bool shows(const PrintHistoryEntry& entry) const;
    void onEntriesWritten(const QList<PrintHistoryEntry>& written);
    void onRemoteRows(const QJsonValue& eventId, const QList<SharedHistoryRow>& rows);
    // Newest first at the top: this desk's entries (desk "") or other desks' rows.
    void prepend(QList<PrintHistoryEntry> entries, QStringList desks);
    void closeShared();

    PrintHistory* m_history;
    BackgroundTasks* m_tasks;
    QPointer<SharedRecord> m_shared;
    QJsonValue m_sharedEvent{QJsonValue::Undefined}; // the event opened at the shared record, if any
    QJsonValue m_eventId;
    std::optional<PrintOutcome::Kind> m_outcome;
    QList<PrintHistoryEntry> m_entries;
    QStringList m_desks; // beside m_entries: the other desk's name, or empty
    // Entries written while a load runs: those newer than its answer are added to it.
    QList<PrintHistoryEntry> m_writtenWhileLoading;
    QList<SharedHistoryRow> m_remoteWhileLoading;
    bool m_loading = false;
    quint64 m_generation = 0;
};

} // namespace lanyardo
