/*
 * Holds the application's state in memory, emits one change signal per group for QML bindings, and
 * hands each settings write to the host's task runner. Setters change the field and emit before
 * starting the write. Loaders await the persistence layer and replace fields only when something
 * was stored. Session changes go through applyAuth, which also records whether the platform
 * refused the tokens. translate and tFunction connect the message tables to QML.
 */
#include "AppStore.h"

#include "BackgroundTasks.h"
#include "HostServices.h"
#include "JsonWriter.h"
#include "Localisation.h"
#include "SettingsPersistence.h"

#include <QJSEngine>
#include <QJSValueIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace lanyardo {

// `services` must be non-null: its stores and secrets are read here, and its task runner is used
// by the actions.
AppStore::AppStore(HostServices* services, bool initiallyOnline, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_persistence(new SettingsPersistence(services->stores(), services->secrets(), this))
    , m_isOnline(initiallyOnline)
{
}

AppStore::~AppStore() = default;

QVariantMap AppStore::badgeSettingsVariant() const
{
    // Goes through JSON text: the settings' JSON is written to a string, parsed back by Qt and
    // turned into a map, so QML sees nested objects as maps.
    return QJsonDocument::fromJson(QByteArray::fromStdString(writeJson(m_badgeSettings.json())))
        .object()
        .toVariantMap();
}

void AppStore::endRefusedSession()
{
    // Only a live session is ended; with no session, no signal is emitted and no clearing write
    // starts.
    if (m_auth)
        applyAuth(std::nullopt, true);
}

void AppStore::setAuth(std::optional<AuthSession> session)
{
    applyAuth(std::move(session), false);
}

void AppStore::applyAuth(std::optional<AuthSession> session, bool refused)
{
    // Both parts are compared. Ending a refused session gives true; setting the same session again
    // while not refused gives false, and the save below still runs.
    const bool changed = session != m_auth || refused != m_sessionRefused;
    m_auth = std::move(session);
    m_sessionRefused = refused;
    if (changed)
        Q_EMIT authChanged();
    // The write runs even when nothing changed. The persistence layer's generation counter lets
    // the last call decide what is stored.
    if (m_auth)
        m_services->tasks()->start(m_persistence->saveSession(*m_auth), QStringLiteral("Saving the session"));
    else
        m_services->tasks()->start(m_persistence->clearSession(), QStringLiteral("Clearing the session"));
}

void AppStore::setIsOnline(bool online)
{
    if (online == m_isOnline)
        return;
    m_isOnline = online;
    Q_EMIT isOnlineChanged();
}

void AppStore::setBadgeSettings(BadgeSettings settings)
{
    // Not compared: every call emits and writes, even with equal settings.
    m_badgeSettings = std::move(settings);
    Q_EMIT badgeSettingsChanged();
    m_services->tasks()->start(m_persistence->saveBadgeSettings(m_badgeSettings),
                               QStringLiteral("Saving the badge settings"));
}

void AppStore::setScanToPrint(bool on)
{
    if (on == m_scanToPrint)
        return;
    m_scanToPrint = on;
    Q_EMIT scanToPrintChanged();
}

// The defaults stay when nothing was stored or the stored record could not be migrated.
QCoro::Task<void> AppStore::loadBadgeSettingsFromDisk()
{
    auto stored = co_await m_persistence->loadBadgeSettings();
    if (stored) {
        m_badgeSettings = std::move(*stored);
        Q_EMIT badgeSettingsChanged();
    }
}

QCoro::Task<void> AppStore::loadOnboardingFromDisk()
{
    auto stored = co_await m_persistence->loadOnboardingState();
    if (stored) {
        m_onboardingCompleted = stored->completed;
        m_qzSetupSkipped = stored->qzSkipped;
        Q_EMIT onboardingChanged();
    }
}

QCoro::Task<void> AppStore::completeOnboarding(bool skipped)
{
    // Memory and signal first, then the awaited write, so the returned task ends only after the
    // file holds the new state.
    m_onboardingCompleted = true;
    m_qzSetupSkipped = skipped;
    Q_EMIT onboardingChanged();
    co_await m_persistence->saveOnboardingState({true, skipped});
}

QCoro::Task<void> AppStore::resetOnboarding()
{
    m_onboardingCompleted = false;
    m_qzSetupSkipped = false;
    Q_EMIT onboardingChanged();
    co_await m_persistence->saveOnboardingState({false, false});
}

void AppStore::setLanguage(const QString& code)
{
    if (code != m_language) {
        m_language = code;
        Q_EMIT languageChanged();
    }
    // Saved even when the code is unchanged.
    m_services->tasks()->start(m_persistence->saveLanguage(code), QStringLiteral("Saving the language"));
}

QCoro::Task<void> AppStore::loadLanguageFromDisk()
{
    auto stored = co_await m_persistence->loadLanguage();
    if (stored) {
        if (*stored != m_language) {
            m_language = *stored;
            Q_EMIT languageChanged();
        }
    }
}

void AppStore::setSharedDeskSettings(SharedDeskSettings settings)
{
    // The id is filled in before the comparison, so the record kept in memory is the one written.
    if (settings.stationId.isEmpty())
        settings.stationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool changed = settings != m_sharedDesk;
    m_sharedDesk = std::move(settings);
    if (changed)
        Q_EMIT sharedDeskSettingsChanged();
    m_services->tasks()->start(
        [](SettingsPersistence* persistence, SharedDeskSettings record) -> QCoro::Task<void> {
            co_await persistence->saveSharedDeskSettings(std::move(record));
        }(m_persistence, m_sharedDesk),
        QStringLiteral("Saving the shared desk settings"));
}

QCoro::Task<void> AppStore::loadSharedDeskSettingsFromDisk()
{
    auto stored = co_await m_persistence->loadSharedDeskSettings();
    if (stored && *stored != m_sharedDesk) {
        m_sharedDesk = std::move(*stored);
        Q_EMIT sharedDeskSettingsChanged();
    }
}

QString AppStore::translate(const QString& key, const QJSValue& params) const
{
    MessageParams list;
    if (params.isObject()) {
        QJSValueIterator it(params); // keeps the caller's member order
        while (it.hasNext()) {
            it.next();
            const QJSValue value = it.value();
            // Numbers stay numbers so textForm can write them in plain decimal; any other value
            // becomes its text, e.g. true gives "true".
            list.append({it.name(), value.isNumber() ? QVariant(value.toNumber()) : QVariant(value.toString())});
        }
    }
    // Undefined or non-object params give an empty list.
    return Localisation::translate(key, m_language, list);
}

QJSValue AppStore::tFunction()
{
    // Built on the first read and kept; translate reads m_language on every call, so this one
    // function follows language changes.
    if (m_t.isUndefined()) {
        QJSEngine* engine = qjsEngine(this);
        // When this object is not exposed to a QML engine, undefined is returned and m_t stays
        // unset, so a later read tries again.
        if (!engine)
            return {};
        const QJSValue factory = engine->evaluate(QStringLiteral(
            "(function (store) { return function (key, params) { return store.translate(key, params); }; })"));
        m_t = factory.call({engine->newQObject(this)});
    }
    return m_t;
}

} // namespace lanyardo
