// What recording the print history costs a badge: the time from the dispatch
// to the job stored at the simulated print service, through the desk's
// BadgePrinter with the station's history (a row written for every badge, as
// print() writes it after the dispatch) and through one without a history, in
// the same run. Short blocks of badges
// alternate between the two, so that the load of a shared machine, which
// shifts over seconds, falls on both alike (blocks of hundreds of badges gave
// medians seconds apart that differed by milliseconds either way). Then the
// event's queries over the rows written.
#include "BadgePrinter.h"
#include "CoroTest.h"
#include "Database.h"
#include "PrintHistory.h"
#include "PrintTestRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace lanyardo;

namespace {

constexpr int kBadgesPerArm = 5000;
constexpr int kBlock = 10;
constexpr int kWarmUp = 20;
constexpr qsizetype kBadgeBytes = 100 * 1024;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = size_t(std::clamp(p * double(values.size() - 1) + 0.5, 0.0, double(values.size() - 1)));
    return values[index];
}

QString ms(double value)
{
    return QString::number(value, 'f', 3);
}

QByteArray badgeBytes()
{
    QByteArray bytes("%PDF-1.4\n");
    bytes.resize(kBadgeBytes);
    auto* words = reinterpret_cast<quint32*>(bytes.data() + 12);
    QRandomGenerator(42).fillRange(words, (kBadgeBytes - 12) / 4);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    // The station's print stack over the simulated service, as the tests build it.
    test::PrintStack stack({}, {});
    stack.addPrinters({QStringLiteral("Bench")});
    sandbox::SandboxPrintService& service = stack.rig.service;
    BackgroundTasks& tasks = stack.rig.tasks;
    PrintDispatcher& dispatcher = stack.dispatcher;

    // The station's database file on disk, each write committed as in the program.
    Database database(dir.filePath(QStringLiteral("config")));
    PrintHistory history(&database, &tasks);
    test::await(history.open());

    // Only the dispatch and BadgePrinter's record of its end run here, apart,
    // so that each has its figure: the badge is rendered once, ahead, so that
    // rendering's own spread stays out of the figures.
    BadgePrinter historyOn(nullptr, nullptr, &dispatcher, &history);
    BadgePrinter historyOff(nullptr, nullptr, &dispatcher, nullptr);
    BadgeRenderInput drawn;
    drawn.event = QJsonObject{{QStringLiteral("id"), 1}};

    const QString pdfBase64 = QString::fromLatin1(badgeBytes().toBase64());
    PrinterSettings printer;
    printer.printerNames = {QStringLiteral("Bench")};

    QElapsedTimer clock;
    qint64 storedAtNs = 0;
    QObject::connect(&service, &sandbox::SandboxPrintService::jobStored, &service,
                     [&] { storedAtNs = clock.nsecsElapsed(); });

    std::vector<double> withHistory;
    std::vector<double> without;
    std::vector<double> recordUs;
    int badge = 0;
    auto printOne = [&](bool recording) -> bool {
        BadgePrinter& badgePrinter = recording ? historyOn : historyOff;
        drawn.participant = QJsonObject{{QStringLiteral("id"), badge % 5000},
                                        {QStringLiteral("firstName"), QStringLiteral("Participant")},
                                        {QStringLiteral("lastName"), QString::number(badge)}};
        storedAtNs = 0;
        clock.start();
        const PrintResult result = test::await(dispatcher.dispatchPrint(pdfBase64, printer));
        if (!result.isQz() || storedAtNs == 0)
            return false;
        const double latency = double(storedAtNs) / 1e6;
        QElapsedTimer recordClock;
        recordClock.start();
        badgePrinter.reportPrinted(drawn, QStringLiteral("classic"), PrintOrigin::Card, result);
        if (recording && badge >= kWarmUp)
            recordUs.push_back(double(recordClock.nsecsElapsed()) / 1e3);
        if (badge >= kWarmUp)
            (recording ? withHistory : without).push_back(latency);
        ++badge;
        service.clearJobs();
        return true;
    };

    for (int i = 0; i < kWarmUp; ++i) {
        if (!printOne(i % 2 == 0))
            return 1;
    }
    QElapsedTimer total;
    total.start();
    for (int block = 0; block < 2 * kBadgesPerArm / kBlock; ++block) {
        const bool recording = block % 2 == 0;
        for (int i = 0; i < kBlock; ++i) {
            if (!printOne(recording)) {
                out << "dispatch failed" << Qt::endl;
                return 1;
            }
        }
    }
    const double printSeconds = double(total.elapsed()) / 1000;
    QElapsedTimer flushClock;
    flushClock.start();
    test::await(history.flushed());
    const double flushMs = double(flushClock.nsecsElapsed()) / 1e6;

    QElapsedTimer queryClock;
    queryClock.start();
    const QList<PrintHistoryEntry> entries = test::await(history.entriesForEvent(1));
    const double entriesMs = double(queryClock.nsecsElapsed()) / 1e6;
    queryClock.start();
    const EventPrintSummary summary = test::await(history.summaryForEvent(1));
    const double summaryMs = double(queryClock.nsecsElapsed()) / 1e6;
    queryClock.start();
    const auto last =
        test::await(history.lastPrint(1, entries.isEmpty() ? QJsonValue() : entries.first().participantId));
    const double lastMs = double(queryClock.nsecsElapsed()) / 1e6;
    const qsizetype expectedRows = qsizetype(withHistory.size()) + kWarmUp / 2;
    if (entries.size() != expectedRows || !last) {
        out << "history rows: " << entries.size() << " of " << expectedRows << ", last print found: " << bool(last)
            << Qt::endl;
        return 1;
    }

    const double on = percentile(withHistory, 0.5);
    const double off = percentile(without, 0.5);
    out << "badge: " << kBadgeBytes / 1024 << " KB, " << withHistory.size() << " badges with history and "
        << without.size() << " without, in alternating blocks of " << kBlock << ", " << ms(printSeconds) << " s\n";
    out << "dispatchPrint -> job stored, with history: median " << ms(on) << " ms, p95 "
        << ms(percentile(withHistory, 0.95)) << " ms\n";
    out << "dispatchPrint -> job stored, without:      median " << ms(off) << " ms, p95 "
        << ms(percentile(without, 0.95)) << " ms\n";
    out << "added by the history: median " << ms(on - off)
        << " ms (goal: under 1 ms); with / without = " << QString::number(on / off, 'f', 3) << "\n";
    out << "record() on the calling thread: median " << QString::number(percentile(recordUs, 0.5), 'f', 1)
        << " us, p95 " << QString::number(percentile(recordUs, 0.95), 'f', 1) << " us\n";
    out << "rows written: " << entries.size() << "; left to write after the last badge: " << ms(flushMs) << " ms\n";
    out << "queries over them: entries newest first " << ms(entriesMs) << " ms, summary (" << summary.printedCount()
        << " participants) " << ms(summaryMs) << " ms, one participant's last print " << ms(lastMs) << " ms"
        << Qt::endl;
    test::await(tasks.idle());
    return 0;
}
