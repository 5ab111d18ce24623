// Click to job completed at the simulated printer, 300 badges on each path in
// the same run, a round at a time, both paths ending at the same simulated
// label printer behind the same CUPS queue:
// - the print service path: render, sign, send; the simulated service spools
//   the job to the queue before it answers, as the real one prints through the
//   system's printers (it reports their names). Its spooling is the least a
//   service can do (one Print-Job on a kept connection), so the comparison
//   favours that path. The job stored by the service is timed too.
// - the path of this computer's printers: render, submit to the private
//   scheduler, the socket queue's printer has the whole document, CUPS reports
//   the job completed;
// - and, beside it, `lp` submitting the same PDF to the same queue.
#include "BackgroundTasks.h"
#include "BadgeModel.h"
#include "BadgeRenderer.h"
#include "CoroTest.h"
#include "CupsPrinters.h"
#include "HostCommands.h"
#include "HttpService.h"
#include "PrintCredentials.h"
#include "PrintDispatcher.h"
#include "PrintService.h"
#include "PrintServiceClient.h"
#include "SandboxCupsScheduler.h"
#include "SandboxLabelPrinter.h"
#include "SandboxPrintService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cups/cups.h>

#include <algorithm>
#include <vector>

using namespace lanyardo;

namespace {

constexpr int kRuns = 300;
constexpr int kWarmUp = 5;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = size_t(std::clamp(p * double(values.size() - 1) + 0.5, 0.0, double(values.size() - 1)));
    return values[index];
}

QString figures(const std::vector<double>& ms)
{
    return QStringLiteral("median %1 ms, p95 %2 ms")
        .arg(percentile(ms, 0.5), 0, 'f', 1)
        .arg(percentile(ms, 0.95), 0, 'f', 1);
}

BadgeRenderInput badgeFor(int number)
{
    BadgeRenderInput input;
    input.participant = QJsonObject{{QStringLiteral("id"), number},
                                    {QStringLiteral("firstName"), QStringLiteral("Guest")},
                                    {QStringLiteral("lastName"), QStringLiteral("Number %1").arg(number)}};
    input.event = QJsonObject{{QStringLiteral("name"), QStringLiteral("Harbour Summit")}};
    input.widthMm = 62;
    input.heightMm = 100;
    return input;
}

// The simulated print service's spooler: one kept connection to the
// scheduler and one Print-Job per badge.
class ServiceSpooler {
public:
    ServiceSpooler(const QString& server, const QString& queue)
        : m_resource(QByteArray("/printers/") + queue.toUtf8())
        , m_uri(QByteArray("ipp://localhost") + m_resource)
    {
        const QStringList hostAndPort = server.split(u':');
        m_http = httpConnect2(hostAndPort.value(0).toUtf8().constData(), hostAndPort.value(1).toInt(), nullptr,
                              AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, nullptr);
    }
    ~ServiceSpooler()
    {
        if (m_http)
            httpClose(m_http);
    }
    ServiceSpooler(const ServiceSpooler&) = delete;
    ServiceSpooler& operator=(const ServiceSpooler&) = delete;

    // Empty when the scheduler took the job, else why not.
    QString spool(const QByteArray& pdf)
    {
        if (!m_http)
            return QStringLiteral("no connection to the scheduler");
        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_uri.constData());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Guest");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "custom_62x100mm_62x100mm");
        http_status_t status =
            cupsSendRequest(m_http, request, m_resource.constData(), ippLength(request) + size_t(pdf.size()));
        if (status == HTTP_STATUS_CONTINUE)
            status = cupsWriteRequestData(m_http, pdf.constData(), size_t(pdf.size()));
        ipp_t* response = status == HTTP_STATUS_CONTINUE ? cupsGetResponse(m_http, m_resource.constData()) : nullptr;
        ippDelete(request);
        const bool taken = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
        ippDelete(response);
        return taken ? QString() : QString::fromUtf8(cupsLastErrorString());
    }

