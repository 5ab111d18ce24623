/*
 * Runs BadgeBatch end to end in both of its modes and checks its counters, per-index outcomes and
 * signals, and what reaches the simulated print service or the disk. In print mode a render step
 * and a dispatch step feed the print service. In export mode a page step fills one PDF file.
 * BatchRig supplies the two print steps as coroutine lambdas over the real renderer and
 * dispatcher, and it counts renders and dispatches begun, how far rendering runs ahead and how
 * many dispatches overlap. Each badge is traced by its label: the rig maps every rendered PDF back
 * to one. Early ends are driven by cancel, an unwritable target and destroying the batch mid-run.
 */
#include "BadgeBatch.h"
#include "BadgeRenderer.h"
#include "BadgeTestSupport.h"
#include "Error.h"
#include "HostCommands.h"
#include "HttpService.h"
#include "OracleTools.h"
#include "PrintDispatcher.h"
#include "PrintTestRig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// The batch engine against the real renderer, the real dispatcher and the
// simulated print service with printers that take their time.

using namespace lanyardo;
using namespace lanyardo::test;
using sandbox::SandboxPrintService;

namespace {

BadgeBatchRequest request(const QString& name)
{
    BadgeBatchRequest r;
    r.input = badgetest::sampleInput();
    r.input.participant = badgetest::sampleParticipant(name, QStringLiteral("Doe"));
    r.templateId = QStringLiteral("classic");
    // The label is the key for a badge everywhere in these tests: failOnce, labelOfPdf and the
    // failure reports all go by it, e.g. "Guest007 Doe".
    r.label = name + QStringLiteral(" Doe");
    return r;
}

QList<BadgeBatchRequest> requests(int count)
{
    QList<BadgeBatchRequest> list;
    for (int i = 0; i < count; ++i)
        list.append(request(QStringLiteral("Guest%1").arg(i, 3, 10, QLatin1Char('0'))));
    return list;
}

// The renderer fails this one: its profile link is too long for a QR code.
BadgeBatchRequest unrenderable(const QString& name)
{
    // Only the id grows; the label stays name + " Doe", which is what the failure report must
    // name.
    BadgeBatchRequest r = request(name);
    r.input.participant.insert(QStringLiteral("id"), QString(3000, u'7'));
    return r;
}

PrinterSettings printers(const QStringList& names, const QString& strategy = QStringLiteral("round-robin"))
{
    return storedPrinterSettings(names, strategy);
}

bool waitForEnd(BadgeBatch& batch, int timeoutMs = 60000)
{
    // A batch that has ended emitted finished before any spy could listen, so waiting would only
    // time out; the result is false only when the batch still runs after timeoutMs.
    if (!batch.running())
        return true;
    QSignalSpy finished(&batch, &BadgeBatch::finished);
    return finished.wait(timeoutMs);
}

// The real steps, watched: which PDF belongs to which badge, how far
// rendering runs ahead and how many dispatches are in flight.
struct BatchRig : PrintStack {
    // Three printers, each taking printTimeMs per job; http is declared before renderer, so it
    // already exists when the renderer gets its address.
    explicit BatchRig(int printTimeMs = 0)
        : renderer(&http)
    {
        addPrinters({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, printTimeMs);
    }

    BadgeBatch::RenderStep render()
    {
        return [this](BadgeBatchRequest r) -> QCoro::Task<QString> {
            ++rendersStarted;
            // Taken as each render begins: renders begun minus dispatches begun, e.g. 6 renders
            // against 2 dispatches gives 4, the most setRenderAhead(4) may allow.
            furthestAhead = std::max(furthestAhead, rendersStarted - dispatchesStarted);
            // remove() is true only the first time for a label, so a listed badge fails its first
            // render and succeeds when rendered again.
            if (failOnce.remove(r.label))
                throw Error(QStringLiteral("The renderer is busy"));
            // Kept apart because input and templateId are moved into the renderer next.
            const QString label = r.label;
            QString pdf = co_await renderer.renderBadgePdfBase64(std::move(r.input), std::move(r.templateId));
            // Keyed by the decoded bytes, the form in which printedLabels looks up the service's
            // jobs.
            labelOfPdf.insert(QByteArray::fromBase64(pdf.toLatin1()), label);
            co_return pdf;
        };
    }

    BadgeBatch::DispatchStep dispatch()
    {
        return [this](BadgeBatchRequest, QString pdf, PrinterSettings settings) -> QCoro::Task<PrintResult> {
            ++dispatchesStarted;
            ++inFlight;
            mostInFlight = std::max(mostInFlight, inFlight);
            // Lowers inFlight when the coroutine frame ends, whether dispatchPrint returns or
            // throws, so the count never stays raised.
            struct Done {
                int& count;
                ~Done() { --count; }
            } done{inFlight};
            co_return co_await dispatcher.dispatchPrint(std::move(pdf), std::move(settings));
        };
    }

    // The label of every job the service took, in the order it took them.
    QStringList printedLabels() const
    {
        QStringList labels;
        for (const auto& job : rig.service.jobs())
            labels.append(labelOfPdf.value(job.pdf, QStringLiteral("?")));
        return labels;
    }

    HttpService http;
    BadgeRenderer renderer;
    QHash<QByteArray, QString> labelOfPdf;
    QSet<QString> failOnce;
    int rendersStarted = 0;
    int dispatchesStarted = 0;
    int furthestAhead = 0;
    int inFlight = 0;
    int mostInFlight = 0;
};

QStringList labelsOf(const QList<BadgeBatchRequest>& list)
{
    QStringList labels;
    for (const auto& r : list)
        labels.append(r.label);
    return labels;
}

} // namespace

class TestBadgeBatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Stops the run at once if the shared credentials carry no certificate.
    void initTestCase() { QVERIFY(!sharedCredentials()->certificatePem().isEmpty()); }

