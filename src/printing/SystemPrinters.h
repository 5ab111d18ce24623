#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace lanyardo {

class PrinterBackend;

// How the station reaches this computer's print system.
struct SystemPrinterSettings {
    // The scheduler: "host:port", "host" (the IPP port) or a socket path.
    // Empty: the one the system's print client is set up for.
    QString server;
    // A job that the scheduler took but did not report done in this time has
    // an unknown outcome (it may still print).
    std::chrono::milliseconds jobTimeLimit{60000};
    // How often the printers' states are read while they are watched.
    std::chrono::milliseconds watchInterval{2000};
    // The longest that one request to the scheduler may take.
    std::chrono::milliseconds requestTimeout{10000};
    // While a job is followed, a scheduler that does not answer for this long
    // counts as gone: the job's outcome is unknown.
    std::chrono::milliseconds schedulerLostAfter{3000};
};

// The print path of this computer's printers where this build has one (CUPS
// on Linux and macOS); null elsewhere.
std::unique_ptr<PrinterBackend> makeSystemPrinters(SystemPrinterSettings settings, QObject* parent = nullptr);

} // namespace lanyardo
