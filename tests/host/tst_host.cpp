#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "CoroTest.h"
#include "Database.h"
#include "Error.h"
#include "HostCommands.h"
#include "HttpService.h"
#include "JsonStore.h"
#include "JsonWriter.h"
#include "LocalHttpServer.h"
#include "NextSignal.h"
#include "SandboxHttpServer.h"
#include "SecretStore.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace lanyardo;
using lanyardo::sandbox::SandboxHttpReply;
using lanyardo::sandbox::SandboxHttpRequest;
using lanyardo::sandbox::SandboxHttpServer;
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

// A TCP peer that answers any bytes (a TLS hello too) with a canned response, or
// never: what the HTTP test server cannot play, since it waits for a request.
class RawTcpPeer : public QTcpServer {
public:
    QByteArray response;  // empty: accept and never answer
    bool closing = false; // close the connection after the first bytes (and the answer)
    RawTcpPeer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (!response.isEmpty())
                        socket->write(response);
                    if (closing)
                        socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url(const QString& path = QStringLiteral("/"), const QString& scheme = QStringLiteral("http")) const
    {
        return QUrl(QStringLiteral("%1://localhost:%2%3").arg(scheme).arg(serverPort()).arg(path));
    }
};

// An HTTP peer that answers each path with its canned bytes in `pieces`
// parts, one every `intervalMs`: a server that trickles its answer, so that
// no pause is long but the whole takes long. A path without an answer gets none.
class TricklingPeer : public QTcpServer {
public:
    QHash<QByteArray, QByteArray> answers;
    int pieces = 1;
    int intervalMs = 100;
    TricklingPeer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const QByteArray answer = answers.value(request.split(' ').value(1));
                    const qsizetype size = (answer.size() + pieces - 1) / pieces;
                    for (int piece = 0; piece * size < answer.size(); ++piece) {
                        QTimer::singleShot(piece * intervalMs, socket,
                                           [socket, part = answer.mid(piece * size, size)] { socket->write(part); });
                    }
                });
            }
        });
    }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://localhost:%1%2").arg(serverPort()).arg(path));
    }
};

// A TLS server for "localhost" with the certificate given, answering every
// request with a canned response.
class CannedTlsServer : public QSslServer {
public:
    QByteArray response;
    CannedTlsServer(const QSslCertificate& certificate, const QSslKey& key)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        setSslConfiguration(configuration);
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write(response);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url(const QString& path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("https://localhost:%1%2").arg(serverPort()).arg(path));
    }
};

// Trusts one more certificate for the life of this object.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const QSslCertificate& certificate)
        : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration configuration = m_saved;
        configuration.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    QSslConfiguration m_saved;
};

// A port on which nothing listens (taken, then given back).
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The sandbox's HTTP server with routes: a path answers a redirect ("301
// /next" or "307 http://...") or, when it has no route, 200 with its path.
struct RoutedServer {
    QHash<QByteArray, QPair<int, QByteArray>> redirects;
    QList<SandboxHttpRequest> seen;
    SandboxHttpServer server{[this](const SandboxHttpRequest& request, SandboxHttpReply& reply) {
        seen.append(request);
        const auto redirect = redirects.constFind(request.path);
        if (redirect == redirects.constEnd()) {
            reply.status = 200;
            reply.body = request.path;
            return;
        }
        reply.status = redirect->first;
        reply.headers.append({QByteArrayLiteral("Location"), redirect->second});
    }};
    RoutedServer() { server.listen(); }
    QString base() const { return QStringLiteral("http://localhost:%1").arg(server.port()); }
    QList<QByteArray> paths() const
    {
        QList<QByteArray> result;
        for (const auto& request : seen)
            result.append(request.path);
        return result;
    }
};

constexpr QFileDevice::Permissions kOthersAndGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                     QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                     QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

class TestHost : public QObject {
    Q_OBJECT

    QTemporaryDir m_tlsDir;
    QSslCertificate m_certificate; // self-signed, for "localhost"
    QSslKey m_key;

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

    // A signal emitted twice before the event loop runs ends the wait that was
    // running, not also the next one (nor a coroutine that has finished since).
    void nextSignalTakesOnlyEmissionsAfterTheWait()
    {
        QObject source;
        int woken = 0;
        auto waiter = [&source, &woken]() -> QCoro::Task<void> {
            co_await nextSignal(&source, &QObject::objectNameChanged);
            ++woken;
            co_await nextSignal(&source, &QObject::objectNameChanged);
            ++woken;
        };
        QCoro::Task<void> task = waiter();
        source.setObjectName(QStringLiteral("a"));
        source.setObjectName(QStringLiteral("b"));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(woken, 1);
        source.setObjectName(QStringLiteral("c"));
        QCoreApplication::processEvents();
        QCOMPARE(woken, 2);
        QVERIFY(task.isReady());
    }

