/*
 * Runs the check-in desk: it owns the participant list model and the parts built on it, loads the
 * open event's participants, and turns card and panel presses, Enter in the search, scans and the
 * walk-in form into badge prints started as background tasks. The constructor wires the parts to
 * each other; attach() connects them to the store, the station's print history and the desks'
 * shared record; start() loads the list and the printed marks and starts scan-to-print when the
 * store allows. Every print goes through printBadge, which counts the participant in m_inFlight
 * while the job runs and reports a timeout or failure in the banner. The selection is a row of the
 * loaded list, not of the search result, and is reset whenever a full list replaces the old one.
 */
#include "ParticipantListScreen.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "DeskBanner.h"
#include "DeskInput.h"
#include "DeskLog.h"
#include "Error.h"
#include "OfflineCache.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "ParticipantLoader.h"
#include "PlatformApiClient.h"
#include "PlatformRecords.h"
#include "PrintedMarks.h"
#include "ScanToPrint.h"
#include "SharedRecord.h"
#include "Station.h"

#include <QPointer>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcParticipants, "lanyardo.ui.participants")

namespace lanyardo {

namespace {

// The key of a record's platform id; ids are compared with samePlatformId and keyed with
// platformIdKey rather than by raw value.
const QLatin1StringView kId("id");
// A scanner that reads a code twice, or a guest who holds it up twice, within
// this time means one badge.
constexpr qint64 kRescanSeconds = 60;

} // namespace

// The members are built in the order the header declares them, so m_list exists before the filter,
// scanner, marks, reprint guard and input that take it; all are children of the screen and go with
// it.
ParticipantListScreen::ParticipantListScreen(QObject* parent)
    : ScreenController(parent)
    , m_list(new ParticipantListModel(this))
    , m_filter(new ParticipantFilterModel(m_list, this))
    , m_manualForm(new ManualBadgeForm(this))
    , m_scan(new ScanToPrint(m_list, this))
    , m_marks(new PrintedMarks(m_list, this))
    , m_reprint(new ReprintGuard(m_list, this))
    , m_input(new DeskInput(m_list, m_filter, m_scan, this))
    , m_loader(new ParticipantLoader(this))
    , m_banner(new DeskBanner(this))
{
    // Both m_event and m_theme are still empty here; updateBranding replaces this once the event
    // or the loaded theme arrives.
    m_branding = badgeBranding(m_event, m_theme);
    connect(m_scan, &ScanToPrint::badgeWanted, this,
            [this](const QJsonObject& holder, const QString& personalization, const QJsonValue& claimedTicket) {
                Q_EMIT toast(QStringLiteral("info"),
                             Localisation::translate(QStringLiteral("participants.printingBadge"), store()->language(),
                                                     {{QStringLiteral("name"), participantDisplayName(holder)}}));
                // A badge asked for by scan-to-print passes no scanned code, so m_lastScanned is
                // untouched; its ticket claim is ended by printInBackground once the print
                // settles.
                tasks()->start(printInBackground(holder, personalization, PrintOrigin::Scan, QString(), claimedTicket),
                               QStringLiteral("Printing a badge"));
            });
    connect(m_scan, &ScanToPrint::activeChanged, this, &ParticipantListScreen::sharedDeskNoticeChanged);
    connect(m_loader, &ParticipantLoader::loaded, this, &ParticipantListScreen::showParticipants);
    connect(m_loader, &ParticipantLoader::loadedMore, this, &ParticipantListScreen::showMoreParticipants);
    // Scans that come while the list loads wait for it.
    m_scan->setListLoading(m_loader->loading());
    connect(m_loader, &ParticipantLoader::loadingChanged, this, [this] {
        m_scan->setListLoading(m_loader->loading());
        Q_EMIT loadingChanged();
        if (!m_loader->loading()) {
            // Held searches are released only when loading has ended; std::exchange empties the
            // list before the loop, so each held text is submitted once.
            for (const QString& text : std::exchange(m_heldSearches, {}))
                m_input->submit(text, store() ? store()->platformUrl() : QString());
        }
    });
    connect(m_loader, &ParticipantLoader::noticeChanged, this, &ParticipantListScreen::noticeChanged);
    connect(m_banner, &DeskBanner::changed, this, &ParticipantListScreen::statusBannerChanged);
    connect(m_marks, &PrintedMarks::countChanged, this, &ParticipantListScreen::printedSummaryChanged);
    connect(m_reprint, &ReprintGuard::questionChanged, this, &ParticipantListScreen::reprintQuestionChanged);
    connect(m_input, &DeskInput::scanned, this, &ParticipantListScreen::printScanned);
    connect(m_input, &DeskInput::rowChosen, this, &ParticipantListScreen::printRow);
    // The unread code is shortened by boundedPeerText before the banner shows it.
    connect(m_input, &DeskInput::unknownCode, this, [this](const QString& code) {
        m_banner->showError(QStringLiteral("participants.unknownCode"),
                            {{QStringLiteral("code"), boundedPeerText(code)}}, QString());
    });
}

ParticipantListScreen::ParticipantListScreen(Station* station, QObject* parent)
    : ParticipantListScreen(parent)
{
    // Nothing loads here: loading and scanning wait for start().
    setStation(station);
}

ParticipantListScreen::~ParticipantListScreen() = default;

void ParticipantListScreen::attach()
{
    // The screen's own texts follow the language.
    connect(store(), &AppStore::languageChanged, this, [this] {
        if (m_loader->noticeTranslated())
            Q_EMIT noticeChanged();
        if (m_banner->translated())
            Q_EMIT statusBannerChanged();
        Q_EMIT printedSummaryChanged();
        if (m_reprint->asking())
            Q_EMIT reprintQuestionChanged();
    });
    connect(store(), &AppStore::scanToPrintChanged, this, &ParticipantListScreen::updateScanning);
    connect(store(), &AppStore::isOnlineChanged, this, &ParticipantListScreen::updateScanning);
    // New history entries go straight to the marks, which also read the shared record through the
    // screen's task runner.
    connect(station()->history(), &PrintHistory::entriesWritten, m_marks, &PrintedMarks::add);
    SharedRecord* shared = station()->sharedRecord();
    m_marks->setSharedRecord(shared, tasks());
    m_scan->setSharedRecord(shared);
    connect(shared, &SharedRecord::stateChanged, this, &ParticipantListScreen::sharedDeskNoticeChanged);
    connect(store(), &AppStore::languageChanged, this, &ParticipantListScreen::sharedDeskNoticeChanged);
}

void ParticipantListScreen::start()
{
    // Without a station start() returns before setting m_started, so a later call can still start;
    // once started, further calls do nothing.
    if (!station() || m_started)
        return;
    m_started = true;
    openEvent();
    updateScanning();
}

void ParticipantListScreen::openEvent()
{
    // The list and the printed marks load as two independent tasks that nobody awaits, so either
    // may finish first.
    tasks()->start(loadParticipants(), QStringLiteral("Loading participants"));
    tasks()->start(m_marks->load(station()->history(), m_event.value(kId)),
                   QStringLiteral("Loading the printed badges"));
}

void ParticipantListScreen::setEventRecord(const QJsonObject& event)
{
    // An identical record changes nothing; a changed record with the same id only refreshes the
    // name and branding, without reloading.
    if (event == m_event)
        return;
    const bool otherEvent = !samePlatformId(event.value(kId), m_event.value(kId));
    m_event = event;
    Q_EMIT eventChanged();
    updateBranding();
    // Before the screen is open only the record is kept: start() will load it.
    if (!otherEvent || !m_started)
        return;
    clearSelection();
    m_scan->forgetTickets();
    // The reload runs before scanning is stopped and restarted, and updateScanning then starts the
    // scanner with the new event's id.
    openEvent();
    // Another event's tickets: a new baseline.
    if (m_scan->active())
        m_scan->stop();
    updateScanning();
}

QString ParticipantListScreen::eventName() const
{
    return eventNameOf(m_event);
}

int ParticipantListScreen::count() const
{
    return m_list->rowCount();
}

bool ParticipantListScreen::loading() const
{
    return m_loader->loading();
}

bool ParticipantListScreen::readingRest() const
{
    return m_loader->readingRest();
}

QString ParticipantListScreen::notice() const
{
    // With no store the notice is empty rather than untranslated.
    return store() ? m_loader->notice(store()->language()) : QString();
}

QString ParticipantListScreen::query() const
{
    return m_filter->query();
}

void ParticipantListScreen::setQuery(const QString& query)
{
    if (query == m_filter->query())
        return;
    m_filter->setQuery(query); // the keyboard's highlight starts again
    Q_EMIT queryChanged();
}

void ParticipantListScreen::updateBranding()
{
    const BadgeBranding branding = badgeBranding(m_event, m_theme);
    // When mainColor and logo are both unchanged, m_branding is left as it was and no signal is
    // sent.
    if (branding.mainColor == m_branding.mainColor && branding.logo == m_branding.logo)
        return;
    m_branding = branding;
    Q_EMIT brandingChanged();
}

QJsonObject ParticipantListScreen::selectedParticipant() const
{
    // Covers both "no selection" (-1) and a row beyond a list that has since grown shorter.
    if (m_selectedRow < 0 || m_selectedRow >= m_list->participants().size())
        return {};
    return m_list->participants().at(m_selectedRow);
}

void ParticipantListScreen::select(int row)
{
    // `row` is a row of the search result; the source row keeps the selection on the same
    // participant when the query changes.
    const int sourceRow = m_filter->sourceRow(row);
    if (sourceRow < 0 || sourceRow == m_selectedRow)
        return;
    m_selectedRow = sourceRow;
    Q_EMIT selectionChanged();
}

void ParticipantListScreen::clearSelection()
{
    if (m_selectedRow < 0)
        return;
    m_selectedRow = -1;
    Q_EMIT selectionChanged();
}

QString ParticipantListScreen::statusBanner() const
{
    return store() ? m_banner->text(store()->language()) : QString();
}

QString ParticipantListScreen::statusTone() const
{
    return m_banner->tone();
}

bool ParticipantListScreen::canPrintAgain() const
{
    // True only while the banner holds a timed-out job to repeat.
    return m_banner->timedOut().has_value();
}

void ParticipantListScreen::dismissStatusBanner()
{
    m_banner->clear();
}

void ParticipantListScreen::setManualDialogOpen(bool open)
{
    if (open == m_manualDialogOpen)
        return;
    m_manualDialogOpen = open;
    Q_EMIT manualDialogOpenChanged();
}

QString ParticipantListScreen::printedSummary() const
{
    return store() ? m_marks->summary(store()->language()) : QString();
}

QString ParticipantListScreen::sharedDeskNotice() const
{
    // Empty unless the shared record is unreachable; while scan-to-print runs, the notice adds
    // that badges may print twice.
    if (!station() || !station()->sharedRecord()->unreachable())
        return {};
    const QString header = Localisation::translate(QStringLiteral("sharedDesk.unreachableHeader"), store()->language());
    if (!m_scan->active())
        return header;
    return header + u' ' + Localisation::translate(QStringLiteral("sharedDesk.scanSingleDesk"), store()->language());
}

// ---------------------------------------------------------------------------
// Loading

QCoro::Task<void> ParticipantListScreen::loadParticipants()
{
    // Without signed-in credentials the app id is empty.
    co_await m_loader->load(station()->platform(), station()->cache(), m_event.value(kId),
                            store()->auth() ? store()->auth()->appId : QString());
}

void ParticipantListScreen::showParticipants(const QList<Participant>& participants,
                                             const std::optional<PlatformTheme>& theme)
{
    // A full replacement renumbers every row, so the selection cannot carry over; selectionChanged
    // is sent last, once the new rows and marks are in place.
    m_selectedRow = -1;
    m_list->replace(participants);
    // A load that brings no theme keeps the earlier one and its branding.
    if (theme) {
        m_theme = theme;
        updateBranding();
    }
    Q_EMIT countChanged();
    // The marks are counted again against the rows now in the list.
    m_marks->recount();
    Q_EMIT printedSummaryChanged();
    Q_EMIT selectionChanged();
}

void ParticipantListScreen::showMoreParticipants(const QList<Participant>& participants,
                                                 const ParticipantListModel::SearchText& searchText)
{
    // After the rows shown: the selection and the search stay as they are.
    m_list->append(participants, searchText);
    Q_EMIT countChanged();
    m_marks->recount();
    Q_EMIT printedSummaryChanged();
}

// ---------------------------------------------------------------------------
// Printing

QCoro::Task<bool> ParticipantListScreen::printBadge(std::optional<QJsonObject> participant, QString personalization,
                                                    PrintOrigin origin)
{
    QJsonObject who;
    // The selection is read once, here, so choosing another participant during the print does not
    // change the badge.
    if (participant)
        who = std::move(*participant);
    else if (m_selectedRow >= 0)
        who = selectedParticipant();
    else
        co_return false;

    m_banner->clear();
    // Code after the co_await may run after the screen is gone, so every later access to members
    // goes through `self`.
    QPointer<ParticipantListScreen> self(this);
    BadgePrinter* printer = station()->badgePrinter();
    const QString key = platformIdKey(who.value(kId));
    // Counted before the print is awaited and removed at zero below, so contains() in askOrPrint
    // means at least one job is running: two presses make 2, the first finishing leaves 1, and a
    // third press is still refused.
    ++m_inFlight[key];
    // Copied before `who` is moved into the job, so "Print again" repeats the same badge.
    PendingPrint again{who, personalization, origin};
    BadgeJob job{std::move(who), m_event, m_branding, std::move(personalization), origin};
    // A timed-out print stays dispatched (it may have printed); only an exception makes the result
    // false.
    bool dispatched = true;
    try {
        const PrintResult result = co_await printer->print(std::move(job));
        if (self && result.isTimedOut())
            self->m_banner->showTimedOut(result.timedOutPrinters, std::move(again));
    } catch (...) {
        dispatched = false;
        const QString message = errorMessage(std::current_exception());
        qCCritical(lcParticipants).noquote() << "Print failed:" << message;
        if (self)
            self->m_banner->showError(QString(), {}, message);
    }
    if (self && --self->m_inFlight[key] <= 0)
        self->m_inFlight.remove(key);
    co_return dispatched;
}

void ParticipantListScreen::startPrint(const QJsonObject& participant, const QString& personalization,
                                       PrintOrigin origin)
{
    // Nothing waits for it: several badges may print at once.
    tasks()->start(printInBackground(participant, personalization, origin, QString()),
                   QStringLiteral("Printing a badge"));
}

QCoro::Task<void> ParticipantListScreen::printInBackground(QJsonObject participant, QString personalization,
                                                           PrintOrigin origin, QString scannedCode,
                                                           QJsonValue claimedTicket)
{
    // The shared record and the event id are taken before the await, so the claim ends against the
    // event that was open when the print started.
    QPointer<ParticipantListScreen> self(this);
    QPointer<SharedRecord> shared = station()->sharedRecord();
    const QJsonValue eventId = m_event.value(kId);
    const bool dispatched = co_await printBadge(std::move(participant), std::move(personalization), origin);
    // Printed (or may have): the ticket is done; a failure hands it to another desk at once.
    if (shared && !claimedTicket.isNull() && !claimedTicket.isUndefined())
        shared->finishClaim(eventId, claimedTicket, dispatched);
    // A failed print forgets the code, so the same scan is accepted again at once instead of
    // within kRescanSeconds.
    if (self && !dispatched && !scannedCode.isEmpty())
        self->m_lastScanned.remove(scannedCode);
}

void ParticipantListScreen::printRow(int row)
{
    // A negative source row means the result row does not exist; nothing happens.
    const int sourceRow = m_filter->sourceRow(row);
    if (sourceRow >= 0)
        askOrPrint(m_list->participants().at(sourceRow), PrintOrigin::Card);
}

void ParticipantListScreen::printSelected()
{
    if (m_selectedRow >= 0)
        askOrPrint(selectedParticipant(), PrintOrigin::Panel);
}

void ParticipantListScreen::askOrPrint(const QJsonObject& participant, PrintOrigin origin)
{
    // A second press (a double click) while the badge is on its way: it is
    // printing, and it has not reached the history the question reads yet.
    if (m_inFlight.contains(platformIdKey(participant.value(kId)))) {
        Q_EMIT toast(QStringLiteral("info"),
                     Localisation::translate(QStringLiteral("participants.stillPrinting"), store()->language(),
                                             {{QStringLiteral("name"), participantDisplayName(participant)}}));
        return;
    }
    // ask returns false when no question is needed and the badge prints at once; otherwise
    // confirmReprint prints it later.
    if (!m_reprint->ask({participant, QString(), origin}))
        startPrint(participant, QString(), origin);
}

void ParticipantListScreen::printScanned(const QJsonObject& participant, const QString& personalization,
                                         const QString& code)
{
    // The search is emptied before the scan is handled.
    setQuery(QString());
    const QDateTime now = m_clock();
    // Entries at least kRescanSeconds old are dropped first: a code read 59 s ago is refused, one
    // read 60 s ago prints again.
    for (auto it = m_lastScanned.begin(); it != m_lastScanned.end();) {
        if (it.value().secsTo(now) >= kRescanSeconds)
            it = m_lastScanned.erase(it);
        else
            ++it;
    }
    if (m_lastScanned.contains(code)) {
        m_banner->showError(QStringLiteral("participants.scannedAgain"),
                            {{QStringLiteral("name"), participantDisplayName(participant)}}, QString());
        return;
    }
    // Recorded before the print starts, so a second read while the first badge is printing is
    // refused too.
    m_lastScanned.insert(code, now);
    tasks()->start(printInBackground(participant, personalization, PrintOrigin::Scanner, code),
                   QStringLiteral("Printing a badge"));
}

QString ParticipantListScreen::reprintQuestion() const
{
    return store() ? m_reprint->question(store()->language()) : QString();
}

void ParticipantListScreen::confirmReprint()
{
    // confirm gives a job only when a question was open.
    if (const std::optional<PendingPrint> pending = m_reprint->confirm())
        startPrint(pending->participant, pending->personalization, pending->origin);
}

void ParticipantListScreen::cancelReprint()
{
    m_reprint->cancel();
}

void ParticipantListScreen::printAgain()
{
    if (!m_banner->timedOut())
        return;
    const PendingPrint again = *m_banner->timedOut();
    // Goes through startPrint, not askOrPrint: the repeat is not asked about or held back by
    // m_inFlight.
    startPrint(again.participant, again.personalization, again.origin);
}

void ParticipantListScreen::submitSearch()
{
    // While the rest of a long list is read, a code would be looked for in its
    // start alone and called unknown: it waits for the whole list.
    if (m_loader->readingRest()) {
        // The query as it was at the press is kept, not as it is when loading ends.
        m_heldSearches.append(query());
        return;
    }
    m_input->submit(query(), store() ? store()->platformUrl() : QString());
}

void ParticipantListScreen::submitHeldCodes(const QStringList& codes)
{
    for (const QString& code : codes)
        m_input->submitCode(code, store() ? store()->platformUrl() : QString());
}

void ParticipantListScreen::escapePressed()
{
    if (m_selectedRow >= 0)
        clearSelection();
    else
        setQuery(QString());
}

void ParticipantListScreen::openWalkInFromSearch()
{
    // The first word is the first name, the rest the last name: "Anna van Dijk".
    const QStringList words = jsTrim(query()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    m_manualForm->setFirstName(words.value(0));
    m_manualForm->setLastName(words.mid(1).join(u' '));
    setManualDialogOpen(true);
}

// ---------------------------------------------------------------------------
// The walk-in badge and scan-to-print

QCoro::Task<void> ParticipantListScreen::printManualBadge(ManualBadgeInput input)
{
    // The walk-in record takes its time from m_clock, which setClock can replace; the print's
    // result is dropped.
    co_await printBadge(ManualBadgeForm::participantRecord(input, m_clock()), QString(), PrintOrigin::WalkIn);
}

QCoro::Task<void> ParticipantListScreen::submitManualBadgeTask()
{
    // Nothing happens when the form cannot print; the busy flag is only set after this check.
    if (!m_manualForm->canPrint())
        co_return;
    QPointer<ParticipantListScreen> self(this);
    m_manualForm->setBusy(true);
    co_await printManualBadge(m_manualForm->input());
    // If the screen is gone the form is not touched; otherwise it is emptied and the dialog closed
    // even after a failed print, which printBadge shows in the banner.
    if (!self)
        co_return;
    m_manualForm->clear();
    m_manualForm->setBusy(false);
    setManualDialogOpen(false);
}

void ParticipantListScreen::submitManualBadge()
{
    tasks()->start(submitManualBadgeTask(), QStringLiteral("Printing a walk-in badge"));
}

void ParticipantListScreen::toggleScanToPrint()
{
    // updateScanning follows through the store's scanToPrintChanged connection made in attach().
    if (store())
        store()->setScanToPrint(!store()->scanToPrint());
}

void ParticipantListScreen::updateScanning()
{
    // Scanning runs only while the screen is open, scan-to-print is on and the store is online;
    // start() takes the current event's id.
    const bool run = m_started && store()->scanToPrint() && store()->isOnline();
    if (run && !m_scan->active())
        m_scan->start(station()->platform(), tasks(), m_event.value(kId));
    else if (!run && m_scan->active())
        m_scan->stop();
}

} // namespace lanyardo
