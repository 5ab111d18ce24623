// The check-in desk with a large event: the search after one keystroke, the
// screen opened from the offline cache to the first drawn list, and scrolling
// the whole list in the view, for the demo's 5,000-participant event and a
// generated congress of 50,000.
// Baseline for the search, measured in the same run: the filter written as a
// plain loop over QVariantMap records, lower-casing the fields on every keystroke.
// Beside the open, the whole list ready (count and search complete) and the
// cache read of the whole list, the way it reads now and the way it read
// before (the text column decoded to UTF-16 and encoded back for the parser).
// Goals: search at most 2 ms median; open at most 150 ms; no scroll frame over 16 ms of work.
// Usage: participants_bench [largest event, default 50000]
#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "CoroTest.h"
#include "Database.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "OfflineCache.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "ParticipantListScreen.h"
#include "PortraitCache.h"
#include "SandboxPlatform.h"
#include "SecretStore.h"
#include "Station.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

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

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Typing names letter by letter and taking them back, as at the desk.
QStringList keystrokes()
{
    QStringList queries;
    for (const QString& word : {QStringLiteral("müller"), QStringLiteral("anna"), QStringLiteral("nordlicht"),
                                QStringLiteral("example.org"), QStringLiteral("zoë")}) {
        for (int i = 1; i <= word.size(); ++i)
            queries.append(word.left(i));
        for (int i = word.size() - 1; i >= 0; --i)
            queries.append(word.left(i));
    }
    return queries;
}

// The baseline: every keystroke walks the records as maps and lower-cases each field.
int plainFilter(const QList<QVariantMap>& records, const QString& query)
{
    const QString q = query.toLower();
    int matches = 0;
    for (const QVariantMap& record : records) {
        const QString first = record.value(QStringLiteral("firstName")).toString();
        const QString last = record.value(QStringLiteral("lastName")).toString();
        const QString email = record.value(QStringLiteral("email")).toString();
        const QString company =
            record.value(QStringLiteral("company")).toMap().value(QStringLiteral("name")).toString();
        const bool hit = q.isEmpty() ? !(first.isEmpty() && last.isEmpty() && email.isEmpty() && company.isEmpty())
                                     : first.toLower().contains(q) || last.toLower().contains(q) ||
                                           email.toLower().contains(q) || company.toLower().contains(q);
        matches += hit ? 1 : 0;
    }
    return matches;
}

struct Figures {
    double filterMedian = 0, filterP95 = 0, baselineMedian = 0, baselineP95 = 0;
    double openMedian = 0, openMax = 0, wholeMedian = 0, wholeMax = 0;
    double cacheReadMedian = 0, oldReadMedian = 0;
    double scrollMedian = 0, scrollMax = 0;
    int scrollFrames = 0, framesOver16 = 0, portraitLoads = 0;
};

// The whole list read the way the cache read it before: the text column as
// UTF-16, encoded back to UTF-8 for the parser, in slices on the pool.
QList<QJsonObject> readAsBefore(Database* database, const QJsonValue& eventId)
{
    const QList<SqlRow> rows = test::await(
        database->select(QString::fromLatin1(OfflineCache::kConnection),
                         QStringLiteral("SELECT data FROM participants WHERE eventId = ?"), {platformIdValue(eventId)}),
        600000);
    QList<QList<SqlRow>> slices;
    for (qsizetype at = 0; at < rows.size(); at += 1000)
        slices.append(rows.mid(at, 1000));
    const QList<QList<QJsonObject>> parsed = QtConcurrent::blockingMapped(slices, [](const QList<SqlRow>& slice) {
        QList<QJsonObject> records;
        for (const SqlRow& row : slice)
            records.append(boundedJsonDocument(row.value(QStringLiteral("data")).toString().toUtf8()).object());
        return records;
    });
    QList<QJsonObject> records;
    for (const QList<QJsonObject>& slice : parsed)
        records.append(slice);
    return records;
}

QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