    void everyBadgePrintedOnceOverThreePrinters()
    {
        BatchRig rig(100);
        BadgeBatch batch;
        batch.setRenderAhead(4);
        const QList<BadgeBatchRequest> list = requests(30);
        QList<int> secondsLeft;
        QList<QStringList> printedOn;
        connect(&batch, &BadgeBatch::badgePrinted, this, [&](int, const PrintResult& result) {
            // Sampled at each printed badge, when at least one is done and an estimate exists.
            secondsLeft.append(batch.secondsLeft());
            printedOn.append(result.printerNames);
        });
        QCOMPARE(batch.secondsLeft(), 0);
        QVERIFY(batch.startPrint(list, printers({"A", "B", "C"}), rig.render(), rig.dispatch()));
        QVERIFY(batch.running());
        QCOMPARE(batch.secondsLeft(), -1); // nothing done yet: no estimate
        // A second start is refused while the first runs, whatever printers it names.
        QVERIFY(!batch.startPrint(list, printers({"A"}), rig.render(), rig.dispatch()));
        QVERIFY(waitForEnd(batch));

        QCOMPARE(batch.total(), 30);
        QCOMPARE(batch.done(), 30);
        QCOMPARE(batch.printed(), 30);
        QCOMPARE(batch.failed(), 0);
        QCOMPARE(batch.notSent(), 0);
        QVERIFY(!batch.cancelled());
        QVERIFY(batch.error().isEmpty());
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(batch.outcome(i), BadgeBatch::Outcome::Printed);
        // Each badge printed once, none lost, spread over the printers.
        QStringList printed = rig.printedLabels();
        std::sort(printed.begin(), printed.end());
        QCOMPARE(printed, labelsOf(list));
        for (const char* name : {"A", "B", "C"})
            QVERIFY(rig.rig.service.jobs(QString::fromLatin1(name)).size() >= 5);
        QCOMPARE(printedOn.size(), 30);
        QVERIFY(std::all_of(printedOn.begin(), printedOn.end(), [](const QStringList& n) { return n.size() == 1; }));
        // A badge per printer in flight; rendering never further ahead than allowed.
        QCOMPARE(rig.mostInFlight, 3);
        QVERIFY2(rig.furthestAhead <= 4, qPrintable(QString::number(rig.furthestAhead)));
        QVERIFY(std::all_of(secondsLeft.begin(), secondsLeft.end(), [](int s) { return s >= 0; }));
        QCOMPARE(secondsLeft.last(), 0);
        QCOMPARE(batch.secondsLeft(), 0);
    }

    void duplicateSendsOneBadgeAtATimeToEveryPrinter()
    {
        BatchRig rig(20);
        BadgeBatch batch;
        const QList<BadgeBatchRequest> list = requests(5);
        QVERIFY(batch.startPrint(list, printers({"A", "B", "C"}, QStringLiteral("duplicate")), rig.render(),
                                 rig.dispatch()));
        QVERIFY(waitForEnd(batch));
        QCOMPARE(batch.printed(), 5);
        // Duplicate allows a single dispatch at a time, and printed counts badges, 5, though each
        // went to three printers.
        QCOMPARE(rig.mostInFlight, 1);
        for (const char* name : {"A", "B", "C"}) {
            QStringList labels;
            for (const auto& job : rig.rig.service.jobs(QString::fromLatin1(name)))
                labels.append(rig.labelOfPdf.value(job.pdf));
            QCOMPARE(labels, labelsOf(list)); // in list order
        }
    }

