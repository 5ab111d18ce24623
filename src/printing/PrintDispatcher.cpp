#include "PrintDispatcher.h"

#include "Error.h"
#include "HostCommands.h"
#include "JsonNumber.h"
#include "PrintService.h"
#include "PrintServiceClient.h"
#include "PrintingLog.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace lanyardo {

namespace {

// 600 dots per inch, in dots per millimetre.
constexpr double kDensity = 600 / 25.4;

bool isSet(const std::optional<double>& value)
{
    return value.has_value() && *value != 0;
}

} // namespace

PrintDispatcher::PrintDispatcher(PrintService* service, HostCommands* commands, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_commands(commands)
{
}

Json PrintDispatcher::buildPrintOptions(const PrinterSettings& settings)
{
    Json options = PrintServiceClient::defaultPrintOptions();
    options["copies"] = settings.copies == 0 ? Json(1) : jsonNumber(settings.copies);
    options["margins"] = 0;
    options["units"] = "mm";
    options["scaleContent"] = true;
    options["rasterize"] = true;
    options["density"] = kDensity;
    options["fallbackDensity"] = kDensity;
    options["interpolation"] = "bicubic";
    if (settings.labelWidth != 0) {
        Json size = Json::object();
        if (settings.rotate && isSet(settings.labelHeight)) {
            size["width"] = jsonNumber(*settings.labelHeight);
            size["height"] = jsonNumber(settings.labelWidth);
        } else {
            size["width"] = jsonNumber(settings.labelWidth);
            if (isSet(settings.labelHeight))
                size["height"] = jsonNumber(*settings.labelHeight);
        }
        options["size"] = std::move(size);
    }
    return options;
}

Json PrintDispatcher::buildPrintData(const QString& pdfBase64)
{
    Json item = Json::object();
    item["type"] = "pixel";
    item["format"] = "pdf";
    item["flavor"] = "base64";
    item["data"] = pdfBase64.toStdString();
    return Json::array({std::move(item)});
}

QStringList PrintDispatcher::printerAttemptOrder(const QStringList& names) const
{
    const qsizetype n = names.size();
    if (n == 0)
        return {};
    const qsizetype start = ((m_lastPrinterIndex + 1) % n + n) % n;
    QStringList rotated = names.mid(start) + names.mid(0, start);
    // Free printers keep the rotation; busy ones follow, the least loaded first.
    std::stable_sort(rotated.begin(), rotated.end(),
                     [this](const QString& a, const QString& b) { return outstandingJobs(a) < outstandingJobs(b); });
    return rotated;
}

void PrintDispatcher::unmark(const QString& name)
{
    auto it = m_outstanding.find(name);
    if (it == m_outstanding.end())
        return;
    if (--it.value() <= 0)
        m_outstanding.erase(it);
}

QCoro::Task<void> PrintDispatcher::printOnPrinter(QString name, Json options, Json data)
{
    ++m_outstanding[name];
    co_await printMarked(std::move(name), std::move(options), std::move(data));
}

QCoro::Task<void> PrintDispatcher::printMarked(QString name, Json options, Json data)
{
    // The caller has counted this job on `name`; it is uncounted however it ends.
    QPointer<PrintDispatcher> self(this);
    struct Unmark {
        QPointer<PrintDispatcher> dispatcher;
        QString name;
        ~Unmark()
        {
            if (dispatcher)
                dispatcher->unmark(name);
        }
    } unmarkOnExit{self, name};
    co_await m_service->print(name, std::move(options), std::move(data));
}

QCoro::Task<PrintResult> PrintDispatcher::openInViewer(QString pdfBase64)
{
    co_await m_commands->openPdfForPrint(std::move(pdfBase64));
    co_return PrintResult::dialog();
}

QCoro::Task<PrintResult> PrintDispatcher::dispatchPrint(QString pdfBase64, PrinterSettings settings)
{
    QPointer<PrintDispatcher> self(this);
    const QStringList names = settings.printerNames;
    if (names.isEmpty())
        co_return co_await openInViewer(std::move(pdfBase64));

    const bool connected = co_await m_service->ensurePrintServiceConnection();
    if (!self)
        throw Error(QStringLiteral("The print dispatcher was shut down"));
    if (!connected)
        co_return co_await openInViewer(std::move(pdfBase64));

    const Json options = buildPrintOptions(settings);
    const Json data = buildPrintData(pdfBase64);

    if (settings.printerStrategy == u"duplicate") {
        std::vector<QCoro::Task<void>> jobs;
        jobs.reserve(size_t(names.size()));
        for (const QString& name : names)
            jobs.push_back(printOnPrinter(name, options, data));
        QStringList succeeded;
        QStringList failures;
        for (size_t i = 0; i < jobs.size(); ++i) {
            QString failure;
            try {
                co_await std::move(jobs[i]);
            } catch (const std::exception& e) {
                failure = errorMessage(e);
                if (failure.isEmpty())
                    failure = QStringLiteral("unknown error");
            }
            if (failure.isEmpty())
                succeeded.append(names.at(qsizetype(i)));
            failures.append(failure);
        }
        if (!self)
            throw Error(QStringLiteral("The print dispatcher was shut down"));
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (!failures.at(i).isEmpty())
                qCWarning(lcPrinting).noquote()
                    << QStringLiteral("QZ Tray print to \"%1\" failed:").arg(names.at(i)) << failures.at(i);
        }
        if (!succeeded.isEmpty())
            co_return PrintResult::qz(succeeded);
        qCCritical(lcPrinting) << "QZ Tray duplicate print failed on every printer, falling back to dialog";
        co_return co_await openInViewer(std::move(pdfBase64));
    }

    // Round-robin (any strategy other than "duplicate"). Taking the order and
    // counting the job on its first printer happen in one step, so dispatches
    // that overlap spread over the free printers.
    const QStringList order = printerAttemptOrder(names);
    ++m_outstanding[order.first()];
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QString& name = order.at(i);
        if (i > 0)
            ++m_outstanding[name];
        QString failure;
        try {
            co_await printMarked(name, options, data);
        } catch (const std::exception& e) {
            failure = errorMessage(e);
            if (failure.isEmpty())
                failure = QStringLiteral("unknown error");
        }
        if (!self)
            throw Error(QStringLiteral("The print dispatcher was shut down"));
        if (failure.isEmpty()) {
            m_lastPrinterIndex = int(names.indexOf(name));
            co_return PrintResult::qz({name});
        }
        qCWarning(lcPrinting).noquote()
            << QStringLiteral("QZ Tray print to \"%1\" failed, trying next printer:").arg(name) << failure;
    }
    qCCritical(lcPrinting) << "QZ Tray print failed on all configured printers, falling back to dialog";
    co_return co_await openInViewer(std::move(pdfBase64));
}

} // namespace lanyardo
