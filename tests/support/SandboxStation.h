#pragma once

#include "AppStore.h"
#include "CoroTest.h"
#include "LoginScreen.h"
#include "OfflineCache.h"
#include "PlatformRecords.h"
#include "PrintTestRig.h"
#include "SandboxPlatform.h"
#include "SandboxPrintService.h"
#include "SettingsRecords.h"
#include "UiTestEnv.h"

#include <QJsonArray>

#include <functional>
#include <memory>

namespace lanyardo::test {

// A station against the sandbox platform on a free port, and against a
// simulated print service once a test has started one; the demo account to
// sign in with.
struct SandboxStation {
    using Printer = sandbox::SandboxPrintService::Printer;

    sandbox::SandboxPlatform platform;
    std::unique_ptr<sandbox::SandboxPrintService> printService;
    std::unique_ptr<UiTestEnv> env;

    explicit SandboxStation(const std::function<void(StationConfig&)>& adjust = {})
    {
        if (!platform.start(0))
            qFatal("the sandbox platform cannot listen");
        makeStation(adjust);
    }
    ~SandboxStation() { env.reset(); }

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

    // Signs in with the demo account through the login screen, as a person
    // does; the session it stored.
    AuthSession signIn()
    {
        LoginScreen login(station());
        login.setPlatformUrl(platform.baseUrl());
        login.setEmail(platform.demoEmail());
        login.setPassword(platform.demoPassword());
        await(login.submitTask());
        if (!store()->auth())
            qFatal("the demo account could not sign in: %s", qPrintable(login.error()));
        return *store()->auth();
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
};

} // namespace lanyardo::test
