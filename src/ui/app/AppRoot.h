#pragma once

#include "ScreenController.h"

#include <QCoroTask>
#include <QNetworkInformation>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

// The top of the interface: runs the start-up sequence once, tracks
// reachability and decides which one screen fills the window.
class AppRoot : public ScreenController {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool loading READ loading NOTIFY screenChanged)
    Q_PROPERTY(QString startupError READ startupError NOTIFY screenChanged)
    Q_PROPERTY(QString screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QString view READ view NOTIFY screenChanged)
    Q_PROPERTY(QVariantMap selectedEvent READ selectedEvent NOTIFY screenChanged)
    Q_PROPERTY(bool settingsOpen READ settingsOpen WRITE setSettingsOpen NOTIFY screenChanged)

public:
    // For QML: once the view is complete it watches reachability and starts
    // the start-up sequence.
    explicit AppRoot(QObject* parent = nullptr);
    // For C++ (tests): the start-up runs on demand with `start()`.
    explicit AppRoot(Station* station, QObject* parent = nullptr);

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

protected:
    void attach() override;
    void opened() override;

private:
    void logScreenChanges();
    void watchReachability();
    void updateOnline();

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
