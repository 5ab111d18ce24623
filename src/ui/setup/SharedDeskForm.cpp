/*
 * Backs the shared desk section of the settings screen. It reads the stored record through the
 * owning screen's station, holds the text of fields being typed in within m_typed, and writes it
 * to the store on commit. The password is kept apart: it goes only to the credential store,
 * through background tasks started on the station. Each coroutine holds a QPointer and checks it
 * before touching members once resumed, so a form destroyed mid-await is left alone. The
 * connection test uses the typed record and the typed password, and falls back to the stored
 * password when none is typed.
 */
#include "SharedDeskForm.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "Error.h"
#include "HostServices.h"
#include "ScreenController.h"
#include "SecretStore.h"
#include "SettingsPersistence.h"
#include "SharedRecord.h"
#include "Station.h"
#include "StationSetup.h"

#include <QLocale>
#include <QPointer>

#include <utility>

namespace lanyardo {

SharedDeskForm::SharedDeskForm(ScreenController* screen)
    : QObject(screen)
    , m_screen(screen)
{
}

// Bindings may read the form before QML has handed the screen its station.
SharedDeskSettings SharedDeskForm::stored() const
{
    const Station* station = m_screen->station();
    return station ? station->store()->sharedDeskSettings() : SharedDeskSettings();
}

QString SharedDeskForm::defaultDeskName() const
{
    // A fresh record has no desk name typed, so its effective name is the fallback used in place
    // of one.
    return SharedDeskSettings().effectiveDeskName();
}

void SharedDeskForm::open()
{
    // Runs as a background task so that opening the screen does not wait on the credential store.
    m_screen->station()->tasks()->start(loadPasswordState(), QStringLiteral("Looking for the shared desk password"));
}

QCoro::Task<void> SharedDeskForm::loadPasswordState()
{
    QPointer<SharedDeskForm> self(this);
    SecretStore* secrets = m_screen->station()->services()->secrets();
    bool stored = false;
    try {
        const std::optional<QString> password =
            co_await secrets->read(QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey));
        // A stored empty string counts as no password, the same as a missing one; a failed read
        // also leaves this false.
        stored = password && !password->isEmpty();
    } catch (...) {
        qCWarning(lcSetup).noquote() << "Reading the credential store failed:" << errorMessage(std::current_exception());
    }
    // Emits only on a real change, and writes nothing once the form is gone.
    if (!self || stored == m_passwordStored)
        co_return;
    m_passwordStored = stored;
    Q_EMIT passwordChanged();
}

void SharedDeskForm::setEnabled(bool on)
{
    // Any uncommitted typed text is written along with the switch and then dropped, so an
    // unfinished field is not lost.
    SharedDeskSettings settings = m_typed.value_or(stored());
    m_typed.reset();
    settings.enabled = on;
    m_screen->station()->store()->setSharedDeskSettings(std::move(settings));
    Q_EMIT storedChanged(); // the switch shows what is stored, even when nothing changed
}

