#pragma once

#include "BackgroundTasks.h"
#include "HostCommands.h"
#include "PrintCredentials.h"
#include "PrintDispatcher.h"
#include "PrintService.h"
#include "PrintServiceClient.h"
#include "SandboxPrintService.h"
#include "SettingsRecords.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace lanyardo::test {

// Ports on which nothing listens right now.
inline QList<quint16> freePorts(int count)
{
    std::vector<std::unique_ptr<QTcpServer>> holders;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("no free port");
        ports.append(server->serverPort());
        holders.push_back(std::move(server));
    }
    return ports;
}

// One key pair for the whole test run: generating RSA keys takes a while.
inline std::shared_ptr<PrintCredentials> sharedCredentials()
{
    static QTemporaryDir dir;
    static auto credentials = std::make_shared<PrintCredentials>(dir.path());
    return credentials;
}

inline PrintServiceClient::Settings fastSettings(QList<quint16> ports)
{
    PrintServiceClient::Settings settings;
    settings.ports = std::move(ports);
    settings.openTimeout = std::chrono::milliseconds(1000);
    settings.handshakeTimeout = std::chrono::milliseconds(1000);
    settings.findTimeout = std::chrono::milliseconds(1000);
    settings.printTimeout = std::chrono::milliseconds(15000);
    return settings;
}

inline const QPointF kTestPosition(960.5, 540);

// The simulated service on a free port, trusting the shared certificate, and
// a print service connected to nothing yet.
struct PrintRig {
    // `adjust` changes the fast settings, e.g. to shorten a time limit.
    explicit PrintRig(const std::function<void(PrintServiceClient::Settings&)>& adjust = {},
                      PrintService::ConnectPolicy policy = {0, 0.05})
    {
        if (!service.listen(0))
            qFatal("sandbox print service cannot listen");
        service.trustCertificate(sharedCredentials()->certificatePem());
        PrintServiceClient::Settings settings = fastSettings({service.port()});
        if (adjust)
            adjust(settings);
        client = new PrintServiceClient(settings, [] { return kTestPosition; });
        print = std::make_unique<PrintService>(client, sharedCredentials(), policy, &tasks);
    }

    sandbox::SandboxPrintService service;
    BackgroundTasks tasks;
    PrintServiceClient* client = nullptr; // owned by `print`
    std::unique_ptr<PrintService> print;
};

// The print stack of a station over the simulated service: the print rig,
// and the dispatcher with a PDF viewer fallback that writes into a temporary
// folder. Tests and benchmarks give the service its printers.
struct PrintStack {
    explicit PrintStack(const std::function<void(PrintServiceClient::Settings&)>& adjust = {},
                        PrintService::ConnectPolicy policy = {0, 0.05})
        : rig(adjust, policy)
        , commands(QStringLiteral("/bin/true"), tempDir.path())
        , dispatcher(rig.print.get(), &commands)
    {
    }

    // Printers that take a job after `printTimeMs`.
    void addPrinters(const QStringList& names, int printTimeMs = 0)
    {
        for (const QString& name : names)
            rig.service.setPrinter({name, printTimeMs, {}, false});
    }
    void fail(const QString& name, const QString& error = QStringLiteral("out of labels"))
    {
        rig.service.setPrinter({name, 0, error, false});
    }
    // Takes the job and never answers.
    void silence(const QString& name) { rig.service.setPrinter({name, 0, {}, true}); }
    // The printer of each job the service took, in order.
    QStringList printedOn() const
    {
        QStringList names;
        for (const auto& job : rig.service.jobs())
            names.append(job.printer);
        return names;
    }
    int viewerFiles() const
    {
        return int(QDir(tempDir.path()).entryList({QStringLiteral("lanyardo-badge-*.pdf")}, QDir::Files).size());
    }

    PrintRig rig;
    QTemporaryDir tempDir;
    HostCommands commands;
    PrintDispatcher dispatcher;
};

// The printers and the strategy as the badge settings store them, read as the station reads them.
inline PrinterSettings storedPrinterSettings(const QStringList& names,
                                             const QString& strategy = QStringLiteral("round-robin"))
{
    Json stored = Json::object();
    stored["printerNames"] = Json::array();
    for (const QString& name : names)
        stored["printerNames"].push_back(name.toStdString());
    stored["printerStrategy"] = strategy.toStdString();
    return PrinterSettings::fromJson(stored);
}

} // namespace lanyardo::test
