#pragma once

#include "AppStore.h"
#include "CoroTest.h"
#include "LoginScreen.h"
#include "OfflineCache.h"
#include "ParticipantListScreen.h"
#include "PlatformRecords.h"
#include "PrintTestRig.h"
#include "SandboxPlatform.h"
#include "SandboxPrintService.h"
#include "ScanToPrint.h"
#include "SettingsRecords.h"
#include "UiTestEnv.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

#include <functional>
#include <memory>

namespace lanyardo::test {

// The check-in desk as its tests need it: the sandbox platform on a free
// port, a station pointed at it (and at a simulated print service, once a
// test has started one), signed in with the demo account, the printers the
// test chooses in the badge settings, and the participant screen opened on
// an event. Prints that reach no printer land as PDF files in the station's
// temporary folder (the viewer fallback).
struct DeskFixture {
    using Printer = sandbox::SandboxPrintService::Printer;

    sandbox::SandboxPlatform platform;
    std::unique_ptr<sandbox::SandboxPrintService> printService;
    std::unique_ptr<UiTestEnv> env;

    // The platform is up and a station built for it.
    DeskFixture()
    {
        if (!platform.start(0))
            qFatal("the sandbox platform cannot listen");
        makeStation();
    }
    ~DeskFixture() { env.reset(); }

    Station* station() const { return env->station.get(); }
    AppStore* store() const { return env->store(); }
    BackgroundTasks* tasks() const { return station()->tasks(); }

    // A simulated print service with `printers` that trusts every station;
    // the stations built from now on print through it.
    sandbox::SandboxPrintService& startPrintService(const QList<Printer>& printers = {})
    {
        printService = std::make_unique<sandbox::SandboxPrintService>();
        if (!printService->listen(0))
            qFatal("the simulated print service cannot listen");
        printService->setTrustPolicy(sandbox::SandboxPrintService::TrustPolicy::All);
        for (const Printer& printer : printers)
            printService->setPrinter(printer);
        return *printService;
    }

    // A new station in place of the last one: the platform's address, a
    // connection policy without waits, the print service once started, then `adjust`.
    void makeStation(const std::function<void(StationConfig&)>& adjust = {})
    {
        env.reset();
        env = std::make_unique<UiTestEnv>(platform.baseUrl(), [&](StationConfig& config) {
            config.connectPolicy = {0, 0.05};
            if (printService)
                config.printServiceClient = fastSettings({printService->port()});
            if (adjust)
                adjust(config);
        });
    }

    // Signs in with the demo account and opens the offline cache, as the program's start does.
    void signIn()
    {
        LoginScreen login(station());
        login.setPlatformUrl(platform.baseUrl());
        login.setEmail(platform.demoEmail());
        login.setPassword(platform.demoPassword());
        await(login.submitTask());
        QVERIFY2(store()->auth(), qPrintable(login.error()));
        await(station()->cache()->openCache());
    }

    // The default badge settings with these printers, in this order.
    void choosePrinters(const QStringList& names, PrintStrategy strategy = PrintStrategy::RoundRobin)
    {
        PrinterSettings printer = BadgeSettings().printer();
        printer.printerNames = names;
        printer.strategy = strategy;
        store()->setBadgeSettings(BadgeSettings().withPrinter(printer));
    }

    // The sandbox's event with this id (a number or a text).
    QJsonObject event(const QJsonValue& id) const
    {
        for (const QJsonValue& event : platform.events()) {
            if (platformIdText(event.toObject().value(QLatin1String("id"))) == platformIdText(id))
                return event.toObject();
        }
        qFatal("no such event");
    }

    // The screen for an event, opened and loaded; scan-to-print polls only
    // when a test runs them, unless it asks for a shorter interval.
    std::unique_ptr<ParticipantListScreen> openScreen(const QJsonValue& eventId, int pollMs = 3600000)
    {
        auto screen = std::make_unique<ParticipantListScreen>(station());
        screen->scan()->setTiming(pollMs, pollMs);
        screen->setEventRecord(event(eventId));
        screen->start();
        if (!QTest::qWaitFor([&] { return !screen->loading(); }, 30000))
            qFatal("the participants did not load");
        return screen;
    }
    std::unique_ptr<ParticipantListScreen> openScreen() { return openScreen(platform.smallEventId()); }

    // The badges the PDF viewer fallback has written, oldest first.
    QStringList viewerFiles() const
    {
        return QDir(env->tempDir.path())
            .entryList({QStringLiteral("lanyardo-badge-*.pdf")}, QDir::Files, QDir::Time | QDir::Reversed);
    }
    QString viewerFilePath(const QString& name) const { return env->tempDir.filePath(name); }
};

} // namespace lanyardo::test