std::optional<int> SharedDeskForm::parsePort(const QString& text, const QString& language)
{
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return SharedDeskSettings::kDefaultPort;
    bool ok = false;
    // The screen's language is tried first and the C locale second, so "5432" parses under any
    // language; "0", "70000" or "abc" give nullopt.
    int port = QLocale(language).toInt(typed, &ok);
    if (!ok)
        port = QLocale::c().toInt(typed, &ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool SharedDeskForm::portInvalid(const QString& text) const
{
    const Station* station = m_screen->station();
    return !parsePort(text, station ? station->store()->language() : QString());
}

void SharedDeskForm::edit(const QString& field, const QString& text)
{
    if (field == u"password") {
        m_typedPassword = text;
        m_passwordEdited = true;
        return;
    }
    // Each edit builds on the previous typed copy, so several fields changed before one commit all
    // reach the store together.
    SharedDeskSettings typed = m_typed.value_or(stored());
    if (field == u"host") {
        typed.host = text.trimmed();
    } else if (field == u"port") {
        // A port that is none is not written: the field shows the stored one once left.
        typed.port = parsePort(text, m_screen->station()->store()->language()).value_or(stored().port);
    } else if (field == u"database") {
        typed.database = text.trimmed();
    } else if (field == u"user") {
        typed.user = text.trimmed();
    } else if (field == u"deskName") {
        typed.deskName = text.trimmed();
    } else if (field == u"caFile") {
        typed.caFile = text.trimmed();
    } else {
        return;
    }
    m_typed = std::move(typed);
}

void SharedDeskForm::commit()
{
    if (m_typed) {
        SharedDeskSettings typed = std::move(*m_typed);
        m_typed.reset();
        // The record is written only when it differs, but the signal is emitted anyway so that
        // every field falls back to the stored text, for example a rejected port.
        if (typed != stored())
            m_screen->station()->store()->setSharedDeskSettings(std::move(typed));
        Q_EMIT storedChanged();
    }
    // Kept for "Test connection" while the screen is open; the field itself is emptied once left.
    // An emptied field keeps the stored password.
    const bool passwordTyped = std::exchange(m_passwordEdited, false) && !m_typedPassword.isEmpty();
    // m_passwordEdited is cleared so that a second commit does not save the same password again;
    // m_typedPassword is kept for the test.
    if (passwordTyped)
        m_screen->station()->tasks()->start(savePassword(m_typedPassword),
                                            QStringLiteral("Saving the shared desk password"));
}

void SharedDeskForm::forgetPassword()
{
    m_typedPassword.clear();
    m_passwordEdited = false;
    m_screen->station()->tasks()->start(savePassword(QString()), QStringLiteral("Removing the shared desk password"));
}

QCoro::Task<void> SharedDeskForm::savePassword(QString password)
{
    QPointer<SharedDeskForm> self(this);
    Station* station = m_screen->station();
    const bool removing = password.isEmpty();
    bool saved = true;
    try {
        co_await station->store()->persistence()->saveSharedDeskPassword(std::move(password));
    } catch (...) {
        saved = false;
        qCWarning(lcSetup).noquote() << (removing ? "Removing" : "Saving")
                                     << "the shared desk password failed:" << errorMessage(std::current_exception());
    }
    // A record in use connects again with the new password (or none).
    if (saved && station->store()->sharedDeskSettings().enabled)
        station->sharedRecord()->configure(station->store()->sharedDeskSettings());
    if (!self)
        co_return;
    // Removing and succeeding gives false, and removing but failing keeps the old value. Saving
    // and succeeding gives true, and saving but failing keeps the old value.
    m_passwordStored = removing ? m_passwordStored && !saved : m_passwordStored || saved;
    if (!removing) // a password that could not be removed stays listed as stored
        m_passwordNotSaved = !saved;
    Q_EMIT passwordChanged();
}

void SharedDeskForm::testConnection()
{
    m_screen->station()->tasks()->start(testTask(), QStringLiteral("Testing the shared desk database"));
}

QCoro::Task<void> SharedDeskForm::testTask()
{
    // A test started while another runs returns at once, and the running test's answer stands.
    if (m_testing)
        co_return;
    QPointer<SharedDeskForm> self(this);
    Station* station = m_screen->station();
    const SharedDeskSettings settings = m_typed.value_or(stored());
    QString password = m_typedPassword;
    m_testing = true;
    m_testPassed = false;
    m_testKey.clear();
    m_testDetail.clear();
    Q_EMIT testChanged();

    SharedRecordCheck check;
    bool readable = true;
    // With nothing typed, the stored password is used; if it cannot be read, the check reports the
    // credential store problem instead of trying the server.
    if (password.isEmpty()) {
        try {
            password = (co_await station->services()->secrets()->read(
                            QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey)))
                           .value_or(QString());
        } catch (const Error& e) {
            readable = false;
            check.problem = SharedRecordProblem::CredentialStore;
            check.detail = e.message();
        }
    }
    // The server is not contacted if the form was destroyed while the password was being read.
    if (readable && self)
        check = co_await station->sharedRecord()->testConnection(settings, std::move(password));
    if (!self)
        co_return;
    m_testing = false;
    m_testPassed = check.ok();
    m_testKey = check.messageKey();
    m_testDetail = check.detail;
    Q_EMIT testChanged();
}

} // namespace lanyardo
