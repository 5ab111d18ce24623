/*
 * Checks through a real QML engine that the state container QML reaches is the one the C++ side
 * gets for the same services, and that translated bindings re-evaluate when the language changes.
 * The test builds host services over a temporary directory, attaches them to the engine and
 * compiles an inline object whose properties bind to AppStore.t and AppStore.language. It reads
 * the English texts, switches the language from C++, and reads the same properties again without
 * re-creating the object.
 */
#include "AppStore.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "SecretStore.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically built QML plugin into the test binary so the inline component's module
// import can resolve.
Q_IMPORT_QML_PLUGIN(LanyardoPlugin)

using namespace lanyardo;

// How QML sees the state container: one shared instance and texts that follow the language.
class TestAppStoreQml : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textsRedrawWhenLanguageChanges()
    {
        QTemporaryDir tmp;
        HostServices services({tmp.filePath(QStringLiteral("c")), tmp.filePath(QStringLiteral("d"))},
                              new MemorySecretStore, new HostCommands(QStringLiteral("/bin/true"), tmp.path()));
        QQmlEngine engine;
        // Attached before the component is created, so the AppStore the QML bindings look up
        // belongs to these services.
        services.attachTo(&engine);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            import Lanyardo
            QtObject {
                property string title: AppStore.t("events.title")
                property string count: AppStore.t("events.count", { count: 25, total: 40 })
                property string language: AppStore.language
            }
        )",
                          QUrl(QStringLiteral("inline.qml")));
        std::unique_ptr<QObject> object(component.create());
        // On failure the component's error text, such as an unresolved import, is printed with the
        // check.
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("title").toString(), QStringLiteral("My Events"));
        QCOMPARE(object->property("count").toString(), QStringLiteral("25 of 40 events"));

        AppStore* store = AppStore::forServices(&services); // the very instance QML uses
        store->setLanguage(QStringLiteral("de"));
        // Read straight after setLanguage with no wait, so the bindings must be notified
        // synchronously by the language change.
        QCOMPARE(object->property("language").toString(), QStringLiteral("de"));
        QCOMPARE(object->property("title").toString(), QStringLiteral("Meine Events"));
        QCOMPARE(object->property("count").toString(), QStringLiteral("25 von 40 Events"));
        QTest::qWait(200); // let the language file be written before the directory goes
    }
};

QTEST_MAIN(TestAppStoreQml)
#include "tst_appstore_qml.moc"
