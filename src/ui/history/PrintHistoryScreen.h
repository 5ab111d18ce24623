#pragma once

#include "PrintHistory.h"
#include "ScreenController.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class PrintHistoryModel;

// One event's print history, opened from the participant screen: the badges
// newest first, by outcome, and their export as a CSV file.
class PrintHistoryScreen : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("PrintHistoryModel.h")
    Q_PROPERTY(QVariantMap event READ eventMap WRITE setEventMap NOTIFY eventChanged)
    Q_PROPERTY(PrintHistoryModel* entries READ entries NOTIFY entriesChanged)
    // "" for every outcome, else "printed", "viewer", "timeout" or "failed".
    Q_PROPERTY(QString outcomeFilter READ outcomeFilter WRITE setOutcomeFilter NOTIFY outcomeFilterChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportChanged)
    // The last export's file, or why it failed; empty before one.
    Q_PROPERTY(QString exportedPath READ exportedPath NOTIFY exportChanged)
    Q_PROPERTY(QString exportError READ exportError NOTIFY exportChanged)

public:
    explicit PrintHistoryScreen(QObject* parent = nullptr);
    explicit PrintHistoryScreen(Station* station, QObject* parent = nullptr);
    ~PrintHistoryScreen() override;

    QVariantMap eventMap() const { return m_event.toVariantMap(); }
    void setEventMap(const QVariantMap& event) { setEventRecord(QJsonObject::fromVariantMap(event)); }
    void setEventRecord(const QJsonObject& event);
    PrintHistoryModel* entries() const { return m_model; }
    QString outcomeFilter() const;
    void setOutcomeFilter(const QString& outcome);
    bool exporting() const { return m_exporting; }
    QString exportedPath() const { return m_exportedPath; }
    QString exportError() const { return m_exportError; }

    // When a badge was printed, as `language` writes it (the view passes the
    // language on screen, so the column follows it).
    Q_INVOKABLE static QString timeText(const QDateTime& printedAt, const QString& language);
    // The file the save dialog proposes: "print-history-<event id>.csv" in the user's documents.
    Q_INVOKABLE QUrl suggestedFile() const;
    // Writes the entries listed (this event, this outcome, every desk that
    // shares the record) as CSV to a local file.
    Q_INVOKABLE void exportTo(const QUrl& file);
    QCoro::Task<void> exportToPath(QString path);

Q_SIGNALS:
    void eventChanged();
    void entriesChanged();
    void outcomeFilterChanged();
    void exportChanged();

protected:
    // The model of the station's history, on the event and the outcome set so far.
    void attach() override;

private:
    PrintHistoryModel* m_model = nullptr;
    QJsonObject m_event;
    QString m_pendingFilter;
    bool m_exporting = false;
    QString m_exportedPath;
    QString m_exportError;
};

} // namespace lanyardo