Figures measure(sandbox::SandboxPlatform& platform, const QJsonValue& eventId, const QString& eventName)
{
    Figures figures;
    QJsonArray array;
    QMetaObject::invokeMethod(
        &platform, [&] { array = platform.participants(eventId); }, Qt::BlockingQueuedConnection);
    QList<QJsonObject> participants;
    QList<QVariantMap> records;
    for (const QJsonValue& value : std::as_const(array)) {
        participants.append(value.toObject());
        records.append(value.toObject().toVariantMap());
    }

    // The search, model alone and baseline, keystroke by keystroke.
    {
        ParticipantListModel list;
        ParticipantFilterModel filter(&list);
        list.replace(participants);
        std::vector<double> ours, plain;
        int checksum = 0;
        for (int round = 0; round < 3; ++round) {
            for (const QString& query : keystrokes()) {
                QElapsedTimer timer;
                timer.start();
                filter.setQuery(query);
                ours.push_back(msSince(timer));
                timer.restart();
                const int matches = plainFilter(records, query);
                plain.push_back(msSince(timer));
                if (matches != filter.rowCount())
                    qFatal("the baseline and the model disagree on \"%s\": %d against %d", qPrintable(query), matches,
                           filter.rowCount());
                checksum += matches;
            }
        }
        figures.filterMedian = median(ours);
        figures.filterP95 = percentile(ours, 0.95);
        figures.baselineMedian = median(plain);
        figures.baselineP95 = percentile(plain, 0.95);
        std::printf("  (%d matches over %zu keystrokes)\n", checksum, ours.size());
    }

    // The screen opened from the cache: the platform API is a closed port.
    QTemporaryDir configDir, dataDir, tempDir;
    StationConfig config({configDir.path(), dataDir.path()}, std::make_unique<MemorySecretStore>(),
                         std::make_unique<HostCommands>(QStringLiteral("true"), tempDir.path()));
    config.apiBaseUrl = QStringLiteral("http://localhost:9");
    config.printServiceClient.ports = {9};
    Station station(std::move(config));
    station.registerQmlSingleton();
    test::await(station.cache()->cacheParticipants(QString(), eventId, participants), 600000);
    {
        std::vector<double> reads, oldReads;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            const qsizetype read = test::await(station.cache()->getCachedParticipants(eventId), 600000).size();
            reads.push_back(msSince(timer));
            timer.restart();
            const qsizetype readBefore = readAsBefore(station.services()->database(), eventId).size();
            oldReads.push_back(msSince(timer));
            if (read != participants.size() || readBefore != read)
                qFatal("the cache read %lld, as before %lld, of %lld", qlonglong(read), qlonglong(readBefore),
                       qlonglong(participants.size()));
        }
        figures.cacheReadMedian = median(reads);
        figures.oldReadMedian = median(oldReads);
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/desk/ParticipantListView.qml")));
    const QVariantMap event{{QStringLiteral("id"), eventId.toVariant()}, {QStringLiteral("name"), eventName}};
    QQuickWindow window;
    window.resize(1024, 768);
    window.show();
    QTest::qWait(50);

    std::vector<double> opens, wholes;
    std::unique_ptr<QQuickItem> view;
    for (int run = 0; run < 5; ++run) {
        view.reset();
        test::await(station.tasks()->idle(), 600000);
        QElapsedTimer timer;
        timer.start();
        view.reset(
            qobject_cast<QQuickItem*>(component.createWithInitialProperties({{QStringLiteral("event"), event}})));
        if (!view)
            qFatal("%s", qPrintable(component.errorString()));
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        auto* screen = view->property("screen").value<ParticipantListScreen*>();
        auto* shown = findItem(view.get(), QStringLiteral("participantList"));
        // The list drawn as soon as it shows rows: the start of a long list
        // comes while the rest is read.
        while (!(shown->isVisible() && screen->participants()->rowCount() > 0) && screen->loading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        window.grabWindow(); // the first frame with the list, drawn
        opens.push_back(msSince(timer));
        while (screen->loading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        wholes.push_back(msSince(timer));
        if (screen->count() != participants.size() || screen->participants()->rowCount() != participants.size())
            qFatal("the screen shows %d of %lld", screen->count(), qlonglong(participants.size()));
    }
    figures.openMedian = median(opens);
    figures.openMax = *std::max_element(opens.begin(), opens.end());
    figures.wholeMedian = median(wholes);
    figures.wholeMax = *std::max_element(wholes.begin(), wholes.end());

    // Scrolling: a page further every frame, from the top to the end, with the
    // portraits loading meanwhile; each frame's work is the polish, sync and
    // render of a full window grab.
    auto* list = findItem(view.get(), QStringLiteral("participantList"));
    const int loadsBefore = station.portraits()->loadsStarted();
    std::vector<double> frames;
    const double page = list->height();
    auto number = [list](const char* name) { return list->property(name).toDouble(); };
    for (double y = 0;; y += page) {
        const double top = number("originY") - number("topMargin");
        const double end = number("contentHeight") + number("topMargin") + number("bottomMargin") - list->height();
        list->setProperty("contentY", top + std::min(y, end));
        QElapsedTimer timer;
        timer.start();
        window.grabWindow();
        frames.push_back(msSince(timer));
        QCoreApplication::processEvents(); // portraits arrive between frames
        if (y >= end)
            break;
    }
    figures.scrollFrames = int(frames.size());
    figures.scrollMedian = median(frames);
    figures.scrollMax = *std::max_element(frames.begin(), frames.end());
    figures.framesOver16 = int(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16; }));
    figures.portraitLoads = station.portraits()->loadsStarted() - loadsBefore;
    view.reset();
    test::await(station.tasks()->idle(), 600000);
    return figures;
}

