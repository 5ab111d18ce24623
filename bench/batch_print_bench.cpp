// Batch print benchmark: 300 badges through BadgeBatch, the real renderer and
// dispatcher, to three simulated printers that take 300 ms per job, against
// the serial baseline of the same run (render, dispatch, wait, next badge, as
// one click per badge does). Then the same batch cancelled in the middle: how
// many badges still print after the cancel and how long the batch takes to end.
// Every badge is checked to be printed once and none lost.
//
// usage: batch_print_bench [COUNT] [--full-serial]
//   The serial baseline is measured on 30 badges and scaled to COUNT unless
//   --full-serial is given (300 badges take 90 s one after the other).

#include "BadgeBatch.h"
#include "BadgeRenderer.h"
#include "CoroTest.h"
#include "HttpService.h"
#include "PrintTestRig.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QSignalSpy>

#include <cstdio>

using namespace lanyardo;

namespace {

constexpr int kPrintTimeMs = 300;
constexpr int kSerialSample = 30;

BadgeBatchRequest request(int number)
{
    BadgeBatchRequest r;
    r.label = QStringLiteral("Guest %1").arg(number);
    r.input.participant = QJsonObject{{QStringLiteral("id"), 7000 + number},
                                      {QStringLiteral("firstName"), QStringLiteral("Guest")},
                                      {QStringLiteral("lastName"), QString::number(number)},
                                      {QStringLiteral("position"), QStringLiteral("Visitor")}};
    r.input.event = QJsonObject{{QStringLiteral("name"), QStringLiteral("Innovation Summit 2026")},
                                {QStringLiteral("startTime"), QStringLiteral("2026-06-15T09:00:00+02:00")}};
    r.input.config = BadgeConfig::defaults();
    r.input.platformUrl = QStringLiteral("https://platform.example.com");
    r.templateId = QStringLiteral("classic");
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int count = 300;
    bool fullSerial = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--full-serial") == 0)
            fullSerial = true;
        else
            count = std::max(10, atoi(argv[i]));
    }

    // The station's print stack over the simulated service, as the tests build it.
    test::PrintStack stack({}, {});
    const QStringList names{QStringLiteral("Printer 1"), QStringLiteral("Printer 2"), QStringLiteral("Printer 3")};
    stack.addPrinters(names, kPrintTimeMs);
    sandbox::SandboxPrintService& service = stack.rig.service;
    PrintDispatcher& dispatcher = stack.dispatcher;
    HttpService http;
    BadgeRenderer renderer(&http);

    PrinterSettings settings;
    settings.printerNames = names;

    // Which badge each stored job is, and how many dispatches have started.
    QHash<QByteArray, QString> labelOfPdf;
    int dispatchesStarted = 0;
    auto render = [&](BadgeBatchRequest r) -> QCoro::Task<QString> {
        const QString label = r.label;
        QString pdf = co_await renderer.renderBadgePdfBase64(std::move(r.input), std::move(r.templateId));
        labelOfPdf.insert(QByteArray::fromBase64(pdf.toLatin1()), label);
        co_return pdf;
    };
    auto dispatch = [&](BadgeBatchRequest, QString pdf, PrinterSettings s) {
        ++dispatchesStarted;
        return dispatcher.dispatchPrint(std::move(pdf), std::move(s));
    };
    // Each badge printed exactly once: the stored jobs against the labels.
    auto printedOnce = [&](const QList<BadgeBatchRequest>& list, int expected) {
        QSet<QString> seen;
        for (const auto& job : service.jobs()) {
            const QString label = labelOfPdf.value(job.pdf);
            if (label.isEmpty() || seen.contains(label))
                return false;
            seen.insert(label);
        }
        int listed = 0;
        for (const auto& r : list)
            listed += seen.contains(r.label) ? 1 : 0;
        return listed == expected && int(seen.size()) == expected;
    };

