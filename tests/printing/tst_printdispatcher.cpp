#include "CoroTest.h"
#include <QTest>
using namespace lanyardo;
class TestPrintDispatcher : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestPrintDispatcher)
#include "tst_printdispatcher.moc"
