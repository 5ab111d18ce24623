// The program's window and start-up (host::run, Main.qml) over a station in
// the given folders, with one badge sent to a simulated printer that answers
// after the given time. Once the printer has the job it writes "in flight",
// changes the language and, asked to, closes its window; the test ends it
// in one of the ways a desk's program ends and reads what it left.
//
//   quit_host CONFIG_DIR DATA_DIR TEMP_DIR PRINT_TIME_MS signal|close-window

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgePrinter.h"
#include "HostApp.h"
#include "HostCommands.h"
#include "SandboxPrintService.h"
#include "SecretStore.h"
#include "Station.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(LanyardoPlugin)

using namespace lanyardo;

namespace {

QCoro::Task<void> printOneBadge(BadgePrinter* printer)
{
    BadgeJob job;
    job.participant = {{QStringLiteral("id"), 7},
                       {QStringLiteral("firstName"), QStringLiteral("Ada")},
                       {QStringLiteral("lastName"), QStringLiteral("Lovelace")}};
    job.event = {{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Ways out")}};
    co_await printer->print(std::move(job));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs("usage: quit_host CONFIG_DIR DATA_DIR TEMP_DIR PRINT_TIME_MS signal|close-window\n", stderr);
        return 2;
    }
    const QString configDir = QString::fromLocal8Bit(argv[1]);
    const QString dataDir = QString::fromLocal8Bit(argv[2]);
    const QString tempDir = QString::fromLocal8Bit(argv[3]);
    const int printTimeMs = std::atoi(argv[4]);
    const bool closeWindow = qstrcmp(argv[5], "close-window") == 0;
    // host::run takes only the arguments Qt reads.
    int hostArgc = 1;
    return host::run(hostArgc, argv, [&]() -> std::unique_ptr<QObject> {
        auto* service = new sandbox::SandboxPrintService;
        service->setTrustPolicy(sandbox::SandboxPrintService::TrustPolicy::All);
        if (!service->listen(0))
            qFatal("the simulated print service cannot listen");
        service->setPrinter({QStringLiteral("Slow"), printTimeMs, {}, false});

        StationConfig config({configDir, dataDir}, std::make_unique<MemorySecretStore>(),
                             std::make_unique<HostCommands>(QStringLiteral("true"), tempDir));
        config.apiBaseUrl = QStringLiteral("http://localhost:9");
        config.printServiceClient.ports = {service->port()};
        auto station = std::make_unique<Station>(std::move(config));
        station->registerQmlSingleton();
        // The service lives as long as the station: its answer may come while the station ends.
        service->setParent(station.get());

        PrinterSettings printer = BadgeSettings().printer();
        printer.printerNames = {QStringLiteral("Slow")};
        station->store()->setBadgeSettings(BadgeSettings().withPrinter(printer));
        QObject::connect(service, &sandbox::SandboxPrintService::jobStored, station.get(),
                         [store = station->store(), closeWindow] {
                             store->setLanguage(QStringLiteral("de"));
                             std::fputs("in flight\n", stdout);
                             std::fflush(stdout);
                             if (closeWindow) {
                                 for (QWindow* window : QGuiApplication::topLevelWindows())
                                     window->close();
                             }
                         });
        station->tasks()->start(printOneBadge(station->badgePrinter()), QStringLiteral("Printing the badge"));
        return station;
    });
}
