#pragma once

#include "ScreenController.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

// The login screen's state and its submission: platform URL, e-mail and
// password, then the MFA code once the platform asks for one. A successful
// login stores the session, which makes the root leave this screen.
class LoginScreen : public ScreenController {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString platformUrl READ platformUrl WRITE setPlatformUrl NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString mfaCode READ mfaCode WRITE setMfaCode NOTIFY fieldsChanged)
    Q_PROPERTY(QString appId READ appId WRITE setAppId NOTIFY fieldsChanged)
    Q_PROPERTY(QString accessToken READ accessToken WRITE setAccessToken NOTIFY fieldsChanged)
    Q_PROPERTY(bool mfaRequired READ mfaRequired NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool manualTokenMode READ manualTokenMode WRITE setManualTokenMode NOTIFY stateChanged)
    // Whether this build offers the manual-token mode at all.
    Q_PROPERTY(bool manualTokenAvailable READ manualTokenAvailable CONSTANT)
    // The platform maker's logo in the header, served from its image host.
    Q_PROPERTY(QUrl makerLogoUrl READ makerLogoUrl CONSTANT)

public:
    explicit LoginScreen(QObject* parent = nullptr); // for QML
    explicit LoginScreen(Station* station, QObject* parent = nullptr);

    QString platformUrl() const { return m_platformUrl; }
    void setPlatformUrl(const QString& value);
    QString email() const { return m_email; }
    void setEmail(const QString& value);
    QString password() const { return m_password; }
    void setPassword(const QString& value);
    QString mfaCode() const { return m_mfaCode; }
    void setMfaCode(const QString& value);
    QString appId() const { return m_appId; }
    void setAppId(const QString& value);
    QString accessToken() const { return m_accessToken; }
    void setAccessToken(const QString& value);

    bool mfaRequired() const { return m_mfaRequired; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    bool manualTokenMode() const { return m_manualTokenMode; }
    void setManualTokenMode(bool on);
    static bool manualTokenAvailable();
    static QUrl makerLogoUrl();

    Q_INVOKABLE void submit();
    // The submission itself; finishes when the screen is idle again.
    QCoro::Task<void> submitTask();

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();

private:
    void setBusy(bool busy);
    void setError(const QString& message);

    QString m_platformUrl;
    QString m_email;
    QString m_password;
    QString m_mfaCode;
    QString m_appId;
    QString m_accessToken;
    bool m_mfaRequired = false;
    bool m_busy = false;
    QString m_error;
    bool m_manualTokenMode = false;
};

} // namespace lanyardo
