/*
 * Runs a private CUPS scheduler with two simulated label printers and turns termination signals
 * into a clean quit of the Qt event loop. start() brings the scheduler up first, makes an
 * owner-only jobs folder inside the scheduler's folder, then starts each printer, points it at
 * that folder and registers it as a queue by its device URI. quitOnTerminationSignals() uses a
 * socket pair: the signal handler writes one byte, and a QSocketNotifier on the read end calls
 * quit.
 */
#include "SandboxSystemPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace lanyardo::sandbox {

namespace {

// Both ends stay -1 until the first successful call; a read end of 0 or more marks the handlers as
// installed.
int signalPipe[2] = {-1, -1};

// Only write() is called here, which may be called in a signal handler; the Qt calls wait for the
// notifier in the event loop.
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void SandboxSystemPrinters::quitOnTerminationSignals()
{
    // A second call, as main makes when two options need it, returns here without installing
    // anything again.
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    // Quitting lets exec() return, so the scheduler and printers are torn down by their
    // destructors.
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

SandboxSystemPrinters::SandboxSystemPrinters(QObject* parent)
    : QObject(parent)
{
}

SandboxSystemPrinters::~SandboxSystemPrinters()
{
    m_scheduler.stop();
}

QString SandboxSystemPrinters::jobFolder() const
{
    return QDir(m_scheduler.folder()).filePath(QStringLiteral("jobs"));
}

QStringList SandboxSystemPrinters::printerNames() const
{
    QStringList names;
    for (const SandboxLabelPrinter* printer : m_printers)
        names.append(printer->name());
    return names;
}

bool SandboxSystemPrinters::start(QString* error)
{
    if (!m_scheduler.start(error))
        return false;
    // In the scheduler's own fresh folder: no earlier run's files, nobody else's.
    if (!QDir().mkpath(jobFolder())) {
        *error = QStringLiteral("cannot make %1").arg(jobFolder());
        return false;
    }
    // Mode 0700: only the owner can list or read the printed labels.
    QFile::setPermissions(jobFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QList<std::pair<QString, QString>> printers{
        {QStringLiteral("Sandbox-Label-Printer-1"), QStringLiteral("Lanyardo Simulated QL-820")},
        {QStringLiteral("Sandbox-Label-Printer-2"), QStringLiteral("Lanyardo Simulated QL-820")},
    };
    for (const auto& [name, model] : printers) {
        auto* printer = new SandboxLabelPrinter(name, this);
        // A label takes a moment to come out.
        printer->setFinishDelayMs(800);
        printer->setJobFolder(jobFolder());
        // Printers made before a failure stay children of this object and are deleted with it;
        // m_printers holds only those fully set up.
        if (!printer->listen()) {
            *error = QStringLiteral("the simulated printer %1 cannot listen").arg(name);
            return false;
        }
        // The scheduler fills in `error` itself.
        if (!m_scheduler.addLabelQueue(name, printer->deviceUri(), model, error))
            return false;
        m_printers.append(printer);
    }
    return true;
}

} // namespace lanyardo::sandbox
