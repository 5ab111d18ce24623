#pragma once

#include "BadgeBatch.h"
#include "ScreenController.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class ParticipantListScreen;

// The participant screen's batch: every participant the search shows printed
// ("Print all", after a confirmation that says where the badges will go) or
// written as one PDF file ("Export PDF…"), with the progress and the summary
// of the batch. Each badge is drawn from the same inputs as a single print of
// it; the batch engine does the rendering ahead and the spreading over the printers.
//
// What it shows moves through phases: "idle", "confirm" (print only),
// "running", "summary" (until dismissed).
class BadgeBatchController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("ParticipantListScreen.h")

    // Set by the view that creates it: the screen whose search result is the batch.
    Q_PROPERTY(lanyardo::ParticipantListScreen* screen MEMBER m_screen REQUIRED)

    Q_PROPERTY(lanyardo::BadgeBatch* batch READ batch CONSTANT)
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged)
    // The confirmation: how many badges, whether the search narrowed them,
    // and where they go: "checking" (the print path that the settings choose
    // is being reached), "printers", "noPrinter" or "notConnected" (both: the
    // PDF viewer, as one file).
    Q_PROPERTY(int confirmCount READ confirmCount NOTIFY confirmChanged)
    Q_PROPERTY(bool confirmFiltered READ confirmFiltered NOTIFY confirmChanged)
    Q_PROPERTY(QString route READ routeName NOTIFY confirmChanged)
    Q_PROPERTY(QStringList printers READ printers NOTIFY confirmChanged)
    Q_PROPERTY(bool duplicate READ duplicate NOTIFY confirmChanged)
    // Of the chosen participants, those with a badge printed on a printer
    // already; with `leaveOutPrinted` they are left out of the batch, which
    // then prints `printCount` badges, each in `copies` copies.
    Q_PROPERTY(int alreadyPrinted READ alreadyPrinted NOTIFY confirmChanged)
    Q_PROPERTY(bool leaveOutPrinted READ leaveOutPrinted WRITE setLeaveOutPrinted NOTIFY confirmChanged)
    Q_PROPERTY(int printCount READ printCount NOTIFY confirmChanged)
    Q_PROPERTY(int copies READ copies NOTIFY confirmChanged)
    // The file of the running or last export, as the system writes paths.
    Q_PROPERTY(QString exportPath READ exportPath NOTIFY phaseChanged)
    // Of the badges the batch counts as printed: those that went to the PDF
    // viewer instead, and those a printer got without answering in time
    // (they may have printed). Counted over the last run, as the batch's figures are.
    Q_PROPERTY(int openedInViewer READ openedInViewer NOTIFY outcomesChanged)
    Q_PROPERTY(int timedOut READ timedOut NOTIFY outcomesChanged)
    // Why the last export did not start, in the station's language; empty once one starts.
    Q_PROPERTY(QString refusal READ refusal NOTIFY refusalChanged)
    // "Print all" with no printer to print on: the badges are written as one
    // file that opens in the PDF viewer, never one window per badge. Why the
    // viewer could not open it, or empty.
    Q_PROPERTY(bool toViewer READ toViewer NOTIFY phaseChanged)
    Q_PROPERTY(QString viewerError READ viewerError NOTIFY outcomesChanged)

public:
    enum class Phase { Idle, Confirm, Running, Summary };
    enum class Route { Checking, Printers, NoPrinter, NotConnected };

    explicit BadgeBatchController(QObject* parent = nullptr); // for QML
    BadgeBatchController(Station* station, ParticipantListScreen* screen, QObject* parent = nullptr);
    ~BadgeBatchController() override;

    BadgeBatch* batch() const { return m_batch; }
    Phase phase() const { return m_phase; }
    QString phaseName() const;
    int confirmCount() const { return int(m_selection.size()); }
    bool confirmFiltered() const { return m_filtered; }
    Route route() const { return m_route; }
    QString routeName() const;
    const QStringList& printers() const { return m_printers; }
    bool duplicate() const { return m_duplicate; }
    int alreadyPrinted() const { return int(m_alreadyPrinted.size()); }
    bool leaveOutPrinted() const { return m_leaveOutPrinted; }
    void setLeaveOutPrinted(bool on);
    int printCount() const { return int(m_selection.size()) - (m_leaveOutPrinted ? alreadyPrinted() : 0); }
    int copies() const { return m_copies; }
    QString exportPath() const { return m_exportPath; }
    int openedInViewer() const { return m_openedInViewer; }
    int timedOut() const { return m_timedOut; }
    QString refusal() const { return m_refusal; }
    bool toViewer() const { return m_toViewer; }
    QString viewerError() const { return m_viewerError; }
    // The participants the search shows now, in the list's order.
    QList<QJsonObject> shownParticipants() const;
    // The participants of the confirmation, as they were when it opened.
    const QList<QJsonObject>& selection() const { return m_selection; }

    // "Print all": the confirmation for the participants shown now.
    Q_INVOKABLE void askPrintAll();
    // The confirmation's print button; false (nothing starts) unless the
    // confirmation is open and knows where the badges go.
    Q_INVOKABLE bool confirmPrintAll();
    // "Export PDF…" once the file is chosen: the participants shown now as
    // the pages of that file. A name without a suffix gets ".pdf". False
    // (nothing starts, `refusal` says why) for a file that is not local, has
    // no name or is a folder, with nobody shown, or while a batch runs.
    Q_INVOKABLE bool exportTo(const QUrl& file);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE bool retryFailed();
    // Closes the confirmation or the summary.
    Q_INVOKABLE void dismiss();

    // The file name the export suggests: the event's name, ".pdf".
    Q_INVOKABLE QString defaultExportName() const;
    Q_INVOKABLE QUrl defaultExportFolder() const;
    // That name in the folder, as the save dialog takes it.
    Q_INVOKABLE QUrl defaultExportFile() const;

    // A file name made of an event's name, safe on every common file system
    // (see safeFileName); "badges.pdf" when nothing is left.
    static QString exportFileName(const QString& eventName);

Q_SIGNALS:
    void phaseChanged();
    void confirmChanged();
    void outcomesChanged();
    void refusalChanged();

private:
    void setPhase(Phase phase);
    void setRoute(Route route);
    void setRefusal(const QString& refusal);
    void started();
    QCoro::Task<void> checkPrintPath(quint64 generation, PrintPath path);
    bool printIntoViewer();
    BadgeBatch::PageStep pageStep() const;
    // The one file of a batch for the viewer is written: open it and record its badges.
    QCoro::Task<void> openViewerFile();
    QList<BadgeBatchRequest> requestsFor(const QList<QJsonObject>& participants, PrinterSettings* printer) const;

    ParticipantListScreen* m_screen = nullptr;

    BadgeBatch* m_batch;
    Phase m_phase = Phase::Idle;
    QList<QJsonObject> m_selection;
    bool m_filtered = false;
    Route m_route = Route::Checking;
    QStringList m_printers;
    bool m_duplicate = false;
    QList<int> m_alreadyPrinted; // in the selection
    bool m_leaveOutPrinted = false;
    int m_copies = 1;
    QString m_exportPath;
    int m_openedInViewer = 0;
    int m_timedOut = 0;
    QString m_refusal;
    bool m_toViewer = false;
    QString m_viewerError;
    quint64 m_confirmGeneration = 0; // a connection check answers only the confirmation it was made for
};

} // namespace lanyardo