    QList<BadgeBatchRequest> requests;
    for (int i = 0; i < count; ++i)
        requests.append(request(i + 1));
    // Connection, fonts and the first render out of the way.
    test::await(dispatcher.dispatchPrint(test::await(render(request(0))), settings), 60000);
    service.clearJobs();

    // The batch.
    BadgeBatch batch;
    QElapsedTimer clock;
    clock.start();
    batch.startPrint(requests, settings, render, dispatch);
    {
        QSignalSpy finished(&batch, &BadgeBatch::finished);
        if (batch.running() && !finished.wait(600000))
            return 1;
    }
    const double batchSeconds = double(clock.nsecsElapsed()) / 1e9;
    const bool batchOnce = printedOnce(requests, count) && batch.printed() == count;
    QStringList spread;
    for (const QString& name : names)
        spread << QStringLiteral("%1: %2").arg(name).arg(service.jobs(name).size());
    service.clearJobs();

    // Serial baseline: one badge after the other, as single clicks do.
    const int serialCount = fullSerial ? count : std::min(count, kSerialSample);
    clock.start();
    for (int i = 0; i < serialCount; ++i)
        test::await(dispatcher.dispatchPrint(test::await(render(requests[i])), settings), 60000);
    const double serialMeasured = double(clock.nsecsElapsed()) / 1e9;
    const double serialSeconds = serialMeasured * count / serialCount;
    service.clearJobs();

    // Cancelled in the middle.
    BadgeBatch cancelled;
    int handedOverAtCancel = -1;
    int printedAtCancel = -1;
    QElapsedTimer sinceCancel;
    QObject::connect(&cancelled, &BadgeBatch::badgePrinted, &cancelled, [&] {
        if (handedOverAtCancel < 0 && cancelled.printed() >= count / 2) {
            handedOverAtCancel = dispatchesStarted;
            printedAtCancel = cancelled.printed();
            sinceCancel.start();
            cancelled.cancel();
        }
    });
    const int dispatchesBefore = dispatchesStarted;
    cancelled.startPrint(requests, settings, render, dispatch);
    {
        QSignalSpy finished(&cancelled, &BadgeBatch::finished);
        if (cancelled.running() && !finished.wait(600000))
            return 1;
    }
    const double cancelToEndMs = double(sinceCancel.nsecsElapsed()) / 1e6;
    const int printedAfterCancel = cancelled.printed() - printedAtCancel;
    const int handedOverAfterCancel = dispatchesStarted - handedOverAtCancel;
    const bool nothingLost = cancelled.printed() + cancelled.notSent() == count && cancelled.failed() == 0 &&
                             printedOnce(requests, cancelled.printed());

    std::printf("batch print benchmark: %d badges, 3 simulated printers of %d ms per job, round-robin\n", count,
                kPrintTimeMs);
    std::printf("  batch: %.2f s (%s); every badge printed once, none lost: %s\n", batchSeconds,
                qPrintable(spread.join(QStringLiteral(", "))), batchOnce ? "yes" : "NO");
    std::printf("  serial baseline: %.2f s for %d badges measured%s -> %.2f s for %d\n", serialMeasured, serialCount,
                fullSerial ? "" : " (scaled)", serialSeconds, count);
    std::printf("  batch / serial = %.3f (goal: about 1/3 = 0.333)\n", batchSeconds / serialSeconds);
    std::printf("  cancel after %d printed: %d handed over after the cancel, %d printed after it (at most one per "
                "printer), batch ended %.0f ms after the cancel; printed %d + not sent %d = %d, none lost, none "
                "twice: %s\n",
                printedAtCancel, handedOverAfterCancel, printedAfterCancel, cancelToEndMs, cancelled.printed(),
                cancelled.notSent(), count, nothingLost ? "yes" : "NO");
    std::printf("  (dispatches of the cancelled batch: %d)\n", dispatchesStarted - dispatchesBefore);
    return batchOnce && nothingLost ? 0 : 1;
}
