#pragma once

#include <QCoroTask>
#include <QNetworkInformation>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class AppStore;
class BackgroundTasks;
class OfflineCache;
class PlatformApiClient;

// The top of the interface: runs the start-up sequence once, tracks
// reachability and decides which one screen fills the window.
class AppRoot : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppStore.h")
    Q_MOC_INCLUDE("BackgroundTasks.h")
    Q_MOC_INCLUDE("OfflineCache.h")
    Q_MOC_INCLUDE("PlatformApiClient.h")

    // Set by the view that creates it, from the Station.
    Q_PROPERTY(lanyardo::AppStore* store MEMBER m_store REQUIRED)
    Q_PROPERTY(lanyardo::PlatformApiClient* platform MEMBER m_platform REQUIRED)
    Q_PROPERTY(lanyardo::OfflineCache* cache MEMBER m_cache REQUIRED)
    Q_PROPERTY(lanyardo::BackgroundTasks* tasks MEMBER m_tasks REQUIRED)
    // How often to check that the platform's address still answers (0: never;
    // then only the system's network state decides), from the Station.
    Q_PROPERTY(int platformProbeIntervalMs MEMBER m_platformProbeIntervalMs)

    Q_PROPERTY(bool loading READ loading NOTIFY screenChanged)
    Q_PROPERTY(QString startupError READ startupError NOTIFY screenChanged)
    Q_PROPERTY(QString screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QString view READ view NOTIFY screenChanged)
    Q_PROPERTY(QVariantMap selectedEvent READ selectedEvent NOTIFY screenChanged)
    Q_PROPERTY(bool settingsOpen READ settingsOpen WRITE setSettingsOpen NOTIFY screenChanged)

public:
    // For QML: the required properties are set before componentComplete(),
    // which watches reachability and starts the start-up sequence.
    explicit AppRoot(QObject* parent = nullptr);
    // For C++ (tests): the start-up runs on demand with `start()`.
    AppRoot(AppStore* store, PlatformApiClient* platform, OfflineCache* cache, BackgroundTasks* tasks,
            QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    bool loading() const { return m_loading; }
    QString startupError() const { return m_startupError; }
    QString screen() const;
    QString view() const { return m_view; }
    QVariantMap selectedEvent() const { return m_selectedEvent; }
    bool settingsOpen() const { return m_settingsOpen; }
    void setSettingsOpen(bool open);

    Q_INVOKABLE void selectEvent(const QVariantMap& event);
    Q_INVOKABLE void backToEvents();
    Q_INVOKABLE void retryStartup();
    // Raises a toast; only the working screens hold the toast area, so a toast
    // raised while the login screen or the wizard shows is not displayed.
    // kind: "success", "info", "warning", "error" or "loading".
    Q_INVOKABLE void notify(const QString& kind, const QString& message) { Q_EMIT toastRequested(kind, message); }

    QCoro::Task<void> start();

    // Whether a reachability report counts as online: only a known
    // disconnection is offline; an unknown state counts as online.
    static bool isOnlineFor(QNetworkInformation::Reachability reachability);

Q_SIGNALS:
    void screenChanged();
    void toastRequested(const QString& kind, const QString& message);

private:
    void connectStore();
    void logScreenChanges();
    void watchReachability();
    void updateOnline();

    AppStore* m_store = nullptr;
    PlatformApiClient* m_platform = nullptr;
    OfflineCache* m_cache = nullptr;
    BackgroundTasks* m_tasks = nullptr;
    int m_platformProbeIntervalMs = 0;
    bool m_loading = true;
    bool m_started = false;
    QString m_startupError;
    QString m_view = QStringLiteral("events");
    QVariantMap m_selectedEvent;
    bool m_settingsOpen = false;
    QString m_loggedScreen = QStringLiteral("loading");
    bool m_networkOnline = true;
    bool m_platformReachable = true;
};

} // namespace lanyardo
