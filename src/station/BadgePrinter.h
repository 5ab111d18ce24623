#pragma once

#include "BadgeModel.h"
#include "BadgeRules.h"
#include "PrintDispatcher.h"
#include "PrintHistory.h"
#include "PrintResult.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

namespace lanyardo {

class AppStore;
class BadgeRenderer;
class PrintHistory;

// How a badge print was started: a card's print button, the preview panel,
// the walk-in dialog, a scanned ticket at the entrance, a batch, or a barcode
// scanner at the desk.
enum class PrintOrigin { Card, Panel, WalkIn, Scan, Batch, Scanner };

// "card", "panel", "walk-in", "scan", "batch", "scanner".
QString printOriginName(PrintOrigin origin);

// One badge asked for: who, for which event, in which colours, with which
// name on it (empty: the participant's own), and how the print was started.
struct BadgeJob {
    QJsonObject participant;
    QJsonObject event;
    BadgeBranding branding;
    QString personalization;
    PrintOrigin origin = PrintOrigin::Card;
};

// A job with the settings it is printed with, taken once when it is prepared:
// a settings change while the badge renders does not split it between two
// label sizes.
struct PreparedBadge {
    BadgeRenderInput input;
    QString templateId;
    PrinterSettings printer;
    PrintOrigin origin = PrintOrigin::Card;
};

// What a badge is drawn from, with the store's current badge settings,
// session platform URL and language. The preview draws from it too, so the
// preview and the printed badge never disagree.
BadgeRenderInput badgeRenderInput(const AppStore& store, const QJsonObject& participant, const QJsonObject& event,
                                  const BadgeBranding& branding, const QString& personalization, QString* templateId);

// The one road of one badge: render it with the station's renderer and hand it
// to the station's dispatcher. Every way of asking for a badge goes through
// here, so that the settings, the branding rule and the outcome are the same
// whichever button started it. Each badge of `print` ends as one row of the
// print history. Render and dispatch are also offered as two steps, for
// callers that render ahead of the printers (a batch, with
// PrintOrigin::Batch); `dispatch` reports the badge's end, a caller reports
// a failed render itself.
class BadgePrinter : public QObject {
    Q_OBJECT
public:
    // Without a history (null) nothing is recorded.
    BadgePrinter(AppStore* store, BadgeRenderer* renderer, PrintDispatcher* dispatcher, PrintHistory* history,
                 QObject* parent = nullptr);

    PreparedBadge prepare(const BadgeJob& job) const;
    // The badge as base64 PDF. Throws lanyardo::Error.
    QCoro::Task<QString> render(PreparedBadge badge);
    // Hands the rendered badge (drawn from `input`) to the dispatcher and
    // reports its end (row and signal) whether or not the caller is still
    // there to hear it. Until the answer comes the badge counts as in flight.
    // The job is named after the badge (the name printed on it). Throws
    // lanyardo::Error when the fallback to the PDF viewer fails; without
    // the fallback, PrintPathUnreachable when nothing was sent (a badge not
    // sent gets no row).
    QCoro::Task<PrintResult> dispatch(BadgeRenderInput input, QString templateId, PrintOrigin origin,
                                      QString pdfBase64, PrinterSettings printer,
                                      PrintDispatcher::Fallback fallback = PrintDispatcher::Fallback::Viewer);
    // prepare, render and dispatch, and the history's row; throws the failure
    // of either step.
    QCoro::Task<PrintResult> print(BadgeJob job);

    // Badges handed to the dispatcher whose answer has not come yet.
    int inFlight() const { return int(m_inFlight.size()); }
    // At the station's end: every badge still in flight gets its row with an
    // unknown outcome (it may print), and an answer that comes later is not
    // recorded again.
    void settleInFlight();
    // The end of a badge: its history row and the announcement. `print` and
    // `dispatch` report their own; a caller of the two steps reports a
    // badge whose render failed.
    void reportPrinted(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                       const PrintResult& result);
    void reportFailed(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                      const QString& message);

    // The entry `record` writes.
    static PrintHistoryEntry historyEntry(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                          const PrintOutcome& outcome);

Q_SIGNALS:
    // Each badge as it ends (of `print`, or reported), with how it was started.
    void badgePrinted(const QString& origin, const QJsonObject& participant, const lanyardo::PrintResult& result);
    void badgeFailed(const QString& origin, const QJsonObject& participant, const QString& message);
    void inFlightChanged();

private:
    struct InFlightBadge {
        BadgeRenderInput input;
        QString templateId;
        PrintOrigin origin = PrintOrigin::Card;
        QStringList printers;
    };

    // One badge's row in the print history: who and what was drawn (`input`
    // as rendered), the template, how it was started and how it ended. Never
    // waits and never fails.
    void record(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                const PrintOutcome& outcome);
    void recordPrinted(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                       const PrintResult& result);
    void recordFailed(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                      const QString& message);

    AppStore* m_store;
    BadgeRenderer* m_renderer;
    PrintDispatcher* m_dispatcher;
    PrintHistory* m_history;
    QHash<quint64, InFlightBadge> m_inFlight;
    quint64 m_lastInFlight = 0;
};

} // namespace lanyardo