    void cancelStopsWithinOneBadge()
    {
        BatchRig rig(60);
        BadgeBatch batch;
        const QList<BadgeBatchRequest> list = requests(30);
        int handedOverAtCancel = -1;
        int printedAtCancel = -1;
        connect(&batch, &BadgeBatch::badgePrinted, this, [&] {
            // Cancels once, from inside the handler of the seventh printed badge;
            // handedOverAtCancel notes the dispatches begun at that moment.
            if (batch.printed() == 7 && handedOverAtCancel < 0) {
                handedOverAtCancel = rig.dispatchesStarted;
                printedAtCancel = batch.printed();
                batch.cancel();
            }
        });
        QVERIFY(batch.startPrint(list, printers({"A", "B", "C"}), rig.render(), rig.dispatch()));
        QVERIFY(waitForEnd(batch));

        QVERIFY(batch.cancelled());
        QVERIFY(!batch.running());
        // Nothing new handed over after the cancel; what was handed over printed.
        QCOMPARE(rig.dispatchesStarted, handedOverAtCancel);
        QCOMPARE(batch.printed(), handedOverAtCancel);
        // Only dispatches already in flight, at most one per printer, may still finish after the
        // cancel.
        QVERIFY2(batch.printed() - printedAtCancel <= 3,
                 qPrintable(QStringLiteral("%1 printed after the cancel").arg(batch.printed() - printedAtCancel)));
        // The service took exactly as many jobs as the batch counts printed.
        QCOMPARE(rig.rig.service.jobs().size(), batch.printed());
        // Nothing lost: every badge printed or not sent.
        QCOMPARE(batch.printed() + batch.notSent(), 30);
        QCOMPARE(batch.failed(), 0);
        const QStringList printedLabels = rig.printedLabels();
        const QSet<QString> printed(printedLabels.begin(), printedLabels.end());
        for (int i = 0; i < list.size(); ++i) {
            const auto outcome = batch.outcome(i);
            QVERIFY(outcome == BadgeBatch::Outcome::Printed || outcome == BadgeBatch::Outcome::NotSent);
            // A badge reads Printed exactly when its label is among the service's jobs.
            QCOMPARE(outcome == BadgeBatch::Outcome::Printed, printed.contains(list[i].label));
        }
        batch.cancel(); // after the end: nothing happens
        QVERIFY(!batch.running());
    }

    void failingBadgeDoesNotStopTheBatch()
    {
        BatchRig rig;
        BadgeBatch batch;
        QList<BadgeBatchRequest> list = requests(9);
        // Index 4 fails in the render step, before any dispatch, so only eight jobs reach the
        // service.
        list[4] = unrenderable(QStringLiteral("Broken"));
        QSignalSpy failedSignal(&batch, &BadgeBatch::badgeFailed);
        QVERIFY(batch.startPrint(list, printers({"A", "B", "C"}), rig.render(), rig.dispatch()));
        QVERIFY(waitForEnd(batch));

        QCOMPARE(batch.printed(), 8);
        QCOMPARE(batch.failed(), 1);
        QCOMPARE(batch.done(), 9);
        QCOMPARE(batch.outcome(4), BadgeBatch::Outcome::Failed);
        QCOMPARE(batch.failures().size(), 1);
        QCOMPARE(batch.failures()[0].index, 4);
        QCOMPARE(batch.failures()[0].label, QStringLiteral("Broken Doe"));
        QVERIFY2(batch.failures()[0].message.contains(QStringLiteral("too long")),
                 qPrintable(batch.failures()[0].message));
        QCOMPARE(failedSignal.size(), 1);
        // failureList gives the same failures as variant maps, with the label under "label".
        const QVariantMap listed = batch.failureList().value(0).toMap();
        QCOMPARE(listed.value(QStringLiteral("label")).toString(), QStringLiteral("Broken Doe"));
        QCOMPARE(rig.rig.service.jobs().size(), 8);
        // Every job maps back to a badge this rig rendered.
        QVERIFY(!rig.printedLabels().contains(QStringLiteral("?")));
    }

