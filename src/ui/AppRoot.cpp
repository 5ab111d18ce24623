/*
 * Decides which screen the window shows and runs the start-up sequence once. The store's sign-in
 * and onboarding signals and the root's own navigation setters all lead to `screenChanged`.
 * `screen()` then works out the name again from the loading, error, sign-in, onboarding, settings
 * and view state, checked in that order of priority. A root built by QML without services finds
 * them through its QML engine in `componentComplete` before start-up begins.
 */
#include "AppRoot.h"

#include "AppStore.h"
#include "Error.h"
#include "HostServices.h"
#include "StartupSequence.h"
#include "UiResources.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcRoot, "lanyardo.ui.root")

namespace lanyardo {

AppRoot::AppRoot(QObject* parent)
    : QObject(parent)
{
}

AppRoot::AppRoot(HostServices* services, QObject* parent)
    : QObject(parent)
{
    attach(services);
}

void AppRoot::attach(HostServices* services)
{
    m_services = services;
    // `screen()` dereferences `m_store` without a check, so `attach` must run before anything
    // reads the screen.
    m_store = AppStore::forServices(services);
    connect(m_store, &AppStore::authChanged, this, &AppRoot::screenChanged);
    connect(m_store, &AppStore::onboardingChanged, this, &AppRoot::screenChanged);
}

void AppRoot::componentComplete()
{
    ui::installUiFonts();
    // A root made by QML has no services yet; they are taken from the engine that created it.
    if (!m_services)
        attach(HostServices::from(qmlEngine(this)));
    start();
}

QString AppRoot::screen() const
{
    // While loading, an error message switches the loader to the retry screen: a thrown `Error`
    // with message "timeout" yields "startupError".
    if (m_loading)
        return m_startupError.isEmpty() ? QStringLiteral("loading") : QStringLiteral("startupError");
    if (!m_store->signedIn())
        return QStringLiteral("login");
    if (!m_store->onboardingCompleted())
        return QStringLiteral("onboarding");
    if (m_settingsOpen)
        return QStringLiteral("settings");
    // "participants" needs a selected event as well; an empty map falls back to "events".
    if (m_view == u"participants" && !m_selectedEvent.isEmpty())
        return QStringLiteral("participants");
    return QStringLiteral("events");
}

void AppRoot::setSettingsOpen(bool open)
{
    // An unchanged value emits nothing, so bindings are not re-evaluated for nothing.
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
    // A retry only applies after a failure, while still loading; clearing `m_started` lets
    // `start()` pass its guard again.
    if (!m_loading || m_startupError.isEmpty())
        return;
    m_started = false;
    start();
}

QCoro::Task<void> AppRoot::start()
{
    if (m_started)
        co_return;
    m_started = true;
    // Clearing the error before emitting makes `screen()` show "loading" again during a retry.
    m_startupError.clear();
    Q_EMIT screenChanged();
    StartupSequence sequence(m_store);
    try {
        co_await sequence.run();
    } catch (const Error& e) {
        // A failed step must not leave the loader spinning for ever: show it with a retry.
        qCWarning(lcRoot).noquote() << "start-up failed:" << e.message();
        m_startupError = e.message();
        Q_EMIT screenChanged();
        co_return;
    }
    // On failure `m_loading` stays true, so `screen()` keeps reporting "startupError".
    m_loading = false;
    Q_EMIT screenChanged();
}

} // namespace lanyardo
