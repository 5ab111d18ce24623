/*
 * Sends each badge PDF through one of two PrinterBackend paths, the print service or this
 * computer's printers, and falls back to opening it in a viewer through HostCommands when the
 * caller allows it. The duplicate strategy sends to every printer at once; otherwise printers are
 * tried in turn, in an order that rotates after each use and puts busy and stopped printers last.
 * Per printer it keeps jobs in flight, last outcomes and the active path's blocked flag, and emits
 * printerStatusChanged on each change and printerFailing when a printer turns bad. After awaiting
 * a backend it checks a QPointer to itself first.
 */
#include "PrintDispatcher.h"

#include "Error.h"
#include "HostCommands.h"
#include "PrintServiceClient.h"
#include "PrintingLog.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace lanyardo {

namespace {

// 600 dots per inch, in dots per millimetre.
constexpr double kDensity = 600 / 25.4;

// A stored 0 counts as not set, the same as a missing value.
bool isSet(const std::optional<double>& value)
{
    return value.has_value() && *value != 0;
}

} // namespace

// Without system printers, a dispatch set to that path goes to the viewer or throws.
PrintDispatcher::PrintDispatcher(PrinterBackend* printService, HostCommands* commands, QObject* parent)
    : PrintDispatcher(printService, nullptr, commands, parent)
{
}

PrintDispatcher::PrintDispatcher(PrinterBackend* printService, PrinterBackend* systemPrinters, HostCommands* commands,
                                 QObject* parent)
    : QObject(parent)
    , m_printService(printService)
    , m_systemPrinters(systemPrinters)
    , m_commands(commands)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    // The lambda carries the path that sent the signal, so reports from the path not in use can be
    // ignored.
    for (PrinterBackend* path : {m_printService, m_systemPrinters}) {
        if (path) {
            connect(path, &PrinterBackend::printerStateChanged, this,
                    [this, path](const QString& name) { onPrinterStateChanged(path, name); });
        }
    }
}

PrinterBackend* PrintDispatcher::backend(PrintPath path) const
{
    return path == PrintPath::SystemPrinters ? m_systemPrinters : m_printService;
}

void PrintDispatcher::setPrintPath(PrintPath path)
{
    // The same path again: watching stays as it is and nothing is emitted.
    if (path == m_path)
        return;
    if (PrinterBackend* old = backend(m_path))
        old->watchPrinters(false);
    m_path = path;
    // What the old path reported blocked says nothing of the new one's printers.
    const QSet<QString> wasBlocked = std::exchange(m_blocked, {});
    if (PrinterBackend* current = backend(m_path))
        current->watchPrinters(true);
    // Emitted after the new path starts watching, so listeners calling printerStatus read the new
    // path's state.
    for (const QString& name : wasBlocked)
        Q_EMIT printerStatusChanged(name);
    Q_EMIT printPathChanged();
}

bool PrintDispatcher::reportsBlocked(const QString& name) const
{
    const PrinterBackend* current = backend(m_path);
    if (!current)
        return false;
    // Only the active path's last known state counts; a printer it has never reported is not
    // blocked.
    const std::optional<PrinterInfo> state = current->knownState(name);
    return state && state->blocked();
}

void PrintDispatcher::onPrinterStateChanged(PrinterBackend* path, const QString& name)
{
    // A report from the path not in use changes nothing and emits nothing.
    if (path != backend(m_path))
        return;
    const bool blocked = reportsBlocked(name);
    // printerFailing fires only on the change from not blocked to blocked, not on each later
    // report of a printer that stays blocked.
    const bool turned = blocked && !m_blocked.contains(name);
    if (blocked)
        m_blocked.insert(name);
    else
        m_blocked.remove(name);
    Q_EMIT printerStatusChanged(name);
    if (turned)
        Q_EMIT printerFailing(name);
}

