#include "HttpService.h"

#include <QTest>

using namespace lanyardo;

class TestHost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void httpScope_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("numeric loopback") << "http://127.0.0.1/" << false;
        QTest::newRow("other http host") << "http://example.com/" << false;
        QTest::newRow("https any host") << "https://example.com/api/x?y=1" << true;
        QTest::newRow("localhost with port") << "http://localhost:8123/default.json" << true;
        QTest::newRow("other scheme") << "ftp://localhost/x" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }
    void httpScope()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(HttpService::isAllowed(QUrl(url)), allowed);
    }
};

QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
