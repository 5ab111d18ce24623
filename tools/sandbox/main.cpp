#include "SandboxPlatform.h"
#include "SandboxPrintService.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

// lanyardo-sandbox: starts the simulated platform and print service for the demo.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    lanyardo::sandbox::SandboxPlatform platform;
    const quint16 platformPort = quint16(qEnvironmentVariableIntValue("LANYARDO_SANDBOX_PORT"));
    if (!platform.start(platformPort)) {
        std::fprintf(stderr, "lanyardo-sandbox: cannot listen on port %u\n", unsigned(platformPort));
        return 1;
    }
    std::printf("Sandbox platform: %s\n", qPrintable(platform.baseUrl()));
    std::printf("Demo account: %s / %s\n", qPrintable(platform.demoEmail()), qPrintable(platform.demoPassword()));
    std::fflush(stdout);
    lanyardo::sandbox::SandboxPrintService printService;
    const QString printJobs = QDir::temp().filePath(QStringLiteral("lanyardo-sandbox-print-jobs"));
    if (!printService.startDemo(printJobs))
        QTextStream(stderr) << "Print service: port 8182 is taken\n";
    QTextStream(stdout) << "Print service on ws://localhost:8182, jobs land in " << printJobs << Qt::endl;
    return QGuiApplication::exec();
}
