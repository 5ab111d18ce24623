#include "Localisation.h"

#include <QTest>

using namespace lanyardo;

class TestCore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countMessage()
    {
        const MessageParams params{{QStringLiteral("count"), 25}, {QStringLiteral("total"), 40}};
        QCOMPARE(Localisation::translate(QStringLiteral("events.count"), QStringLiteral("en"), params),
                 QStringLiteral("25 of 40 events"));
        QCOMPARE(Localisation::translate(QStringLiteral("events.count"), QStringLiteral("de"), params),
                 QStringLiteral("25 von 40 Events"));
    }
};

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
