#pragma once

#include "SandboxCupsScheduler.h"
#include "SandboxLabelPrinter.h"
#include "SystemPrinters.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <map>
#include <memory>

namespace lanyardo::test {

// A test's own CUPS scheduler on a free port, with simulated label printers
// behind socket queues. While it lives, CUPS_SERVER points this test process
// (libcups and the tools it starts) at it, never at the computer's own print
// system; it stops with its jobs when destroyed. Build it in the test
// function: `QString error; CupsTestScheduler cups; QVERIFY2(cups.start(&error), qPrintable(error));`
class CupsTestScheduler {
public:
    static constexpr auto kModel = "Lanyardo Simulated QL-820";

    CupsTestScheduler()
        : m_hadServer(qEnvironmentVariableIsSet("CUPS_SERVER"))
        , m_previousServer(qgetenv("CUPS_SERVER"))
    {
    }
    ~CupsTestScheduler()
    {
        scheduler.stop();
        m_printers.clear();
        if (m_hadServer)
            qputenv("CUPS_SERVER", m_previousServer);
        else
            qunsetenv("CUPS_SERVER");
    }
    CupsTestScheduler(const CupsTestScheduler&) = delete;
    CupsTestScheduler& operator=(const CupsTestScheduler&) = delete;

    bool start(QString* error)
    {
        if (!scheduler.start(error))
            return false;
        qputenv("CUPS_SERVER", scheduler.server().toUtf8());
        return true;
    }

    // A label printer on a free port and its queue `name`, idle and accepting jobs.
    sandbox::SandboxLabelPrinter* addPrinter(const QString& name, QString* error,
                                             const QString& makeAndModel = QString::fromLatin1(kModel))
    {
        auto printer = std::make_unique<sandbox::SandboxLabelPrinter>(name);
        if (!printer->listen()) {
            *error = QStringLiteral("the simulated printer %1 cannot listen").arg(name);
            return nullptr;
        }
        if (!scheduler.addLabelQueue(name, printer->deviceUri(), makeAndModel, error))
            return nullptr;
        auto* raw = printer.get();
        m_printers[name] = std::move(printer);
        return raw;
    }
    // A printer for each name; false with `error` at the first that fails.
    bool addPrinters(const QStringList& names, QString* error)
    {
        for (const QString& name : names) {
            if (!addPrinter(name, error))
                return false;
        }
        return true;
    }
    sandbox::SandboxLabelPrinter* printer(const QString& name) const
    {
        const auto it = m_printers.find(name);
        return it == m_printers.end() ? nullptr : it->second.get();
    }

    // This scheduler, with limits short enough for a test.
    SystemPrinterSettings settings(std::chrono::milliseconds jobTimeLimit = std::chrono::seconds(20)) const
    {
        SystemPrinterSettings out;
        out.server = scheduler.server();
        out.jobTimeLimit = jobTimeLimit;
        out.watchInterval = std::chrono::milliseconds(250);
        out.requestTimeout = std::chrono::seconds(5);
        out.schedulerLostAfter = std::chrono::milliseconds(1000);
        return out;
    }

    sandbox::SandboxCupsScheduler scheduler;

private:
    bool m_hadServer;
    QByteArray m_previousServer;
    std::map<QString, std::unique_ptr<sandbox::SandboxLabelPrinter>> m_printers;
};

} // namespace lanyardo::test
