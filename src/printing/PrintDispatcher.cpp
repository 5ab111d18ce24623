#include "PrintDispatcher.h"

#include "Error.h"
#include "HostCommands.h"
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
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

Json PrintDispatcher::buildPrintOptions(const PrinterSettings& settings)
{
    Json options = PrintServiceClient::defaultPrintOptions();
    options["copies"] = settings.copies == 0 ? 1.0 : settings.copies;
    options["margins"] = 0;
    options["units"] = "mm";
    options["scaleContent"] = true;
    options["rasterize"] = true;
    options["density"] = kDensity;
    options["fallbackDensity"] = kDensity;
    options["interpolation"] = "bicubic";
    // No stored width: the service's default paper, not a guessed size.
    if (isSet(settings.labelWidth)) {
        Json size = Json::object();
        if (settings.rotate && isSet(settings.labelHeight)) {
            size["width"] = *settings.labelHeight;
            size["height"] = *settings.labelWidth;
        } else {
            size["width"] = *settings.labelWidth;
            if (isSet(settings.labelHeight))
                size["height"] = *settings.labelHeight;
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

void PrintDispatcher::mark(const QString& name)
{
    ++m_outstanding[name];
    Q_EMIT printerStatusChanged(name);
}

void PrintDispatcher::unmark(const QString& name)
{
    auto it = m_outstanding.find(name);
    if (it == m_outstanding.end())
        return;
    if (--it.value() <= 0)
        m_outstanding.erase(it);
    Q_EMIT printerStatusChanged(name);
}

void PrintDispatcher::noteOutcome(const QString& name, const std::exception_ptr& failure)
{
    PrinterStatus& status = m_lastOutcomes[name];
    status.lastOutcomeAt = m_clock();
    if (!failure) {
        status.lastOutcome = PrinterStatus::Outcome::Printed;
        status.lastFailure.clear();
        status.failuresInRow = 0;
    } else {
        bool timedOut = false;
        try {
            std::rethrow_exception(failure);
        } catch (const Error& e) {
            timedOut = e.kind() == Error::Kind::TimedOut;
        } catch (...) {
        }
        status.lastOutcome = timedOut ? PrinterStatus::Outcome::TimedOut : PrinterStatus::Outcome::Failed;
        status.lastFailure = errorMessage(failure);
        ++status.failuresInRow;
    }
    Q_EMIT printerStatusChanged(name);
    if (status.failuresInRow == 2)
        Q_EMIT printerFailing(name);
}

PrinterStatus PrintDispatcher::printerStatus(const QString& name) const
{
    PrinterStatus status = m_lastOutcomes.value(name);
    status.name = name;
    status.jobsInFlight = outstandingJobs(name);
    return status;
}

QCoro::Task<void> PrintDispatcher::printOnPrinter(QString name, Json options, Json data)
{
    mark(name);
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
    std::exception_ptr failure;
    try {
        co_await m_service->print(name, std::move(options), std::move(data));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        noteOutcome(name, failure);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<PrintResult> PrintDispatcher::openInViewer(QString pdfBase64)
{
    co_await m_commands->openPdfForPrint(std::move(pdfBase64));
    co_return PrintResult::dialog();
}

QString PrintDispatcher::printTimeoutText() const
{
    return QString::number(double(m_service->client()->settings().printTimeout.count()) / 1000.0);
}

QCoro::Task<PrintDispatcher::Attempt> PrintDispatcher::attempt(QCoro::Task<void> job)
{
    Attempt outcome;
    try {
        co_await std::move(job);
    } catch (const Error& e) {
        outcome.kind = e.kind() == Error::Kind::TimedOut ? Attempt::TimedOut : Attempt::Refused;
        outcome.failure = e.message();
    } catch (const std::exception& e) {
        outcome.kind = Attempt::Refused;
        outcome.failure = QString::fromUtf8(e.what());
    }
    if (outcome.kind != Attempt::Took && outcome.failure.isEmpty())
        outcome.failure = QStringLiteral("unknown error");
    co_return outcome;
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

    if (settings.strategy == PrintStrategy::Duplicate) {
        std::vector<QCoro::Task<Attempt>> jobs;
        jobs.reserve(size_t(names.size()));
        for (const QString& name : names)
            jobs.push_back(attempt(printOnPrinter(name, options, data)));
        std::vector<Attempt> outcomes;
        outcomes.reserve(jobs.size());
        for (auto& job : jobs)
            outcomes.push_back(co_await std::move(job));
        if (!self)
            throw Error(QStringLiteral("The print dispatcher was shut down"));
        QStringList succeeded;
        QStringList timedOut;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const Attempt& outcome = outcomes[size_t(i)];
            if (outcome.kind == Attempt::Took) {
                succeeded.append(names.at(i));
            } else if (outcome.kind == Attempt::TimedOut) {
                timedOut.append(names.at(i));
                qCWarning(lcPrinting).noquote()
                    << QStringLiteral("QZ Tray print to \"%1\" timed out after %2 s; it may have printed")
                           .arg(names.at(i), printTimeoutText());
            } else {
                qCWarning(lcPrinting).noquote()
                    << QStringLiteral("QZ Tray print to \"%1\" failed:").arg(names.at(i)) << outcome.failure;
            }
        }
        if (!succeeded.isEmpty())
            co_return PrintResult::qz(succeeded, timedOut);
        // A printer that may have printed rules out the viewer: a second badge
        // is worse than a missing one that the desk can reprint.
        if (!timedOut.isEmpty())
            co_return PrintResult::timedOut(timedOut);
        qCCritical(lcPrinting) << "QZ Tray duplicate print failed on every printer, falling back to dialog";
        co_return co_await openInViewer(std::move(pdfBase64));
    }

    // Round-robin (any strategy other than "duplicate"). Taking the order and
    // counting the job on its first printer happen in one step, so dispatches
    // that overlap spread over the free printers.
    const QStringList order = printerAttemptOrder(names);
    mark(order.first());
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QString& name = order.at(i);
        if (i > 0)
            mark(name);
        const Attempt outcome = co_await attempt(printMarked(name, options, data));
        if (!self)
            throw Error(QStringLiteral("The print dispatcher was shut down"));
        if (outcome.kind == Attempt::Took) {
            m_lastPrinterIndex = int(names.indexOf(name));
            co_return PrintResult::qz({name});
        }
        if (outcome.kind == Attempt::TimedOut) {
            // The job reached this printer and may be on paper: sending it on
            // could print the badge twice. The rotation moves past the printer
            // as after a success, so that the next badge does not wait on it first.
            qCWarning(lcPrinting).noquote()
                << QStringLiteral(
                       "QZ Tray print to \"%1\" timed out after %2 s; not sent to another printer, it may have printed")
                       .arg(name, printTimeoutText());
            m_lastPrinterIndex = int(names.indexOf(name));
            co_return PrintResult::timedOut({name});
        }
        qCWarning(lcPrinting).noquote()
            << QStringLiteral("QZ Tray print to \"%1\" failed, trying next printer:").arg(name) << outcome.failure;
    }
    qCCritical(lcPrinting) << "QZ Tray print failed on all configured printers, falling back to dialog";
    co_return co_await openInViewer(std::move(pdfBase64));
}

} // namespace lanyardo
