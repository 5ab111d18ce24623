/*
 * These are the printers and print commands of the command-line tool. Each command parses its
 * arguments into Options, then runs a coroutine to its end on a local event loop and returns its
 * exit code. Unparsable arguments return 2 before anything runs, and runToEnd turns any escaping
 * exception into an stderr line and exit code 1. Listing asks either this computer's print system
 * or the print service. Printing reads a PDF, layers the options over the saved badge printer
 * settings and hands the job to a PrintDispatcher; the JSON result goes to stdout and explanations
 * go to stderr.
 */
#include "CliCommands.h"

#include "BackgroundTasks.h"
#include "Error.h"
#include "HostCommands.h"
#include "HostPaths.h"
#include "JsonStore.h"
#include "JsonWriter.h"
#include "PrintCredentials.h"
#include "PrintDispatcher.h"
#include "PrintService.h"
#include "PrintServiceClient.h"
#include "PrinterBackend.h"
#include "RunTask.h"
#include "SettingsPersistence.h"
#include "SystemPrinters.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <exception>
#include <memory>
#include <optional>

namespace lanyardo::cli {

namespace {

// Runs `task` on a local event loop; the command's exit code comes back.
int runToEnd(QCoro::Task<int> task)
{
    // runTask drives the coroutine, and an exception of any type that it throws becomes exit code
    // 1.
    try {
        return runTask(std::move(task));
    } catch (...) {
        QTextStream(stderr) << "error: " << errorMessage(std::current_exception()) << Qt::endl;
        return 1;
    }
}

// Each optional field stays empty unless its flag is given, so the saved settings or the backends'
// own defaults apply wherever nothing was typed.
struct Options {
    std::optional<quint16> port;
    QStringList printers;
    std::optional<QString> strategy;
    std::optional<double> width;
    std::optional<double> height;
    bool continuous = false;
    std::optional<double> copies;
    std::optional<bool> rotate;
    std::optional<QString> viewer; // opens the badge when it is not printed
    bool system = false;           // this computer's printers instead of the print service
    std::optional<QString> server; // with --system: the scheduler, else the system's own
    std::optional<double> waitSeconds; // with --system: how long a job may take to finish
    std::optional<QString> jobName;
    QStringList positional;
};

// Text that does not parse as a whole number is refused, so "3mm" fails while "2.5" passes.
std::optional<double> number(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Returns nullopt (after saying why) when the arguments do not parse.
std::optional<Options> parse(const QStringList& args)
{
    Options options;
    QTextStream err(stderr);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // value() consumes the next argument by advancing i, so the loop's ++i then moves past it.
        // A flag given last has no value, and the parse fails with a message.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) {
                err << arg << " needs a value\n";
                return std::nullopt;
            }
            return args.at(++i);
        };
        // numeric() reports a value that is not a number itself; a missing value has already been
        // reported by value().
        auto numeric = [&]() -> std::optional<double> {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const auto parsed = number(*text);
            if (!parsed)
                err << arg << ": not a number: " << *text << '\n';
            return parsed;
        };
        if (arg == u"--port") {
            const auto port = numeric();
            // Ports from 1 to 65535 are accepted, and the cast drops any fraction, so 8080.9
            // becomes 8080.
            if (!port || *port < 1 || *port > 65535)
                return std::nullopt;
            options.port = quint16(*port);
        } else if (arg == u"--printer") {
            const auto name = value();
            if (!name)
                return std::nullopt;
            options.printers.append(*name);
        } else if (arg == u"--strategy") {
            const auto strategy = value();
            if (!strategy)
                return std::nullopt;
            options.strategy = *strategy;
        } else if (arg == u"--width") {
            // The assignment stores either the parsed value or nullopt, and a nullopt fails the
            // whole parse.
            if (!(options.width = numeric()))
                return std::nullopt;
        } else if (arg == u"--height") {
            if (!(options.height = numeric()))
                return std::nullopt;
        } else if (arg == u"--continuous") {
            options.continuous = true;
        } else if (arg == u"--copies") {
            if (!(options.copies = numeric()))
                return std::nullopt;
        } else if (arg == u"--rotate") {
            // Between --rotate and --no-rotate, the later one on the line wins. Giving neither
            // leaves the saved setting as it is.
            options.rotate = true;
        } else if (arg == u"--no-rotate") {
            options.rotate = false;
        } else if (arg == u"--viewer") {
            const auto program = value();
            if (!program)
                return std::nullopt;
            options.viewer = *program;
        } else if (arg == u"--system") {
            options.system = true;
        } else if (arg == u"--server") {
            if (!(options.server = value()))
                return std::nullopt;
        } else if (arg == u"--wait") {
            const auto seconds = numeric();
            // Writing !(x > 0) also rejects NaN, which a plain x <= 0 would let through.
            if (!seconds || !(*seconds > 0)) {
                err << "--wait needs a number of seconds above 0\n";
                return std::nullopt;
            }
            options.waitSeconds = seconds;
        } else if (arg == u"--job-name") {
            if (!(options.jobName = value()))
                return std::nullopt;
        } else if (arg.startsWith(u"--")) {
            err << "unknown option " << arg << '\n';
            return std::nullopt;
        } else {
            options.positional.append(arg);
        }
    }
    return options;
}

