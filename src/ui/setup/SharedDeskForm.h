#pragma once

#include "SharedDeskSettings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace lanyardo {

class ScreenController;

// The settings section "Shared desk database": where this desk shares its
// record with the other desks of an event. It opens on the stored record and
// writes like the rest of the screen, with no save button: the switch at
// once, a text field when its editing ends (Enter, Tab, a click elsewhere),
// so that the record does not reconnect at every key. What a field shows is
// what is stored: a field being typed in holds its text in the form, and
// "Test connection" tries the record as typed.
//
// The password goes only to the credential store and is never read back
// into the field: a stored one shows as a hint; an untouched field keeps it.
class SharedDeskForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the settings screen")

    Q_PROPERTY(bool enabled READ enabled NOTIFY storedChanged)
    Q_PROPERTY(QString host READ host NOTIFY storedChanged)
    Q_PROPERTY(QString portText READ portText NOTIFY storedChanged)
    Q_PROPERTY(QString database READ database NOTIFY storedChanged)
    Q_PROPERTY(QString user READ user NOTIFY storedChanged)
    Q_PROPERTY(QString deskName READ deskName NOTIFY storedChanged)
    Q_PROPERTY(QString caFile READ caFile NOTIFY storedChanged)
    // This computer's host name: the desk's name while none is typed.
    Q_PROPERTY(QString defaultDeskName READ defaultDeskName CONSTANT)
    Q_PROPERTY(bool passwordStored READ passwordStored NOTIFY passwordChanged)
    // The password could not be saved in the credential store.
    Q_PROPERTY(bool passwordNotSaved READ passwordNotSaved NOTIFY passwordChanged)

    // "Test connection": running, and the last answer (a message key and the
    // server's own words) until the next test starts.
    Q_PROPERTY(bool testing READ testing NOTIFY testChanged)
    Q_PROPERTY(bool tested READ tested NOTIFY testChanged)
    Q_PROPERTY(bool testPassed READ testPassed NOTIFY testChanged)
    Q_PROPERTY(QString testMessageKey READ testMessageKey NOTIFY testChanged)
    Q_PROPERTY(QString testDetail READ testDetail NOTIFY testChanged)

public:
    // Reads and writes through the station of `screen`, its owner.
    explicit SharedDeskForm(ScreenController* screen);

    bool enabled() const { return stored().enabled; }
    QString host() const { return stored().host; }
    QString portText() const { return QString::number(stored().port); }
    QString database() const { return stored().database; }
    QString user() const { return stored().user; }
    QString deskName() const { return stored().deskName; }
    QString caFile() const { return stored().caFile; }
    QString defaultDeskName() const;
    bool passwordStored() const { return m_passwordStored; }
    bool passwordNotSaved() const { return m_passwordNotSaved; }

    bool testing() const { return m_testing; }
    bool tested() const { return !m_testKey.isEmpty(); }
    bool testPassed() const { return m_testPassed; }
    QString testMessageKey() const { return m_testKey; }
    QString testDetail() const { return m_testDetail; }

    // The switch: written at once.
    Q_INVOKABLE void setEnabled(bool on);
    // A field's text as typed ("host", "port", "database", "user",
    // "deskName", "caFile", "password"); kept until `commit`.
    Q_INVOKABLE void edit(const QString& field, const QString& text);
    // Whether a typed port is no port: a whole number from 1 to 65535, read
    // as the screen's language writes numbers; empty is the default port.
    Q_INVOKABLE bool portInvalid(const QString& text) const;
    // A field's editing ended: what was typed is stored.
    Q_INVOKABLE void commit();
    // Removes the stored password from the credential store (a desk handed
    // back after the event keeps no way into the record).
    Q_INVOKABLE void forgetPassword();
    Q_INVOKABLE void testConnection();

    // Opening: whether a password is stored.
    void open();
    // The operations the invokables start, for those who wait for them.
    QCoro::Task<void> loadPasswordState();
    QCoro::Task<void> testTask();

    // A typed port; nullopt when it is none (empty reads as the default).
    static std::optional<int> parsePort(const QString& text, const QString& language);

Q_SIGNALS:
    void storedChanged();
    void passwordChanged();
    void testChanged();

private:
    SharedDeskSettings stored() const;
    // An empty password removes the stored one.
    QCoro::Task<void> savePassword(QString password);

    ScreenController* m_screen;
    // The stored record with the text of the field being typed in.
    std::optional<SharedDeskSettings> m_typed;
    QString m_typedPassword;
    bool m_passwordEdited = false; // typed since it was last stored
    bool m_passwordStored = false;
    bool m_passwordNotSaved = false;
    bool m_testing = false;
    bool m_testPassed = false;
    QString m_testKey; // empty until a test has answered
    QString m_testDetail;
};

} // namespace lanyardo