    void retryPrintsOnlyTheFailedBadges()
    {
        BatchRig rig;
        BadgeBatch batch;
        const QList<BadgeBatchRequest> list = requests(8);
        // These two badges fail their first render only, so a retry can print them.
        rig.failOnce = {list[2].label, list[6].label};
        QVERIFY(!batch.retryFailed()); // nothing ran yet
        QVERIFY(batch.startPrint(list, printers({"A", "B"}), rig.render(), rig.dispatch()));
        QVERIFY(waitForEnd(batch));
        QCOMPARE(batch.failed(), 2);
        QCOMPARE(batch.failures()[0].index, 2); // in list order
        QCOMPARE(batch.failures()[1].index, 6);
        QCOMPARE(batch.failures()[0].message, QStringLiteral("The renderer is busy"));

        const int rendersBefore = rig.rendersStarted;
        QVERIFY(batch.retryFailed());
        // The retry is a new run holding only the two failed badges.
        QCOMPARE(batch.total(), 2);
        QVERIFY(waitForEnd(batch));
        // Only those two render again; the six printed ones are not redone.
        QCOMPARE(rig.rendersStarted - rendersBefore, 2);
        QCOMPARE(batch.printed(), 2);
        QCOMPARE(batch.failed(), 0);
        QVERIFY(batch.failures().isEmpty());
        // Outcomes stay indexed by the first list: after the retry all eight read Printed, though
        // the last run held two.
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(batch.outcome(i), BadgeBatch::Outcome::Printed);
        QStringList printed = rig.printedLabels();
        std::sort(printed.begin(), printed.end());
        QCOMPARE(printed, labelsOf(list));
        QVERIFY(!batch.retryFailed()); // nothing left to retry
    }

    void exportWritesThePagesInOrder()
    {
        BatchRig rig;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("badges.pdf"));
        QList<BadgeBatchRequest> list = requests(10);
        list[3] = unrenderable(QStringLiteral("Broken"));
        // The eighth badge gets another size and is turned, which shows as a 90-degree page below.
        list[7].input.widthMm = 102;
        list[7].input.heightMm = 51;
        list[7].input.rotate = true;
        BadgeBatch batch;
        batch.setRenderAhead(3);
        QVERIFY(batch.startExport(list, path, [&rig](BadgeBatchRequest r) {
            return rig.renderer.renderBadgePage(std::move(r.input), std::move(r.templateId));
        }));
        QVERIFY(batch.exporting());
        QVERIFY(waitForEnd(batch));

