// Many desks on one event, sharing one PostgreSQL record: twenty engines in
// this process, each with its own two connections, on a private server (with
// fsync, as a real one). The simulated entrance scans ten tickets a second;
// every desk polls the latest 50 scans every 5 s (its own phase), claims the
// new ones and "prints" the ones it wins (a few hundred ms), writing a
// history row for each. Reported: tickets printed exactly once, twice or not
// at all; the claim's round trip beside a bare SELECT 1 of the same run; how
// long a row takes from the desk that printed it to every other desk (the
// notification, then the read); how the tickets spread over the desks; the
// platform's poll requests per second; then the rows per second that the
// database takes from all desks at once and from one desk alone.
//
// Usage: shared_desks_bench [--full] [--desks N]   (--full: two minutes of scans)
#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "SecretStore.h"
#include "SettingsPersistence.h"
#include "SharedRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

using namespace lanyardo;
using lanyardo::test::PgTestServer;

namespace {

// At 10 scans a second, the entrance timer fires every 100 ms. A 5 s poll therefore finds 50 new
// scans, exactly the 50 that the simulated platform returns.
constexpr int kScansPerSecond = 10;
constexpr int kPollMs = 5000;
constexpr int kLatestScans = 50;
// Every desk opens, claims in and writes history for this one event.
const QJsonValue kEvent(2025);

// Shared by main and its lambdas.
QTextStream out(stdout);

double percentile(std::vector<double> values, double p)
{
    // An empty sample set, such as fan-out when no row was delivered, reports 0 instead of
    // indexing.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = size_t(std::clamp(p * double(values.size() - 1) + 0.5, 0.0, double(values.size() - 1)));
    return values[index];
}

QString ms(double value)
{
    return QString::number(value, 'f', 1);
}

// Waits on the event loop until `done` holds or the time runs out.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // Runs timers, sockets and coroutine continuations for up to 20 ms at a time, so done() is
        // checked between slices and the timeout can overrun by about that much.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// One simulated desk with its own directory for config and data. seen holds the tickets its polls
// have already returned, won counts the badges it printed, and pollOnce is kept so the first poll
// can be called directly and not only from the timer.
struct Desk {
    QTemporaryDir dir;
    std::unique_ptr<HostServices> services;
    SharedRecord* record = nullptr;
    QString name;
    QSet<int> seen;
    qint64 nextLocalId = 1;
    int won = 0;
    QTimer poll;
    std::function<void()> pollOnce;
};

// Ticket 7 becomes participant 100007, named "Guest 7", printed on the given printer.
PrintHistoryEntry printed(qint64 localId, int ticket, const QString& printer)
{
    PrintHistoryEntry e;
    e.id = localId;
    e.eventId = kEvent;
    e.participantId = 100000 + ticket;
    e.name = QStringLiteral("Guest %1").arg(ticket);
    e.templateId = QStringLiteral("classic");
    e.startedBy = QStringLiteral("scan");
    e.printedAt = QDateTime::currentDateTimeUtc();
    e.outcome = PrintOutcome::printed({printer});
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool full = args.contains(QStringLiteral("--full"));
    int deskCount = 20;
    if (const qsizetype i = args.indexOf(QStringLiteral("--desks")); i >= 0 && i + 1 < args.size())
        deskCount = std::max(2, args.at(i + 1).toInt());
    // The default gives 20 s × 10 = 200 tickets; --full gives 1,200.
    const int scanSeconds = full ? 120 : 20;

    PgTestServer server(false, true);
    if (!server.start()) {
        out << "PostgreSQL did not start: " << server.error() << Qt::endl;
        return 1;
    }
    // The stop and start that follow make the raised limit take effect before the desks open their
    // connections.
    server.admin(QStringLiteral("ALTER SYSTEM SET max_connections = 200")); // takes effect on a restart
    server.stop();
    if (!server.start()) {
        out << "PostgreSQL did not start again: " << server.error() << Qt::endl;
        return 1;
    }
    // The password here is the one the baseline connection uses and the one each desk stores in
    // its secret store.
    server.createDatabase(QStringLiteral("congress"), QStringLiteral("desks"), QStringLiteral("bench-secret"));
    out << "shared desks: " << deskCount << " desks in one process, " << QThread::idealThreadCount()
        << " cores, PostgreSQL on the same machine (fsync on), " << kScansPerSecond << " scans/s for " << scanSeconds
        << " s" << Qt::endl;

    // The bare round trip of this machine and server, as the baseline.
    std::vector<double> bare;
    {
        // Opened in its own block, so this connection is gone before the desks connect.
        PgParams params = PgParams::fromSettings(server.settings(QStringLiteral("congress"), QStringLiteral("desks"), {}),
                                                 QStringLiteral("bench-secret"));
        auto connection = PgConnection::open(params);
        for (int i = 0; i < 500; ++i) {
            QElapsedTimer t;
            t.start();
            connection->exec(QStringLiteral("SELECT 1"));
            bare.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }

    // One clock serves the connect time, the claim round trips and the fan-out stamps.
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Desk>> desks;
    SharedRecord::Timing timing;
    timing.takeOverMs = 20000;
    for (int i = 0; i < deskCount; ++i) {
        auto desk = std::make_unique<Desk>();
        desk->name = QStringLiteral("Desk %1").arg(i + 1);
        auto* secrets = new MemorySecretStore;
        desk->services = std::make_unique<HostServices>(
            HostPaths{desk->dir.filePath(QStringLiteral("config")), desk->dir.filePath(QStringLiteral("data"))}, secrets,
            new HostCommands);
        // The shared-desk password goes into the desk's secret store before its record is created
        // and configured.
        runTask(secrets->write(QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey),
                               QStringLiteral("bench-secret")));
        desk->record = new SharedRecord(desk->services->database(), desk->services->secrets(),
                                        desk->services->tasks(), desk->services.get());
        desk->record->setTiming(timing);
        // Same server and database for every desk; only the desk name passed as the third argument
        // differs.
        desk->record->configure(server.settings(QStringLiteral("congress"), QStringLiteral("desks"), desk->name));
        desks.push_back(std::move(desk));
    }
    if (!waitFor([&] { return std::all_of(desks.begin(), desks.end(), [](const auto& d) {
                     return d->record->state() == SharedRecord::State::Connected;
                 }); },
                 60000)) {
        out << "not every desk connected" << Qt::endl;
        return 1;
    }
    out << "all desks connected (tables made by the first, the others waited on its lock) in " << clock.elapsed()
        << " ms" << Qt::endl;

    // Fan-out: from the moment a desk hands a row over to each other desk's delivery.
    QHash<QUuid, qint64> sharedAt;
    // Only rows whose ids are in sharedAt are measured, so the bulk rows written at the end add
    // nothing here. Each measured row should arrive once at each of the other desks.
    std::vector<double> fanOut;
    for (auto& desk : desks) {
        runTask(desk->record->openEvent(kEvent));
        QObject::connect(desk->record, &SharedRecord::remoteRows,
                         [&](const QJsonValue&, const QList<SharedHistoryRow>& rows) {
                             const qint64 now = clock.nsecsElapsed();
                             for (const auto& row : rows) {
                                 if (sharedAt.contains(row.rowId))
                                     fanOut.push_back(double(now - sharedAt.value(row.rowId)) / 1e6);
                             }
                         });
    }

    // The entrance, the platform's answer (the latest 50 scans) and the desks.
    QList<int> scans;
    int nextTicket = 1;
    const int totalTickets = scanSeconds * kScansPerSecond;
    // Counts, for each ticket, how many desks printed it; it is the source of the once, twice and
    // missed figures.
    QHash<int, int> wins;
    std::vector<double> claimTrips;
    qint64 platformRequests = 0;
    int singleDesk = 0;
    int takenOver = 0;
    // A fixed seed, so print delays and poll phases repeat from run to run.
    QRandomGenerator random(7);
    QTimer entrance;
    entrance.setInterval(1000 / kScansPerSecond);
    // Appends the next ticket every 100 ms and stops once totalTickets scans exist.
    QObject::connect(&entrance, &QTimer::timeout, [&] {
        scans.append(nextTicket++);
        if (scans.size() >= totalTickets)
            entrance.stop();
    });

    // The win is counted at once, and the "print" ends 200 to 599 ms later. The desk's record is
    // the timer's context, so the callback does not run once that record is gone.
    auto print = [&](Desk* desk, int ticket) {
        ++wins[ticket];
        ++desk->won;
        QTimer::singleShot(200 + int(random.bounded(400)), desk->record, [&, desk, ticket] {
            const PrintHistoryEntry entry = printed(desk->nextLocalId++, ticket, desk->name + QStringLiteral(" printer"));
            // Stamped before share(), so fan-out runs from the hand-over until another desk's
            // delivery.
            sharedAt.insert(desk->record->rowIdFor(entry), clock.nsecsElapsed());
            desk->record->share({entry});
            // The claim is finished only after the row is handed over.
            desk->record->finishClaim(kEvent, ticket, true);
        });
    };
    for (auto& owned : desks) {
        Desk* desk = owned.get();
        // A ticket this desk takes over is printed by it as well, and counts toward both wins and
        // takenOver.
        QObject::connect(desk->record, &SharedRecord::ticketTakenOver, [&, desk](const QJsonValue&, const QJsonObject& t) {
            ++takenOver;
            print(desk, t.value(QStringLiteral("id")).toInt());
        });
        desk->poll.setInterval(kPollMs);
        desk->pollOnce = [&, desk] {
            ++platformRequests;
            QList<QJsonObject> fresh;
            // Walks the latest 50 scans, newest first, and marks each unseen one as seen straight
            // away, so each desk offers a ticket to claim at most once. An empty result sends no
            // claim, but the poll is still counted.
            for (qsizetype i = scans.size() - 1; i >= std::max<qsizetype>(0, scans.size() - kLatestScans); --i) {
                if (!desk->seen.contains(scans[i])) {
                    desk->seen.insert(scans[i]);
                    fresh.append(QJsonObject{{QStringLiteral("id"), scans[i]}});
                }
            }
            if (fresh.isEmpty())
                return;
            // The coroutine receives everything as parameters instead of captures: parameters are
            // copied into the coroutine frame, whereas captures would belong to this temporary
            // lambda, which is destroyed while the claim is still pending.
            [](Desk* desk, QList<QJsonObject> fresh, QElapsedTimer* clock, std::vector<double>* trips, int* singleDesk,
               std::function<void(Desk*, int)> print) -> QCoro::Task<void> {
                const qint64 start = clock->nsecsElapsed();
                const auto answers = co_await desk->record->claim(kEvent, fresh);
                trips->push_back(double(clock->nsecsElapsed() - start) / 1e6);
                // Answers line up with fresh by index. Every answer except Lost leads to a print,
                // and SingleDesk is also counted.
                for (qsizetype i = 0; i < answers.size(); ++i) {
                    if (answers[i] == SharedRecord::ClaimAnswer::SingleDesk)
                        ++*singleDesk;
                    if (answers[i] != SharedRecord::ClaimAnswer::Lost)
                        print(desk, fresh[i].value(QStringLiteral("id")).toInt());
                }
            }(desk, fresh, &clock, &claimTrips, &singleDesk, print);
        };
        QObject::connect(&desk->poll, &QTimer::timeout, desk->pollOnce);
        // The first poll comes at a random offset within 0 to 4,999 ms and then every 5 s, so the
        // desks' polls are spread across the window.
        QTimer::singleShot(int(random.bounded(kPollMs)), desk->record, [desk] {
            desk->poll.start();
            desk->pollOnce();
        });
    }
    const qint64 streamStart = clock.elapsed();
    entrance.start();
    // Waits for the last scan, allowing 30 s more than the stream should take.
    waitFor([&] { return !entrance.isActive(); }, (scanSeconds + 30) * 1000);
    // Every desk polls once more after the last scan; then the prints end.
    const qint64 lastScan = clock.elapsed();
    // The condition never holds, so this just runs the event loop for 6.5 s: long enough for every
    // desk to poll once more and for pending prints (at most 599 ms) to end.
    waitFor([] { return false; }, kPollMs + 1500);
    // The time counted includes that tail, and it is the divisor of the requests-per-second
    // figure.
    const double streamSeconds = double(clock.elapsed() - streamStart) / 1000.0;
    for (auto& desk : desks)
        desk->poll.stop();
    // Waits, up to 60 s per desk, until each desk has sent what it shared.
    for (auto& desk : desks)
        runTask(desk->record->sent(), std::chrono::milliseconds(60000));
    // Expects each measured row once at every other desk, for example 200 rows × 19 = 3,800
    // deliveries, and waits up to 10 s for them.
    waitFor([&] { return fanOut.size() >= size_t(sharedAt.size()) * size_t(deskCount - 1); }, 10000);
    Q_UNUSED(lastScan);

    int once = 0, twice = 0, missed = 0;
    for (int t = 1; t <= totalTickets; ++t) {
        const int n = wins.value(t);
        once += n == 1;
        // Any ticket printed by two or more desks counts as twice.
        twice += n > 1;
        missed += n == 0;
    }
    int fewest = totalTickets, most = 0;
    for (const auto& desk : desks) {
        fewest = std::min(fewest, desk->won);
        most = std::max(most, desk->won);
    }
    out << "tickets: " << totalTickets << " scanned, " << once << " printed once, " << twice << " more than once, "
        << missed << " not at all (" << singleDesk << " answered single-desk, " << takenOver << " taken over)" << Qt::endl;
    // The even share is tickets over desks, for example 200 / 20 = 10.0.
    out << "spread over the desks: " << fewest << " to " << most << " badges per desk (even: "
        << ms(double(totalTickets) / deskCount) << ")" << Qt::endl;
    out << "claim round trip (one poll's new tickets in one statement, " << claimTrips.size()
        << " claims): median " << ms(percentile(claimTrips, 0.5)) << " ms, p95 " << ms(percentile(claimTrips, 0.95))
        << " ms; bare SELECT 1: median " << QString::number(percentile(bare, 0.5), 'f', 3) << " ms, p95 "
        << QString::number(percentile(bare, 0.95), 'f', 3) << " ms" << Qt::endl;
    // p = 1.0 selects the last sorted sample, which is the maximum.
    out << "row fan-out to the other desks (" << fanOut.size() << " deliveries of " << sharedAt.size()
        << " rows): median " << ms(percentile(fanOut, 0.5)) << " ms, p95 " << ms(percentile(fanOut, 0.95))
        << " ms, max " << ms(percentile(fanOut, 1.0)) << " ms (goal: p95 <= 1000 ms)" << Qt::endl;
    out << "platform: " << platformRequests << " ticket polls in " << ms(streamSeconds) << " s = "
        << QString::number(double(platformRequests) / streamSeconds, 'f', 2) << " requests/s (" << deskCount
        << " desks x one per " << kPollMs / 1000 << " s); desks do not share polls" << Qt::endl;

    // Rows per second the database takes: every desk at once, then one desk alone.
    auto rowsPerSecond = [&](int desksWriting, int rowsEach) {
        QElapsedTimer t;
        t.start();
        for (int d = 0; d < desksWriting; ++d) {
            QList<PrintHistoryEntry> batch;
            for (int i = 0; i < rowsEach; ++i)
                batch.append(printed(desks[d]->nextLocalId++, 900000 + i, QStringLiteral("bulk")));
            desks[d]->record->share(batch);
        }
        // The timing includes waiting for every writing desk's sent(). For example, 5,000 rows in
        // 2.5 s gives 2,000 rows/s.
        for (int d = 0; d < desksWriting; ++d)
            runTask(desks[d]->record->sent(), std::chrono::milliseconds(300000));
        return double(desksWriting) * rowsEach / (double(t.nsecsElapsed()) / 1e9);
    };
    // With 20 desks, both runs write 5,000 rows in total: 20 × 250 here, and 5,000 from one desk
    // next.
    const double allDesks = rowsPerSecond(deskCount, 250);
    const double oneDesk = rowsPerSecond(1, 5000);
    out << "history rows the database takes: " << QString::number(allDesks, 'f', 0) << " rows/s from "
        << deskCount << " desks at once (250 each), " << QString::number(oneDesk, 'f', 0)
        << " rows/s from one desk (5,000 rows; local outbox, then batches of " << SharedRecord::kRowsPerSend
        << ")" << Qt::endl;

    // Each desk's background tasks get up to 60 s to finish before its services are destroyed, and
    // all desks are done before the server stops.
    for (auto& desk : desks) {
        runTask(desk->services->tasks()->idle(), std::chrono::milliseconds(60000));
        desk->services.reset();
    }
    server.stop();
    // Exit code 2 means some ticket was not printed exactly once; setup failures return 1.
    return once == totalTickets ? 0 : 2;
}
