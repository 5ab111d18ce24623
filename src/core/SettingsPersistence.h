#pragma once

#include "SettingsRecords.h"
#include "SharedDeskSettings.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace lanyardo {

class JsonStore;
class JsonStoreRegistry;
class SecretStore;

// A handle on one settings file: loads it on first use and keeps that store.
// Callers that arrive while the first load runs resume in the order they came,
// so two writes started one after the other reach the store in that order.
class StoreHandle : public QObject {
    Q_OBJECT
public:
    StoreHandle(JsonStoreRegistry* registry, QString fileName, QObject* parent = nullptr);
    QCoro::Task<JsonStore*> store();
    const QString& fileName() const { return m_fileName; }

Q_SIGNALS:
    void ready();

private:
    QCoro::Task<void> load();

    JsonStoreRegistry* m_registry;
    QString m_fileName;
    JsonStore* m_store = nullptr;
    bool m_loading = false;
};

// Reads and writes the settings files. The session's tokens and the shared
// desk database's password go to the secret store, never into a file.
class SettingsPersistence : public QObject {
    Q_OBJECT
public:
    static constexpr auto kTokensSecretKey = "session-tokens";
    static constexpr auto kSharedDeskPasswordKey = "shared-desk-password";

    SettingsPersistence(JsonStoreRegistry* registry, SecretStore* secrets, QObject* parent = nullptr);

    QCoro::Task<void> saveSession(AuthSession session);
    QCoro::Task<std::optional<AuthSession>> loadSession();
    QCoro::Task<void> clearSession();
    QCoro::Task<void> saveBadgeSettings(BadgeSettings settings);
    QCoro::Task<std::optional<BadgeSettings>> loadBadgeSettings();
    QCoro::Task<void> saveOnboardingState(OnboardingState state);
    QCoro::Task<std::optional<OnboardingState>> loadOnboardingState();
    QCoro::Task<void> saveLanguage(QString code);
    QCoro::Task<std::optional<QString>> loadLanguage();
    // "shared-desk.json"; a missing file reads as nothing stored (sharing
    // off). A record without a station id gets one, stored with it; the
    // record as stored is the answer.
    QCoro::Task<SharedDeskSettings> saveSharedDeskSettings(SharedDeskSettings settings);
    QCoro::Task<std::optional<SharedDeskSettings>> loadSharedDeskSettings();
    // An empty password removes the stored one. Throws lanyardo::Error when the
    // credential store cannot be reached.
    QCoro::Task<void> saveSharedDeskPassword(QString password);

private:
    StoreHandle* m_auth;
    StoreHandle* m_badgeSettings;
    StoreHandle* m_onboarding;
    StoreHandle* m_language;
    StoreHandle* m_sharedDesk;
    SecretStore* m_secrets;
    quint64 m_sessionGeneration = 0; // counts session saves and clears
};

} // namespace lanyardo
