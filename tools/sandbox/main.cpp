#include "SandboxPlatform.h"
#include "SandboxPrintService.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

// lanyardo-sandbox: starts the simulated platform and print service for the demo.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    lanyardo::sandbox::SandboxPlatform platform;
    lanyardo::sandbox::SandboxPrintService printService;
    const QString printJobs = QDir::temp().filePath(QStringLiteral("lanyardo-sandbox-print-jobs"));
    if (!printService.startDemo(printJobs))
        QTextStream(stderr) << "Print service: port 8182 is taken\n";
    QTextStream(stdout) << "Print service on ws://localhost:8182, jobs land in " << printJobs << Qt::endl;
    return QGuiApplication::exec();
}
