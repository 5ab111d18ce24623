#pragma once

#include "SettingsRecords.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace lanyardo {

class JsonStore;
class JsonStoreRegistry;
class SecretStore;

// A handle on one settings file: loads it on first use and keeps that store.
class StoreHandle {
public:
    StoreHandle(JsonStoreRegistry* registry, QString fileName);
    QCoro::Task<JsonStore*> store();
    const QString& fileName() const { return m_fileName; }

private:
    JsonStoreRegistry* m_registry;
    QString m_fileName;
    JsonStore* m_store = nullptr;
};

// Reads and writes the four settings files. The session's tokens go to the
// secret store, never into "auth.json".
class SettingsPersistence : public QObject {
    Q_OBJECT
public:
    static constexpr auto kTokensSecretKey = "session-tokens";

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

private:
    StoreHandle m_auth;
    StoreHandle m_badgeSettings;
    StoreHandle m_onboarding;
    StoreHandle m_language;
    SecretStore* m_secrets;
};

} // namespace lanyardo
