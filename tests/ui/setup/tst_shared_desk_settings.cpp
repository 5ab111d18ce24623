// The settings' section "Shared desk database", driven through the settings
// view: what it shows of a stored record, what typing stores (the file and
// the credential store), and "Test connection" against a PostgreSQL server of
// the test's own.
#include "AppStore.h"
#include "CoroTest.h"
#include "Localisation.h"
#include "PgTestServer.h"
#include "SettingsPersistence.h"
#include "UiTestEnv.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSysInfo>
#include <QTest>

using namespace lanyardo;
using lanyardo::test::PgTestServer;
using lanyardo::test::UiTestEnv;

namespace {

const QString kPassword = QStringLiteral("Stored-s3cret!");

QString en(const char* key)
{
    return Localisation::translate(QString::fromLatin1(key), QStringLiteral("en"));
}

// A station with its settings view in a 1024 x 768 window, as the program opens it.
struct SettingsRig {
    UiTestEnv env;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> view;

    AppStore* store() const { return env.store(); }
    MemorySecretStore* secrets() const { return static_cast<MemorySecretStore*>(env.services()->secrets()); }
    void settle() const { test::await(env.station->tasks()->idle()); }
    QString storedPassword() const
    {
        return secrets()->entries().value(QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey));
    }

    bool open()
    {
        settle();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        window.resize(1024, 768);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/setup/SettingsView.qml")));
        view.reset(component.create());
        if (!view) {
            qWarning().noquote() << component.errorString();
            return false;
        }
        auto* item = qobject_cast<QQuickItem*>(view.get());
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    ~SettingsRig()
    {
        settle();
        view.reset();
    }

    QList<QQuickItem*> items() const
    {
        QList<QQuickItem*> all;
        QList<QQuickItem*> pending{window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            all.append(item);
            pending.append(item->childItems());
        }
        return all;
    }
    QQuickItem* item(const QString& name) const
    {
        for (QQuickItem* candidate : items()) {
            if (candidate->objectName() == name)
                return candidate;
        }
        return nullptr;
    }
    QString text(const QString& name) const { return item(name)->property("text").toString(); }

    // Scrolls the item into the window, as a user would, and clicks its centre.
    bool click(const QString& name)
    {
        QQuickItem* target = item(name);
        auto* scroll = item(QStringLiteral("controlsScroll"));
        if (!target || !scroll || !target->isVisible() || !target->isEnabled())
            return false;
        auto* content = scroll->property("contentItem").value<QQuickItem*>();
        const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
        const qreal most = qMax(0.0, scroll->property("contentHeight").toReal() - scroll->height());
        scroll->setProperty("contentY", qBound(0.0, top - 80, most));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        if (!QRectF(QPointF(0, 0), window.size()).contains(centre))
            return false;
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(&window, c.toLatin1());
    }
    // Clicks into the field, empties it and types the text key by key.
    bool fill(const QString& field, const QString& text)
    {
        if (!click(field))
            return false;
        if (!QTest::qWaitFor([&] { return item(field)->hasActiveFocus(); }))
            return false;
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_Backspace);
        type(text);
        return item(field)->property("text").toString() == text;
    }
};

// A record switched on, as an event's IT hands it out, at `host`, named `desk`.
SharedDeskSettings record(const QString& host, const QString& desk)
{
    SharedDeskSettings record;
    record.enabled = true;
    record.host = host;
    record.port = 6543;
    record.database = QStringLiteral("congress");
    record.user = QStringLiteral("desk_writer");
    record.deskName = desk;
    record.caFile = QStringLiteral("/etc/ssl/event-ca.pem");
    return record;
}

} // namespace

class TestSharedDeskSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void opensOnTheStoredRecord();
    void typedRecordIsStored_data();
    void typedRecordIsStored();
    void testConnectionShowsTheAnswer_data();
    void testConnectionShowsTheAnswer();

private:
    PgTestServer m_server;
};

void TestSharedDeskSettings::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    m_server.createDatabase(QStringLiteral("desks"), QStringLiteral("desk_writer"), QStringLiteral("right-pw"));
}

