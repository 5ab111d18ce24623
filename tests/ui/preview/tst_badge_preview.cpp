/*
 * Tests the BadgePreview QML component through the BadgePreviewController it holds as a child.
 * initTestCase builds one UiTestEnv and one QQmlEngine that every test shares. Each test writes
 * label settings into the shared store with setLabel, then builds a fresh preview with
 * createPreview. Tests change the preview's properties or the store, then read the controller's
 * status, image, renderCount and signals. Store settings carry over from one test to the next, so
 * each test sets its label first and some put back the classic template or unrotated label at the
 * end.
 */
#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgePreviewController.h"
#include "BadgeTestSupport.h"
#include "UiTestEnv.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Imports the statically linked QML plugin so the components under qrc:/qt/qml/Lanyardo resolve.
Q_IMPORT_QML_PLUGIN(LanyardoPlugin)

// BadgePreview: box sizes, the real PDF through Qt Pdf, the 80 ms
// debounce over every input, the latest render wins, the error box.

using namespace lanyardo;
using namespace badgetest;

class TestBadgePreview : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UiTestEnv> m_env;
    // Borrowed from m_env and valid only while m_env lives.
    AppStore* m_store = nullptr;
    // Reset before m_env in cleanupTestCase.
    std::unique_ptr<QQmlEngine> m_engine;

    void setLabel(double width, std::optional<double> height, bool rotate,
                  const QString& templateId = QStringLiteral("classic"))
    {
        // Starts from the defaults each time, so earlier tests' changes do not leak in. A missing
        // height is written as JSON null, a continuous label.
        Json settings = BadgeSettings::defaults();
        settings["templateId"] = templateId.toStdString();
        settings["printer"]["labelWidth"] = width;
        settings["printer"]["labelHeight"] = height ? Json(*height) : Json(nullptr);
        settings["printer"]["rotate"] = rotate;
        m_store->setBadgeSettings(BadgeSettings(settings));
    }

    std::unique_ptr<QQuickItem> createPreview(const QVariantMap& properties = {})
    {
        // Component errors are only logged. A failed creation then yields a null pointer, which
        // the tests check.
        QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/preview/BadgePreview.qml")));
        if (component.isError())
            qWarning() << component.errors();
        QVariantMap initial{{QStringLiteral("participant"), previewParticipant().toVariantMap()},
                            {QStringLiteral("event"), previewEvent().toVariantMap()},
                            {QStringLiteral("mainColor"), QStringLiteral("#3b82f6")}};
        // insert replaces existing keys, so the given properties override the sample participant,
        // event and colour.
        for (auto it = properties.begin(); it != properties.end(); ++it)
            initial.insert(it.key(), it.value());
        QObject* object = component.createWithInitialProperties(initial);
        return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(object));
    }

    static BadgePreviewController* controllerOf(QQuickItem* preview)
    {
        // Returns the first controller found among the preview's descendants, or null if there is
        // none.
        return preview->findChild<BadgePreviewController*>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<test::UiTestEnv>();
        m_store = m_env->store();
        m_store->setAuth(AuthSession{QStringLiteral("token"), QString(), QStringLiteral("42"),
                                     QStringLiteral("platform.example.com")});
        // One engine for all tests. Each preview is created from it and deleted by its unique_ptr.
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    void cleanupTestCase()
    {
        // The engine goes first, while the environment its components use still exists.
        m_engine.reset();
        m_env.reset();
    }

    void boxSizes_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height"); // 0: continuous
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<int>("boxHeight");
        // Every row is measured at width 350. The fixed-size rows match 350 × height ÷ width
        // rounded: 350 × 29 ÷ 62 ≈ 163.7 → 164, and 350 × 152 ÷ 102 ≈ 521.6 → 522.
        QTest::newRow("62 continuous") << 62.0 << 0.0 << false << 559;
        QTest::newRow("62 continuous rotated") << 62.0 << 0.0 << true << 219;
        QTest::newRow("62 x 29") << 62.0 << 29.0 << false << 164;
        QTest::newRow("102 x 152") << 102.0 << 152.0 << false << 522;
    }

    void boxSizes()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(bool, rotate);
        QFETCH(int, boxHeight);
        // A zero height in the data row becomes nullopt, the continuous label.
        setLabel(width, height > 0 ? std::optional<double>(height) : std::nullopt, rotate);
        auto preview = createPreview();
        QVERIFY(preview);
        // 350 is the preview's width when none is given.
        QCOMPARE(preview->width(), 350.0);
        QCOMPARE(preview->height(), double(boxHeight));
        // The static helper must agree with the item's own height.
        QCOMPARE(BadgePreviewController::boxHeightFor(
                     350, width, height > 0 ? std::optional<double>(height) : std::nullopt, rotate),
                 boxHeight);
        // A given width scales the box.
        preview->setWidth(175);
        // At 175 the helper is asked again rather than halving boxHeight, since rounding can
        // differ.
        QCOMPARE(preview->height(),
                 double(BadgePreviewController::boxHeightFor(
                     175, width, height > 0 ? std::optional<double>(height) : std::nullopt, rotate)));
    }

    void missingLabelWidthDrawsTheDefaultLabel()
    {
        Json settings = BadgeSettings::defaults();
        // Removes only the width and keeps the rest of the defaults.
        settings["printer"].erase("labelWidth");
        m_store->setBadgeSettings(BadgeSettings(settings));
        auto preview = createPreview();
        QVERIFY(preview);
        QCOMPARE(preview->height(), 559.0); // the 62 mm continuous label, as with no settings at all
    }

    void showsTheRealPdf()
    {
        setLabel(62, std::nullopt, false);
        auto preview = createPreview();
        BadgePreviewController* controller = controllerOf(preview.get());
        QVERIFY(controller);
        // Before the first document: the pulsing placeholder.
        QCOMPARE(preview->property("status").toString(), QStringLiteral("loading"));
        QVERIFY(preview->findChild<QQuickItem*>(QStringLiteral("previewPlaceholder"))->isVisible());
        // Generous timeout, since the real PDF is built and rasterised.
        QTRY_COMPARE_WITH_TIMEOUT(preview->property("status").toString(), QStringLiteral("ready"), 15000);
        QVERIFY(controller->document().startsWith("%PDF-"));
        // The image is rasterised at the box's size, 350 × 559.
        QCOMPARE(controller->image().width(), 350);
        QCOMPARE(controller->image().height(), 559);
        QVERIFY(!preview->findChild<QQuickItem*>(QStringLiteral("previewPlaceholder"))->isVisible());
        QQuickItem* frame = preview->findChild<QQuickItem*>(QStringLiteral("badgePreviewFrame"));
        QVERIFY(frame && frame->isVisible());
        // The accent bar at the top of the page shows in the sample's colour.
        const QColor top = controller->image().pixelColor(175, 2);
        // Samples the top middle and allows 16 either way on the red and blue of #3b82f6.
        QVERIFY2(std::abs(top.red() - 0x3b) < 16 && std::abs(top.blue() - 0xf6) < 16, qPrintable(top.name()));
    }

    void rotationTurnsTheBox()
    {
        setLabel(62, std::nullopt, true);
        auto preview = createPreview();
        BadgePreviewController* controller = controllerOf(preview.get());
        QTRY_COMPARE_WITH_TIMEOUT(controller->status(), QStringLiteral("ready"), 15000);
        // A rotated 62 mm continuous label gives the same 219 as the data row.
        QCOMPARE(preview->height(), 219.0);
        QCOMPARE(controller->image().width(), 350);
        QCOMPARE(controller->image().height(), 219);
        // Turned a quarter clockwise: the classic top bar is on the right edge.
        const QColor right = controller->image().pixelColor(348, 110);
        QVERIFY2(std::abs(right.blue() - 0xf6) < 16 && right.red() < 100, qPrintable(right.name()));
        // The box shrinks back at once on an unrotated label, without waiting for a render.
        setLabel(62, std::nullopt, false);
        QCOMPARE(preview->height(), 559.0);
    }

    void debounceOneRenderForQuickChanges()
    {
        setLabel(62, std::nullopt, false);
        auto preview = createPreview();
        BadgePreviewController* controller = controllerOf(preview.get());
        QTRY_COMPARE_WITH_TIMEOUT(controller->status(), QStringLiteral("ready"), 15000);
        // Lets any render left over from creation finish before counting.
        QTest::qWait(200);
        const int before = controller->renderCount();
        QElapsedTimer sinceLast;
        qint64 startedAfter = -1;
        // Measures the time from the last change to the first renderStarted.
        connect(controller, &BadgePreviewController::renderStarted, this, [&] {
            if (startedAfter < 0)
                startedAfter = sinceLast.elapsed();
        });
        // Three changes 30 ms apart each fall inside the 80 ms window, so only one render follows.
        // Starting at 75 ms allows timer slack below 80, and 300 ms bounds lateness.
        preview->setProperty("mainColor", QStringLiteral("#ff0000"));
        QTest::qWait(30);
        preview->setProperty("mainColor", QStringLiteral("#00ff00"));
        QTest::qWait(30);
        preview->setProperty("mainColor", QStringLiteral("#0000ff"));
        sinceLast.start();
        QTest::qWait(400);
        QCOMPARE(controller->renderCount(), before + 1);
        QVERIFY2(startedAfter >= 75 && startedAfter < 300, qPrintable(QString::number(startedAfter)));

        // A badge settings change and a language change re-render too.
        const int beforeSettings = controller->renderCount();
        // A different template ends in one more render.
        setLabel(62, std::nullopt, false, QStringLiteral("modern"));
        QTRY_COMPARE_WITH_TIMEOUT(controller->renderCount(), beforeSettings + 1, 2000);
        // Switches language whichever is current, so the test works from either.
        m_store->setLanguage(m_store->language() == u"de" ? QStringLiteral("en") : QStringLiteral("de"));
        QTRY_COMPARE_WITH_TIMEOUT(controller->renderCount(), beforeSettings + 2, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->status(), QStringLiteral("ready"), 15000);
        // Puts the classic template back for later tests.
        setLabel(62, std::nullopt, false);
    }

    void latestRenderWins()
    {
        setLabel(62, std::nullopt, false);
        auto preview = createPreview();
        BadgePreviewController* controller = controllerOf(preview.get());
        QTRY_COMPARE_WITH_TIMEOUT(controller->status(), QStringLiteral("ready"), 15000);
        // Lets the creation render settle before counting.
        QTest::qWait(150);
        QSignalSpy finished(controller, &BadgePreviewController::renderFinished);
        const int before = controller->renderCount();
        bool changed = false;
        // A change arrives while the first render is under way: its result is dropped.
        connect(controller, &BadgePreviewController::renderStarted, this, [&] {
            if (!changed) {
                changed = true;
                // Set only on the first renderStarted, so exactly one change arrives mid-render.
                preview->setProperty("mainColor", QStringLiteral("#ff0000"));
            }
        });
        preview->setProperty("mainColor", QStringLiteral("#00ff00"));
        // Two renders start: the one under way and the one after the change.
        QTRY_COMPARE_WITH_TIMEOUT(controller->renderCount(), before + 2, 5000);
        // Only one finishes: the first render's result is dropped.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        // Waits longer to make sure no late renderFinished from the dropped render appears.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1);
        const QColor top = controller->image().pixelColor(175, 2);
        // The image shows red, the later colour.
        QVERIFY2(top.red() > 220 && top.green() < 40, qPrintable(top.name()));
    }

    void failedRenderShowsTheErrorBox()
    {
        setLabel(62, std::nullopt, false);
        QJsonObject participant = previewParticipant();
        participant.insert(QStringLiteral("id"), QString(3000, u'7')); // too long for any QR code
        auto preview = createPreview({{QStringLiteral("participant"), participant.toVariantMap()}});
        BadgePreviewController* controller = controllerOf(preview.get());
        // The failure is logged as critical. The test registers the message so the log does not
        // fail it.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Badge preview render failed:")));
        QTRY_COMPARE_WITH_TIMEOUT(controller->status(), QStringLiteral("error"), 15000);
        QVERIFY(controller->errorText().contains(QStringLiteral("too long")));
        QQuickItem* box = preview->findChild<QQuickItem*>(QStringLiteral("previewError"));
        QVERIFY(box && box->isVisible());
        QObject* text = preview->findChild<QObject*>(QStringLiteral("previewErrorText"));
        QVERIFY(text->property("text").toString().startsWith(QStringLiteral("Preview failed: ")));
        QVERIFY(text->property("text").toString().contains(QStringLiteral("too long")));
        QCOMPARE(preview->height(), 559.0); // the box keeps its size

        // The next successful render brings the badge back.
        preview->setProperty("participant", previewParticipant().toVariantMap());
        QTRY_COMPARE_WITH_TIMEOUT(controller->status(), QStringLiteral("ready"), 15000);
        QVERIFY(!box->isVisible());
        QVERIFY(controller->errorText().isEmpty());
    }

    void goneAwayDuringARender()
    {
        // The preview's render runs as one of the station's background tasks.
        BackgroundTasks* tasks = m_env->station->tasks();
        // Waits for idle so running() counts only the render.
        test::await(tasks->idle());
        auto preview = createPreview();
        QPointer<BadgePreviewController> controller = controllerOf(preview.get());
        QSignalSpy started(controller.data(), &BadgePreviewController::renderStarted);
        QVERIFY(started.wait(2000));
        QCOMPARE(tasks->running(), 1);
        QSignalSpy failed(tasks, &BackgroundTasks::failed);
        // Deleting the preview deletes its child controller, so the QPointer turns null.
        preview.reset();
        QVERIFY(!controller);
        // The render goes on to its end and drops its result, touching nothing of the preview.
        QCOMPARE(tasks->running(), 1);
        test::await(tasks->idle());
        // The orphaned render ends without any task failure.
        QCOMPARE(failed.size(), 0);
    }
};

QTEST_MAIN(TestBadgePreview)
#include "tst_badge_preview.moc"