void print(const char* label, int people, const Figures& f)
{
    std::printf("%s, %d participants:\n", label, people);
    std::printf("  search after one keystroke: median %.3f ms, p95 %.3f ms (goal <= 2 ms median)\n", f.filterMedian,
                f.filterP95);
    std::printf("  baseline (plain loop over QVariantMap records): median %.3f ms, p95 %.3f ms; ratio %.1fx\n",
                f.baselineMedian, f.baselineP95, f.baselineMedian / std::max(1e-6, f.filterMedian));
    std::printf("  open from the cache to the first drawn list: median %.1f ms, max %.1f ms (goal <= 150 ms)\n",
                f.openMedian, f.openMax);
    std::printf("  the whole list ready (count and search complete): median %.1f ms, max %.1f ms\n", f.wholeMedian,
                f.wholeMax);
    std::printf("  cache read of the whole list: median %.1f ms; as before (text decoded and encoded back):"
                " median %.1f ms\n",
                f.cacheReadMedian, f.oldReadMedian);
    std::printf("  scroll the whole list, %d frames of a page each: median %.2f ms, max %.2f ms of work,"
                " %d over 16 ms (goal 0); %d portrait loads\n",
                f.scrollFrames, f.scrollMedian, f.scrollMax, f.framesOver16, f.portraitLoads);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    // Each open falls back to the cache on purpose: that warning says nothing here.
    QLoggingCategory::setFilterRules(QStringLiteral("lanyardo.ui.participants.warning=false"));
    const int largest = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;

    // The platform serves the portraits from its own thread, as a remote one would.
    QThread serverThread;
    serverThread.start();
    auto* platform = new sandbox::SandboxPlatform;
    platform->moveToThread(&serverThread);
    bool started = false;
    QJsonValue congress;
    QMetaObject::invokeMethod(
        platform,
        [&] {
            started = platform->start(0);
            congress = platform->addCongress(largest);
        },
        Qt::BlockingQueuedConnection);
    if (!started)
        qFatal("the sandbox platform cannot listen");

    std::printf("participants_bench: Qt Quick software renderer, offscreen, window 1024 x 768\n");
    print("Demo event", 5000,
          measure(*platform, platform->largeEventId(), QStringLiteral("Nordlicht Tech Summit 2027")));
    print("Generated congress", largest, measure(*platform, congress, QStringLiteral("Orvanta World Congress")));

    QMetaObject::invokeMethod(
        platform, [platform] { delete platform; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
