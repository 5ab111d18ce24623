#pragma once

#include "SettingsRecords.h"
#include "SharedDeskSettings.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace lanyardo {

class HostServices;
class SettingsPersistence;

// The one application state container. Every screen reads it and changes it
// only through its actions: the state changes first, then the settings file is
// written. QML reaches it as `Station.store`.
class AppStore : public QObject {
    Q_OBJECT

    Q_PROPERTY(bool signedIn READ signedIn NOTIFY authChanged)
    // The last session ended because the platform refused its tokens (not a
    // logout): the login screen says so until the next sign-in.
    Q_PROPERTY(bool sessionRefused READ sessionRefused NOTIFY authChanged)
    Q_PROPERTY(QString platformUrl READ platformUrl NOTIFY authChanged)
    Q_PROPERTY(bool isOnline READ isOnline WRITE setIsOnline NOTIFY isOnlineChanged)
    Q_PROPERTY(QVariantMap badgeSettings READ badgeSettingsVariant NOTIFY badgeSettingsChanged)
    Q_PROPERTY(bool scanToPrint READ scanToPrint WRITE setScanToPrint NOTIFY scanToPrintChanged)
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted NOTIFY onboardingChanged)
    Q_PROPERTY(bool qzSetupSkipped READ qzSetupSkipped NOTIFY onboardingChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    // `Station.store.t(key, params)`: a function value renewed with the language, so
    // every binding that calls it redraws when the language changes.
    Q_PROPERTY(QJSValue t READ tFunction NOTIFY languageChanged)

public:
    // The settings writes that the actions start run under the services' task owner.
    AppStore(HostServices* services, bool initiallyOnline, QObject* parent = nullptr);
    ~AppStore() override;

    SettingsPersistence* persistence() const { return m_persistence; }

    // Fields.
    const std::optional<AuthSession>& auth() const { return m_auth; }
    bool signedIn() const { return m_auth.has_value(); }
    bool sessionRefused() const { return m_sessionRefused; }
    QString platformUrl() const { return m_auth ? m_auth->platformUrl : QString(); }
    bool isOnline() const { return m_isOnline; }
    const BadgeSettings& badgeSettings() const { return m_badgeSettings; }
    QVariantMap badgeSettingsVariant() const;
    bool scanToPrint() const { return m_scanToPrint; }
    bool onboardingCompleted() const { return m_onboardingCompleted; }
    bool qzSetupSkipped() const { return m_qzSetupSkipped; }
    QString language() const { return m_language; }
    const SharedDeskSettings& sharedDeskSettings() const { return m_sharedDesk; }

    // Actions, in the container's order. The ones returning void start their
    // write and return at once (the services' task owner keeps the write and
    // logs its failure); the tasks finish after the file is written.
    void setAuth(std::optional<AuthSession> session);
    void setIsOnline(bool online);
    void setBadgeSettings(BadgeSettings settings);
    void setScanToPrint(bool on);
    QCoro::Task<void> loadBadgeSettingsFromDisk();
    QCoro::Task<void> loadOnboardingFromDisk();
    QCoro::Task<void> completeOnboarding(bool skipped);
    QCoro::Task<void> resetOnboarding();
    void setLanguage(const QString& code);
    QCoro::Task<void> loadLanguageFromDisk();
    // A record without a station id gets one here, so that the one in memory
    // is the one in the file.
    void setSharedDeskSettings(SharedDeskSettings settings);
    QCoro::Task<void> loadSharedDeskSettingsFromDisk();

    Q_INVOKABLE QString translate(const QString& key, const QJSValue& params = QJSValue()) const;
    Q_INVOKABLE void logout() { setAuth(std::nullopt); }
    // The platform refused the session's tokens: signed out, and the login
    // screen says why.
    void endRefusedSession();

Q_SIGNALS:
    void authChanged();
    void isOnlineChanged();
    void badgeSettingsChanged();
    void scanToPrintChanged();
    void onboardingChanged();
    void languageChanged();
    void sharedDeskSettingsChanged();

private:
    QJSValue tFunction();

    HostServices* m_services;
    SettingsPersistence* m_persistence;
    void applyAuth(std::optional<AuthSession> session, bool refused);

    std::optional<AuthSession> m_auth;
    bool m_sessionRefused = false;
    bool m_isOnline;
    BadgeSettings m_badgeSettings;
    bool m_scanToPrint = false;
    bool m_onboardingCompleted = false;
    bool m_qzSetupSkipped = false;
    QString m_language = QStringLiteral("en");
    SharedDeskSettings m_sharedDesk;
    QJSValue m_t;
};

} // namespace lanyardo