        QVERIFY2(batch.error().isEmpty(), qPrintable(batch.error()));
        // printed counts pages written: 9 of 10, the unrenderable one counted failed.
        QCOMPARE(batch.printed(), 9);
        QCOMPARE(batch.failed(), 1);
        QCOMPARE(batch.failures()[0].index, 3);
        QVERIFY(QFile::exists(path));
        // The target is the only file left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("badges.pdf")});
        // The page checks need external PDF tools; without them the test ends skipped here, after
        // the file checks have passed.
        if (!oracle::available(QStringLiteral("pdfinfo")) || !oracle::available(QStringLiteral("pdftotext")) ||
            !oracle::available(QStringLiteral("qpdf")))
            QSKIP("needs pdfinfo, pdftotext and qpdf");
        QCOMPARE(oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}).exitCode, 0);
        // Per-page details for pages 1 to 9, where each page's line gives its rotation.
        const QString info = oracle::run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                     QStringLiteral("-l"), QStringLiteral("9"), path})
                                 .out;
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+9\\n"))));
        // The failed badge is left out: the rotated one (the eighth) is the seventh page.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page\\s+7 rot:\\s+90\\n"))), qPrintable(info));
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Page\\s+6 rot:\\s+0\\n"))));
        int page = 0;
        // Pages skip index 3, so index i is page i + 1 below it and page i above it; each page
        // must carry its own participant's first name.
        for (int i = 0; i < list.size(); ++i) {
            if (i == 3)
                continue;
            ++page;
            const QString text = oracle::pdfText(path, page, page);
            QVERIFY2(text.contains(list[i].input.participant.value(QStringLiteral("firstName")).toString()),
                     qPrintable(QStringLiteral("page %1: %2").arg(page).arg(text)));
        }
    }

    void cancelledExportLeavesNoFile()
    {
        BatchRig rig;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("badges.pdf"));
        BadgeBatch batch;
        batch.setRenderAhead(2);
        // Cancels when the fifth page is written, while renderAhead 2 keeps few renders in flight.
        connect(&batch, &BadgeBatch::progressChanged, this, [&] {
            if (batch.printed() == 5)
                batch.cancel();
        });
        QVERIFY(batch.startExport(requests(40), path, [&rig](BadgeBatchRequest r) {
            return rig.renderer.renderBadgePage(std::move(r.input), std::move(r.templateId));
        }));
        QVERIFY(waitForEnd(batch));
        QVERIFY(batch.cancelled());
        QVERIFY(!QFile::exists(path));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
        // The written pages reached no file: every badge is not sent.
        QCOMPARE(batch.notSent(), 40);
        QCOMPARE(batch.printed(), 0);
    }

    // The desk closes, or the program ends, while an export is being written:
    // its unfinished file goes at once, not when a step still on its way
    // would have ended (at the end of the program none does).
    void interruptedExportLeavesNoFile()
    {
        BatchRig rig;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("badges.pdf"));
        // Owned by a unique_ptr so reset() destroys the batch in the middle of the export.
        auto batch = std::make_unique<BadgeBatch>();
        batch->setRenderAhead(2);
        QVERIFY(batch->startExport(requests(40), path, [&rig](BadgeBatchRequest r) {
            return rig.renderer.renderBadgePage(std::move(r.input), std::move(r.templateId));
        }));
        // Waits until some pages are written, so a file is under way when the batch goes.
        QTRY_VERIFY_WITH_TIMEOUT(batch->printed() >= 3, 60000);
        batch.reset();
        // Where the save file is a named temporary one, it goes now too.
        const auto files = QDir::Files | QDir::Hidden | QDir::System;
        QCOMPARE(QDir(dir.path()).entryList(files), QStringList());
        // What was on its way ends without bringing a file back.
        QTest::qWait(500);
        QCOMPARE(QDir(dir.path()).entryList(files), QStringList());
    }

    void exportThatCannotWriteEndsWithItsReason()
    {
        BatchRig rig;
        QTemporaryDir dir;
        BadgeBatch batch;
        int pagesRendered = 0;
        // The folder does not exist, so the export cannot write.
        QVERIFY(batch.startExport(requests(20), dir.filePath(QStringLiteral("missing/badges.pdf")),
                                  [&](BadgeBatchRequest r) {
                                      ++pagesRendered;
                                      return rig.renderer.renderBadgePage(std::move(r.input), std::move(r.templateId));
                                  }));
        QVERIFY(waitForEnd(batch));
        QVERIFY2(batch.error().startsWith(QStringLiteral("Cannot write ")), qPrintable(batch.error()));
        // The badge whose write failed counts as failed at index 0; the other 19 are not sent.
        QCOMPARE(batch.failed(), 1);
        QCOMPARE(batch.failures()[0].index, 0);
        QCOMPARE(batch.notSent(), 19);
        // setRenderAhead is not called, so the default lookahead bounds the pages rendered before
        // the write error ends the run: the failed one plus that many.
        QVERIFY(pagesRendered <= 1 + BadgeBatch::kDefaultRenderAhead);
        // Neither the file nor the missing folder is created.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    void nothingToDo()
    {
        BatchRig rig;
        BadgeBatch batch;
        QVERIFY(!batch.startPrint({}, printers({"A"}), rig.render(), rig.dispatch()));
        // An empty export is refused even with no page step.
        QVERIFY(!batch.startExport({}, QStringLiteral("/tmp/x.pdf"), {}));
        QVERIFY(!batch.running());
        // No printers still allows one dispatch; round-robin and an unknown strategy allow one per
        // printer, here 2; duplicate allows one.
        QCOMPARE(BadgeBatch::parallelDispatches(printers({})), 1);
        QCOMPARE(BadgeBatch::parallelDispatches(printers({"A", "B"})), 2);
        QCOMPARE(BadgeBatch::parallelDispatches(printers({"A", "B"}, QStringLiteral("duplicate"))), 1);
        QCOMPARE(BadgeBatch::parallelDispatches(printers({"A", "B"}, QStringLiteral("other"))), 2);
    }

    void batchGoneWhileBadgesPrint()
    {
        BatchRig rig(50);
        // A raw pointer, deleted below while dispatches are under way.
        auto* batch = new BadgeBatch;
        QVERIFY(batch->startPrint(requests(12), printers({"A", "B", "C"}), rig.render(), rig.dispatch()));
        QSignalSpy stored(&rig.rig.service, &SandboxPrintService::jobStored);
        // The first stored job shows that dispatches have begun.
        QVERIFY(stored.wait(10000));
        delete batch;
        // The badges in flight end on their own; nothing new goes out.
        QTRY_COMPARE_WITH_TIMEOUT(rig.inFlight, 0, 10000);
        const int handedOver = rig.dispatchesStarted;
        QTest::qWait(200);
        QCOMPARE(rig.dispatchesStarted, handedOver);
        // Only the first dispatches, at most one per printer, were handed over before the delete.
        QVERIFY(handedOver <= 3);
    }
};

QTEST_MAIN(TestBadgeBatch)
#include "tst_badge_batch.moc"
