/*
 * Builds a small inline QML object whose properties bind to the store reached through the Station
 * singleton, and checks its English texts. It then switches the language on the C++ side and
 * checks that the same object, never rebuilt, now gives the German texts.
 */
#include "AppStore.h"
#include "UiTestEnv.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links in the statically built plugin so that the inline QML's "import Lanyardo" resolves.
Q_IMPORT_QML_PLUGIN(LanyardoPlugin)

using namespace lanyardo;
using lanyardo::test::UiTestEnv;

// How QML sees the state container: the station's one instance and texts that follow the language.
class TestAppStoreQml : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textsRedrawWhenLanguageChanges()
    {
        UiTestEnv env;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            import Lanyardo
            QtObject {
                property string title: Station.store.t("events.title")
                property string count: Station.store.t("events.count", { count: 25, total: 40 })
                property string language: Station.store.language
            }
        )",
                          QUrl(QStringLiteral("inline.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("title").toString(), QStringLiteral("My Events"));
        // The map fills the string's placeholders: count 25 and total 40 give "25 of 40 events".
        QCOMPARE(object->property("count").toString(), QStringLiteral("25 of 40 events"));

        // No refresh or re-creation follows, so the comparisons below pass only if the bindings
        // re-evaluate when the store's language changes.
        env.store()->setLanguage(QStringLiteral("de"));
        QCOMPARE(object->property("language").toString(), QStringLiteral("de"));
        QCOMPARE(object->property("title").toString(), QStringLiteral("Meine Events"));
        QCOMPARE(object->property("count").toString(), QStringLiteral("25 von 40 Events"));
    }
};

QTEST_MAIN(TestAppStoreQml)
#include "tst_appstore_qml.moc"