std::unique_ptr<PrintService> printServiceFor(const Options& options, BackgroundTasks* tasks)
{
    PrintServiceClient::Settings settings;
    // --port replaces the client's whole port list with that single port.
    if (options.port)
        settings.ports = {*options.port};
    auto* client = new PrintServiceClient(settings, &PrintServiceClient::screenCentre);
    const QString configDir = HostPaths::forCurrentUser().configDir;
    return std::make_unique<PrintService>(client, std::make_shared<PrintCredentials>(configDir),
                                          PrintService::ConnectPolicy{}, tasks);
}

// Returns whatever makeSystemPrinters gives; the lister treats null as a build without system
// printers. A --wait of 2.5 becomes 2500 ms.
std::unique_ptr<PrinterBackend> systemPrintersFor(const Options& options)
{
    SystemPrinterSettings settings;
    if (options.server)
        settings.server = *options.server;
    if (options.waitSeconds)
        settings.jobTimeLimit = std::chrono::milliseconds(qint64(*options.waitSeconds * 1000));
    return makeSystemPrinters(settings);
}

QString addresses(const PrintServiceClient& client)
{
    QStringList out;
    for (const QString& host : client.settings().hosts) {
        for (const quint16 port : client.settings().ports)
            out.append(QStringLiteral("ws://%1:%2").arg(host).arg(port));
    }
    return out.join(QStringLiteral(", "));
}

// One line a printer: its name, its state (with what keeps it from
// printing) and its make and model, separated by tabs.
QCoro::Task<int> listSystemPrinters(Options options)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const auto system = systemPrintersFor(options);
    if (!system) {
        err << "This computer's printers are not available in this build." << Qt::endl;
        co_return 1;
    }
    // Reachability is checked before listing, so an unreachable system gives exit 1 rather than an
    // empty list.
    if (!co_await system->ensureReachable()) {
        err << "This computer's print system is not reachable"
            << (options.server ? QStringLiteral(" at ") + *options.server : QString()) << '.' << Qt::endl;
        co_return 1;
    }
    const QList<PrinterInfo> printers = co_await system->printers();
    for (const PrinterInfo& printer : printers) {
        QString state = printer.stateName();
        if (const QString problem = printer.problemText(); !problem.isEmpty())
            state += QStringLiteral(": ") + problem;
        out << printer.name << '\t' << state << '\t' << printer.makeAndModel << '\n';
    }
    // stdout is flushed before the note on stderr, so the list is written out before the note.
    out.flush();
    // An empty list is not an error, and the exit code stays 0.
    if (printers.isEmpty())
        err << "This computer's print system reports no printers." << Qt::endl;
    co_return 0;
}

QCoro::Task<int> listPrinters(Options options)
{
    // With --system the print service is never contacted.
    if (options.system)
        co_return co_await listSystemPrinters(std::move(options));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // tasks is declared before service, which is handed a pointer to it, so it is destroyed after
    // service.
    BackgroundTasks tasks;
    auto service = printServiceFor(options, &tasks);
    const bool connected = co_await service->ensurePrintServiceConnection();
    if (!connected) {
        err << "The print service is not reachable (tried " << addresses(*service->client()) << ")." << Qt::endl;
        co_return 1;
    }
    try {
        // Asked directly, so that a refusal can be told apart from an empty list.
        const Json result = co_await service->client()->sendRequest(QStringLiteral("printers.find"), Json::object());
        // A single value is wrapped so that one name and a list are read alike. Entries that are
        // not strings are skipped and not counted.
        const Json names = result.is_array() ? result : Json::array({result});
        int count = 0;
        for (const Json& name : names) {
            if (name.is_string()) {
                out << QString::fromStdString(name.get<std::string>()) << '\n';
                ++count;
            }
        }
        if (count == 0)
            err << "The print service reports no printers." << Qt::endl;
        co_return 0;
    } catch (const Error& e) {
        err << "The print service refused to list printers: " << e.message() << '\n'
            << "If its site manager does not trust this station yet, import the certificate "
            << service->credentials()->certificatePath() << Qt::endl;
    }
    co_return 1;
}

// Reads the badge settings saved for this user; when nothing is saved, a default BadgeSettings
// supplies the printer settings.
QCoro::Task<PrinterSettings> savedPrinterSettings()
{
    JsonStoreRegistry stores(HostPaths::forCurrentUser().dataDir);
    SettingsPersistence persistence(&stores, nullptr);
    const auto saved = co_await persistence.loadBadgeSettings();
    co_return saved ? saved->printer() : BadgeSettings().printer();
}

