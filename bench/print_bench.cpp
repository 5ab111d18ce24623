// Time from dispatchPrint to the job stored by the simulated print service,
// for a 450 KB badge, with the share spent hashing and signing, against the
// bare WebSocket transfer of a frame of the same size as the baseline.
#include "CoroTest.h"
#include "PrintTestRig.h"
#include "RequestSigning.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextStream>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <vector>

using namespace lanyardo;

namespace {

// Warm-up runs go through the same path but their timings are dropped, so each dispatch and
// baseline figure is taken over the last 60 of 65 runs.
constexpr int kRuns = 60;
constexpr int kWarmUp = 5;
// 450 × 1024 = 460,800 bytes, which base64 turns into 614,400 characters (4 for every 3 bytes);
// that text is what is dispatched and signed.
constexpr qsizetype kBadgeBytes = 450 * 1024;

// Takes the vector by value, so sorting leaves the caller's samples alone, and picks index round(p
// × (n − 1)); with 60 samples the median is index 30 and p95 is index 56 (0.95 × 59 + 0.5 =
// 56.55).
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = size_t(std::clamp(p * double(values.size() - 1) + 0.5, 0.0, double(values.size() - 1)));
    return values[index];
}

// The fixed seed 42 gives the same content on every run.
QByteArray badgeBytes()
{
    // Incompressible content of a rendered badge's size, behind a PDF header.
    QByteArray bytes("%PDF-1.4\n");
    bytes.resize(kBadgeBytes);
    auto* words = reinterpret_cast<quint32*>(bytes.data() + 12);
    // Filling starts at the word-aligned offset 12: (460,800 − 12) / 4 = 115,197 words, which end
    // exactly at the last byte.
    QRandomGenerator(42).fillRange(words, (kBadgeBytes - 12) / 4);
    return bytes;
}

// The 10 s limit applies to each new emission rather than to the whole wait; it returns false as
// soon as one wait times out.
bool waitFor(QSignalSpy& spy, int count)
{
    while (spy.size() < count) {
        if (!spy.wait(10000))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // The station's print stack over the simulated service, as the tests build it.
    test::PrintStack stack({}, {});
    stack.addPrinters({QStringLiteral("Bench")});
    sandbox::SandboxPrintService& service = stack.rig.service;
    PrintDispatcher& dispatcher = stack.dispatcher;
    PrintCredentials* credentials = test::sharedCredentials().get();

    // Encoded once, outside every timed loop, so base64 cost is not part of any figure.
    const QString pdfBase64 = QString::fromLatin1(badgeBytes().toBase64());
    PrinterSettings printer;
    printer.printerNames = {QStringLiteral("Bench")};

    QElapsedTimer clock;
    qint64 storedAtNs = 0;
    // The clock is restarted just before each dispatch, so storedAtNs is the time from the
    // dispatch to the service's jobStored; the work done after the job is stored is not counted.
    QObject::connect(&service, &sandbox::SandboxPrintService::jobStored, &service,
                     [&] { storedAtNs = clock.nsecsElapsed(); });
    std::vector<double> dispatchMs;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        // Reset so that a run whose job is never stored is caught below instead of reusing the
        // previous run's time.
        storedAtNs = 0;
        clock.start();
        const PrintResult result = test::await(dispatcher.dispatchPrint(pdfBase64, printer));
        if (!result.isQz() || storedAtNs == 0) {
            out << "dispatch failed" << Qt::endl;
            return 1;
        }
        if (i >= kWarmUp)
            dispatchMs.push_back(double(storedAtNs) / 1e6);
        // Clears the service's stored jobs between runs so they do not accumulate over the 65
        // dispatches.
        service.clearJobs();
    }

    // Hashing and signing alone, on the very text a print request signs.
    Json params = Json::object();
    params["printer"] = Json::object({{"name", "Bench"}});
    params["options"] =
        PrintServiceClient::completePrintOptions(PrintDispatcher::buildPrintOptions(printer), std::nullopt);
    params["data"] = PrintDispatcher::buildPrintData(pdfBase64);
    // This one text is both what gets hashed and signed below and the content of the baseline
    // frame, so all three measurements handle the same size.
    const std::string paramsText = params.dump();
    std::vector<double> signMs;
    for (int i = 0; i < kRuns; ++i) {
        clock.start();
        // The third argument changes with i, so no two iterations sign the same text.
        const QByteArray digest = signing::sha256Hex(signing::signedText("print", paramsText, 1700000000000 + i));
        const QString signature = credentials->sign(digest);
        signMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        // 344 base64 characters encode 256 bytes (86 groups of 4); any other length ends the
        // benchmark with code 1.
        if (signature.size() != 344)
            return 1;
    }

    // Baseline: the same number of bytes as one bare WebSocket text frame.
    QWebSocketServer server(QStringLiteral("baseline"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port, which serverPort() then reports for the URL.
    server.listen(QHostAddress::LocalHost, 0);
    QWebSocket socket;
    QSignalSpy connected(&socket, &QWebSocket::connected);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    // Creating this spy after open() still catches the connection, because newConnection is only
    // emitted once the event loop runs inside waitFor.
    QSignalSpy accepted(&server, &QWebSocketServer::newConnection);
    if (!waitFor(connected, 1) || !waitFor(accepted, 1))
        return 1;
    QWebSocket* peer = server.nextPendingConnection();
    // The spy keeps every message it has seen, so run i waits for i + 1 of them in total.
    QSignalSpy received(peer, &QWebSocket::textMessageReceived);
    const QString frame = QString::fromStdString(paramsText);
    std::vector<double> baselineMs;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        clock.start();
        // Timed from the send until the peer has received the whole frame.
        socket.sendTextMessage(frame);
        if (!waitFor(received, i + 1))
            return 1;
        if (i >= kWarmUp)
            baselineMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }

    const double median = percentile(dispatchMs, 0.5);
    const double p95 = percentile(dispatchMs, 0.95);
    const double signMedian = percentile(signMs, 0.5);
    const double baseline = percentile(baselineMs, 0.5);
    // The frame size is counted in characters of the params text, not in badge bytes.
    out << "badge: " << kBadgeBytes / 1024 << " KB (" << frame.size() / 1024 << " KB frame), " << kRuns << " runs\n";
    out << "dispatchPrint -> job stored: median " << QString::number(median, 'f', 2) << " ms, p95 "
        << QString::number(p95, 'f', 2) << " ms (goal: median under 20 ms)\n";
    out << "hashing and signing: median " << QString::number(signMedian, 'f', 2) << " ms, "
        << QString::number(100 * signMedian / median, 'f', 1) << " % of the dispatch\n";
    out << "baseline, bare WebSocket frame of the same size: median " << QString::number(baseline, 'f', 2)
        << " ms; dispatch / baseline = " << QString::number(median / baseline, 'f', 2) << Qt::endl;
    return 0;
}
