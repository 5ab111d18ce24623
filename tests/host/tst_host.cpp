#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "Database.h"
#include "Error.h"
#include "HostCommands.h"
#include "HttpService.h"
#include "JsonStore.h"
#include "LocalHttpServer.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace lanyardo;
using lanyardo::test::await;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A stand-in for the default handler that records how many arguments it got
// and the first one, as "count|argument", in `log`.
QString recordingHandler(const QTemporaryDir& dir, const QString& log)
{
    const QString script = dir.filePath(QStringLiteral("handler.sh"));
    writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1'\n").arg(log).toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

// Ends after `ms` milliseconds, failing with `failure` when one is given.
QCoro::Task<int> after(int ms, QString failure = {})
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
    if (!failure.isEmpty())
        throw Error(failure);
    co_return ms;
}

QCoro::Task<void> setAfter(int ms, std::shared_ptr<bool> done)
{
    co_await after(ms);
    *done = true;
}

template <typename T> QString errorOf(QCoro::Task<T>&& task, int timeoutMs = 30000)
{
    try {
        await(std::move(task), timeoutMs);
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestHost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // --- tasks ---------------------------------------------------------------------------------

    void backgroundTasksLogFailuresAndWaitForAll()
    {
        BackgroundTasks tasks;
        QSignalSpy failed(&tasks, &BackgroundTasks::failed);
        await(tasks.idle(), 100); // nothing running: at once

        // A task that fails before its first suspension is logged at once.
        QTest::ignoreMessage(QtWarningMsg, "Saving the language failed: not writable");
        tasks.start(
            []() -> QCoro::Task<void> {
                throw Error(QStringLiteral("not writable"));
                co_return;
            }(),
            QStringLiteral("Saving the language"));
        QCOMPARE(tasks.running(), 0);
        QCOMPARE(failed.size(), 1);

        auto slowDone = std::make_shared<bool>(false);
        tasks.start([]() -> QCoro::Task<void> { co_await after(30, QStringLiteral("disk full")); }(),
                    QStringLiteral("Saving the session"));
        tasks.start(setAfter(150, slowDone), QStringLiteral("Refreshing the session"));
        QCOMPARE(tasks.running(), 2);
        QTest::ignoreMessage(QtWarningMsg, "Saving the session failed: disk full");
        await(tasks.idle());
        // idle() waited for the slower task too, not only for the first to end.
        QVERIFY(*slowDone);
        QCOMPARE(tasks.running(), 0);
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("Saving the session"));
        QCOMPARE(failed.at(1).at(1).toString(), QStringLiteral("disk full"));
    }

    void backgroundTaskOutlivesItsOwner()
    {
        auto done = std::make_shared<bool>(false);
        {
            BackgroundTasks tasks;
            tasks.start(setAfter(30, done), QStringLiteral("Saving the session"));
        }
        QTRY_VERIFY(*done);
    }

    void runTaskReturnsRethrowsAndGivesUp()
    {
        QCOMPARE(runTask(after(10)), 10);
        QCOMPARE(errorOf(after(10, QStringLiteral("refused"))), QStringLiteral("refused"));
        // Given up: the task ends later, into state that is still alive.
        QCOMPARE(errorOf(after(300), 50), QStringLiteral("task did not finish in time"));
        QTest::qWait(400);
    }

    // --- store service -------------------------------------------------------------------------

    void firstStartCreatesDirectoryOnFirstSave()
    {
        QTemporaryDir tmp;
        const QString dataDir = tmp.filePath(QStringLiteral("data/com.quillet.lanyardo"));
        JsonStoreRegistry registry(dataDir);
        JsonStore* store = await(registry.load(QStringLiteral("auth.json")));
        QCOMPARE(store->length(), std::size_t(0));
        QVERIFY(!QDir(dataDir).exists()); // loading never writes
        store->set("auth", Json::object());
        await(store->save());
        QVERIFY(QFile::exists(dataDir + QStringLiteral("/auth.json")));
        // The same path gives the same open store.
        QCOMPARE(await(registry.load(QStringLiteral("auth.json"))), store);
    }

    void exactBytesOfSavedStore()
    {
        QTemporaryDir tmp;
        JsonStoreRegistry registry(tmp.path());
        JsonStore* store = await(registry.load(QStringLiteral("badge-settings.json")));
        Json record = Json::object();
        record["templateId"] = "classic";
        record["printer"] = {{"printerNames", Json::array({"A", "B"})}, {"labelHeight", nullptr}, {"copies", 1}};
        record["empty"] = Json::array();
        store->set("badgeSettings", record);
        await(store->save());
        const QByteArray expected = "{\n"
                                    "  \"badgeSettings\": {\n"
                                    "    \"templateId\": \"classic\",\n"
                                    "    \"printer\": {\n"
                                    "      \"printerNames\": [\n"
                                    "        \"A\",\n"
                                    "        \"B\"\n"
                                    "      ],\n"
                                    "      \"labelHeight\": null,\n"
                                    "      \"copies\": 1\n"
                                    "    },\n"
                                    "    \"empty\": []\n"
                                    "  }\n"
                                    "}";
        QCOMPARE(readAll(tmp.filePath(QStringLiteral("badge-settings.json"))), expected);
    }

    void damagedFilesReadAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("invalid json") << QByteArray("{\"auth\": ");
        QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
        QTest::newRow("a string") << QByteArray("\"auth\"");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{}", 5);
        QTest::newRow("deep nesting") << QByteArray(100000, '[') + QByteArray(100000, ']');
        QTest::newRow("deep nesting inside an object")
            << QByteArray("{\"a\":") + QByteArray(5000, '{') + QByteArray(5000, '}') + "}";
        QTest::newRow("oversized") << QByteArray("{\"a\":\"") + QByteArray(5 * 1024 * 1024, 'x') + "\"}";
    }
    void damagedFilesReadAsEmpty()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("onboarding.json"));
        writeFile(path, content);
        JsonStoreRegistry registry(tmp.path());
        JsonStore* store = await(registry.load(QStringLiteral("onboarding.json")));
        QCOMPARE(store->length(), std::size_t(0));
        QCOMPARE(readAll(path), content); // untouched until the next save
        store->set("onboarding", Json::object({{"completed", true}}));
        await(store->save());
        QVERIFY(Json::parse(readAll(path).toStdString())["onboarding"]["completed"] == Json(true));
    }

    void burstOfChangesWrittenOnce()
    {
        QTemporaryDir tmp;
        JsonStoreRegistry registry(tmp.path());
        JsonStore* store = await(registry.load(QStringLiteral("language.json")));
        QSignalSpy saved(store, &JsonStore::saved);
        store->set("language", "de");
        QTest::qWait(40);
        store->set("language", "en");
        QVERIFY(store->autoSavePending());
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("language.json"))));
        QVERIFY(saved.wait(2000));
        QTest::qWait(300); // nothing else may follow
        QCOMPARE(saved.count(), 1);
        QVERIFY(Json::parse(readAll(tmp.filePath(QStringLiteral("language.json"))).toStdString())["language"] == "en");
    }

    void explicitSaveCancelsAutomaticSave()
    {
        QTemporaryDir tmp;
        JsonStoreRegistry registry(tmp.path());
        JsonStore* store = await(registry.load(QStringLiteral("language.json")));
        QSignalSpy saved(store, &JsonStore::saved);
        store->set("language", "de");
        await(store->save());
        QCOMPARE(saved.count(), 1);
        QVERIFY(!store->autoSavePending());
        QTest::qWait(300);
        QCOMPARE(saved.count(), 1);
    }

    void saveAllAtExitWritesPendingChanges()
    {
        QTemporaryDir tmp;
        {
            JsonStoreRegistry registry(tmp.path());
            JsonStore* store = await(registry.load(QStringLiteral("auth.json")));
            store->set("auth", Json::object({{"appId", "x"}}));
            QVERIFY(store->autoSavePending());
            registry.saveAll(); // what the host does when the window closes
        }
        QVERIFY(readAll(tmp.filePath(QStringLiteral("auth.json"))).contains("\"appId\": \"x\""));
    }

    void saveFailureLeavesMemoryAndReportsError()
    {
        QTemporaryDir tmp;
        writeFile(tmp.filePath(QStringLiteral("blocker")), "a file where a directory is needed");
        JsonStoreRegistry registry(tmp.filePath(QStringLiteral("blocker/sub")));
        JsonStore* store = await(registry.load(QStringLiteral("auth.json")));
        store->set("k", 1);
        QVERIFY(errorOf(store->save()).startsWith(QStringLiteral("failed to create directory")));
        QVERIFY(store->get("k").value() == Json(1));
    }

    void storeOperations()
    {
        QTemporaryDir tmp;
        writeFile(tmp.filePath(QStringLiteral("s.json")), R"({"b": 2, "a": 1})");
        JsonStoreRegistry registry(tmp.path());
        JsonStore* store = await(registry.load(QStringLiteral("s.json")));
        QVERIFY(store->keys() == (std::vector<std::string>{"b", "a"}));
        QVERIFY(store->has("a"));
        QVERIFY(!store->get("zz").has_value());
        QVERIFY(store->remove("a"));
        QVERIFY(!store->remove("a"));
        QCOMPARE(store->length(), std::size_t(1));
        writeFile(tmp.filePath(QStringLiteral("s.json")), R"({"c": 3})");
        await(store->reload());
        QVERIFY(store->entries().front().first == "c");
        store->clear();
        QCOMPARE(store->length(), std::size_t(0));
    }

    // --- database service ----------------------------------------------------------------------

    void databaseCreatesFileAndRoundTrips()
    {
        QTemporaryDir tmp;
        Database db(tmp.filePath(QStringLiteral("config/com.quillet.lanyardo")));
        const QString conn = QStringLiteral("sqlite:lanyardo.db");
        await(db.load(conn));
        QVERIFY(QFile::exists(tmp.filePath(QStringLiteral("config/com.quillet.lanyardo/lanyardo.db"))));
        await(db.execute(conn, QStringLiteral("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, data TEXT)")));
        const ExecResult r = await(db.execute(conn, QStringLiteral("INSERT INTO t VALUES (?, ?, ?)"),
                                              {QStringLiteral("7"), 42, QStringLiteral("{\"x\":\"ü\"}")}));
        QCOMPARE(r.rowsAffected, 1);
        // A value that looks like SQL stays a value.
        await(db.execute(conn, QStringLiteral("INSERT INTO t VALUES (?, ?, ?)"),
                         {QStringLiteral("'; DROP TABLE t; --"), QVariant(), QStringLiteral("{}")}));
        const auto rows = await(
            db.select(conn, QStringLiteral("SELECT id, n, json_extract(data, '$.x') AS x FROM t ORDER BY rowid")));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value(QStringLiteral("id")).toString(), QStringLiteral("7"));
        QCOMPARE(rows[0].value(QStringLiteral("n")).toLongLong(), 42);
        QCOMPARE(rows[0].value(QStringLiteral("x")).toString(), QStringLiteral("ü"));
        QVERIFY(rows[1].value(QStringLiteral("n")).isNull());
        QVERIFY(errorOf(db.execute(conn, QStringLiteral("SELEKT 1"))).contains(QStringLiteral("syntax error")));
        await(db.close(conn));
        QVERIFY(errorOf(db.select(conn, QStringLiteral("SELECT 1"))).startsWith(QStringLiteral("database not loaded")));
    }

    void failedBatchRollsBack()
    {
        QTemporaryDir tmp;
        Database db(tmp.path());
        const QString conn = QStringLiteral("sqlite:x.db");
        await(db.load(conn));
        await(db.execute(conn, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY)")));
        QVERIFY(errorOf(db.executeBatch(conn, {{QStringLiteral("BEGIN"), {}},
                                               {QStringLiteral("INSERT INTO t VALUES (1)"), {}},
                                               {QStringLiteral("INSERT INTO t VALUES (1)"), {}},
                                               {QStringLiteral("COMMIT"), {}}}))
                    .contains(QStringLiteral("UNIQUE")));
        QCOMPARE(
            await(db.select(conn, QStringLiteral("SELECT COUNT(*) AS n FROM t")))[0].value(QStringLiteral("n")).toInt(),
            0);
        await(db.execute(conn, QStringLiteral("INSERT INTO t VALUES (2)"))); // no transaction left open
    }

    // --- HTTP service --------------------------------------------------------------------------

    void httpScope_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("numeric loopback") << "http://127.0.0.1/" << false;
        QTest::newRow("other http host") << "http://example.com/" << false;
        QTest::newRow("https any host") << "https://example.com/api/x?y=1" << true;
        QTest::newRow("localhost with port") << "http://localhost:8123/default.json" << true;
        QTest::newRow("localhost upper case") << "http://LOCALHOST/" << true;
        QTest::newRow("lookalike host") << "http://localhost.example.com/" << false;
        QTest::newRow("other scheme") << "ftp://localhost/x" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }
    void httpScope()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(HttpService::isAllowed(QUrl(url)), allowed);
    }

    void refusedUrlNeverConnects()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        HttpService http;
        const QString url = QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort());
        QCOMPARE(errorOf(http.fetch({"GET", QUrl(url), {}, std::nullopt})),
                 QStringLiteral("url not allowed on the configured scope: ") + url);
        QTest::qWait(50);
        QVERIFY(!server.hasPendingConnections());
    }

    void responseHeadersAndBody()
    {
        LocalHttpServer server;
        server.setRoute("/login/", LocalHttpServer::Route::rawAnswer(
                                       "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nAmount-All: 61\r\n"
                                       "Content-Length: 15\r\nConnection: close\r\n\r\n{\"message\":\"x\"}"));
        HttpService http;
        const HttpResponse r = await(http.fetch(
            {"POST", server.url(QStringLiteral("/login/")), {{"Content-Type", "application/json"}}, QByteArray("{}")}));
        QCOMPARE(r.status, 404);
        QCOMPARE(r.header("amount-all").value_or(""), QByteArray("61"));
        QCOMPARE(r.header("AMOUNT-ALL").value_or(""), QByteArray("61"));
        QVERIFY(!r.header("x-missing").has_value());
        QCOMPARE(r.body, QByteArray("{\"message\":\"x\"}"));
    }

    void deadServerTimesOut()
    {
        LocalHttpServer server;
        server.setRoute("/", LocalHttpServer::Route::silence()); // accepts and never answers
        HttpService http;
        http.setTimeout(std::chrono::milliseconds(300));
        QVERIFY(errorOf(http.fetch({"GET", server.url(QStringLiteral("/")), {}, std::nullopt}))
                    .startsWith(QStringLiteral("request timed out")));
    }

    void oversizedBodyRefused()
    {
        LocalHttpServer server;
        server.setRoute("/", {200, "text/plain", QByteArray(2000, 'x')});
        HttpService http;
        http.setMaxBodyBytes(1000);
        QVERIFY(errorOf(http.fetch({"GET", server.url(QStringLiteral("/")), {}, std::nullopt}))
                    .startsWith(QStringLiteral("response too large")));
    }

    // --- host commands -------------------------------------------------------------------------

    void strictBase64_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray("") << true << QByteArray("");
        QTest::newRow("two pads") << QByteArray("TQ==") << true << QByteArray("M");
        QTest::newRow("one pad") << QByteArray("TWE=") << true << QByteArray("Ma");
        QTest::newRow("no pad") << QByteArray("TWFu") << true << QByteArray("Man");
        QTest::newRow("plus and slash") << QByteArray("+/+/") << true << QByteArray::fromBase64("+/+/");
        QTest::newRow("missing pad") << QByteArray("TWE") << false << QByteArray();
        QTest::newRow("bang") << QByteArray("TW!u") << false << QByteArray();
        QTest::newRow("url-safe alphabet") << QByteArray("-_-_") << false << QByteArray();
        QTest::newRow("white space") << QByteArray("TW Fu") << false << QByteArray();
        QTest::newRow("line break") << QByteArray("TWFu\nTWFu") << false << QByteArray();
        QTest::newRow("pad in the middle") << QByteArray("TQ==TWFu") << false << QByteArray();
        QTest::newRow("three pads") << QByteArray("T===") << false << QByteArray();
    }
    void strictBase64()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        QString reason;
        const auto decoded = HostCommands::decodeBase64Strict(text, &reason);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, bytes);
        else
            QVERIFY(!reason.isEmpty());
    }

    void openPdfForPrintWritesAndOpens()
    {
        QTemporaryDir tmp;
        const QString log = tmp.filePath(QStringLiteral("opened.txt"));
        const QString viewer = recordingHandler(tmp, log);
        const QString tempDir = tmp.filePath(QStringLiteral("tmp dir"));
        QDir().mkpath(tempDir);
        HostCommands commands(viewer, tempDir);
        const QString first = await(commands.openPdfForPrint(QStringLiteral("JVBERi0xLjQK")));
        const QString second = await(commands.openPdfForPrint(QString()));
        QVERIFY(first != second);
        static const QRegularExpression name(QStringLiteral(
            "^lanyardo-badge-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.pdf$"));
        QVERIFY(name.match(QFileInfo(first).fileName()).hasMatch());
        QCOMPARE(readAll(first), QByteArray("%PDF-1.4\n"));
        QVERIFY(QFile::exists(second));
        QCOMPARE(QFileInfo(second).size(), 0);
        QTRY_COMPARE(readAll(log), (QStringLiteral("1|") + second).toUtf8());
    }

    void openPdfForPrintErrors()
    {
        QTemporaryDir tmp;
        HostCommands commands(QStringLiteral("/bin/true"), tmp.path());
        QVERIFY(errorOf(commands.openPdfForPrint(QStringLiteral("JVBERi0xLjQK!")))
                    .startsWith(QStringLiteral("Base64 decode failed: ")));
        QVERIFY(errorOf(commands.openPdfForPrint(QStringLiteral("TWE")))
                    .startsWith(QStringLiteral("Base64 decode failed: ")));
        QVERIFY(errorOf(commands.openPdfForPrint(QStringLiteral("TWé=")))
                    .startsWith(QStringLiteral("Base64 decode failed: ")));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), 0); // nothing written on a decode failure

        HostCommands noTemp(QStringLiteral("/bin/true"), tmp.filePath(QStringLiteral("missing-dir")));
        QVERIFY(errorOf(noTemp.openPdfForPrint(QStringLiteral("TWFu")))
                    .startsWith(QStringLiteral("Failed to write temp PDF: ")));

        HostCommands noViewer(tmp.filePath(QStringLiteral("no-such-viewer")), tmp.path());
        QVERIFY(errorOf(noViewer.openPdfForPrint(QStringLiteral("TWFu")))
                    .startsWith(QStringLiteral("Failed to open PDF viewer: ")));
        QVERIFY(errorOf(noViewer.openUrl(QStringLiteral("https://example.com/a&b c")))
                    .startsWith(QStringLiteral("Failed to open URL: ")));
    }

    void openUrlPassesTextUnchanged()
    {
        QTemporaryDir tmp;
        const QString log = tmp.filePath(QStringLiteral("opened.txt"));
        const QString opener = recordingHandler(tmp, log);
        HostCommands commands(opener, tmp.path());
        const QString url = QStringLiteral("https://example.com/docs?a=1&b=two words;$(touch x)");
        await(commands.openUrl(url));
        QTRY_COMPARE(QString::fromUtf8(readAll(log)), QStringLiteral("1|") + url);
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("x"))));
    }

    void saveCertificate()
    {
        QTemporaryDir home;
        QTemporaryDir other;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldProfile = qgetenv("USERPROFILE");
        auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            if (oldProfile.isNull())
                qunsetenv("USERPROFILE");
            else
                qputenv("USERPROFILE", oldProfile);
        });
        HostCommands commands(QStringLiteral("/bin/true"), home.path());

        // No "Downloads": the folder is not created and the system's reason is given.
        qputenv("HOME", home.path().toUtf8());
        qputenv("USERPROFILE", other.path().toUtf8());
        QVERIFY(errorOf(commands.saveCertificate(QStringLiteral("x")))
                    .startsWith(QStringLiteral("Failed to save certificate: ")));
        QVERIFY(!QDir(home.filePath(QStringLiteral("Downloads"))).exists());

        // HOME wins over USERPROFILE; a second save replaces the file and answers the same path.
        QDir(home.path()).mkdir(QStringLiteral("Downloads"));
        QDir(other.path()).mkdir(QStringLiteral("Downloads"));
        const QString path = await(commands.saveCertificate(QStringLiteral("first")));
        QCOMPARE(path, home.filePath(QStringLiteral("Downloads/lanyardo-certificate.crt")));
        QCOMPARE(await(commands.saveCertificate(QStringLiteral("-----BEGIN CERTIFICATE-----"))), path);
        QCOMPARE(readAll(path), QByteArray("-----BEGIN CERTIFICATE-----"));
        QVERIFY(!QFile::exists(other.filePath(QStringLiteral("Downloads/lanyardo-certificate.crt"))));

        qunsetenv("HOME");
        QCOMPARE(await(commands.saveCertificate(QStringLiteral("y"))),
                 other.filePath(QStringLiteral("Downloads/lanyardo-certificate.crt")));
        qunsetenv("USERPROFILE");
        QCOMPARE(errorOf(commands.saveCertificate(QStringLiteral("z"))),
                 QStringLiteral("Could not determine home directory"));
    }

    void printWindowWithoutWindow()
    {
        HostCommands commands;
        QCOMPARE(errorOf(commands.printWindow()), QStringLiteral("No main window"));
    }
};

QTEST_MAIN(TestHost)
#include "tst_host.moc"
