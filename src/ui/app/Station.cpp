#include "Station.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgePrinter.h"
#include "BadgeRenderer.h"
#include "Concurrent.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "JsonStore.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"
#include "PortraitCache.h"
#include "PrintCredentials.h"
#include "PrintDispatcher.h"
#include "PrintHistory.h"
#include "RunTask.h"
#include "SecretStore.h"
#include "SettingsPersistence.h"
#include "SharedRecord.h"

#include <QEventLoop>
#include <QJSEngine>
#include <QPointer>
#include <QTimer>

namespace lanyardo {

namespace {

// At the end, how long badges at a printer may take to answer, and how long
// the history may take to write its queued rows.
constexpr std::chrono::milliseconds kAnswerWaitAtEnd(3000);
constexpr std::chrono::milliseconds kHistoryWriteAtEnd(5000);

#ifdef LANYARDO_DEMO
constexpr auto kDemoSharedDeskPasswordVariable = "LANYARDO_DEMO_SHARED_DESK_PASSWORD";
#endif

// The QML module is registered once per process and locked after the first
// import, so the singleton cannot be registered anew for each station (tests
// build one per test): its factory hands out the station registered last.
QPointer<Station>& qmlInstance()
{
    static QPointer<Station> instance;
    return instance;
}

} // namespace

StationConfig::StationConfig(HostPaths paths, std::unique_ptr<SecretStore> secrets,
                             std::unique_ptr<HostCommands> commands)
    : paths(std::move(paths))
    , secrets(std::move(secrets))
    , commands(std::move(commands))
    , apiBaseUrl(PlatformApiClient::builtInApiBaseUrl())
{
}

StationConfig::StationConfig(StationConfig&&) noexcept = default;
StationConfig& StationConfig::operator=(StationConfig&&) noexcept = default;
StationConfig::~StationConfig() = default;

StationConfig StationConfig::forCurrentUser()
{
    std::unique_ptr<SecretStore> secrets = std::make_unique<KeychainSecretStore>();
#ifdef LANYARDO_DEMO
    // The several-desk demo (scripts/run.sh) hands each desk the password of
    // the sandbox's shared record. Taken out of the environment at once, so
    // that no program the desk starts inherits it.
    if (const QString password = qEnvironmentVariable(kDemoSharedDeskPasswordVariable); !password.isEmpty()) {
        secrets = std::make_unique<OverlaySecretStore>(
            std::move(secrets),
            QHash<QString, QString>{{QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey), password}});
    }
    qunsetenv(kDemoSharedDeskPasswordVariable);
#endif
    StationConfig config(HostPaths::forCurrentUser(), std::move(secrets), std::make_unique<HostCommands>());
#ifdef LANYARDO_DEMO
    config.platformProbeIntervalMs = 2000;
#endif
    return config;
}

