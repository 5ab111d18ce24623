/*
 * Backs the login screen. QML writes the fields through the setters, which emit fieldsChanged only
 * on a real change, and calls submit, which hands submitTask to the background tasks. submitTask
 * validates the fields, takes a snapshot of them and fetches the platform app id. It then either
 * logs in with e-mail and password or, in manual-token mode, stores the typed token as it is. A
 * finished login goes to the store through setAuth. An MFA request only raises mfaRequired, so the
 * next submission carries the code. While this runs, only busy, error and mfaRequired change.
 */
#include "LoginScreen.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "Error.h"
#include "PlatformApiClient.h"
#include "Station.h"

#include <QPointer>

namespace lanyardo {

LoginScreen::LoginScreen(QObject* parent)
    : ScreenController(parent)
{
}

LoginScreen::LoginScreen(Station* station, QObject* parent)
    : LoginScreen(parent)
{
    // setStation comes from ScreenController. The QML constructor leaves the station to be set
    // later.
    setStation(station);
}

bool LoginScreen::manualTokenAvailable()
{
#ifdef LANYARDO_MANUAL_TOKEN_LOGIN
    return true;
#else
    return false;
#endif
}

QUrl LoginScreen::makerLogoUrl()
{
    return QUrl(QStringLiteral(LANYARDO_MAKER_LOGO_URL));
}

// Each generated setter ignores an unchanged value, so a binding that writes back the same text
// emits no fieldsChanged.
#define LANYARDO_FIELD_SETTER(setter, member)                                                                          \
    void LoginScreen::setter(const QString& value)                                                                     \
    {                                                                                                                  \
        if (value == member)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT fieldsChanged();                                                                                        \
    }
LANYARDO_FIELD_SETTER(setPlatformUrl, m_platformUrl)
LANYARDO_FIELD_SETTER(setEmail, m_email)
LANYARDO_FIELD_SETTER(setPassword, m_password)
LANYARDO_FIELD_SETTER(setMfaCode, m_mfaCode)
LANYARDO_FIELD_SETTER(setAppId, m_appId)
LANYARDO_FIELD_SETTER(setAccessToken, m_accessToken)
#undef LANYARDO_FIELD_SETTER

void LoginScreen::setManualTokenMode(bool on)
{
    // Release builds never leave the normal login.
    if (!manualTokenAvailable())
        on = false;
    if (on == m_manualTokenMode)
        return;
    m_manualTokenMode = on;
    Q_EMIT stateChanged();
}

void LoginScreen::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT stateChanged();
}

void LoginScreen::setError(const QString& message)
{
    if (message == m_error)
        return;
    m_error = message;
    Q_EMIT stateChanged();
}

void LoginScreen::submit()
{
    // submit returns at once. The task runs under the name Login, and its outcome shows only
    // through busy, error and mfaRequired.
    tasks()->start(submitTask(), QStringLiteral("Login"));
}

QCoro::Task<void> LoginScreen::submitTask()
{
    // A second Enter while a submission runs must not send a second login.
    if (m_busy || !store())
        co_return;
    // Any co_await can outlive the screen. self turns null if the screen is destroyed, and each
    // resume checks it before touching a member.
    QPointer<LoginScreen> self(this);
    setError(QString());
    // busy is raised before validation so the guard above already blocks a second run. Each early
    // return below lowers it again.
    setBusy(true);

    // The error keeps the language it was produced in, so it is resolved here.
    if (m_platformUrl.trimmed().isEmpty()) {
        setError(store()->translate(QStringLiteral("login.errorPlatformUrl")));
        setBusy(false);
        co_return;
    }
    if (!m_manualTokenMode && (m_email.isEmpty() || m_password.isEmpty())) {
        setError(store()->translate(QStringLiteral("login.errorCredentials")));
        setBusy(false);
        co_return;
    }

    // Everything the submission sends is taken now: fields typed meanwhile belong to the next one.
    const QString platformUrl = m_platformUrl;
    const QString email = m_email;
    const QString password = m_password;
    const QString mfaCode = m_mfaCode;
    const bool manual = m_manualTokenMode;
    const QString typedAppId = m_appId.trimmed();
    const QString typedToken = m_accessToken.trimmed();
    PlatformApiClient* client = station()->platform();
    AppStore* store = this->store();

    QString failure;
    try {
        if (manual) {
            QString appId = typedAppId;
            // An empty typed app id is fetched from the platform; a typed one is used without a
            // request.
            if (appId.isEmpty()) {
                QString fetched = co_await client->fetchPlatformAppId(platformUrl);
                appId = fetched;
            }
            if (!self)
                co_return;
            // Manual mode stores the typed token with no refresh token. The session keeps the
            // trimmed URL.
            store->setAuth(AuthSession{typedToken, QString(), appId, platformUrl.trimmed()});
        } else {
            QString appId = co_await client->fetchPlatformAppId(platformUrl);
            if (!self)
                co_return;
            LoginResult result = co_await client->login(email, password, appId, mfaCode);
            if (!self)
                co_return;
            // When the platform asks for a code, no session is stored. The flag shows the code
            // field, and the user's next submit sends mfaCode with the same credentials.
            if (result.mfaRequired) {
                if (!m_mfaRequired) {
                    m_mfaRequired = true;
                    Q_EMIT stateChanged();
                }
            } else {
                store->setAuth(AuthSession{result.accessToken, result.refreshToken, appId, platformUrl.trimmed()});
            }
        }
    } catch (...) {
        failure = errorMessage(std::current_exception());
        // An exception with no text still gives the user a message.
        if (failure.isEmpty())
            failure = QStringLiteral("Login failed");
    }
    // Once the screen is gone there is nothing left to update, busy included.
    if (!self)
        co_return;
    if (!failure.isEmpty())
        setError(failure);
    setBusy(false);
}

} // namespace lanyardo