void TestSharedDeskSettings::opensOnTheStoredRecord()
{
    SettingsRig rig;
    rig.store()->setSharedDeskSettings(record(QStringLiteral("pg.example.invalid"), QStringLiteral("Desk 3")));
    test::await(rig.store()->persistence()->saveSharedDeskPassword(kPassword));
    QVERIFY(rig.open());

    QVERIFY(rig.item(QStringLiteral("sharedDeskSwitch"))->property("checked").toBool());
    QCOMPARE(rig.text(QStringLiteral("sharedDeskHost")), QStringLiteral("pg.example.invalid"));
    QCOMPARE(rig.text(QStringLiteral("sharedDeskPort")), QStringLiteral("6543"));
    QCOMPARE(rig.text(QStringLiteral("sharedDeskDatabase")), QStringLiteral("congress"));
    QCOMPARE(rig.text(QStringLiteral("sharedDeskUser")), QStringLiteral("desk_writer"));
    QCOMPARE(rig.text(QStringLiteral("sharedDeskDeskName")), QStringLiteral("Desk 3"));
    QCOMPARE(rig.text(QStringLiteral("sharedDeskCaFile")), QStringLiteral("/etc/ssl/event-ca.pem"));
    QVERIFY(!rig.item(QStringLiteral("sharedDeskPortInvalid"))->isVisible());

    // The stored password: an empty field that says one is stored, and nowhere on screen.
    QQuickItem* password = rig.item(QStringLiteral("sharedDeskPassword"));
    QCOMPARE(password->property("text").toString(), QString());
    QTRY_VERIFY(rig.item(QStringLiteral("sharedDeskPasswordStored"))->isVisible());
    QCOMPARE(rig.text(QStringLiteral("sharedDeskPasswordStored")), en("settings.sharedDeskPasswordStored"));
    for (QQuickItem* item : rig.items()) {
        for (const char* property : {"text", "displayText", "placeholderText"})
            QVERIFY2(!item->property(property).toString().contains(kPassword), property);
    }

    // Focus passing through every field untouched changes nothing.
    const SharedDeskSettings before = rig.store()->sharedDeskSettings();
    QVERIFY(rig.click(QStringLiteral("sharedDeskHost")));
    for (int i = 0; i < 8; ++i) // host, port, database, user, password, its Remove, desk name, CA file, and out
        QTest::keyClick(&rig.window, Qt::Key_Tab);
    QVERIFY(!rig.item(QStringLiteral("sharedDeskCaFile"))->hasActiveFocus());
    rig.settle();
    QCOMPARE(rig.store()->sharedDeskSettings(), before);
    QCOMPARE(rig.storedPassword(), kPassword);

    // Removed, the password is gone from the credential store, and the hint with it.
    QVERIFY(rig.click(QStringLiteral("sharedDeskForgetPassword")));
    rig.settle();
    QVERIFY(!rig.secrets()->entries().contains(QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey)));
    QTRY_VERIFY(!rig.item(QStringLiteral("sharedDeskPasswordStored"))->isVisible());
    QCOMPARE(rig.item(QStringLiteral("sharedDeskPassword"))->property("placeholderText").toString(), QString());
    QCOMPARE(rig.store()->sharedDeskSettings(), before);
}

void TestSharedDeskSettings::typedRecordIsStored_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("port"); // as typed
    QTest::newRow("English") << "en" << "6543";
    QTest::newRow("German, grouped") << "de" << "6.543";
}

