#include "ParticipantListScreen.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "Error.h"
#include "JsonFields.h"
#include "Localisation.h"
#include "OfflineCache.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "PlatformApiClient.h"
#include "PlatformRecords.h"
#include "PlatformUrl.h"

#include <QJsonArray>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>
#include <algorithm>

Q_LOGGING_CATEGORY(lcParticipants, "lanyardo.ui.participants")

namespace lanyardo {

namespace {

const QLatin1StringView kId("id");

QString text(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A ticket counts as scanned while its `scannedAt` holds a time.
bool isScanned(const QJsonObject& ticket)
{
    return !text(ticket, QLatin1StringView("scannedAt")).isEmpty();
}

// Numbers in the screen's texts as the language writes them: 5,000 or 5.000.
QString localNumber(int value, const QString& language)
{
    const QLocale locale(language == u"de" ? QLocale::German : QLocale::English,
                         language == u"de" ? QLocale::Germany : QLocale::UnitedStates);
    return locale.toString(value);
}

} // namespace

ParticipantListScreen::ParticipantListScreen(QObject* parent)
    : QObject(parent)
    , m_list(new ParticipantListModel(this))
    , m_filter(new ParticipantFilterModel(m_list, this))
    , m_manualForm(new ManualBadgeForm(this))
{
    m_branding = badgeBranding(m_event, m_theme);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        // The first poll came after its own delay; from now on the interval.
        if (m_pollTimer.interval() != m_scanIntervalMs)
            m_pollTimer.setInterval(m_scanIntervalMs);
        // Polls overlap when the platform is slow; seen tickets keep them apart.
        m_tasks->start(pollTicketScans(), QStringLiteral("Polling ticket scans"));
    });
}

ParticipantListScreen::ParticipantListScreen(AppStore* store, PlatformApiClient* platform, OfflineCache* cache,
                                             BadgePrinter* printer, BackgroundTasks* tasks, PrintHistory* history,
                                             QObject* parent)
    : ParticipantListScreen(parent)
{
    m_store = store;
    m_client = platform;
    m_cache = cache;
    m_printer = printer;
    m_tasks = tasks;
    m_history = history;
    dependenciesSet();
}

ParticipantListScreen::~ParticipantListScreen() = default;

void ParticipantListScreen::dependenciesSet()
{
    m_ready = true;
    // The screen's own texts follow the language.
    connect(m_store, &AppStore::languageChanged, this, [this] {
        if (!m_noticeKey.isEmpty())
            Q_EMIT noticeChanged();
        if (!m_bannerKey.isEmpty())
            Q_EMIT statusBannerChanged();
        Q_EMIT printedCountChanged();
        if (m_reprint)
            Q_EMIT reprintQuestionChanged();
    });
    connect(m_store, &AppStore::scanToPrintChanged, this, &ParticipantListScreen::updateScanning);
    connect(m_store, &AppStore::isOnlineChanged, this, &ParticipantListScreen::updateScanning);
    connect(m_history, &PrintHistory::entriesWritten, this, &ParticipantListScreen::onHistoryWritten);
    // A new search result: the highlight starts again.
    connect(m_filter, &QAbstractItemModel::modelReset, this, [this] { setHighlightedRow(-1); });
}

void ParticipantListScreen::componentComplete()
{
    dependenciesSet();
    start();
}

void ParticipantListScreen::start()
{
    if (!m_ready || m_started)
        return;
    m_started = true;
    m_tasks->start(loadParticipants(), QStringLiteral("Loading participants"));
    m_tasks->start(loadPrintSummary(), QStringLiteral("Loading the printed badges"));
    updateScanning();
}