private:
    QByteArray m_resource;
    QByteArray m_uri;
    http_t* m_http = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const QString lp = QStandardPaths::findExecutable(QStringLiteral("lp"));
    if (lp.isEmpty()) {
        out << "lp is missing (Debian package cups-client)" << Qt::endl;
        return 1;
    }

    // The print service path, as print_bench sets it up.
    auto credentials = std::make_shared<PrintCredentials>(dir.filePath(QStringLiteral("config")));
    sandbox::SandboxPrintService service;
    if (!service.listen(0))
        return 1;
    service.trustCertificate(credentials->certificatePem());
    service.setPrinter({QStringLiteral("Bench"), 0, {}, false});
    PrintServiceClient::Settings serviceSettings;
    serviceSettings.ports = {service.port()};
    BackgroundTasks tasks;
    PrintService print(new PrintServiceClient(serviceSettings, [] { return QPointF(960, 540); }), credentials, {},
                       &tasks);

    // This computer's printers: a private scheduler, one label printer.
    sandbox::SandboxCupsScheduler scheduler;
    sandbox::SandboxLabelPrinter printer(QStringLiteral("Bench"));
    QString error;
    if (!scheduler.start(&error) || !printer.listen() ||
        !scheduler.addLabelQueue(QStringLiteral("Bench"), printer.deviceUri(), QStringLiteral("Bench QL"), &error)) {
        out << "no scheduler: " << error << Qt::endl;
        return 1;
    }
    SystemPrinterSettings systemSettings;
    systemSettings.server = scheduler.server();
    CupsPrinters system(systemSettings);

    HostCommands commands(QStringLiteral("/bin/true"), dir.path());
    PrintDispatcher dispatcher(&print, &system, &commands);
    HttpService http;
    BadgeRenderer renderer(&http);

    PrinterSettings viaService;
    viaService.printerNames = {QStringLiteral("Bench")};
    viaService.labelWidth = 62;
    viaService.labelHeight = 100;
    PrinterSettings viaSystem = viaService;
    viaSystem.printPath = PrintPath::SystemPrinters;

    QElapsedTimer clock;
    qint64 storedAtNs = 0;
    ServiceSpooler spooler(scheduler.server(), QStringLiteral("Bench"));
    QString spoolError;
    QObject::connect(&service, &sandbox::SandboxPrintService::jobStored, &service, [&] {
        storedAtNs = clock.nsecsElapsed();
        spoolError = spooler.spool(service.jobs().constLast().pdf);
    });
    qint64 printedAtNs = 0;
    QObject::connect(&printer, &sandbox::SandboxLabelPrinter::jobReceived, &printer,
                     [&] { printedAtNs = clock.nsecsElapsed(); });
    QSignalSpy printed(&printer, &sandbox::SandboxLabelPrinter::jobReceived);

    std::vector<double> serviceStored;  // click -> stored by the simulated service
    std::vector<double> serviceClick;   // click -> the printer has the whole document
    std::vector<double> systemClick;    // click -> the printer has the whole document
    std::vector<double> systemReported; // click -> CUPS reported the job completed (the dispatch returned)
    std::vector<double> systemSubmit;   // rendered -> the printer has the whole document
    std::vector<double> lpSubmit;       // lp started -> the printer has the whole document
    std::vector<double> renderMs;
    const QString pdfFile = dir.filePath(QStringLiteral("badge.pdf"));

    const auto waitForPrinter = [&] {
        while (printed.isEmpty()) {
            if (!printed.wait(30000))
                return false;
        }
        return true;
    };

    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        const bool counted = i >= kWarmUp;
        // The print service path.
        storedAtNs = 0;
        printedAtNs = 0;
        printed.clear();
        clock.start();
        QString pdf = test::await(renderer.renderBadgePdfBase64(badgeFor(i), QStringLiteral("classic")));
        PrintResult result = test::await(dispatcher.dispatchPrint(pdf, viaService, QStringLiteral("Guest")));
        if (!result.isQz() || storedAtNs == 0 || !spoolError.isEmpty() || !waitForPrinter()) {
            out << "the print service did not print badge " << i << ": " << spoolError << Qt::endl;
            return 1;
        }
        service.clearJobs();
        if (counted) {
            serviceStored.push_back(double(storedAtNs) / 1e6);
            serviceClick.push_back(double(printedAtNs) / 1e6);
        }

        // This computer's printers.
        printedAtNs = 0;
        printed.clear();
        clock.start();
        pdf = test::await(renderer.renderBadgePdfBase64(badgeFor(i), QStringLiteral("classic")));
        const qint64 renderedAtNs = clock.nsecsElapsed();
        result = test::await(dispatcher.dispatchPrint(pdf, viaSystem, QStringLiteral("Guest")), 60000);
        const qint64 reportedAtNs = clock.nsecsElapsed();
        if (!result.isQz() || printedAtNs == 0) {
            out << "CUPS did not print badge " << i << Qt::endl;
            return 1;
        }
        if (counted) {
            systemClick.push_back(double(printedAtNs) / 1e6);
            systemReported.push_back(double(reportedAtNs) / 1e6);
            systemSubmit.push_back(double(printedAtNs - renderedAtNs) / 1e6);
            renderMs.push_back(double(renderedAtNs) / 1e6);
        }

        // lp with the same PDF to the same queue.
        QFile file(pdfFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write(QByteArray::fromBase64(pdf.toLatin1()));
        file.close();
        printedAtNs = 0;
        printed.clear();
        clock.start();
        QProcess submit;
        submit.start(lp, {QStringLiteral("-h"), scheduler.server(), QStringLiteral("-d"), QStringLiteral("Bench"),
                          QStringLiteral("-t"), QStringLiteral("Guest"), QStringLiteral("-o"),
                          QStringLiteral("media=custom_62x100mm_62x100mm"), pdfFile});
        if (!waitForPrinter()) {
            out << "lp's job did not print" << Qt::endl;
            return 1;
        }
        submit.waitForFinished(10000);
        if (counted)
            lpSubmit.push_back(double(printedAtNs) / 1e6);
    }

    const double service50 = percentile(serviceClick, 0.5);
    const double system50 = percentile(systemClick, 0.5);
    const double submit50 = percentile(systemSubmit, 0.5);
    const double lp50 = percentile(lpSubmit, 0.5);
    out << kRuns << " badges on each path (62 x 100 mm, classic), one round at a time\n";
    out << "render alone: " << figures(renderMs) << "\n";
    out << "print service, click -> job stored by the simulated service: " << figures(serviceStored) << "\n";
    out << "print service, click -> the printer has the job: " << figures(serviceClick) << "\n";
    out << "this computer's printers, click -> the printer has the job: " << figures(systemClick) << "\n";
    out << "this computer's printers, click -> CUPS reported it completed: " << figures(systemReported) << "\n";
    out << "this computer's printers, rendered badge -> the printer has the job: " << figures(systemSubmit) << "\n";
    out << "lp, same PDF and queue, started -> the printer has the job: " << figures(lpSubmit) << "\n";
    out << "CUPS path / print service path (click -> the printer has the job, medians) = "
        << QString::number(system50 / service50, 'f', 2) << " (goal: at most 1)\n";
    out << "CUPS path / print service path's stored job (click, medians) = "
        << QString::number(system50 / percentile(serviceStored, 0.5), 'f', 2) << " (for reference)\n";
    out << "CUPS path / lp (from the rendered badge, medians) = " << QString::number(submit50 / lp50, 'f', 2)
        << " (goal: at most 2)" << Qt::endl;
    scheduler.stop();
    return 0;
}
