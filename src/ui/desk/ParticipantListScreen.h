#pragma once

#include "BadgePrinter.h"
#include "BadgeRules.h"
#include "Localisation.h"
#include "ManualBadgeForm.h"
#include "PrintHistory.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QQmlParserStatus>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace lanyardo {

class AppStore;
class BackgroundTasks;
class OfflineCache;
class ParticipantFilterModel;
class ParticipantListModel;
class PlatformApiClient;

// The check-in desk: the open event's participants with the search, the
// badge preview panel, one-click printing, the walk-in badge and
// scan-to-print (every few seconds the event's latest ticket scans; a badge
// for each ticket newly scanned at the entrance).
class ParticipantListScreen : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppStore.h")
    Q_MOC_INCLUDE("BackgroundTasks.h")
    Q_MOC_INCLUDE("OfflineCache.h")
    Q_MOC_INCLUDE("PlatformApiClient.h")
    Q_MOC_INCLUDE("ParticipantFilterModel.h")
    Q_MOC_INCLUDE("ParticipantListModel.h")
    Q_MOC_INCLUDE("PrintHistory.h")

    // Set by the view that creates it, from the Station.
    Q_PROPERTY(lanyardo::AppStore* store MEMBER m_store REQUIRED)
    Q_PROPERTY(lanyardo::PlatformApiClient* platform MEMBER m_client REQUIRED)
    Q_PROPERTY(lanyardo::OfflineCache* cache MEMBER m_cache REQUIRED)
    Q_PROPERTY(lanyardo::BadgePrinter* printer MEMBER m_printer REQUIRED)
    Q_PROPERTY(lanyardo::BackgroundTasks* tasks MEMBER m_tasks REQUIRED)
    Q_PROPERTY(lanyardo::PrintHistory* history MEMBER m_history REQUIRED)

    // A map for QML, which hands the event on as the event list gave it.
    Q_PROPERTY(QVariantMap event READ eventMap WRITE setEventMap NOTIFY eventChanged)
    Q_PROPERTY(QString eventName READ eventName NOTIFY eventChanged)
    Q_PROPERTY(ParticipantFilterModel* participants READ participants CONSTANT)
    Q_PROPERTY(ParticipantListModel* allParticipants READ allParticipants CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    Q_PROPERTY(QJsonObject selectedParticipant READ selectedParticipant NOTIFY selectionChanged)
    Q_PROPERTY(QString mainColor READ mainColor NOTIFY brandingChanged)
    Q_PROPERTY(QString logo READ logo NOTIFY brandingChanged)
    Q_PROPERTY(QString statusBanner READ statusBanner NOTIFY statusBannerChanged)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY statusBannerChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(bool manualDialogOpen READ manualDialogOpen WRITE setManualDialogOpen NOTIFY manualDialogOpenChanged)
    Q_PROPERTY(ManualBadgeForm* manualBadge READ manualBadge CONSTANT)
    // Loaded participants with a printed badge, and "312 of 5,000 printed".
    Q_PROPERTY(int printedCount READ printedCount NOTIFY printedCountChanged)
    Q_PROPERTY(QString printedSummary READ printedSummary NOTIFY printedCountChanged)
    // "Already printed at 09:14 on Zebra ZD421. Print again?" while a card or
    // panel press waits for an answer, else empty.
    Q_PROPERTY(QString reprintQuestion READ reprintQuestion NOTIFY reprintQuestionChanged)
    // The banner names a badge whose print timed out: it can be printed again.
    Q_PROPERTY(bool canPrintAgain READ canPrintAgain NOTIFY statusBannerChanged)
    // The keyboard's highlight in the search result, or -1.
    Q_PROPERTY(int highlightedRow READ highlightedRow NOTIFY highlightedRowChanged)

public:
    static constexpr int kScanIntervalMs = 5000;

    // For QML: the required properties and the event are set before
    // componentComplete(), which loads and starts scan-to-print when it is on.
    explicit ParticipantListScreen(QObject* parent = nullptr);
    // For C++ (tests): nothing starts before `start()`.
    ParticipantListScreen(AppStore* store, PlatformApiClient* platform, OfflineCache* cache, BadgePrinter* printer,
                          BackgroundTasks* tasks, PrintHistory* history, QObject* parent = nullptr);
    ~ParticipantListScreen() override;

    void classBegin() override {}
    void componentComplete() override;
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
    bool loading() const { return m_loading; }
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
    QString statusTone() const { return m_bannerTone; }
    bool scanning() const { return m_scanActive; }
    bool manualDialogOpen() const { return m_manualDialogOpen; }
    void setManualDialogOpen(bool open);
    ManualBadgeForm* manualBadge() const { return m_manualForm; }
    int printedCount() const { return m_printedCount; }
    QString printedSummary() const;
    QString reprintQuestion() const;
    bool canPrintAgain() const { return m_timedOut.has_value(); }
    int highlightedRow() const { return m_highlightedRow; }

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

    // The keyboard on the screen. Up and Down move the highlight through the
    // search result.
    Q_INVOKABLE void moveHighlight(int steps);
    // Enter in the search. A barcode scanner types the code and Enter: the
    // ticket id of a loaded participant, or the profile link of a badge's QR
    // code, prints that badge at once and empties the search for the next
    // guest. Otherwise the highlighted participant prints, or the only one
    // found; a code that finds nobody prints nothing and says so.
    Q_INVOKABLE void submitSearch();
    // Escape: the search is emptied first, then the selection cleared.
    Q_INVOKABLE void escapePressed();

    // The event's printed badges from the history: the marks and the count.
    QCoro::Task<void> loadPrintSummary();

    // Loads the event's participants and the platform theme; falls back to the cache.
    QCoro::Task<void> loadParticipants();
    // Renders and dispatches one badge: the given participant, else the
    // selected one, else nothing. Never throws: a failure goes to the banner.
    QCoro::Task<void> printBadge(std::optional<QJsonObject> participant, QString personalization, PrintOrigin origin);
    // The walk-in badge of `input`, with no personalization. Never throws.
    QCoro::Task<void> printManualBadge(ManualBadgeInput input);
    // The dialog's whole press: busy, print, fields emptied, dialog closed.
    QCoro::Task<void> submitManualBadgeTask();
    // One scan-to-print poll. Public for tests; the timer runs it.
    QCoro::Task<void> pollTicketScans();

    // The participant record of a walk-in badge made at `now`.
    static QJsonObject manualParticipant(const ManualBadgeInput& input, const QDateTime& now);
    // The personalization a scanned ticket prints with: its trimmed text when
    // that is not empty and differs from the holder's trimmed full name.
    static QString scanPersonalization(const QJsonObject& ticket, const QJsonObject& participant);

    // Scan-to-print timing, for tests: the poll interval and the delay of the first poll.
    void setScanTiming(int intervalMs, int firstDelayMs);
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    int seenTicketCount() const { return int(m_seenTicketIds.size()); }
    bool scanBaselineReady() const { return m_baselineReady; }

Q_SIGNALS:
    void eventChanged();
    void countChanged();
    void loadingChanged();
    void noticeChanged();
    void queryChanged();
    void selectionChanged();
    void brandingChanged();
    void statusBannerChanged();
    void scanningChanged();
    void manualDialogOpenChanged();
    void printedCountChanged();
    void reprintQuestionChanged();
    void highlightedRowChanged();
    // A short notification for the root's toast area.
    void toast(const QString& kind, const QString& message);

private:
    void dependenciesSet();
    void setLoading(bool loading);
    void setNotice(const QString& key, const QString& text);
    void setTheme(std::optional<QJsonObject> theme);
    void updateBranding();
    void setBanner(const QString& key, const MessageParams& params, const QString& text);
    void clearBanner();
    void startPrint(const QJsonObject& participant, const QString& personalization, PrintOrigin origin);
    // A card's or the panel's press: asks first when the participant has a printed badge.
    void askOrPrint(const QJsonObject& participant, PrintOrigin origin);
    void setHighlightedRow(int row);
    void onHistoryWritten(const QList<PrintHistoryEntry>& entries);
    void updatePrintedCount();
    // The loaded participant a scanned code stands for, with the ticket when
    // the code is a ticket id.
    std::optional<QJsonObject> scannedParticipant(const QString& code, QJsonObject* ticket) const;
    void updateScanning();
    void startScanning();
    void stopScanning();
    QCoro::Task<void> takeScanBaseline(quint64 generation);
    void addScannedToSeen(const QList<QJsonObject>& tickets);
    // The ticket records the polls have fetched, for the desk's scanner.
    void rememberTickets(const QList<QJsonObject>& tickets);
    QString appId() const;

    AppStore* m_store = nullptr;
    PlatformApiClient* m_client = nullptr;
    OfflineCache* m_cache = nullptr;
    BadgePrinter* m_printer = nullptr;
    BackgroundTasks* m_tasks = nullptr;
    PrintHistory* m_history = nullptr;
    bool m_ready = false;   // dependencies in place
    bool m_started = false; // the screen is open: loads and scanning may run

    QJsonObject m_event;
    ParticipantListModel* m_list;
    ParticipantFilterModel* m_filter;
    ManualBadgeForm* m_manualForm;
    bool m_loading = true;
    // The notice is a message key (translated when shown) or a raw error text.
    QString m_noticeKey;
    QString m_noticeText;
    int m_selectedRow = -1; // in the loaded list
    std::optional<QJsonObject> m_theme;
    BadgeBranding m_branding;
    // The banner: a message key with its parameters, or a raw text.
    QString m_bannerKey;
    MessageParams m_bannerParams;
    QString m_bannerText;
    QString m_bannerTone;
    bool m_manualDialogOpen = false;
    quint64 m_loadGeneration = 0;

    // The print history's marks.
    struct PendingPrint {
        QJsonObject participant;
        QString personalization;
        PrintOrigin origin = PrintOrigin::Card;
    };
    int m_printedCount = 0;
    quint64 m_summaryGeneration = 0;
    bool m_summaryLoading = false;
    QList<PrintHistoryEntry> m_writtenWhileLoading;
    std::optional<PendingPrint> m_reprint;  // waits for the answer to the question
    std::optional<PendingPrint> m_timedOut; // the badge the timeout banner names
    int m_highlightedRow = -1;              // in the search result

    // Scan-to-print.
    QTimer m_pollTimer;
    int m_scanIntervalMs = kScanIntervalMs;
    int m_scanFirstDelayMs = kScanIntervalMs;
    bool m_scanActive = false;
    bool m_baselineReady = false;
    quint64 m_scanGeneration = 0; // bumped at every start and stop: older answers are dropped
    QSet<QString> m_seenTicketIds;
    QHash<QString, QJsonObject> m_knownTickets; // by platformIdKey
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace lanyardo