    void runTaskReturnsRethrowsAndGivesUp()
    {
        QCOMPARE(runTask(after(10)), 10);
        QCOMPARE(errorOf(after(10, QStringLiteral("refused"))), QStringLiteral("refused"));
        // Given up: the task ends later, into state that is still alive.
        QCOMPARE(errorOf(after(300), 50), QStringLiteral("task did not finish in time"));
        QTest::qWait(400);
    }

    void initTestCase()
    {
        const QString key = m_tlsDir.filePath(QStringLiteral("key.pem"));
        const QString certificate = m_tlsDir.filePath(QStringLiteral("certificate.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost")});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        m_certificate = QSslCertificate(readAll(certificate), QSsl::Pem);
        m_key = QSslKey(readAll(key), QSsl::Ec, QSsl::Pem);
        QVERIFY(!m_certificate.isNull());
        QVERIFY(!m_key.isNull());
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
        // Numbers held as doubles are written as JavaScript writes them.
        record["printer"] = {{"printerNames", Json::array({"A", "B"})},
                             {"labelWidth", 62.0},
                             {"labelHeight", nullptr},
                             {"copies", 1.0},
                             {"scale", 62.5}};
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
                                    "      \"labelWidth\": 62,\n"
                                    "      \"labelHeight\": null,\n"
                                    "      \"copies\": 1,\n"
                                    "      \"scale\": 62.5\n"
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

