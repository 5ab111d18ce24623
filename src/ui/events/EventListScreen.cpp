/*
 * Drives the event list screen. loadFirstPage fetches the first page, caches it and replaces the
 * model; when the fetch or the caching fails, it shows the offline cache with a notice.
 * loadNextPage appends further pages, each starting at the current row count. A generation
 * counter, bumped by each first-page load, drops the answers of superseded loads after every
 * await. A notice is held either as a translation key, translated again on a language change, or
 * as literal text.
 */
#include "EventListScreen.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "Error.h"
#include "EventListModel.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"
#include "Station.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcEvents, "lanyardo.ui.events")

namespace lanyardo {

EventListScreen::EventListScreen(QObject* parent)
    : ScreenController(parent)
    , m_events(new EventListModel(this))
{
}

EventListScreen::EventListScreen(Station* station, QObject* parent)
    : EventListScreen(parent)
{
    setStation(station);
}

EventListScreen::~EventListScreen() = default;

void EventListScreen::attach()
{
    // Until attach has set this, setPastMode only records the mode and loadNextPage returns at
    // once.
    m_ready = true;
    // The offline notice is one of the screen's own texts: it follows the language.
    connect(store(), &AppStore::languageChanged, this, [this] {
        // Only a key-based notice changes with the language; a literal error text stays as it is.
        if (!m_noticeKey.isEmpty())
            Q_EMIT noticeChanged();
    });
}

void EventListScreen::start()
{
    tasks()->start(loadFirstPage(), QStringLiteral("Loading events"));
}

QString EventListScreen::notice() const
{
    if (!m_noticeKey.isEmpty() && store())
        return store()->translate(m_noticeKey);
    return m_noticeText;
}

void EventListScreen::setNotice(const QString& key, const QString& text)
{
    // An unchanged notice emits nothing, so the clearing at the start of each load is silent when
    // nothing was shown.
    if (key == m_noticeKey && text == m_noticeText)
        return;
    m_noticeKey = key;
    m_noticeText = text;
    Q_EMIT noticeChanged();
}

bool EventListScreen::canLoadMore() const
{
    // With 50 rows of 120 more can load unless a first page is under way; loadNextPage itself
    // refuses while another further page is loading.
    return !m_loading && m_events->rowCount() < m_total;
}

void EventListScreen::setPastMode(bool past)
{
    if (past == m_pastMode)
        return;
    m_pastMode = past;
    Q_EMIT stateChanged();
    // Once attached, switching the mode reloads from the first page.
    if (m_ready)
        start();
}

void EventListScreen::loadMore()
{
    tasks()->start(loadNextPage(), QStringLiteral("Loading more events"));
}

void EventListScreen::logout()
{
    // The cache stays: the next login to the same instance sees it offline.
    if (store())
        store()->setAuth(std::nullopt);
}

EventQuery EventListScreen::pageQuery(bool pastMode, int offset, const QDateTime& now)
{
    EventQuery query;
    if (!pastMode) {
        // The day's first moment: where the clocks jump at midnight, 00:00 does not exist.
        const QDateTime midnight = now.toLocalTime().date().startOfDay(Qt::LocalTime);
        // The lower bound goes out in UTC with milliseconds: local midnight at UTC+2 becomes
        // 22:00:00.000Z on the previous day.
        query.from = midnight.toUTC().toString(Qt::ISODateWithMs);
    }
    query.roles = QStringLiteral("2");
    // Past mode has no lower bound and lists newest first; the upcoming list runs oldest first
    // from today.
    query.order = pastMode ? QStringLiteral("desc") : QStringLiteral("asc");
    query.limit = kPageSize;
    query.offset = offset;
    return query;
}

QCoro::Task<void> EventListScreen::loadFirstPage()
{
    // Bumped before anything else, so every earlier first or further page becomes stale.
    const quint64 generation = ++m_generation;
    QPointer<EventListScreen> self(this);
    // current checks self first: the screen may be gone after any await.
    auto current = [&] { return self && m_generation == generation; };

    m_loading = true;
    // A further page still under way belongs to the list being replaced.
    m_loadingMore = false;
    Q_EMIT stateChanged();
    setNotice(QString(), QString());

    PlatformApiClient* client = station()->platform();
    OfflineCache* cache = station()->cache();
    // Without auth the cache is written and read under an empty app id.
    const QString appId = store()->auth() ? store()->auth()->appId : QString();
    const EventQuery query = pageQuery(m_pastMode, 0, m_clock());

    std::exception_ptr loadError;
    try {
        EventPage page = co_await client->fetchMyEvents(query);
        if (!current())
            co_return;
        // A caching failure counts as a load failure too: the fetched page is dropped and the
        // cache is shown instead.
        co_await cache->cacheEvents(appId, page.data);
        if (!current())
            co_return;
        m_events->replace(page.data);
        m_total = int(page.total);
    } catch (...) {
        loadError = std::current_exception();
    }
    if (!current())
        co_return;

    if (loadError) {
        const QString message = errorMessage(loadError);
        qCWarning(lcEvents).noquote() << "Loading events failed, showing the cache:" << message;
        bool cacheRead = false;
        QList<QJsonObject> cached;
        try {
            cached = co_await cache->getCachedEvents(appId);
            cacheRead = true;
        } catch (...) {
            qCWarning(lcEvents).noquote() << "Reading cached events failed:" << errorMessage(std::current_exception());
        }
        if (!current())
            co_return;
        if (cacheRead) {
            // Offline, the total is the number of cached rows, so canLoadMore stays false.
            m_total = int(cached.size());
            m_events->replace(std::move(cached));
            setNotice(QStringLiteral("events.offlineCached"), QString());
        } else {
            // When the cache cannot be read either, the fetch's error message becomes the notice
            // as literal text.
            setNotice(QString(), message);
        }
    }
    m_loading = false;
    Q_EMIT stateChanged();
}

QCoro::Task<void> EventListScreen::loadNextPage()
{
    // Returns without changing state while a first page or another further page is under way, or
    // before attach.
    if (m_loading || m_loadingMore || !m_ready)
        co_return;
    const quint64 generation = m_generation;
    QPointer<EventListScreen> self(this);
    auto current = [&] { return self && m_generation == generation; };

    m_loadingMore = true;
    Q_EMIT stateChanged();
    // The offset is the current row count: after 50 rows the next page asks from offset 50.
    const EventQuery query = pageQuery(m_pastMode, m_events->rowCount(), m_clock());
    PlatformApiClient* client = station()->platform();
    try {
        EventPage page = co_await client->fetchMyEvents(query);
        // A stale page is dropped rather than appended to the list that replaced it.
        if (current())
            m_events->append(page.data);
    } catch (...) {
        // A further page that fails changes nothing; the button is usable again.
        qCWarning(lcEvents).noquote() << "Loading more events failed:" << errorMessage(std::current_exception());
    }
    // Superseded by a new first page: that load has already reset the state.
    if (!current())
        co_return;
    m_loadingMore = false;
    Q_EMIT stateChanged();
}

} // namespace lanyardo