void TestSharedDeskSettings::typedRecordIsStored()
{
    QFETCH(QString, language);
    QFETCH(QString, port);
    SettingsRig rig;
    rig.store()->setLanguage(language);
    QVERIFY(rig.open());
    // Off by default, on the default port, named after this computer.
    QVERIFY(!rig.item(QStringLiteral("sharedDeskSwitch"))->property("checked").toBool());
    QCOMPARE(rig.text(QStringLiteral("sharedDeskPort")), QStringLiteral("5432"));
    QCOMPARE(rig.item(QStringLiteral("sharedDeskDeskName"))->property("placeholderText").toString(),
             QSysInfo::machineHostName());
    QVERIFY(!rig.item(QStringLiteral("sharedDeskPasswordStored"))->isVisible());

    QVERIFY(rig.click(QStringLiteral("sharedDeskSwitch")));
    QVERIFY(rig.store()->sharedDeskSettings().enabled);

    QVERIFY(rig.fill(QStringLiteral("sharedDeskHost"), QStringLiteral(" pg-2.example.invalid ")));
    // A port out of range is marked and never stored: leaving the field shows the stored one.
    QVERIFY(rig.fill(QStringLiteral("sharedDeskPort"), QStringLiteral("70000")));
    QVERIFY(rig.item(QStringLiteral("sharedDeskPortInvalid"))->isVisible());
    QTest::keyClick(&rig.window, Qt::Key_Tab);
    QCOMPARE(rig.text(QStringLiteral("sharedDeskPort")), QStringLiteral("5432"));
    QCOMPARE(rig.store()->sharedDeskSettings().port, 5432);
    QVERIFY(rig.fill(QStringLiteral("sharedDeskPort"), port));
    QVERIFY(!rig.item(QStringLiteral("sharedDeskPortInvalid"))->isVisible());
    QVERIFY(rig.fill(QStringLiteral("sharedDeskDatabase"), QStringLiteral("congress")));
    QVERIFY(rig.fill(QStringLiteral("sharedDeskUser"), QStringLiteral("desk_writer")));
    QVERIFY(rig.fill(QStringLiteral("sharedDeskPassword"), QStringLiteral("Typed-pa55")));
    QVERIFY(rig.fill(QStringLiteral("sharedDeskDeskName"), QStringLiteral("Desk 7")));
    QVERIFY(rig.fill(QStringLiteral("sharedDeskCaFile"), QStringLiteral("/etc/ssl/event-ca.pem")));
    // Enter stores what the field shows and stays in it.
    QTest::keyClick(&rig.window, Qt::Key_Return);
    QVERIFY(rig.item(QStringLiteral("sharedDeskCaFile"))->hasActiveFocus());
    rig.settle();

    SharedDeskSettings expected = record(QStringLiteral("pg-2.example.invalid"), QStringLiteral("Desk 7"));
    const SharedDeskSettings stored = rig.store()->sharedDeskSettings();
    QVERIFY(!stored.stationId.isEmpty());
    expected.stationId = stored.stationId;
    QCOMPARE(stored, expected);
    QCOMPARE(rig.storedPassword(), QStringLiteral("Typed-pa55"));

    // The file holds the record and not the password; a station reading it gets the same.
    QFile file(rig.env.dataDir.filePath(QStringLiteral("shared-desk.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("Typed-pa55"));
    const std::optional<SharedDeskSettings> read = test::await(rig.store()->persistence()->loadSharedDeskSettings());
    QVERIFY(read);
    QCOMPARE(*read, expected);

    // Left, the password field is empty and a hint says a password is stored; the host shows what was stored.
    QTest::keyClick(&rig.window, Qt::Key_Tab);
    QCOMPARE(rig.text(QStringLiteral("sharedDeskPassword")), QString());
    QVERIFY(rig.item(QStringLiteral("sharedDeskPasswordStored"))->isVisible());
    QCOMPARE(rig.text(QStringLiteral("sharedDeskPasswordStored")),
             Localisation::translate(QStringLiteral("settings.sharedDeskPasswordStored"), language));
    QCOMPARE(rig.text(QStringLiteral("sharedDeskHost")), QStringLiteral("pg-2.example.invalid"));
}

void TestSharedDeskSettings::testConnectionShowsTheAnswer_data()
{
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<QString>("typedPassword"); // empty: the field is left untouched
    QTest::addColumn<QString>("answer");
    QTest::newRow("typed, right") << "" << "right-pw" << "sharedDesk.ready";
    QTest::newRow("typed, wrong") << "right-pw" << "wrong-pw" << "sharedDesk.wrongPassword";
    QTest::newRow("stored, right") << "right-pw" << "" << "sharedDesk.ready";
    QTest::newRow("stored, wrong") << "wrong-pw" << "" << "sharedDesk.wrongPassword";
}

void TestSharedDeskSettings::testConnectionShowsTheAnswer()
{
    QFETCH(QString, storedPassword);
    QFETCH(QString, typedPassword);
    QFETCH(QString, answer);
    SettingsRig rig;
    if (!storedPassword.isEmpty())
        test::await(rig.store()->persistence()->saveSharedDeskPassword(storedPassword));
    QVERIFY(rig.open());

    // Tested as typed, before the record is switched on.
    QVERIFY(rig.fill(QStringLiteral("sharedDeskHost"), QStringLiteral("127.0.0.1")));
    QVERIFY(rig.fill(QStringLiteral("sharedDeskPort"), QString::number(m_server.port())));
    QVERIFY(rig.fill(QStringLiteral("sharedDeskDatabase"), QStringLiteral("desks")));
    QVERIFY(rig.fill(QStringLiteral("sharedDeskUser"), QStringLiteral("desk_writer")));
    if (!typedPassword.isEmpty())
        QVERIFY(rig.fill(QStringLiteral("sharedDeskPassword"), typedPassword));

    const QString button = QStringLiteral("sharedDeskTest");
    QVERIFY(rig.click(button));
    // Busy while the check runs on its own thread.
    QVERIFY(!rig.item(button)->isEnabled());
    QCOMPARE(rig.text(button), en("settings.sharedDeskTesting"));
    QVERIFY(!rig.item(QStringLiteral("sharedDeskTestResult"))->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(rig.item(button)->isEnabled(), 30000);
    QCOMPARE(rig.text(button), en("settings.sharedDeskTest"));
    QVERIFY(rig.item(QStringLiteral("sharedDeskTestResult"))->isVisible());
    QCOMPARE(rig.text(QStringLiteral("sharedDeskTestResult")), en(answer.toLatin1().constData()));
    QQuickItem* detail = rig.item(QStringLiteral("sharedDeskTestDetail"));
    if (answer == u"sharedDesk.ready") {
        QVERIFY(!detail->isVisible());
    } else {
        // The server's own words, as plain text.
        QVERIFY(detail->isVisible());
        QVERIFY2(detail->property("text").toString().contains(QStringLiteral("28P01")) ||
                     detail->property("text").toString().contains(QStringLiteral("password"), Qt::CaseInsensitive),
                 qPrintable(detail->property("text").toString()));
        QCOMPARE(detail->property("textFormat").toInt(), int(Qt::PlainText));
    }
    // The switch was never touched: the desk still works on its own.
    QVERIFY(!rig.store()->sharedDeskSettings().enabled);
}

QTEST_MAIN(TestSharedDeskSettings)
#include "tst_shared_desk_settings.moc"
