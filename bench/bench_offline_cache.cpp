// Caching an event's 5,000 participants and reading them back, as the
// participant list does on its first load and when the platform is gone.
// Baseline: the same statements, each awaited on its own and committed on its
// own (SQLite's implicit transaction per statement), measured in this run.
// Usage: bench_offline_cache [baseline rows, default 1000]
#include "CoroTest.h"
#include "Database.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "OfflineCache.h"
#include "SandboxPlatformData.h"
#include "SecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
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

// What the cache did before batches: one awaited statement, one commit, per row.
QCoro::Task<void> writeRowByRow(Database* database, QString connection, QString appId, QJsonValue eventId,
                                QList<Participant> participants)
{
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    for (const Participant& participant : participants) {
        co_await database->execute(
            connection,
            QStringLiteral("INSERT OR REPLACE INTO participants (id, eventId, appId, data, updatedAt) VALUES "
                           "(?, ?, ?, ?, ?)"),
            {platformIdValue(participant.value(QLatin1String("id"))), platformIdValue(eventId), appId,
             QString::fromUtf8(QJsonDocument(participant).toJson(QJsonDocument::Compact)), now});
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    HostServices services(HostPaths{dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))},
                          new MemorySecretStore, new HostCommands);
    Database* database = services.database();
    OfflineCache cache(database);

    sandbox::SandboxPlatformData demo(QStringLiteral("https://demo.example"), QDateTime::currentDateTimeUtc());
    const QJsonValue eventId = demo.largeEventId;
    // Records as the client hands them over: parsed from the API's answer.
    const QByteArray body = QJsonDocument(demo.participantsOf(sandbox::SandboxPlatformData::idText(eventId)))
                                .toJson(QJsonDocument::Compact);
    const QList<Participant> participants = platformRecords(QJsonDocument::fromJson(body).array());
    const qint64 bytes = body.size();
    const QString appId = QStringLiteral("orv-demo-4711");
    std::printf("participants: %lld, %.0f bytes of JSON each on average\n", qint64(participants.size()),
                double(bytes) / double(participants.size()));

    test::await(cache.openCache());
    QElapsedTimer timer;
    constexpr int rounds = 7;
    std::vector<double> firstLoads, reloads, reads;
    double cold = 0;
    for (int round = 0; round < rounds; ++round) {
        // A first load: an event whose participants are not in the file yet.
        const QJsonValue event = 90000 + round;
        QList<Participant> fresh = participants;
        for (Participant& participant : fresh)
            participant.insert(QStringLiteral("id"),
                               participant.value(QLatin1String("id")).toInteger() + 1000000 * (round + 1));
        timer.start();
        test::await(cache.cacheParticipants(appId, event, fresh));
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        if (round == 0)
            cold = elapsed;
        firstLoads.push_back(elapsed);

        // A reload: the same list again, every row replaced.
        timer.start();
        test::await(cache.cacheParticipants(appId, event, fresh));
        reloads.push_back(double(timer.nsecsElapsed()) / 1e6);

        timer.start();
        const QList<Participant> read = test::await(cache.getCachedParticipants(event));
        reads.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (read.size() != fresh.size()) {
            std::fprintf(stderr, "read back %lld of %lld participants\n", qint64(read.size()), qint64(fresh.size()));
            return 1;
        }
    }

    // Baseline on its own file with the same table.
    const QString baseline = QStringLiteral("sqlite:baseline.db");
    test::await(database->load(baseline));
    test::await(database->execute(
        baseline, QStringLiteral("CREATE TABLE IF NOT EXISTS participants (id TEXT PRIMARY KEY, eventId TEXT NOT NULL, "
                                 "appId TEXT NOT NULL, data TEXT NOT NULL, updatedAt TEXT NOT NULL)")));
    // One sync per row makes the full list take many seconds on a busy disk:
    // the baseline writes the first rows only and is scaled to the whole list.
    const qsizetype sampleRows =
        qMin<qsizetype>(participants.size(), argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000);
    timer.start();
    test::await(writeRowByRow(database, baseline, appId, eventId, participants.first(sampleRows)), 600000);
    const double baselineSample = double(timer.nsecsElapsed()) / 1e6;
    const double baselineWrite = baselineSample * double(participants.size()) / double(sampleRows);

    const double write = median(firstLoads);
    const double read = median(reads);
    std::printf("cacheParticipants, one transaction per batch, new rows: median of %d %.1f ms, first of the "
                "run %.1f ms (goal <= %.0f ms)\n",
                rounds, write, cold, 100.0);
    std::printf("cacheParticipants, one transaction per batch, rows replaced: median of %d %.1f ms\n", rounds,
                median(reloads));
    std::printf("getCachedParticipants: median of %d %.1f ms (goal <= %.0f ms)\n", rounds, read, 50.0);
    std::printf("baseline, one commit per row: %lld rows in %.1f ms, %.2f ms per row, %.0f ms for %lld rows\n",
                qint64(sampleRows), baselineSample, baselineSample / double(sampleRows), baselineWrite,
                qint64(participants.size()));
    std::printf("speed-up of the batch over the baseline: %.1fx\n", baselineWrite / write);
    const bool met = write <= 100.0 && read <= 50.0;
    std::printf("goals %s\n", met ? "met" : "missed");
    return met ? 0 : 2;
}