void ParticipantListScreen::setEventRecord(const QJsonObject& event)
{
    if (event == m_event)
        return;
    const bool otherEvent = !samePlatformId(event.value(kId), m_event.value(kId));
    m_event = event;
    Q_EMIT eventChanged();
    updateBranding();
    if (!otherEvent || !m_started)
        return;
    clearSelection();
    m_knownTickets.clear();
    m_tasks->start(loadParticipants(), QStringLiteral("Loading participants"));
    m_tasks->start(loadPrintSummary(), QStringLiteral("Loading the printed badges"));
    // Another event's tickets: a new baseline.
    if (m_scanActive)
        stopScanning();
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

QString ParticipantListScreen::query() const
{
    return m_filter->query();
}

void ParticipantListScreen::setQuery(const QString& query)
{
    if (query == m_filter->query())
        return;
    m_filter->setQuery(query);
    setHighlightedRow(-1);
    Q_EMIT queryChanged();
}

QString ParticipantListScreen::notice() const
{
    if (!m_noticeKey.isEmpty() && m_store)
        return m_store->translate(m_noticeKey);
    return m_noticeText;
}

void ParticipantListScreen::setNotice(const QString& key, const QString& text)
{
    if (key == m_noticeKey && text == m_noticeText)
        return;
    m_noticeKey = key;
    m_noticeText = text;
    Q_EMIT noticeChanged();
}

void ParticipantListScreen::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

QString ParticipantListScreen::appId() const
{
    return m_store && m_store->auth() ? m_store->auth()->appId : QString();
}

void ParticipantListScreen::setTheme(std::optional<QJsonObject> theme)
{
    m_theme = std::move(theme);
    updateBranding();
}

void ParticipantListScreen::updateBranding()
{
    const BadgeBranding branding = badgeBranding(m_event, m_theme);
    if (branding.mainColor == m_branding.mainColor && branding.logo == m_branding.logo)
        return;
    m_branding = branding;
    Q_EMIT brandingChanged();
}

QJsonObject ParticipantListScreen::selectedParticipant() const
{
    if (m_selectedRow < 0 || m_selectedRow >= m_list->participants().size())
        return {};
    return m_list->participants().at(m_selectedRow);
}

void ParticipantListScreen::select(int row)
{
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
    if (!m_bannerKey.isEmpty() && m_store)
        return Localisation::translate(m_bannerKey, m_store->language(), m_bannerParams);
    return m_bannerText;
}

void ParticipantListScreen::setBanner(const QString& key, const MessageParams& params, const QString& text)
{
    m_timedOut.reset();
    m_bannerKey = key;
    m_bannerParams = params;
    m_bannerText = text;
    m_bannerTone = QStringLiteral("error");
    Q_EMIT statusBannerChanged();
}

void ParticipantListScreen::clearBanner()
{
    if (m_bannerKey.isEmpty() && m_bannerText.isEmpty() && m_bannerTone.isEmpty())
        return;
    m_timedOut.reset();
    m_bannerKey.clear();
    m_bannerParams.clear();
    m_bannerText.clear();
    m_bannerTone.clear();
    Q_EMIT statusBannerChanged();
}

void ParticipantListScreen::dismissStatusBanner()
{
    clearBanner();
}

void ParticipantListScreen::setManualDialogOpen(bool open)
{
    if (open == m_manualDialogOpen)
        return;
    m_manualDialogOpen = open;
    Q_EMIT manualDialogOpenChanged();
}

// ---------------------------------------------------------------------------
// Loading

QCoro::Task<void> ParticipantListScreen::loadParticipants()
{
    const quint64 generation = ++m_loadGeneration;
    QPointer<ParticipantListScreen> self(this);
    auto current = [&] { return self && m_loadGeneration == generation; };

    setLoading(true);
    setNotice(QString(), QString());

    PlatformApiClient* client = m_client;
    OfflineCache* cache = m_cache;
    const QJsonValue eventId = m_event.value(kId);
    const QString instance = appId();

    // Both at once; both are awaited whatever the first one does.
    QList<Participant> participants;
    PlatformTheme theme;
    std::exception_ptr failure;
    {
        QCoro::Task<QList<Participant>> participantsFetch = client->fetchEventParticipants(eventId);
        QCoro::Task<PlatformTheme> themeFetch = client->fetchActiveTheme();
        std::exception_ptr themeFailure;
        try {
            participants = co_await std::move(participantsFetch);
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            theme = co_await std::move(themeFetch);
        } catch (...) {
            themeFailure = std::current_exception();
        }
        if (!failure)
            failure = themeFailure;
    }
    if (!current())
        co_return;

    if (!failure) {
        m_selectedRow = -1;
        m_list->replace(participants);
        setTheme(theme);
        Q_EMIT countChanged();
        updatePrintedCount();
        Q_EMIT printedCountChanged();
        Q_EMIT selectionChanged();
        try {
            co_await cache->cacheParticipants(instance, eventId, participants);
            co_await cache->cacheTheme(instance, theme);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current())
            co_return;
    }

    if (failure) {
        const QString message = errorMessage(failure);
        qCWarning(lcParticipants).noquote() << "Loading participants failed, showing the cache:" << message;
        bool cacheRead = false;
        QList<Participant> cached;
        std::optional<PlatformTheme> cachedTheme;
        try {
            cached = co_await cache->getCachedParticipants(eventId);
            cachedTheme = co_await cache->getCachedTheme(instance);
            cacheRead = true;
        } catch (...) {
            qCWarning(lcParticipants).noquote()
                << "Reading cached participants failed:" << errorMessage(std::current_exception());
        }
        if (!current())
            co_return;
        if (cacheRead) {
            m_selectedRow = -1;
            m_list->replace(std::move(cached));
            // Without a cached theme the one already held stays.
            if (cachedTheme)
                setTheme(std::move(cachedTheme));
            Q_EMIT countChanged();
            updatePrintedCount();
            Q_EMIT printedCountChanged();
            Q_EMIT selectionChanged();
            setNotice(QStringLiteral("events.offlineCached"), QString());
        } else {
            setNotice(QString(), message);
        }
    }
    setLoading(false);
}

// ---------------------------------------------------------------------------
// Printing

QCoro::Task<void> ParticipantListScreen::printBadge(std::optional<QJsonObject> participant, QString personalization,
                                                    PrintOrigin origin)
{
    QJsonObject who;
    if (participant)
        who = std::move(*participant);
    else if (m_selectedRow >= 0)
        who = selectedParticipant();
    else
        co_return;

    clearBanner();
    QPointer<ParticipantListScreen> self(this);
    BadgePrinter* printer = m_printer;
    PendingPrint again{who, personalization, origin};
    BadgeJob job{std::move(who), m_event, m_branding, std::move(personalization), origin};
    try {
        const PrintResult result = co_await printer->print(std::move(job));
        if (self && result.isTimedOut()) {
            QStringList names;
            for (const QString& name : result.timedOutPrinters)
                names.append(u'"' + name + u'"');
            self->setBanner(QStringLiteral("participants.printTimedOut"),
                            {{QStringLiteral("name"), names.join(QStringLiteral(", "))}}, QString());
            self->m_timedOut = std::move(again);
            Q_EMIT self->statusBannerChanged();
        }
    } catch (...) {
        const QString message = errorMessage(std::current_exception());
        qCCritical(lcParticipants).noquote() << "Print failed:" << message;
        if (self)
            self->setBanner(QString(), {}, message);
    }
}

void ParticipantListScreen::startPrint(const QJsonObject& participant, const QString& personalization,
                                       PrintOrigin origin)
{
    // Nothing waits for it: several badges may print at once.
    m_tasks->start(printBadge(participant, personalization, origin), QStringLiteral("Printing a badge"));
}

void ParticipantListScreen::printRow(int row)
{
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
    if (!m_list->printSummary().lastPrint(participant.value(kId))) {
        startPrint(participant, QString(), origin);
        return;
    }
    // One question per press: a later press asks about its own participant.
    m_reprint = PendingPrint{participant, QString(), origin};
    Q_EMIT reprintQuestionChanged();
}

QString ParticipantListScreen::reprintQuestion() const
{
    if (!m_reprint || !m_store)
        return {};
    const auto last = m_list->printSummary().lastPrint(m_reprint->participant.value(kId));
    if (!last)
        return {};
    const QString time = last->lastPrintedAt.toLocalTime().toString(QStringLiteral("HH:mm"));
    if (last->lastOutcome == PrintOutcome::Kind::Viewer || last->lastPrinters.isEmpty())
        return Localisation::translate(QStringLiteral("participants.alreadyPrintedViewer"), m_store->language(),
                                       {{QStringLiteral("time"), time}});
    return Localisation::translate(
        QStringLiteral("participants.alreadyPrinted"), m_store->language(),
        {{QStringLiteral("time"), time}, {QStringLiteral("printer"), last->lastPrinters.join(QStringLiteral(", "))}});
}

void ParticipantListScreen::confirmReprint()
{
    if (!m_reprint)
        return;
    const PendingPrint pending = std::move(*m_reprint);
    m_reprint.reset();
    Q_EMIT reprintQuestionChanged();
    startPrint(pending.participant, pending.personalization, pending.origin);
}

void ParticipantListScreen::cancelReprint()
{
    if (!m_reprint)
        return;
    m_reprint.reset();
    Q_EMIT reprintQuestionChanged();
}

void ParticipantListScreen::printAgain()
{
    if (!m_timedOut)
        return;
    const PendingPrint again = *m_timedOut;
    startPrint(again.participant, again.personalization, again.origin);
}

// ---------------------------------------------------------------------------
// Keyboard and barcode scanner

void ParticipantListScreen::setHighlightedRow(int row)
{
    if (row == m_highlightedRow)
        return;
    m_highlightedRow = row;
    Q_EMIT highlightedRowChanged();
}

void ParticipantListScreen::moveHighlight(int steps)
{
    const int rows = m_filter->rowCount();
    if (rows == 0 || steps == 0) {
        setHighlightedRow(-1);
        return;
    }
    // From nothing, Down starts at the top and Up at the bottom.
    const int from = m_highlightedRow >= 0 ? m_highlightedRow : (steps > 0 ? -1 : rows);
    setHighlightedRow(std::clamp(from + steps, 0, rows - 1));
}

void ParticipantListScreen::submitSearch()
{
    const QString code = jsTrim(query());
    QJsonObject ticket;
    if (const std::optional<QJsonObject> scanned = code.isEmpty() ? std::nullopt : scannedParticipant(code, &ticket)) {
        // The scan rule of scan-to-print: a ticket's own personalization.
        const QString personalization = ticket.isEmpty() ? QString() : scanPersonalization(ticket, *scanned);
        setQuery(QString());
        startPrint(*scanned, personalization, PrintOrigin::Scanner);
        return;
    }
    if (m_highlightedRow >= 0) {
        printRow(m_highlightedRow);
        return;
    }
    const int rows = m_filter->rowCount();
    if (rows == 1) {
        printRow(0);
        return;
    }
    if (rows == 0 && !code.isEmpty())
        setBanner(QStringLiteral("participants.unknownCode"), {{QStringLiteral("code"), boundedPeerText(code)}},
                  QString());
}

void ParticipantListScreen::escapePressed()
{
    if (!query().isEmpty())
        setQuery(QString());
    else
        clearSelection();
}

std::optional<QJsonObject> ParticipantListScreen::scannedParticipant(const QString& code, QJsonObject* ticket) const
{
    // A ticket id, as the platform gives it: a number is read as its text.
    for (const QJsonObject& participant : m_list->participants()) {
        const QJsonArray entries = participant.value(QLatin1StringView("tickets")).toArray();
        for (const QJsonValue& entry : entries) {
            if (json::scalarText(entry.toObject().value(kId)) == code) {
                // The platform's ticket record carries the personalization; the
                // participant's entry is all there is for a ticket not yet fetched.
                *ticket = m_knownTickets.value(platformIdKey(entry.toObject().value(kId)), entry.toObject());
                return ticketHolder(m_list->participants(), *ticket);
            }
        }
    }
    // A badge's QR code: the platform's origin, "/users/", the name's slug and
    // the participant's id, percent-encoded (see participantProfileUrl).
    QString origin;
    try {
        origin = m_store ? platformOrigin(m_store->platformUrl()) : QString();
    } catch (const Error&) {
        return std::nullopt;
    }
    const QString prefix = origin + QLatin1StringView("/users/");
    if (origin.isEmpty() || !code.startsWith(prefix))
        return std::nullopt;
    const QStringList segments = code.mid(prefix.size()).split(u'/');
    if (segments.size() != 2 || segments.at(0).isEmpty() || segments.at(1).isEmpty())
        return std::nullopt;
    const QString id = QUrl::fromPercentEncoding(segments.at(1).toUtf8());
    for (const QJsonObject& participant : m_list->participants()) {
        if (json::scalarText(participant.value(kId)) == id)
            return participant;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The print history's marks

QCoro::Task<void> ParticipantListScreen::loadPrintSummary()
{
    const quint64 generation = ++m_summaryGeneration;
    QPointer<ParticipantListScreen> self(this);
    PrintHistory* history = m_history;
    m_summaryLoading = true;
    m_writtenWhileLoading.clear();
    m_list->setPrintSummary({});
    updatePrintedCount();
    EventPrintSummary summary;
    bool read = false;
    try {
        summary = co_await history->summaryForEvent(m_event.value(kId));
        read = true;
    } catch (...) {
        // No marks: printing goes on without them.
        qCWarning(lcParticipants).noquote()
            << "Reading the printed badges failed:" << errorMessage(std::current_exception());
    }
    if (!self || m_summaryGeneration != generation)
        co_return;
    m_summaryLoading = false;
    if (read) {
        // The answer holds every row written before the query; later ones have higher ids.
        qint64 newest = 0;
        for (const ParticipantPrintSummary& participant : summary.participants())
            newest = std::max(newest, participant.lastEntryId);
        m_list->setPrintSummary(std::move(summary));
        for (const PrintHistoryEntry& entry : std::as_const(m_writtenWhileLoading)) {
            if (entry.id > newest)
                m_list->addPrinted(entry);
        }
    }
    m_writtenWhileLoading.clear();
    updatePrintedCount();
}

void ParticipantListScreen::onHistoryWritten(const QList<PrintHistoryEntry>& entries)
{
    bool changed = false;
    for (const PrintHistoryEntry& entry : entries) {
        if (!samePlatformId(entry.eventId, m_event.value(kId)) || !PrintOutcome::countsAsPrinted(entry.outcome.kind))
            continue;
        if (m_summaryLoading) {
            m_writtenWhileLoading.append(entry);
            continue;
        }
        m_list->addPrinted(entry);
        changed = true;
    }
    if (changed)
        updatePrintedCount();
}

void ParticipantListScreen::updatePrintedCount()
{
    const int count = m_list->printSummary().printedAmong(m_list->participants());
    if (count == m_printedCount)
        return;
    m_printedCount = count;
    Q_EMIT printedCountChanged();
}

QString ParticipantListScreen::printedSummary() const
{
    if (!m_store)
        return {};
    const QString language = m_store->language();
    return Localisation::translate(QStringLiteral("participants.printedCount"), language,
                                   {{QStringLiteral("printed"), localNumber(m_printedCount, language)},
                                    {QStringLiteral("total"), localNumber(count(), language)}});
}

QJsonObject ParticipantListScreen::manualParticipant(const ManualBadgeInput& input, const QDateTime& now)
{
    QJsonObject record{
        {QStringLiteral("id"), QStringLiteral("manual-") + QString::number(now.toMSecsSinceEpoch())},
        {QStringLiteral("firstName"), input.firstName},
        {QStringLiteral("lastName"), input.lastName},
        {QStringLiteral("position"), input.position},
        {QStringLiteral("title"), QString()},
        {QStringLiteral("email"), QString()},
        {QStringLiteral("registrationDate"), now.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("isOrganizer"), false},
        {QStringLiteral("tickets"), QJsonArray()},
    };
    if (!input.organization.isEmpty())
        record.insert(QStringLiteral("company"),
                      QJsonObject{{QStringLiteral("id"), 0}, {QStringLiteral("name"), input.organization}});
    return record;
}

QCoro::Task<void> ParticipantListScreen::printManualBadge(ManualBadgeInput input)
{
    co_await printBadge(manualParticipant(input, m_clock()), QString(), PrintOrigin::WalkIn);
}

QCoro::Task<void> ParticipantListScreen::submitManualBadgeTask()
{
    if (!m_manualForm->canPrint())
        co_return;
    QPointer<ParticipantListScreen> self(this);
    m_manualForm->setBusy(true);
    co_await printManualBadge(m_manualForm->input());
    if (!self)
        co_return;
    m_manualForm->clear();
    m_manualForm->setBusy(false);
    setManualDialogOpen(false);
}

void ParticipantListScreen::submitManualBadge()
{
    m_tasks->start(submitManualBadgeTask(), QStringLiteral("Printing a walk-in badge"));
}

// ---------------------------------------------------------------------------
// Scan-to-print

void ParticipantListScreen::setScanTiming(int intervalMs, int firstDelayMs)
{
    m_scanIntervalMs = intervalMs;
    m_scanFirstDelayMs = firstDelayMs;
}

void ParticipantListScreen::toggleScanToPrint()
{
    if (m_store)
        m_store->setScanToPrint(!m_store->scanToPrint());
}

void ParticipantListScreen::updateScanning()
{
    const bool run = m_started && m_store->scanToPrint() && m_store->isOnline();
    if (run && !m_scanActive)
        startScanning();
    else if (!run && m_scanActive)
        stopScanning();
}

void ParticipantListScreen::startScanning()
{
    ++m_scanGeneration;
    m_baselineReady = false;
    m_scanActive = true;
    Q_EMIT scanningChanged();
    m_tasks->start(takeScanBaseline(m_scanGeneration), QStringLiteral("Taking the scan-to-print baseline"));
    m_pollTimer.start(m_scanFirstDelayMs);
}

void ParticipantListScreen::stopScanning()
{
    // Answers still under way belong to the run that ends here.
    ++m_scanGeneration;
    m_pollTimer.stop();
    m_scanActive = false;
    Q_EMIT scanningChanged();
}

void ParticipantListScreen::addScannedToSeen(const QList<QJsonObject>& tickets)
{
    rememberTickets(tickets);
    for (const QJsonObject& ticket : tickets) {
        if (isScanned(ticket))
            m_seenTicketIds.insert(platformIdKey(ticket.value(kId)));
    }
}

QCoro::Task<void> ParticipantListScreen::takeScanBaseline(quint64 generation)
{
    QPointer<ParticipantListScreen> self(this);
    PlatformApiClient* client = m_client;
    QList<Ticket> tickets;
    try {
        tickets = co_await client->fetchEventTickets(m_event.value(kId));
    } catch (...) {
        // The first poll that answers takes its place.
        qCWarning(lcParticipants).noquote()
            << "Scan-to-print baseline failed:" << errorMessage(std::current_exception());
        co_return;
    }
    if (!self || m_scanGeneration != generation)
        co_return;
    // Added to, never replaced: an answer that comes after a poll's must not
    // forget tickets that poll has already printed.
    addScannedToSeen(tickets);
    m_baselineReady = true;
}

QCoro::Task<void> ParticipantListScreen::pollTicketScans()
{
    if (!m_scanActive)
        co_return;
    const quint64 generation = m_scanGeneration;
    QPointer<ParticipantListScreen> self(this);
    PlatformApiClient* client = m_client;
    QList<Ticket> tickets;
    try {
        tickets = co_await client->fetchEventTickets(m_event.value(kId));
    } catch (...) {
        co_return; // silent: the next poll tries again
    }
    if (!self || m_scanGeneration != generation)
        co_return;
    rememberTickets(tickets);
    if (!m_baselineReady) {
        // No baseline yet: every scanned ticket would look new, and the desk
        // would print a pile of badges for people who came in hours ago.
        addScannedToSeen(tickets);
        m_baselineReady = true;
        co_return;
    }
    for (const QJsonObject& ticket : std::as_const(tickets)) {
        if (!isScanned(ticket))
            continue;
        const QString key = platformIdKey(ticket.value(kId));
        if (m_seenTicketIds.contains(key))
            continue;
        // Seen before anything else: no ticket is handled twice, by this poll or another.
        m_seenTicketIds.insert(key);
        const std::optional<QJsonObject> holder = ticketHolder(m_list->participants(), ticket);
        if (!holder)
            continue; // not in the list: no badge, and not tried again
        const QString name = participantDisplayName(*holder);
        Q_EMIT toast(QStringLiteral("info"),
                     Localisation::translate(QStringLiteral("participants.printingBadge"), m_store->language(),
                                             {{QStringLiteral("name"), name}}));
        startPrint(*holder, scanPersonalization(ticket, *holder), PrintOrigin::Scan);
    }
}

void ParticipantListScreen::rememberTickets(const QList<QJsonObject>& tickets)
{
    for (const QJsonObject& ticket : tickets)
        m_knownTickets.insert(platformIdKey(ticket.value(kId)), ticket);
}

QString ParticipantListScreen::scanPersonalization(const QJsonObject& ticket, const QJsonObject& participant)
{
    const QString personalization = jsTrim(text(ticket, QLatin1StringView("personalization")));
    if (personalization.isEmpty())
        return {};
    const QString fullName = jsTrim(participantDisplayName(participant));
    return personalization == fullName ? QString() : personalization;
}

} // namespace lanyardo
