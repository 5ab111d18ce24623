/*
 * Top-level screen controller. `attach` ties the store's signals to `screenChanged`. `opened`
 * installs fonts, starts logging screen changes, watches reachability and hands the start-up
 * coroutine to the background tasks. The store's online flag is the AND of the system's network
 * reachability and the optional platform probe. Start-up wires the sequence to the station's cache
 * and platform client and keeps any error for a retry.
 */
#include "AppRoot.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "Error.h"
#include "LocalPlatformProbe.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"
#include "StartupSequence.h"
#include "Station.h"
#include "UiResources.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcRoot, "lanyardo.ui.root")

namespace lanyardo {

AppRoot::AppRoot(QObject* parent)
    : ScreenController(parent)
{
}

AppRoot::AppRoot(Station* station, QObject* parent)
    : AppRoot(parent)
{
    setStation(station);
}

void AppRoot::attach()
{
    // `store()` is non-null here: `attach` runs only once a station is set.
    connect(store(), &AppStore::authChanged, this, &AppRoot::screenChanged);
    connect(store(), &AppStore::onboardingChanged, this, &AppRoot::screenChanged);
}

bool AppRoot::isOnlineFor(QNetworkInformation::Reachability reachability)
{
    // Of Qt's reachability values, only `Disconnected` is offline; `Unknown`, `Local`, `Site` and
    // `Online` count as online.
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

void AppRoot::updateOnline()
{
    // Both must hold: a network that is up while the probe reports false still makes the store
    // offline.
    store()->setIsOnline(m_networkOnline && m_platformReachable);
}

void AppRoot::watchReachability()
{
    // How often to check that the platform's address still answers (0: never;
    // then only the system's network state decides).
    if (const int interval = station()->platformProbeIntervalMs(); interval > 0) {
        // The probe is a child of this root and is deleted with it; it connects to the host and
        // port of the API base URL.
        auto* probe = new LocalPlatformProbe(QUrl(station()->platform()->apiBaseUrl()), interval, this);
        connect(probe, &LocalPlatformProbe::reachableChanged, this, [this](bool reachable) {
            m_platformReachable = reachable;
            updateOnline();
        });
    }
    // Without a reachability backend the station cannot tell, and counts as online.
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCWarning(lcRoot) << "No network reachability backend; the station counts as online";
        m_networkOnline = true;
        updateOnline();
        return;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    // The current state is read at once, so the store does not wait for the first change signal.
    m_networkOnline = isOnlineFor(info->reachability());
    updateOnline();
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                m_networkOnline = isOnlineFor(reachability);
                updateOnline();
            });
}

void AppRoot::logScreenChanges()
{
    // Info level, silent by default: start-up measurements pair it with the next frame.
    connect(this, &AppRoot::screenChanged, this, [this] {
        const QString shown = screen();
        // `screenChanged` also fires when the name stays the same (a retry emits "loading" again),
        // so only a new name is logged; starting at "loading" skips the first loader.
        if (shown == m_loggedScreen)
            return;
        m_loggedScreen = shown;
        qCInfo(lcRoot).noquote() << "screen:" << shown;
    });
}

void AppRoot::opened()
{
    ui::installUiFonts();
    logScreenChanges();
    watchReachability();
    // The background tasks hold the coroutine under the name "Start-up" until it finishes.
    tasks()->start(start(), QStringLiteral("Start-up"));
}

QString AppRoot::screen() const
{
    if (m_loading)
        return m_startupError.isEmpty() ? QStringLiteral("loading") : QStringLiteral("startupError");
    if (!store()->signedIn())
        return QStringLiteral("login");
    if (!store()->onboardingCompleted())
        return QStringLiteral("onboarding");
    if (m_settingsOpen)
        return QStringLiteral("settings");
    if (m_view == u"participants" && !m_selectedEvent.isEmpty())
        return QStringLiteral("participants");
    return QStringLiteral("events");
}

void AppRoot::setSettingsOpen(bool open)
{
    if (open == m_settingsOpen)
        return;
    m_settingsOpen = open;
    Q_EMIT screenChanged();
}

void AppRoot::selectEvent(const QVariantMap& event)
{
    m_selectedEvent = event;
    m_view = QStringLiteral("participants");
    Q_EMIT screenChanged();
}

void AppRoot::backToEvents()
{
    m_view = QStringLiteral("events");
    m_selectedEvent.clear();
    Q_EMIT screenChanged();
}

void AppRoot::retryStartup()
{
    if (!m_loading || m_startupError.isEmpty())
        return;
    m_started = false;
    tasks()->start(start(), QStringLiteral("Start-up"));
}

QCoro::Task<void> AppRoot::start()
{
    if (m_started)
        co_return;
    m_started = true;
    m_startupError.clear();
    Q_EMIT screenChanged();
    // The root may be deleted while the sequence is suspended; `self` becoming null stops any
    // access to members after the `co_await`.
    QPointer<AppRoot> self(this);
    StartupSequence sequence(store());
    // The lambdas capture the cache and client pointers rather than `this`, so they never reach
    // through the root.
    OfflineCache* cache = station()->cache();
    PlatformApiClient* client = station()->platform();
    sequence.setOpenCache([cache] { return cache->openCache(); });
    sequence.setRefreshAccessToken(
        [client](QString refreshToken, QString appId) { return client->refreshAccessToken(refreshToken, appId); });
    std::optional<QString> failure;
    try {
        co_await sequence.run();
    } catch (...) {
        // Any exception type is caught and turned into a message, so no failure escapes the
        // coroutine.
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure) {
        // An empty message would make `screen()` show "loading" for ever, so a generic text
        // replaces it.
        if (failure->isEmpty())
            failure = QStringLiteral("Start-up failed");
        // A failed step must not leave the loader spinning for ever: show it with a retry.
        qCWarning(lcRoot).noquote() << "start-up failed:" << *failure;
        m_startupError = *failure;
        Q_EMIT screenChanged();
        co_return;
    }
    m_loading = false;
    Q_EMIT screenChanged();
}

} // namespace lanyardo
