/*
 * Holds a single check that always passes, so the UI test target runs.
 */
#include <QTest>

class TestUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placeholder() { QVERIFY(true); }
};

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
