#pragma once

#include "BadgePrinter.h"
#include "BadgeRules.h"
#include "Localisation.h"
#include "ManualBadgeForm.h"
#include "ParticipantListModel.h"
#include "PlatformRecords.h"
#include "ReprintGuard.h"
#include "ScreenController.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace lanyardo {

class DeskBanner;
class DeskInput;
class ParticipantFilterModel;
class ParticipantListModel;
class ParticipantLoader;
class PrintedMarks;
class ScanToPrint;

// The check-in desk: the open event's participants with the search, the
// badge preview panel, one-click printing, the walk-in badge. It prints and
// coordinates its parts, each of which does one job: scan-to-print (`scan`),
// the print history's marks (`marks`), the question before a reprint
// (`reprint`), the keyboard and barcode scanner (`input`), the list's loading
// (ParticipantLoader) and the red banner (DeskBanner).
class ParticipantListScreen : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("DeskInput.h")
    Q_MOC_INCLUDE("ParticipantFilterModel.h")
    Q_MOC_INCLUDE("ParticipantListModel.h")
    Q_MOC_INCLUDE("PrintedMarks.h")
    Q_MOC_INCLUDE("ScanToPrint.h")

    // A map for QML, which hands the event on as the event list gave it.
    Q_PROPERTY(QVariantMap event READ eventMap WRITE setEventMap NOTIFY eventChanged)
    Q_PROPERTY(QString eventName READ eventName NOTIFY eventChanged)
    Q_PROPERTY(ParticipantFilterModel* participants READ participants CONSTANT)
    Q_PROPERTY(ParticipantListModel* allParticipants READ allParticipants CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // While loading: the start of a long list is shown and the rest is read.
    Q_PROPERTY(bool readingRest READ readingRest NOTIFY loadingChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    Q_PROPERTY(QJsonObject selectedParticipant READ selectedParticipant NOTIFY selectionChanged)
    Q_PROPERTY(QString mainColor READ mainColor NOTIFY brandingChanged)
    Q_PROPERTY(QString logo READ logo NOTIFY brandingChanged)
    Q_PROPERTY(QString statusBanner READ statusBanner NOTIFY statusBannerChanged)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY statusBannerChanged)
    // The banner names a badge whose print timed out: it can be printed again.
    Q_PROPERTY(bool canPrintAgain READ canPrintAgain NOTIFY statusBannerChanged)
    Q_PROPERTY(bool manualDialogOpen READ manualDialogOpen WRITE setManualDialogOpen NOTIFY manualDialogOpenChanged)
    Q_PROPERTY(ManualBadgeForm* manualBadge READ manualBadge CONSTANT)
    // While the desks' shared record is set up but away: that this desk
    // prints on its own (and, scanning, that badges may print twice); else empty.
    Q_PROPERTY(QString sharedDeskNotice READ sharedDeskNotice NOTIFY sharedDeskNoticeChanged)
    // "312 of 5,000 printed".
    Q_PROPERTY(QString printedSummary READ printedSummary NOTIFY printedSummaryChanged)
    // "Already printed at 09:14 on Zebra ZD421. Print again?" while a card or
    // panel press waits for an answer, else empty.
    Q_PROPERTY(QString reprintQuestion READ reprintQuestion NOTIFY reprintQuestionChanged)
    Q_PROPERTY(ScanToPrint* scan READ scan CONSTANT)
    Q_PROPERTY(PrintedMarks* marks READ marks CONSTANT)
    Q_PROPERTY(ReprintGuard* reprint READ reprint CONSTANT)
    Q_PROPERTY(DeskInput* input READ input CONSTANT)

public:
    // For QML: the station and the event are set before the screen opens,
    // which loads and starts scan-to-print when it is on.
    explicit ParticipantListScreen(QObject* parent = nullptr);
    // For C++ (tests): nothing starts before `start()`.
    explicit ParticipantListScreen(Station* station, QObject* parent = nullptr);
    ~ParticipantListScreen() override;

    // The screen opens: the first load, and scan-to-print when it is on.
    void start();

    QJsonObject eventRecord() const { return m_event; }
    void setEventRecord(const QJsonObject& event);
    QVariantMap eventMap() const { return m_event.toVariantMap(); }
    void setEventMap(const QVariantMap& event) { setEventRecord(QJsonObject::fromVariantMap(event)); }
    QString eventName() const;
    ParticipantFilterModel* participants() const { return m_filter; }
    ParticipantListModel* allParticipants() const { return m_list; }
    int count() const;
    bool loading() const;
    bool readingRest() const;
    QString notice() const;
    QString query() const;
    void setQuery(const QString& query);
    int selectedRow() const { return m_selectedRow; }
    QJsonObject selectedParticipant() const;
    QString mainColor() const { return m_branding.mainColor; }
    QString logo() const { return m_branding.logo; }
    const BadgeBranding& branding() const { return m_branding; }
    const std::optional<QJsonObject>& theme() const { return m_theme; }
    QString statusBanner() const;
    QString statusTone() const;
    bool canPrintAgain() const;
    bool manualDialogOpen() const { return m_manualDialogOpen; }
    void setManualDialogOpen(bool open);
    ManualBadgeForm* manualBadge() const { return m_manualForm; }
    QString printedSummary() const;
    QString sharedDeskNotice() const;
    QString reprintQuestion() const;
    ScanToPrint* scan() const { return m_scan; }
    PrintedMarks* marks() const { return m_marks; }
    ReprintGuard* reprint() const { return m_reprint; }
    DeskInput* input() const { return m_input; }

    // Selects the participant shown at `row` of the search result.
    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void clearSelection();
    // A card's print button: that participant's badge, the selection untouched.
    Q_INVOKABLE void printRow(int row);
    // The panel's print button: the selected participant's badge.
    Q_INVOKABLE void printSelected();
    Q_INVOKABLE void dismissStatusBanner();
    Q_INVOKABLE void toggleScanToPrint();
    // The walk-in dialog's print button.
    Q_INVOKABLE void submitManualBadge();
    // The answer to the reprint question: print the badge asked for, or not.
    Q_INVOKABLE void confirmReprint();
    Q_INVOKABLE void cancelReprint();
    // The banner's "Print again": the timed-out badge once more, as it was.
    Q_INVOKABLE void printAgain();
    // Enter in the search (see DeskInput).
    Q_INVOKABLE void submitSearch();
    // Codes typed while a dialog was open, now that it has closed: each
    // prints its participant's badge or shows in the banner as unknown.
    Q_INVOKABLE void submitHeldCodes(const QStringList& codes);
    // Escape: the preview panel closes first (the selection cleared), then the search is emptied.
    Q_INVOKABLE void escapePressed();
    // "No participant matches": the walk-in dialog, with the search as first and last name.
    Q_INVOKABLE void openWalkInFromSearch();

    // Loads the event's participants and the platform theme; falls back to the cache.
    QCoro::Task<void> loadParticipants();
    // Renders and dispatches one badge: the given participant, else the
    // selected one, else nothing. Never throws: a failure goes to the banner
    // and gives false.
    QCoro::Task<bool> printBadge(std::optional<QJsonObject> participant, QString personalization, PrintOrigin origin);
    // The walk-in badge of `input`, with no personalization. Never throws.
    QCoro::Task<void> printManualBadge(ManualBadgeInput input);
    // The dialog's whole press: busy, print, fields emptied, dialog closed.
    QCoro::Task<void> submitManualBadgeTask();

    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void eventChanged();
    void countChanged();
    void loadingChanged();
    void noticeChanged();
    void queryChanged();
    void selectionChanged();
    void brandingChanged();
    void statusBannerChanged();
    void manualDialogOpenChanged();
    void printedSummaryChanged();
    void sharedDeskNoticeChanged();
    void reprintQuestionChanged();
    // A short notification for the root's toast area.
    void toast(const QString& kind, const QString& message);

protected:
    void attach() override;
    void opened() override { start(); }

private:
    void openEvent();
    void showParticipants(const QList<Participant>& participants, const std::optional<PlatformTheme>& theme);
    void showMoreParticipants(const QList<Participant>& participants,
                              const ParticipantListModel::SearchText& searchText);
    void updateBranding();
    void startPrint(const QJsonObject& participant, const QString& personalization, PrintOrigin origin);
    // A card's or the panel's press: asks first when the participant has a printed badge.
    void askOrPrint(const QJsonObject& participant, PrintOrigin origin);
    void updateScanning();
    // The desk's scanner read `code`: the badge, unless the same code was read moments ago.
    void printScanned(const QJsonObject& participant, const QString& personalization, const QString& code);
    // printBadge for a task nobody awaits; a failed badge of a scanned `code`
    // does not count, so the code may be scanned again at once. The claim of
    // a ticket scanned at the entrance ends with the print.
    QCoro::Task<void> printInBackground(QJsonObject participant, QString personalization, PrintOrigin origin,
                                        QString scannedCode, QJsonValue claimedTicket = {});

    bool m_started = false; // the screen is open: loads and scanning may run

    QJsonObject m_event;
    ParticipantListModel* m_list;
    ParticipantFilterModel* m_filter;
    ManualBadgeForm* m_manualForm;
    ScanToPrint* m_scan;
    PrintedMarks* m_marks;
    ReprintGuard* m_reprint;
    DeskInput* m_input;
    ParticipantLoader* m_loader;
    DeskBanner* m_banner;
    int m_selectedRow = -1;     // in the loaded list
    QStringList m_heldSearches; // Enter pressed while the rest of the list was read
    std::optional<QJsonObject> m_theme;
    BadgeBranding m_branding;
    bool m_manualDialogOpen = false;
    // Participants whose badge is being printed, by platformIdKey, with how many.
    QHash<QString, int> m_inFlight;
    // When the desk's scanner last read each code.
    QHash<QString, QDateTime> m_lastScanned;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace lanyardo