Json PrintDispatcher::buildPrintOptions(const PrinterSettings& settings)
{
    Json options = PrintServiceClient::defaultPrintOptions();
    // A copies value of 0 means unset and prints one; the ternary stores the count as a double, so
    // 2 becomes 2.0.
    options["copies"] = settings.copies == 0 ? 1.0 : settings.copies;
    options["margins"] = 0;
    options["units"] = "mm";
    options["scaleContent"] = true;
    options["rasterize"] = true;
    // 600 / 25.4 ≈ 23.62 dots per millimetre, used for both the density and its fallback.
    options["density"] = kDensity;
    options["fallbackDensity"] = kDensity;
    options["interpolation"] = "bicubic";
    // No stored width: the service's default paper, not a guessed size.
    if (isSet(settings.labelWidth)) {
        Json size = Json::object();
        // Rotation swaps the sides only when both are stored: 62 wide and 100 high becomes width
        // 100, height 62, while 62 wide with no height stays width 62 with no height.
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
    // One pixel-type item that carries the whole PDF as Base64 text; the array holds only this
    // entry.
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
    // Starts one past the last printer used, wrapped into 0..n-1 even for a negative or too-large
    // index: with n = 3, an index of 2, -1 or 5 gives 0, and -5 gives 2.
    QStringList rotated = names.mid(start) + names.mid(0, start);
    // Free printers keep the rotation; busy ones follow, the least loaded
    // first; a printer reported stopped is passed by, but still tried last.
    std::stable_sort(rotated.begin(), rotated.end(), [this](const QString& a, const QString& b) {
        // With names A, B, C and A used last, the rotation is B, C, A; with one job on B and none
        // on C or A the sorted order is C, A, B, and the stable sort keeps C before A because they
        // tie.
        const bool aBlocked = reportsBlocked(a);
        if (aBlocked != reportsBlocked(b))
            return !aBlocked;
        return outstandingJobs(a) < outstandingJobs(b);
    });
    return rotated;
}

void PrintDispatcher::mark(const QString& name)
{
    // Each mark in dispatchPrint is matched by exactly one unmark, made by printMarked when its
    // job ends.
    ++m_outstanding[name];
    Q_EMIT printerStatusChanged(name);
}

void PrintDispatcher::unmark(const QString& name)
{
    auto it = m_outstanding.find(name);
    // A name that is not counted is ignored, so an extra unmark cannot drive a count below zero.
    if (it == m_outstanding.end())
        return;
    if (--it.value() <= 0)
        m_outstanding.erase(it);
    Q_EMIT printerStatusChanged(name);
}

void PrintDispatcher::noteOutcome(const QString& name, const std::exception_ptr& failure)
{
    PrinterStatus& status = m_lastOutcomes[name];
    // The time comes from m_clock, which the constructor sets to the current UTC time.
    status.lastOutcomeAt = m_clock();
    if (!failure) {
        status.lastOutcome = PrinterStatus::Outcome::Printed;
        status.lastFailure.clear();
        status.failuresInRow = 0;
    } else {
        bool timedOut = false;
        try {
            // Rethrowing is how the stored exception's type is inspected; an exception that is not
            // an Error counts as a plain failure.
            std::rethrow_exception(failure);
        } catch (const Error& e) {
            timedOut = e.kind() == Error::Kind::TimedOut || e.kind() == Error::Kind::OutcomeUnknown;
        } catch (...) {
        }
        status.lastOutcome = timedOut ? PrinterStatus::Outcome::TimedOut : PrinterStatus::Outcome::Failed;
        status.lastFailure = errorMessage(failure);
        ++status.failuresInRow;
    }
    Q_EMIT printerStatusChanged(name);
    // Only the second failure in a row emits printerFailing; a third does not repeat it, and a
    // success resets the run to zero.
    if (status.failuresInRow == 2)
        Q_EMIT printerFailing(name);
}

PrinterStatus PrintDispatcher::printerStatus(const QString& name) const
{
    PrinterStatus status = m_lastOutcomes.value(name);
    status.name = name;
    status.jobsInFlight = outstandingJobs(name);
    // The printer's state fields come from the active path only; without a known state they keep
    // their default values.
    if (const PrinterBackend* current = backend(m_path)) {
        if (const std::optional<PrinterInfo> printer = current->knownState(name)) {
            status.printerState = printer->stateName();
            status.problem = printer->problemKey();
            status.problemText = printer->problemText();
            status.blocked = printer->blocked();
        }
    }
    return status;
}

QCoro::Task<void> PrintDispatcher::printMarked(PrinterBackend* path, QString name, std::shared_ptr<const PrintJob> job)
{
    // Completes when the path reports the job done on `name`. The caller has
    // counted this job on `name`; it is uncounted however it ends.
    QPointer<PrintDispatcher> self(this);
    // Unmark's destructor runs when the coroutine's frame is destroyed, whether it returns, throws
    // or is dropped; the QPointer keeps it away from a destroyed dispatcher.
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
        co_await path->printJob(name, std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    // The outcome is recorded before the failure is rethrown, so attempt() still receives the
    // original exception.
    if (self)
        noteOutcome(name, failure);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<PrintResult> PrintDispatcher::openInViewer(QString pdfBase64, Fallback fallback, QString reason,
                                                       bool unreachable)
{
    // With no fallback the case becomes an exception: PrintPathUnreachable when no printer could
    // be tried, a plain Error when every printer refused.
    if (fallback == Fallback::None && unreachable)
        throw PrintPathUnreachable(reason);
    if (fallback == Fallback::None)
        throw Error(reason);
    // Returns the dialog result once the host has opened the PDF for printing.
    co_await m_commands->openPdfForPrint(std::move(pdfBase64));
    co_return PrintResult::dialog();
}

QString PrintDispatcher::unknownOutcomeText(PrinterBackend* path, const Attempt& outcome) const
{
    // The limit is shown in seconds: 30000 ms reads "timed out after 30 s".
    if (outcome.timedOut)
        return QStringLiteral("timed out after %1 s").arg(double(path->jobTimeLimit().count()) / 1000.0);
    return QStringLiteral("got no answer (%1)").arg(outcome.failure);
}

QCoro::Task<PrintDispatcher::Attempt> PrintDispatcher::attempt(QCoro::Task<void> job)
{
    Attempt outcome;
    try {
        co_await std::move(job);
    } catch (const Error& e) {
        // TimedOut and OutcomeUnknown both mean the job may have printed, so both become Unknown;
        // timedOut only picks the wording in unknownOutcomeText.
        outcome.timedOut = e.kind() == Error::Kind::TimedOut;
        const bool unknown = outcome.timedOut || e.kind() == Error::Kind::OutcomeUnknown;
        outcome.kind = unknown ? Attempt::Unknown : Attempt::Refused;
        outcome.failure = e.message();
    } catch (const std::exception& e) {
        outcome.kind = Attempt::Refused;
        outcome.failure = QString::fromUtf8(e.what());
    }
    // Every failure has text for the log, so an empty message becomes "unknown error".
    if (outcome.kind != Attempt::Took && outcome.failure.isEmpty())
        outcome.failure = QStringLiteral("unknown error");
    co_return outcome;
}

QCoro::Task<PrintResult> PrintDispatcher::dispatchPrint(QString pdfBase64, PrinterSettings settings, QString jobTitle,
                                                        Fallback fallback)
{
    QPointer<PrintDispatcher> self(this);
    const QStringList names = settings.printerNames;
    // The path is switched before any early return, so watching follows the settings even when
    // this dispatch falls back.
    setPrintPath(settings.printPath);
    if (names.isEmpty())
        co_return co_await openInViewer(std::move(pdfBase64), fallback, QStringLiteral("No printer is selected"), true);
    PrinterBackend* path = backend(settings.printPath);
    if (!path) {
        qCWarning(lcPrinting) << "This computer's printers are not available in this build, falling back to dialog";
        co_return co_await openInViewer(std::move(pdfBase64), fallback,
                                        QStringLiteral("This computer's printers are not available in this build"),
                                        true);
    }
    const QString via = path->logName();

    // An unreachable path goes to the viewer with unreachable set, which with no fallback throws
    // PrintPathUnreachable.
    const bool connected = co_await path->ensureReachable();
    // The dispatcher was destroyed while the path was being checked; its members are gone, so the
    // dispatch ends with an error.
    if (!self)
        throw Error(QStringLiteral("The print dispatcher was shut down"));
    if (!connected)
        co_return co_await openInViewer(std::move(pdfBase64), fallback,
                                        QStringLiteral("%1 cannot be reached").arg(via), true);

    // One job for every attempt of this dispatch.
    auto job = std::make_shared<const PrintJob>(PrintJob{pdfBase64, settings, std::move(jobTitle)});

    if (settings.strategy == PrintStrategy::Duplicate) {
        // Each attempt starts as soon as its task is created, since QCoro tasks run eagerly, so
        // all printers work at once; the loop below only collects the outcomes in name order.
        std::vector<QCoro::Task<Attempt>> jobs;
        jobs.reserve(size_t(names.size()));
        for (const QString& name : names) {
            // Each printer is counted before its attempt starts, and printMarked uncounts it
            // however the attempt ends.
            mark(name);
            jobs.push_back(attempt(printMarked(path, name, job)));
        }
        std::vector<Attempt> outcomes;
        outcomes.reserve(jobs.size());
        for (auto& each : jobs)
            outcomes.push_back(co_await std::move(each));
        if (!self)
            throw Error(QStringLiteral("The print dispatcher was shut down"));
        QStringList succeeded;
        QStringList timedOut;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const Attempt& outcome = outcomes[size_t(i)];
            if (outcome.kind == Attempt::Took) {
                succeeded.append(names.at(i));
            } else if (outcome.kind == Attempt::Unknown) {
                timedOut.append(names.at(i));
                qCWarning(lcPrinting).noquote() << QStringLiteral("%1 print to \"%2\" %3; it may have printed")
                                                       .arg(via, names.at(i), unknownOutcomeText(path, outcome));
            } else {
                qCWarning(lcPrinting).noquote()
                    << QStringLiteral("%1 print to \"%2\" failed:").arg(via, names.at(i)) << outcome.failure;
            }
        }
        // One printer that took the job makes the dispatch a success; names whose outcome is
        // unknown are passed along with it.
        if (!succeeded.isEmpty())
            co_return PrintResult::qz(succeeded, timedOut);
        // A printer that may have printed rules out the viewer: a second badge
        // is worse than a missing one that the desk can reprint.
        if (!timedOut.isEmpty())
            co_return PrintResult::timedOut(timedOut);
        qCCritical(lcPrinting).noquote()
            << QStringLiteral("%1 duplicate print failed on every printer, falling back to dialog").arg(via);
        co_return co_await openInViewer(std::move(pdfBase64), fallback,
                                        QStringLiteral("%1 print failed on every printer").arg(via), false);
    }

    // Round-robin (any strategy other than "duplicate"). Taking the order and
    // counting the job on its first printer happen in one step, so dispatches
    // that overlap spread over the free printers.
    const QStringList order = printerAttemptOrder(names);
    mark(order.first());
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QString& name = order.at(i);
        // The first printer was counted before the loop; each later one is counted just before its
        // own attempt.
        if (i > 0)
            mark(name);
        const Attempt outcome = co_await attempt(printMarked(path, name, job));
        if (!self)
            throw Error(QStringLiteral("The print dispatcher was shut down"));
        if (outcome.kind == Attempt::Took) {
            // The index is taken in `names`, not in `order`, because the next rotation starts from
            // the settings' list.
            m_lastPrinterIndex = int(names.indexOf(name));
            co_return PrintResult::qz({name});
        }
        if (outcome.kind == Attempt::Unknown) {
            // The job reached this printer and may be on paper: sending it on
            // could print the badge twice. The rotation moves past the printer
            // as after a success, so that the next badge does not wait on it first.
            qCWarning(lcPrinting).noquote()
                << QStringLiteral("%1 print to \"%2\" %3; not sent to another printer, it may have printed")
                       .arg(via, name, unknownOutcomeText(path, outcome));
            m_lastPrinterIndex = int(names.indexOf(name));
            co_return PrintResult::timedOut({name});
        }
        // A refusal moves on to the next printer in the order and leaves m_lastPrinterIndex
        // unchanged.
        qCWarning(lcPrinting).noquote()
            << QStringLiteral("%1 print to \"%2\" failed, trying next printer:").arg(via, name) << outcome.failure;
    }
    qCCritical(lcPrinting).noquote()
        << QStringLiteral("%1 print failed on all configured printers, falling back to dialog").arg(via);
    // Every printer refused, so unreachable is false: with no fallback a plain Error is thrown.
    co_return co_await openInViewer(std::move(pdfBase64), fallback,
                                    QStringLiteral("%1 print failed on all configured printers").arg(via), false);
}

} // namespace lanyardo