QCoro::Task<int> printBadge(Options options)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    // Exactly one positional argument, the PDF, is needed. Exit 2 marks a usage error, as it does
    // for parse errors.
    if (options.positional.size() != 1) {
        err << "usage: lanyardo-cli print BADGE.pdf [--printer NAME]... [--strategy round-robin|duplicate]\n"
               "       [--width MM] [--height MM | --continuous] [--copies N] [--rotate | --no-rotate] [--port N]\n"
               "       [--viewer PROGRAM] [--system [--server HOST:PORT] [--wait SECONDS]] [--job-name NAME]"
            << Qt::endl;
        co_return 2;
    }
    QFile file(options.positional.first());
    if (!file.open(QIODevice::ReadOnly)) {
        err << "Cannot read " << file.fileName() << ": " << file.errorString() << Qt::endl;
        co_return 1;
    }
    const QByteArray pdf = file.readAll();
    // A printer given anything else would print garbage or nothing at all.
    if (!pdf.startsWith("%PDF-")) {
        err << "Not a PDF file: " << file.fileName() << Qt::endl;
        co_return 1;
    }
    // The dispatcher receives the PDF as Base64 text.
    const QString pdfBase64 = QString::fromLatin1(pdf.toBase64());

    // Options override the saved settings one at a time, and anything not given keeps its saved
    // value.
    PrinterSettings settings = co_await savedPrinterSettings();
    if (!options.printers.isEmpty())
        settings.printerNames = options.printers;
    // As the dispatcher always did, a name it does not know goes round-robin.
    if (options.strategy)
        settings.strategy = printStrategyFromName(*options.strategy).value_or(PrintStrategy::RoundRobin);
    if (options.width)
        settings.labelWidth = *options.width;
    if (options.height)
        settings.labelHeight = *options.height;
    // --continuous is applied after --height, so it clears the height even when both are given.
    if (options.continuous)
        settings.labelHeight.reset();
    if (options.copies)
        settings.copies = *options.copies;
    if (options.rotate)
        settings.rotate = *options.rotate;
    // The print path is the only setting always taken from the command line: --system selects the
    // system printers, and otherwise the print service is used.
    settings.printPath = options.system ? PrintPath::SystemPrinters : PrintPath::PrintService;

    err << "Printers: "
        << (settings.printerNames.isEmpty() ? QStringLiteral("(none)")
                                            : settings.printerNames.join(QStringLiteral(", ")))
        << ", strategy " << printStrategyName(settings.strategy) << Qt::endl;
    BackgroundTasks tasks;
    auto service = printServiceFor(options, &tasks);
    // Without --system no system backend is built, and the dispatcher receives null for it.
    const auto system = options.system ? systemPrintersFor(options) : nullptr;
    // --viewer stands in for the desktop's default PDF handler.
    const auto commands = options.viewer ? std::make_unique<HostCommands>(*options.viewer, QDir::tempPath())
                                         : std::make_unique<HostCommands>();
    PrintDispatcher dispatcher(service.get(), system.get(), commands.get());
    // The default job name is the file name with only its last suffix removed, so
    // "badge.final.pdf" gives "badge.final".
    const QString jobName = options.jobName ? *options.jobName : QFileInfo(file.fileName()).completeBaseName();
    const PrintResult result = co_await dispatcher.dispatchPrint(pdfBase64, settings, jobName);
    // The full result goes to stdout as JSON, and the lines below go to stderr.
    out << QString::fromStdString(writeJson(result.toJson())) << Qt::endl;
    const QString silent = result.timedOutPrinters.join(QStringLiteral(", "));
    // Exit codes: 0 when isQz() holds even if some printers timed out, 4 for a time-out otherwise,
    // and 3 when the badge went to the PDF viewer.
    if (result.isQz()) {
        err << "Printed on " << result.printerNames.join(QStringLiteral(", ")) << Qt::endl;
        if (!silent.isEmpty())
            err << "No answer in time from " << silent << "; the badge may have printed there too." << Qt::endl;
        co_return 0;
    }
    if (result.isTimedOut()) {
        err << "No answer in time from " << silent
            << "; the badge may have printed there, so it was not sent to another printer." << Qt::endl;
        co_return 4;
    }
    err << (options.system ? "No printer of this computer took the badge" : "The print service did not take the badge")
        << "; it was opened in the PDF viewer." << Qt::endl;
    co_return 3;
}

} // namespace

// Returns 2 for unparsable arguments, and otherwise the listing's own exit code.
int printersCommand(const QStringList& args)
{
    const auto options = parse(args);
    if (!options)
        return 2;
    return runToEnd(listPrinters(*options));
}

int printCommand(const QStringList& args)
{
    // Parsing is shared with the printers command, so both accept the same flags even where one
    // ignores some of them.
    const auto options = parse(args);
    if (!options)
        return 2;
    return runToEnd(printBadge(*options));
}

} // namespace lanyardo::cli
