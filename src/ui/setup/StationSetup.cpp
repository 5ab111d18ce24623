/*
 * Helpers shared by the set-up screens: the addresses fixed at build time, opening a page through
 * HostCommands, the mapping between a PrintPath and its screen name, and listing the printers of
 * one path. listPathPrinters picks its source by path. For system printers it asks the station's
 * printer backend, and for the print service it asks once a connection is made. It folds the
 * outcome into one PathPrinters value.
 */
#include "StationSetup.h"

#include "Error.h"
#include "HostCommands.h"
#include "PrintService.h"
#include "Station.h"

#include <QPointer>

namespace lanyardo {

Q_LOGGING_CATEGORY(lcSetup, "lanyardo.ui.setup")

namespace setup {

QString printServiceDownloadUrl()
{
    return QStringLiteral(LANYARDO_PRINT_SERVICE_DOWNLOAD_URL);
}

QString documentationUrl()
{
    return QStringLiteral(LANYARDO_DOCUMENTATION_URL);
}

QCoro::Task<void> openUrl(HostCommands* commands, QString url)
{
    try {
        co_await commands->openUrl(url);
    } catch (...) {
        // Every exception from the host is caught and logged here, so no failure reaches the
        // caller's coroutine.
        qCWarning(lcSetup).noquote() << errorMessage(std::current_exception());
    }
}

QString printPathName(PrintPath path)
{
    // Every path other than SystemPrinters is named print-service.
    return path == PrintPath::SystemPrinters ? QStringLiteral("system-printers") : QStringLiteral("print-service");
}

std::optional<PrintPath> printPathFromName(const QString& name)
{
    if (name == u"print-service")
        return PrintPath::PrintService;
    if (name == u"system-printers")
        return PrintPath::SystemPrinters;
    // Names must match exactly, so any other spelling or case gives no path.
    return std::nullopt;
}

QStringList PathPrinters::names() const
{
    QStringList out;
    for (const PrinterInfo& printer : printers)
        out.append(printer.name);
    return out;
}

QCoro::Task<PathPrinters> listPathPrinters(Station* station, PrintPath path)
{
    PathPrinters out;
    if (path == PrintPath::SystemPrinters) {
        PrinterBackend* system = station->systemPrinters();
        // The assignment inside the condition stores reachability even when it is false. A missing
        // backend leaves reachable false and the list empty.
        if (system && (out.reachable = co_await system->ensureReachable()))
            out.printers = co_await system->printers();
        co_return out;
    }
    PrintService* service = station->printService();
    try {
        // Without a connection the list is empty anyway: no second round of attempts for it.
        if (co_await service->ensurePrintServiceConnection()) {
            for (const QString& name : co_await service->listPrinters()) {
                PrinterInfo printer;
                printer.name = name;
                out.printers.append(printer);
            }
        }
        // This is read after the attempt, so reachable reflects the connection even when the list
        // came back empty.
        out.reachable = service->isPrintServiceConnected();
    } catch (...) {
        qCWarning(lcSetup).noquote() << "Refreshing the printers failed:" << errorMessage(std::current_exception());
        // A failure drops any printers gathered so far and reports the path as unreachable.
        out = {};
    }
    co_return out;
}

} // namespace setup
} // namespace lanyardo
