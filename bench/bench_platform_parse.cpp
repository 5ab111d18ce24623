// The longest stall of the GUI thread's event loop while fetchEventParticipants
// loads the 5,000 participants of the simulated platform's large event (about
// 2 MB of JSON), against the baseline measured in this run: the same request
// with its body parsed and turned into records on the GUI thread, as it was
// before bodies of that size went to the thread pool.
#include "AppStore.h"
#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "PlatformApiClient.h"
#include "SandboxPlatform.h"
#include "SecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace lanyardo;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Ticks every millisecond and keeps the longest gap between two ticks.
struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;

    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        longest = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    double stop()
    {
        timer.stop();
        return double(std::max(longest, clock.nsecsElapsed() - last)) / 1e6;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    HostServices services(HostPaths{dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))},
                          new MemorySecretStore, new HostCommands);
    AppStore* store = new AppStore(&services, true, &services);
    // The simulated platform answers from a thread of its own: writing out its
    // answer must not count as a stall of this thread.
    QThread serverThread;
    serverThread.start();
    auto* platform = new sandbox::SandboxPlatform;
    platform->moveToThread(&serverThread);
    bool listening = false;
    QMetaObject::invokeMethod(
        platform, [platform, &listening] { listening = platform->start(); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        std::fprintf(stderr, "the simulated platform cannot listen\n");
        return 1;
    }
    const QJsonValue event = platform->largeEventId();
    const QJsonArray participants = platform->participants(event);
    const QByteArray body = QJsonDocument(participants).toJson(QJsonDocument::Compact);
    std::printf("participants: %lld, body %.1f MB\n", qint64(participants.size()), double(body.size()) / 1e6);

    PlatformApiClient client(services.http(), store, platform->baseUrl(), services.tasks());
    const LoginResult login =
        test::await(client.login(platform->demoEmail(), platform->demoPassword(), platform->appId()));
    store->setAuth(AuthSession{login.accessToken, login.refreshToken, platform->appId(), platform->baseUrl()});

    constexpr int rounds = 7;
    StallMeter meter;
    QElapsedTimer timer;
    std::vector<double> stalls, fetches, inlineParses, inlineStalls;
    for (int round = 0; round < rounds; ++round) {
        meter.start();
        timer.start();
        const QList<Participant> list = test::await(client.fetchEventParticipants(event));
        fetches.push_back(double(timer.nsecsElapsed()) / 1e6);
        stalls.push_back(meter.stop());
        if (list.size() != participants.size()) {
            std::fprintf(stderr, "fetched %lld participants\n", qint64(list.size()));
            return 1;
        }

        // Baseline: the same request, its body parsed and turned into records
        // on this thread, as before.
        meter.start();
        const HttpResponse response = test::await(client.apiFetch(
            platform->baseUrl() + QStringLiteral("/events/%1/users/admin/").arg(platformIdText(event))));
        timer.start();
        const QList<QJsonObject> records = platformRecords(QJsonDocument::fromJson(response.body).array());
        inlineParses.push_back(double(timer.nsecsElapsed()) / 1e6);
        inlineStalls.push_back(meter.stop());
        if (records.size() != list.size())
            return 1;
    }

    const double stall = median(stalls);
    const double baseline = median(inlineStalls);
    std::printf("fetchEventParticipants: median of %d %.1f ms in all\n", rounds, median(fetches));
    std::printf("longest event-loop stall during the fetch: median of %d %.1f ms (goal <= %.0f ms, one frame)\n",
                rounds, stall, 16.0);
    std::printf("baseline, the body parsed on the GUI thread: longest stall median of %d %.1f ms, of which the "
                "parse %.1f ms\n",
                rounds, baseline, median(inlineParses));
    std::printf("stall of the baseline against the fetch: %.1fx\n", baseline / stall);

    // setAuth writes its file in the background; let it end before the store goes.
    test::await(services.tasks()->idle());
    QMetaObject::invokeMethod(platform, &QObject::deleteLater);
    serverThread.quit();
    serverThread.wait();
    const bool met = stall <= 16.0;
    std::printf("goal %s\n", met ? "met" : "missed");
    return met ? 0 : 2;
}