Station::Station(StationConfig config, QObject* parent)
    : QObject(parent)
    , m_platformProbeIntervalMs(config.platformProbeIntervalMs)
{
    // Top to bottom, each part after the parts it uses.
    m_services = std::make_unique<HostServices>(config.paths, config.secrets.release(), config.commands.release());
    m_store = std::make_unique<AppStore>(m_services.get(), config.initiallyOnline);
    m_platform = std::make_unique<PlatformApiClient>(m_services->http(), m_store.get(), config.apiBaseUrl, tasks());
    m_cache = std::make_unique<OfflineCache>(m_services->database());
    m_history = std::make_unique<PrintHistory>(m_services->database(), tasks());
    m_sharedRecord = std::make_unique<SharedRecord>(m_services->database(), m_services->secrets(), tasks());
    m_renderer = std::make_unique<BadgeRenderer>(m_services->http());
    m_printService = std::make_unique<PrintService>(
        new PrintServiceClient(config.printServiceClient, &PrintServiceClient::screenCentre),
        std::make_shared<PrintCredentials>(config.paths.configDir), config.connectPolicy, tasks());
    m_systemPrinters = makeSystemPrinters(config.systemPrinters);
    m_dispatcher =
        std::make_unique<PrintDispatcher>(m_printService.get(), m_systemPrinters.get(), m_services->commands());
    m_badgePrinter =
        std::make_unique<BadgePrinter>(m_store.get(), m_renderer.get(), m_dispatcher.get(), m_history.get());
    m_portraits = std::make_unique<PortraitCache>(m_services->http(), tasks());

    // None of these has a parent; without this a QML engine that wraps one
    // would count it as its own and could collect it.
    for (QObject* shared : std::initializer_list<QObject*>{
             tasks(), commands(), m_store.get(), m_platform.get(), m_cache.get(), m_history.get(), m_sharedRecord.get(), m_renderer.get(),
             m_printService.get(), m_dispatcher.get(), m_badgePrinter.get(), m_portraits.get()})
        QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);

    // The printer status follows the stored print path (and watches its printers).
    auto followPrintPath = [store = m_store.get(), dispatcher = m_dispatcher.get()] {
        dispatcher->setPrintPath(store->badgeSettings().printer().printPath);
    };
    connect(m_store.get(), &AppStore::badgeSettingsChanged, m_dispatcher.get(), followPrintPath);
    followPrintPath();

    // The shared record follows its stored settings; every row this desk's
    // history writes goes to the other desks as well (nothing while it is off).
    auto followSharedDesk = [store = m_store.get(), shared = m_sharedRecord.get()] {
        if (store->sharedDeskSettings() != shared->settings())
            shared->configure(store->sharedDeskSettings());
    };
    connect(m_store.get(), &AppStore::sharedDeskSettingsChanged, m_sharedRecord.get(), followSharedDesk);
    connect(m_history.get(), &PrintHistory::entriesWritten, m_sharedRecord.get(), &SharedRecord::share);

    // Badges given to the viewer on earlier days are not left in the temporary folder.
    tasks()->start(
        [](QString folder) -> QCoro::Task<void> {
            co_await runOnPool(nullptr, [folder] { HostCommands::removeStaleTemporaryPdfs(folder); });
        }(commands()->tempDir()),
        QStringLiteral("Removing old temporary badge files"));

    // Qt's own dialogs speak the language on screen.
    auto followLanguage = [this] { m_qtTranslations.use(m_store->language()); };
    connect(m_store.get(), &AppStore::languageChanged, this, followLanguage);
    followLanguage();

    // The history's table goes into the cache's database right after the
    // cache has opened it at start-up (its expired rows go then too). It is
    // no start-up step: a history that cannot open costs no print.
    connect(m_cache.get(), &OfflineCache::opened, m_history.get(), [history = m_history.get(), tasks = tasks()] {
        tasks->start(history->open(), QStringLiteral("Opening the print history"));
    });
}

Station::~Station()
{
    finishWork();
    // Exit: every open settings file is written once more.
    m_services->stores()->saveAll();
}

void Station::finishWork()
{
    // However the program ends (the window closed, a quit, a signal), a badge
    // at a printer is not forgotten: it may answer within a few seconds, and
    // otherwise gets its row with an unknown outcome, so that the next start
    // knows it may have printed.
    if (m_badgePrinter->inFlight() > 0) {
        QEventLoop loop;
        connect(m_badgePrinter.get(), &BadgePrinter::inFlightChanged, &loop, [this, &loop] {
            if (m_badgePrinter->inFlight() == 0)
                loop.quit();
        });
        QTimer::singleShot(kAnswerWaitAtEnd, &loop, &QEventLoop::quit);
        loop.exec();
    }
    m_badgePrinter->settleInFlight();
    // The window is gone: a nested loop blocks nobody while the queued rows are written.
    try {
        runTask(m_history->flushed(), kHistoryWriteAtEnd);
    } catch (const std::exception& e) {
        qWarning("Print history: rows still queued at the end were not written: %s", e.what());
    }
}

BackgroundTasks* Station::tasks() const
{
    return m_services->tasks();
}

HostCommands* Station::commands() const
{
    return m_services->commands();
}

void Station::registerQmlSingleton()
{
    qmlInstance() = this;
}

Station* Station::create(QQmlEngine*, QJSEngine*)
{
    Station* station = qmlInstance();
    if (!station)
        qFatal("No Station is registered for QML: build one and call registerQmlSingleton() before loading a view");
    QJSEngine::setObjectOwnership(station, QJSEngine::CppOwnership);
    return station;
}

} // namespace lanyardo
