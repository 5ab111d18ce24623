#include "SettingsPersistence.h"

#include "Error.h"
#include "JsonStore.h"
#include "JsonWriter.h"
#include "NextSignal.h"
#include "SecretStore.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUuid>

#include <cmath>

Q_LOGGING_CATEGORY(lcSettings, "lanyardo.core.settings")

namespace lanyardo {

namespace {

// null, false, zero and the empty text count as nothing stored.
bool falseLike(const Json& value)
{
    return value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
           (value.is_number() && value.get<double>() == 0) || (value.is_string() && value.get<std::string>().empty());
}

bool truthy(const Json& value)
{
    return !value.is_null() && !falseLike(value) && !(value.is_number() && std::isnan(value.get<double>()));
}

QString text(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

StoreHandle::StoreHandle(JsonStoreRegistry* registry, QString fileName, QObject* parent)
    : QObject(parent)
    , m_registry(registry)
    , m_fileName(std::move(fileName))
{
}

QCoro::Task<JsonStore*> StoreHandle::store()
{
    if (!m_store) {
        if (!m_loading) {
            m_loading = true;
            load();
        }
        // Every caller, the first included, waits for the one `ready`; slots
        // run in connection order, which is the order the callers came in.
        co_await nextSignal(this, &StoreHandle::ready);
    }
    co_return m_store;
}

QCoro::Task<void> StoreHandle::load()
{
    QPointer<StoreHandle> self(this);
    JsonStore* loaded = co_await m_registry->load(m_fileName);
    if (!self)
        co_return;
    // Announced from the event loop: a load that finished at once must not
    // fire before its first caller is listening.
    QMetaObject::invokeMethod(
        this,
        [this, loaded] {
            m_store = loaded;
            Q_EMIT ready();
        },
        Qt::QueuedConnection);
}

SettingsPersistence::SettingsPersistence(JsonStoreRegistry* registry, SecretStore* secrets, QObject* parent)
    : QObject(parent)
    , m_auth(new StoreHandle(registry, QStringLiteral("auth.json"), this))
    , m_badgeSettings(new StoreHandle(registry, QStringLiteral("badge-settings.json"), this))
    , m_onboarding(new StoreHandle(registry, QStringLiteral("onboarding.json"), this))
    , m_language(new StoreHandle(registry, QStringLiteral("language.json"), this))
    , m_sharedDesk(new StoreHandle(registry, QStringLiteral("shared-desk.json"), this))
    , m_secrets(secrets)
{
}

QCoro::Task<void> SettingsPersistence::saveSession(AuthSession session)
{
    const quint64 generation = ++m_sessionGeneration;
    QPointer<SettingsPersistence> self(this);
    QPointer<JsonStore> store = co_await m_auth->store();
    // A later save or clear of the session decides what is stored.
    const auto superseded = [&self, generation] { return !self || self->m_sessionGeneration != generation; };
    if (!store || superseded())
        co_return;
    SecretStore* secrets = m_secrets;
    const QString key = QString::fromLatin1(kTokensSecretKey);
    bool tokensStored = true;
    try {
        Json tokens = Json::object();
        tokens["accessToken"] = session.accessToken.toStdString();
        tokens["refreshToken"] = session.refreshToken.toStdString();
        co_await secrets->write(key, QString::fromStdString(writeJson(tokens)));
    } catch (const Error& e) {
        // Never fall back to clear text: this run keeps the session in memory
        // and the next start asks for a login.
        tokensStored = false;
        qCWarning(lcSettings).noquote() << "session tokens not stored:" << e.message();
    }
    if (!tokensStored) {
        // An earlier session's tokens must not be joined to this one after a
        // restart. A locked store refuses the removal too, so the file is what
        // makes sure: it keeps no session.
        try {
            co_await secrets->remove(key);
        } catch (const Error&) {
        }
    }
    if (!store || superseded())
        co_return;
    // Only the non-secret half goes to the file (a legacy file's clear-text
    // tokens are dropped by this rewrite). Set and save without a suspension
    // between them: the file is written once, never by the debounced save.
    if (tokensStored) {
        Json record = Json::object();
        record["appId"] = session.appId.toStdString();
        record["platformUrl"] = session.platformUrl.toStdString();
        store->set("auth", record);
    } else {
        store->remove("auth");
    }
    co_await store->save();
}

QCoro::Task<std::optional<AuthSession>> SettingsPersistence::loadSession()
{
    JsonStore* store = co_await m_auth->store();
    const auto value = store->get("auth");
    if (!value || falseLike(*value) || !value->is_object())
        co_return std::nullopt;
    AuthSession session;
    session.appId = text(*value, "appId");
    session.platformUrl = text(*value, "platformUrl");
    if (value->contains("accessToken")) {
        // An older file with the tokens in clear text: accepted, and written
        // protected on the next save.
        session.accessToken = text(*value, "accessToken");
        session.refreshToken = text(*value, "refreshToken");
        co_return session;
    }
    std::optional<QString> secret;
    try {
        secret = co_await m_secrets->read(QString::fromLatin1(kTokensSecretKey));
    } catch (const Error& e) {
        qCWarning(lcSettings).noquote() << "session tokens unreadable, a new login is needed:" << e.message();
        co_return std::nullopt;
    }
    if (!secret)
        co_return std::nullopt;
    const Json tokens = Json::parse(secret->toStdString(), nullptr, false);
    if (!tokens.is_object() || !tokens.contains("accessToken"))
        co_return std::nullopt;
    session.accessToken = text(tokens, "accessToken");
    session.refreshToken = text(tokens, "refreshToken");
    co_return session;
}

QCoro::Task<void> SettingsPersistence::clearSession()
{
    const quint64 generation = ++m_sessionGeneration;
    QPointer<SettingsPersistence> self(this);
    QPointer<JsonStore> store = co_await m_auth->store();
    if (!store || !self || self->m_sessionGeneration != generation)
        co_return; // a later login decides what is stored
    SecretStore* secrets = m_secrets;
    // The file first: whatever the credential store answers, no session is read back.
    store->remove("auth");
    std::exception_ptr saveFailure;
    try {
        co_await store->save();
    } catch (...) {
        saveFailure = std::current_exception(); // the tokens go all the same
    }
    try {
        co_await secrets->remove(QString::fromLatin1(kTokensSecretKey));
    } catch (const Error& e) {
        qCWarning(lcSettings).noquote() << "session tokens not removed:" << e.message();
    }
    if (saveFailure)
        std::rethrow_exception(saveFailure);
}

QCoro::Task<void> SettingsPersistence::saveBadgeSettings(BadgeSettings settings)
{
    JsonStore* store = co_await m_badgeSettings->store();
    store->set("badgeSettings", settings.json());
    co_await store->save();
}

QCoro::Task<std::optional<BadgeSettings>> SettingsPersistence::loadBadgeSettings()
{
    JsonStore* store = co_await m_badgeSettings->store();
    const auto value = store->get("badgeSettings");
    if (!value || falseLike(*value))
        co_return std::nullopt;
    auto migrated = migrateBadgeSettings(*value);
    if (!migrated) {
        qCWarning(lcSettings) << "stored badge settings have no printer part; using the defaults";
        co_return std::nullopt;
    }
    co_return BadgeSettings(std::move(*migrated));
}

QCoro::Task<void> SettingsPersistence::saveOnboardingState(OnboardingState state)
{
    JsonStore* store = co_await m_onboarding->store();
    Json record = Json::object();
    record["completed"] = state.completed;
    record["qzSkipped"] = state.qzSkipped;
    store->set("onboarding", record);
    co_await store->save();
}

QCoro::Task<std::optional<OnboardingState>> SettingsPersistence::loadOnboardingState()
{
    JsonStore* store = co_await m_onboarding->store();
    const auto value = store->get("onboarding");
    // Only a missing value or null is "nothing"; other false-like values are
    // ignored by the caller just the same, so they are nothing here too.
    if (!value || falseLike(*value))
        co_return std::nullopt;
    OnboardingState state;
    if (value->is_object()) {
        state.completed = truthy(value->value("completed", Json()));
        state.qzSkipped = truthy(value->value("qzSkipped", Json()));
    }
    co_return state;
}

QCoro::Task<void> SettingsPersistence::saveLanguage(QString code)
{
    JsonStore* store = co_await m_language->store();
    store->set("language", code.toStdString());
    co_await store->save();
}

QCoro::Task<std::optional<QString>> SettingsPersistence::loadLanguage()
{
    JsonStore* store = co_await m_language->store();
    const auto value = store->get("language");
    if (!value || falseLike(*value) || !value->is_string())
        co_return std::nullopt;
    co_return QString::fromStdString(value->get<std::string>());
}

QCoro::Task<SharedDeskSettings> SettingsPersistence::saveSharedDeskSettings(SharedDeskSettings settings)
{
    if (settings.stationId.isEmpty())
        settings.stationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    JsonStore* store = co_await m_sharedDesk->store();
    store->set("sharedDesk", settings.toJson());
    co_await store->save();
    co_return settings;
}

QCoro::Task<std::optional<SharedDeskSettings>> SettingsPersistence::loadSharedDeskSettings()
{
    JsonStore* store = co_await m_sharedDesk->store();
    const auto value = store->get("sharedDesk");
    if (!value || !value->is_object())
        co_return std::nullopt;
    SharedDeskSettings settings = SharedDeskSettings::fromJson(*value);
    if (settings.enabled && settings.stationId.isEmpty()) // an edited file: made and kept now
        settings = co_await saveSharedDeskSettings(std::move(settings));
    co_return settings;
}

QCoro::Task<void> SettingsPersistence::saveSharedDeskPassword(QString password)
{
    const QString key = QString::fromLatin1(kSharedDeskPasswordKey);
    if (password.isEmpty())
        co_await m_secrets->remove(key);
    else
        co_await m_secrets->write(key, password);
}

} // namespace lanyardo