    void storeValuesMayHoldBrackets()
    {
        // Brackets inside text are no nesting: such a file is read, not dropped as damaged.
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("badge-settings.json"));
        const std::string brackets(65, '{');
        writeFile(path, QByteArray::fromStdString(Json::object({{"note", brackets + "\"]"}}).dump(2)));
        JsonStoreRegistry registry(tmp.path());
        JsonStore* store = await(registry.load(QStringLiteral("badge-settings.json")));
        QCOMPARE(store->get("note"), std::optional<Json>(brackets + "\"]"));
    }

    // --- outside input -----------------------------------------------------------------------

    void jsonNesting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("exceededAt"); // -1: within 64 levels
        auto arrays = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        auto objects = [](int depth) {
            QByteArray text;
            for (int i = 0; i < depth; ++i)
                text += "{\"a\":";
            return text + "1" + QByteArray(depth, '}');
        };
        QTest::newRow("scalar") << QByteArray("\"text\"") << -1;
        QTest::newRow("arrays 63 deep") << arrays(63) << -1;
        QTest::newRow("arrays 64 deep") << arrays(64) << -1;
        QTest::newRow("arrays 65 deep") << arrays(65) << 64;
        QTest::newRow("arrays 100,000 deep") << arrays(100000) << 64;
        QTest::newRow("objects 64 deep") << objects(64) << -1;
        QTest::newRow("objects 65 deep") << objects(65) << 64 * 5;
        QTest::newRow("mixed 65 deep") << QByteArray("{\"a\":") + arrays(64) + "}" << 5 + 63;
        QTest::newRow("siblings do not add up") << arrays(40) + arrays(40) << -1;
        QTest::newRow("65 { in a string value") << "{\"v\":\"" + QByteArray(65, '{') + "\"}" << -1;
        QTest::newRow("65 [ in a member name") << "{\"" + QByteArray(65, '[') + "\":1}" << -1;
        QTest::newRow("escaped quote stays in the string") << "[\"\\\"" + QByteArray(65, '[') + "\"]" << -1;
        QTest::newRow("escaped backslash ends before the quote") << "[\"\\\\\"," + arrays(65) + "]" << 6 + 63;
        QTest::newRow("unterminated, not deep") << QByteArray("[[[1,2") << -1;
        QTest::newRow("stray closers buy no depth") << QByteArray(10, ']') + arrays(65) << 10 + 64;
    }

    void jsonNesting()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, exceededAt);
        QCOMPARE(jsonNestingExceededAt(std::string_view(text.constData(), size_t(text.size()))), qsizetype(exceededAt));
        QCOMPARE(jsonNestingWithin(text), exceededAt < 0);
        // The Qt parse behind the guard: refused as too deep, or whatever the parser says.
        QJsonParseError error{};
        const QJsonDocument document = boundedJsonDocument(text, &error);
        if (exceededAt >= 0) {
            QVERIFY(document.isNull());
            QCOMPARE(error.error, QJsonParseError::DeepNesting);
            QCOMPARE(error.offset, exceededAt);
        } else {
            QCOMPARE(error.error == QJsonParseError::NoError, !QJsonDocument::fromJson(text).isNull());
            QVERIFY(error.error != QJsonParseError::DeepNesting);
        }
    }

    void peerTextIsCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString exact(300, u'x');
        QTest::newRow("short") << QStringLiteral("out of labels") << QStringLiteral("out of labels");
        QTest::newRow("exactly the limit") << exact << exact;
        QTest::newRow("one over") << exact + u'y' << exact + QStringLiteral("…");
        QTest::newRow("600 KB") << QString(600 * 1024, u'e') << QString(300, u'e') + QStringLiteral("…");
        // A character outside the BMP astride the limit is dropped whole, never halved.
        const QString emoji = QStringLiteral("\U0001F600");
        QTest::newRow("surrogate pair at the limit")
            << QString(299, u'x') + emoji + u'z' << QString(299, u'x') + QStringLiteral("…");
    }

    void peerTextIsCut()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(boundedPeerText(text), expected);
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

    // An overlaid key lives in this process only: the credential store
    // beneath is never asked about it (even when it cannot be reached), and
    // every other key still goes to that store.
    void overlaidSecretsNeverReachTheStoreBeneath()
    {
        auto base = std::make_unique<MemorySecretStore>();
        MemorySecretStore* beneath = base.get();
        const QString password = QStringLiteral("shared-desk-password");
        const QString tokens = QStringLiteral("session-tokens");
        await(beneath->write(tokens, QStringLiteral("tokens")));
        await(beneath->write(password, QStringLiteral("a real station's")));
        OverlaySecretStore store(std::move(base), {{password, QStringLiteral("demo")}});
        auto held = [&store](const QString& key) { return await(store.read(key)).value_or(QStringLiteral("(none)")); };

        QCOMPARE(held(password), QStringLiteral("demo"));
        QCOMPARE(held(tokens), QStringLiteral("tokens"));
        await(store.write(password, QStringLiteral("typed")));
        QCOMPARE(held(password), QStringLiteral("typed"));
        await(store.remove(password));
        QCOMPARE(held(password), QStringLiteral("(none)"));
        QCOMPARE(beneath->entries().value(password), QStringLiteral("a real station's"));

        beneath->setAvailable(false);
        await(store.write(password, QStringLiteral("again")));
        QCOMPARE(held(password), QStringLiteral("again"));
        QVERIFY_THROWS_EXCEPTION(Error, held(tokens));
        QVERIFY_THROWS_EXCEPTION(Error, await(store.write(tokens, QStringLiteral("t"))));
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

    // The database holds participants' personal data and the print history:
    // its folder and file are the owner's alone, whatever the umask, and a
    // file that an older version left readable to all is closed to others.
    void databaseIsTheOwnersAlone()
    {
#ifdef Q_OS_UNIX
        const mode_t savedMask = ::umask(022);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("config/com.quillet.lanyardo"));
        const QString older = dir + QStringLiteral("/older.db");
        {
            Database db(dir);
            const QString conn = QStringLiteral("sqlite:lanyardo.db");
            await(db.load(conn));
            await(db.execute(conn, QStringLiteral("CREATE TABLE t (x TEXT)")));
            await(db.execute(conn, QStringLiteral("INSERT INTO t VALUES ('Ada Lovelace')")));
            writeFile(older, {});
            QVERIFY(QFile::setPermissions(older,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
            await(db.load(QStringLiteral("sqlite:older.db")));
        }
        ::umask(savedMask);
        for (const QString& folder : {tmp.filePath(QStringLiteral("config")), dir})
            QCOMPARE(QFile::permissions(folder) & kOthersAndGroup, QFileDevice::Permissions());
        for (const QString& file : {dir + QStringLiteral("/lanyardo.db"), older})
            QCOMPARE(QFile::permissions(file) & kOthersAndGroup, QFileDevice::Permissions());
#else
        QSKIP("owner-only permissions are a POSIX matter");
#endif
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
        // Accepts every request and never answers.
        server.setFallback([](const QByteArray&) { return LocalHttpServer::Route::silence(); });
        HttpService http;
        http.setTimeout(std::chrono::milliseconds(300));
        QVERIFY(errorOf(http.fetch({"GET", server.url(QStringLiteral("/")), {}, std::nullopt}))
                    .startsWith(QStringLiteral("request timed out")));
        // A pre-signed picture address: the error names it without its signature.
        QUrl signedUrl = server.url(QStringLiteral("/photo.jpg"));
        signedUrl.setQuery(QStringLiteral("X-Amz-Signature=s3cr3t&X-Amz-Expires=600"));
        signedUrl.setUserInfo(QStringLiteral("user:pass"));
        QCOMPARE(errorOf(http.fetchImage(signedUrl)),
                 QStringLiteral("request timed out: ") + server.url(QStringLiteral("/photo.jpg")).toString());
    }

    // What failed, with the address; the connect limit ends only the way to
    // the server, never a slow answer over a working connection.
    void transportFailuresSayWhatFailed_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("transferMs");
        QTest::addColumn<QString>("expected"); // %1: the port
        QTest::newRow("nothing listening, https")
            << "nothing"
            << "https" << 10000 << 30000 << "Could not connect to https://localhost:%1: connection refused";
        QTest::newRow("nothing listening, http")
            << "nothing"
            << "http" << 10000 << 30000 << "Could not connect to http://localhost:%1: connection refused";
        QTest::newRow("silent server, https")
            << "silent"
            << "https" << 300 << 30000 << "Could not connect to https://localhost:%1: no answer within 0.3 s";
        QTest::newRow("silent server, http: connected, so the transfer limit")
            << "silent"
            << "http" << 300 << 900 << "request timed out: http://localhost:%1/default.json";
        QTest::newRow("plain http server behind https")
            << "plain http"
            << "https" << 10000 << 30000 << "TLS handshake with localhost:%1 failed (is it an http:// address?)";
        QTest::newRow("closed during the handshake")
            << "closes"
            << "https" << 10000 << 30000 << "TLS handshake with localhost:%1 failed (is it an http:// address?)";
        QTest::newRow("untrusted certificate")
            << "untrusted tls"
            << "https" << 10000 << 30000
            << "TLS handshake with localhost:%1 failed: The certificate is self-signed, and untrusted";
        QTest::newRow("unknown host") << "unknown host"
                                      << "https" << 10000 << 30000 << "Host not found: events.exmaple.invalid";
    }
    void transportFailuresSayWhatFailed()
    {
        QFETCH(QString, peer);
        QFETCH(QString, scheme);
        QFETCH(int, connectMs);
        QFETCH(int, transferMs);
        QFETCH(QString, expected);
        RawTcpPeer canned;
        CannedTlsServer tls(m_certificate, m_key);
        QUrl url = canned.url(QStringLiteral("/default.json"), scheme);
        if (peer == u"nothing")
            url.setPort(closedPort());
        else if (peer == u"plain http")
            canned.response = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        else if (peer == u"closes")
            canned.closing = true;
        else if (peer == u"untrusted tls")
            url = tls.url(QStringLiteral("/default.json"));
        else if (peer == u"unknown host")
            url = QUrl(QStringLiteral("https://events.exmaple.invalid/default.json"));

        HttpService http;
        http.setConnectTimeout(std::chrono::milliseconds(connectMs));
        http.setTimeout(std::chrono::milliseconds(transferMs));
        if (expected.contains(u"%1"))
            expected = expected.arg(url.port());
        QCOMPARE(errorOf(http.fetch({"GET", url, {}, std::nullopt})), expected);
    }

    // Besides the pause between two pieces of an answer, a request has a time
    // for the whole, redirects included: a server that trickles its answer
    // never holds a request for longer. A transfer cut short after the
    // headers is a failure, never a response with a shortened body.
    void requestsEndWithinTheirDeadline_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("pieces"); // of each answer, one every 100 ms
        QTest::addColumn<bool>("image");
        QTest::addColumn<int>("pauseMs");      // the longest pause in the transfer
        QTest::addColumn<QString>("expected"); // the error, %1: the port; empty: the answer arrives
        QTest::newRow("an answer in time") << "/answer" << 3 << false << 10000 << "";
        QTest::newRow("a byte every 100 ms")
            << "/answer" << 30 << false << 10000
            << "request timed out: http://localhost:%1/answer (no complete answer within 1 s)";
        QTest::newRow("an image a byte every 100 ms")
            << "/answer" << 30 << true << 10000
            << "request timed out: http://localhost:%1/answer (no complete answer within 1 s)";
        QTest::newRow("two hops, each within the time")
            << "/first" << 7 << false << 10000
            << "request timed out: http://localhost:%1/answer (no complete answer within 1 s)";
        QTest::newRow("headers, then the body stops")
            << "/stalls" << 1 << false << 500 << "request timed out: http://localhost:%1/stalls";
    }
    void requestsEndWithinTheirDeadline()
    {
        QFETCH(QString, path);
        QFETCH(int, pieces);
        QFETCH(bool, image);
        QFETCH(int, pauseMs);
        QFETCH(QString, expected);
        TricklingPeer peer;
        peer.pieces = pieces;
        const QByteArray body(30, 'x');
        peer.answers.insert("/answer", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 30\r\n"
                                       "Connection: close\r\n\r\n" +
                                           body);
        peer.answers.insert("/first", "HTTP/1.1 302 Found\r\nLocation: /answer\r\nContent-Length: 0\r\n"
                                      "Connection: close\r\n\r\n");
        peer.answers.insert("/stalls", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\nConnection: close\r\n\r\nxxx");
        HttpService http(std::chrono::milliseconds(1000));
        QCOMPARE(http.deadline(), std::chrono::milliseconds(1000));
        http.setTimeout(std::chrono::milliseconds(pauseMs));
        const QUrl url = peer.url(path);
        QCoro::Task<HttpResponse> request = image ? http.fetchImage(url) : http.fetch({"GET", url, {}, std::nullopt});
        if (expected.isEmpty()) {
            const HttpResponse response = await(std::move(request), 10000);
            QCOMPARE(response.status, 200);
            QCOMPARE(response.body, body);
        } else {
            QCOMPARE(errorOf(std::move(request), 10000), expected.arg(peer.serverPort()));
        }
        // The program's own time for the whole.
        QCOMPARE(HttpService().deadline(), std::chrono::milliseconds(30000));
    }

    // Redirects inside the scope are followed, hop by hop, up to five.
    void redirectChains_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("absolute"); // Location as a full URL, else a path
        QTest::newRow("one 301, relative") << 1 << false;
        QTest::newRow("one 301, absolute") << 1 << true;
        QTest::newRow("five hops") << 5 << false;
        QTest::newRow("six hops: refused") << 6 << true;
    }
    void redirectChains()
    {
        QFETCH(int, hops);
        QFETCH(bool, absolute);
        RoutedServer routed;
        QList<QByteArray> expectedPaths;
        for (int hop = 1; hop <= hops; ++hop) {
            const QByteArray next = hop == hops ? "/end" : "/r" + QByteArray::number(hop + 1);
            const QByteArray from = "/r" + QByteArray::number(hop);
            routed.redirects.insert(from, {301, absolute ? routed.base().toUtf8() + next : next});
            expectedPaths.append(from);
        }
        HttpService http;
        const HttpRequest request{"GET", QUrl(routed.base() + QStringLiteral("/r1")), {}, std::nullopt};
        if (hops <= HttpService::kMaxRedirects) {
            const HttpResponse response = await(http.fetch(request));
            QCOMPARE(response.status, 200);
            QCOMPARE(response.body, QByteArray("/end"));
            expectedPaths.append("/end");
        } else {
            QCOMPARE(errorOf(http.fetch(request)), QStringLiteral("url not allowed on the configured scope: ") +
                                                       routed.base() + QStringLiteral("/end"));
        }
        QCOMPARE(routed.paths(), expectedPaths);
    }

    // A hop that leaves the scope is refused before any connection is made.
    // The refusal names the target, which the server chose, in the log form:
    // no user info, no query, and a bounded length.
    void redirectOutOfScopeRefused_data()
    {
        QTest::addColumn<QString>("target"); // %1: the server's port
        QTest::addColumn<QString>("shown");  // likewise
        QTest::newRow("numeric loopback") << "http://127.0.0.1:%1/x"
                                          << "http://127.0.0.1:%1/x";
        QTest::newRow("another http host") << "http://events.example.com/x"
                                           << "http://events.example.com/x";
        QTest::newRow("another scheme") << "ftp://localhost:%1/x"
                                        << "ftp://localhost:%1/x";
        QTest::newRow("user info and query") << "http://me:s3cr3t@events.example.com/x?token=s3cr3t#top"
                                             << "http://events.example.com/x";
        const QString longPath = QStringLiteral("/") + QString(1000, u'b');
        QTest::newRow("a very long target")
            << QStringLiteral("http://events.example.com") + longPath
            << (QStringLiteral("http://events.example.com") + longPath).left(300) + QStringLiteral("…");
    }
    void redirectOutOfScopeRefused()
    {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        RoutedServer routed;
        const QString location = target.contains(u"%1") ? target.arg(routed.server.port()) : target;
        routed.redirects.insert("/start", {302, location.toUtf8()});
        HttpService http;
        QCOMPARE(errorOf(http.fetch({"GET", QUrl(routed.base() + QStringLiteral("/start")), {}, std::nullopt})),
                 QStringLiteral("url not allowed on the configured scope: ") +
                     (shown.contains(u"%1") ? shown.arg(routed.server.port()) : shown));
        QTest::qWait(50);
        QCOMPARE(routed.paths(), QList<QByteArray>{"/start"});
    }

    void httpsRedirectDownToHttpRefused()
    {
        const TrustedCertificate trusted(m_certificate);
        RoutedServer plain;
        CannedTlsServer tls(m_certificate, m_key);
        const QString location = plain.base() + QStringLiteral("/default.json");
        tls.response = "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location.toUtf8() +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        HttpService http;
        QCOMPARE(errorOf(http.fetch({"GET", tls.url(QStringLiteral("/default.json")), {}, std::nullopt})),
                 QStringLiteral("url not allowed on the configured scope: ") + location);
        QTest::qWait(50);
        QVERIFY(plain.seen.isEmpty());
    }

    // Each hop is sent as a browser sends it; the bearer token stays with its origin.
    void redirectedRequestShape_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QByteArray>("sentMethod");
        QTest::addColumn<bool>("keepsBody");
        QTest::newRow("303 after POST: GET") << 303 << QByteArray("POST") << false << QByteArray("GET") << false;
        QTest::newRow("301 after POST: GET") << 301 << QByteArray("POST") << false << QByteArray("GET") << false;
        QTest::newRow("307 keeps POST") << 307 << QByteArray("POST") << false << QByteArray("POST") << true;
        QTest::newRow("308 keeps PUT") << 308 << QByteArray("PUT") << false << QByteArray("PUT") << true;
        QTest::newRow("302 to another origin") << 302 << QByteArray("GET") << true << QByteArray("GET") << false;
        QTest::newRow("307 GET to another origin") << 307 << QByteArray("GET") << true << QByteArray("GET") << false;
        QTest::newRow("303 after POST to another origin")
            << 303 << QByteArray("POST") << true << QByteArray("GET") << false;
    }
    void redirectedRequestShape()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(bool, otherOrigin);
        QFETCH(QByteArray, sentMethod);
        QFETCH(bool, keepsBody);
        RoutedServer first;
        RoutedServer second; // another port: another origin
        RoutedServer& target = otherOrigin ? second : first;
        first.redirects.insert("/start", {status, (target.base() + QStringLiteral("/next")).toUtf8()});
        const QByteArray body = method == "GET" ? QByteArray() : QByteArray("{\"a\":1}");
        HttpRequest request{method,
                            QUrl(first.base() + QStringLiteral("/start")),
                            {{"Content-Type", "application/json"}, {"Authorization", "Bearer secret"}, {"appId", "x"}},
                            method == "GET" ? std::nullopt : std::optional<QByteArray>(body)};
        HttpService http;
        const HttpResponse response = await(http.fetch(request));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("/next"));
        QCOMPARE(target.seen.size(), otherOrigin ? 1 : 2);
        const SandboxHttpRequest& sent = target.seen.constLast();
        QCOMPARE(sent.method, sentMethod);
        QCOMPARE(sent.body, keepsBody ? body : QByteArray());
        QCOMPARE(sent.header("Content-Type").isEmpty(), !keepsBody && method != "GET");
        QCOMPARE(sent.header("Authorization"), otherOrigin ? QByteArray() : QByteArray("Bearer secret"));
        QCOMPARE(sent.header("appId"), QByteArray("x"));
    }

    // A body (a login's password, a refresh token) never follows a redirect
    // to another origin; the refusal names the target in the log form: no
    // user info, no query, and a bounded length.
    void redirectCarryingABodyElsewhereRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("location"); // %1: the other server's host and port
        QTest::addColumn<QString>("shown");    // likewise; cut to 300 characters and an ellipsis
        QTest::newRow("307 login") << 307 << QByteArray("POST") << "http://%1/login/"
                                   << "http://%1/login/";
        QTest::newRow("308 PUT") << 308 << QByteArray("PUT") << "http://%1/x"
                                 << "http://%1/x";
        QTest::newRow("user info and query")
            << 307 << QByteArray("POST") << "http://user:pass@%1/oauth/token/?token=s3cr3t#f"
            << "http://%1/oauth/token/";
        const QString longPath = QStringLiteral("/") + QString(2000, u'a');
        QTest::newRow("a very long target") << 308 << QByteArray("POST") << QStringLiteral("http://%1") + longPath
                                            << QStringLiteral("http://%1") + longPath;
    }
    void redirectCarryingABodyElsewhereRefused()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(QString, location);
        QFETCH(QString, shown);
        RoutedServer first;
        RoutedServer second; // another port: another origin
        const QString secondHost = QStringLiteral("localhost:%1").arg(second.server.port());
        first.redirects.insert("/start", {status, location.arg(secondHost).toUtf8()});
        HttpService http;
        const QByteArray body("{\"password\":\"secret\"}");
        const HttpRequest request{
            method, QUrl(first.base() + QStringLiteral("/start")), {{"Content-Type", "application/json"}}, body};
        QString expected = shown.arg(secondHost);
        if (expected.size() > 300)
            expected = expected.left(300) + u'…';
        QCOMPARE(errorOf(http.fetch(request)),
                 QStringLiteral("Redirect refused: it would send the request's body to another origin: ") + expected);
        QTest::qWait(50);
        QVERIFY(second.seen.isEmpty());
        // The same hop within the origin is followed, body and all.
        first.redirects.insert("/start", {status, (first.base() + QStringLiteral("/next")).toUtf8()});
        QCOMPARE(await(http.fetch(request)).status, 200);
        QCOMPARE(first.seen.constLast().path, QByteArray("/next"));
        QCOMPARE(first.seen.constLast().body, body);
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

    // --- the JSON writer ------------------------------------------------------------------------

    void numbersAsJavaScriptWritesThem_data()
    {
        // The expected columns are what node printed for JSON.stringify(x) and String(x).
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("62") << 62.0 << "62"
                            << "62";
        QTest::newRow("1") << 1.0 << "1"
                           << "1";
        QTest::newRow("-62") << -62.0 << "-62"
                             << "-62";
        QTest::newRow("-0") << -0.0 << "0"
                            << "0";
        QTest::newRow("62.5") << 62.5 << "62.5"
                              << "62.5";
        QTest::newRow("0.1") << 0.1 << "0.1"
                             << "0.1";
        QTest::newRow("0.1+0.2") << 0.1 + 0.2 << "0.30000000000000004"
                                 << "0.30000000000000004";
        QTest::newRow("1/3") << 1.0 / 3 << "0.3333333333333333"
                             << "0.3333333333333333";
        QTest::newRow("600/25.4") << 600 / 25.4 << "23.62204724409449"
                                  << "23.62204724409449";
        QTest::newRow("123456789.123") << 123456789.123 << "123456789.123"
                                       << "123456789.123";
        QTest::newRow("1e-6") << 1e-6 << "0.000001"
                              << "0.000001";
        QTest::newRow("0.00001234") << 0.00001234 << "0.00001234"
                                    << "0.00001234";
        QTest::newRow("1e-7") << 1e-7 << "1e-7"
                              << "1e-7";
        QTest::newRow("-1e-7") << -1e-7 << "-1e-7"
                               << "-1e-7";
        QTest::newRow("1.2345e-7") << 1.2345e-7 << "1.2345e-7"
                                   << "1.2345e-7";
        QTest::newRow("-2.5e-8") << -2.5e-8 << "-2.5e-8"
                                 << "-2.5e-8";
        QTest::newRow("123e-20") << 123e-20 << "1.23e-18"
                                 << "1.23e-18";
        QTest::newRow("1e-100") << 1e-100 << "1e-100"
                                << "1e-100";
        QTest::newRow("5e-324") << 5e-324 << "5e-324"
                                << "5e-324";
        QTest::newRow("2**31") << 2147483648.0 << "2147483648"
                               << "2147483648";
        QTest::newRow("4.5e15") << 4.5e15 << "4500000000000000"
                                << "4500000000000000";
        QTest::newRow("2**53") << 9007199254740992.0 << "9007199254740992"
                               << "9007199254740992";
        QTest::newRow("2**53+2") << 9007199254740994.0 << "9007199254740994"
                                 << "9007199254740994";
        QTest::newRow("2**64") << 18446744073709551616.0 << "18446744073709552000"
                               << "18446744073709552000";
        QTest::newRow("-(2**63)") << -9223372036854775808.0 << "-9223372036854776000"
                                  << "-9223372036854776000";
        QTest::newRow("1e20") << 1e20 << "100000000000000000000"
                              << "100000000000000000000";
        QTest::newRow("123456789012345680000") << 123456789012345680000.0 << "123456789012345680000"
                                               << "123456789012345680000";
        QTest::newRow("999999999999999900000") << 999999999999999900000.0 << "999999999999999900000"
                                               << "999999999999999900000";
        QTest::newRow("1e21") << 1e21 << "1e+21"
                              << "1e+21";
        QTest::newRow("1.1e21") << 1.1e21 << "1.1e+21"
                                << "1.1e+21";
        QTest::newRow("1e100") << 1e100 << "1e+100"
                               << "1e+100";
        QTest::newRow("1.5e300") << 1.5e300 << "1.5e+300"
                                 << "1.5e+300";
        QTest::newRow("max") << 1.7976931348623157e308 << "1.7976931348623157e+308"
                             << "1.7976931348623157e+308";
        QTest::newRow("epsilon") << 2.220446049250313e-16 << "2.220446049250313e-16"
                                 << "2.220446049250313e-16";
        QTest::newRow("NaN") << std::nan("") << "null"
                             << "NaN";
        QTest::newRow("Infinity") << inf << "null"
                                  << "Infinity";
        QTest::newRow("-Infinity") << -inf << "null"
                                   << "-Infinity";
    }

    void numbersAsJavaScriptWritesThem()
    {
        QFETCH(double, value);
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(writeJson(Json::array({value}))), u'[' + json + u']');
        QCOMPARE(QString::fromStdString(writeJson(Json::array({value}), 2)),
                 QStringLiteral("[\n  ") + json + QStringLiteral("\n]"));
        QCOMPARE(jsNumberText(value), text);
    }

    void layoutAsTheSerializerWritesIt_data()
    {
        // Documents without floating-point numbers: the layout, escapes and
        // integers are exactly nlohmann's, compact and pretty.
        QTest::addColumn<QString>("json");
        QTest::newRow("print params")
            << R"({"printer":{"name":"Desk"},"options":{"size":{"width":62},"bounds":null,"duplex":false},"data":[{"type":"pixel","data":"JVBERi0xLjQK+/=="}]})";
        QTest::newRow("escapes") << QStringLiteral(
            "[\"quote \\\" backslash \\\\ slash / tab \\t nl \\n\", \"\\u0001\\u001f\\u007f\"]");
        QTest::newRow("non-ASCII") << QStringLiteral("{\"B\u00fcro\":\"Drucker \\u00fc \\ud83d\\ude00 \u00fc\"}");
        QTest::newRow("integers") << R"([0,-5,18446744073709551615,-9223372036854775808])";
        QTest::newRow("empty containers") << R"({"a":{},"b":[],"c":"","d":[{}, []]})";
        QTest::newRow("nested") << R"({"a":{"b":[1,[2,{"c":true}]],"d":null},"e":[false]})";
        QTest::newRow("scalar") << R"("text")";
    }

    void layoutAsTheSerializerWritesIt()
    {
        QFETCH(QString, json);
        const Json value = Json::parse(json.toStdString());
        QCOMPARE(QString::fromStdString(writeJson(value)), QString::fromStdString(value.dump()));
        QCOMPARE(QString::fromStdString(writeJson(value, 2)), QString::fromStdString(value.dump(2)));
        QCOMPARE(QString::fromStdString(writeJson(value, 4)), QString::fromStdString(value.dump(4)));
    }

    void invalidUtf8IsReplaced()
    {
        const Json value = Json::object({{"name", std::string("caf\xe9")}});
        QCOMPARE(writeJson(value), std::string("{\"name\":\"caf\xef\xbf\xbd\"}"));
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
        // Names, e-mail addresses and photos: readable by the owner only.
        for (const QString& path : {first, second})
            QCOMPARE(QFile::permissions(path) & kOthersAndGroup, QFileDevice::Permissions());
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

    // The viewer's temporary badges of earlier days go at start; today's
    // (the viewer may still show one), other files and links stay.
    void staleTemporaryPdfsAreRemoved()
    {
        QTemporaryDir tmp;
        const QDateTime twoDaysAgo = QDateTime::currentDateTimeUtc().addDays(-2);
        auto write = [&](const QString& name, const QDateTime& modified) {
            QFile file(tmp.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4\n");
            file.flush(); // written before the time is set, not at the close
            if (modified.isValid())
                QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        };
        write(QStringLiteral("lanyardo-badge-old.pdf"), twoDaysAgo);
        write(QStringLiteral("lanyardo-badges-old.pdf"), twoDaysAgo);
        write(QStringLiteral("lanyardo-badge-new.pdf"), {});
        write(QStringLiteral("report.pdf"), twoDaysAgo);
        write(QStringLiteral("target.pdf"), twoDaysAgo);
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("target.pdf")), tmp.filePath(QStringLiteral("lanyardo-badge-link.pdf"))));

        QCOMPARE(HostCommands::removeStaleTemporaryPdfs(tmp.path()), 2);
        QStringList left = QDir(tmp.path()).entryList(QDir::Files | QDir::System);
        left.sort();
        QCOMPARE(left, (QStringList{"lanyardo-badge-link.pdf", "lanyardo-badge-new.pdf", "report.pdf", "target.pdf"}));
    }

    // xdg-open starts at once and then finds no program for a PDF (no viewer
    // installed): it ends with a failure code, and the badge did not open.
    // One that runs on (as long as the viewer it started) opened it.
    void viewerThatCannotOpenIsAFailure_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("opened");
        QTest::newRow("no program for the file") << "echo 'no method available' >&2; exit 3" << false;
        QTest::newRow("killed") << "kill -9 $$" << false;
        QTest::newRow("opened and ended") << "exit 0" << true;
        QTest::newRow("runs on with the viewer") << "sleep 30" << true;
    }

    void viewerThatCannotOpenIsAFailure()
    {
        QFETCH(QString, script);
        QFETCH(bool, opened);
        QTemporaryDir tmp;
        const QString opener = tmp.filePath(QStringLiteral("opener"));
        QFile file(opener);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\n%1\n").arg(script).toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString tempDir = tmp.filePath(QStringLiteral("tmp"));
        QDir().mkpath(tempDir);
        HostCommands commands(opener, tempDir);
        const QString error = errorOf(commands.openPdfForPrint(QStringLiteral("JVBERi0xLjQK")));
        if (opened) {
            QCOMPARE(error, QStringLiteral("<no error>"));
            QCOMPARE(QDir(tempDir).entryList(QDir::Files).size(), 1);
        } else {
            QVERIFY2(error.startsWith(QStringLiteral("Failed to open PDF viewer: ")), qPrintable(error));
            // A badge nobody sees is not left in the temporary folder.
            QCOMPARE(QDir(tempDir).entryList(QDir::Files).size(), 0);
        }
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
