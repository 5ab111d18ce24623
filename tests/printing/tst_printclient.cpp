#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "Error.h"
#include "PrintTestRig.h"
#include "RequestSigning.h"
#include "ServiceVersion.h"

#include <QCoroTimer>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <latch>
#include <thread>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace lanyardo;
using namespace lanyardo::test;
using Json = lanyardo::Json;
using sandbox::SandboxPrintService;

namespace {

QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

// The frames that reached the service, parsed, with the raw text kept.
struct FrameLog {
    explicit FrameLog(SandboxPrintService& service)
    {
        QObject::connect(&service, &SandboxPrintService::frameReceived, &service,
                         [this](const QString& text) { frames.append(text); });
    }
    std::optional<Json> find(const char* call) const
    {
        for (const QString& text : frames) {
            Json frame = Json::parse(text.toStdString());
            if ((call == nullptr && !frame.contains("call")) ||
                (call != nullptr && frame.value("call", std::string()) == call))
                return frame;
        }
        return std::nullopt;
    }
    QString rawText(const char* call) const
    {
        for (const QString& text : frames) {
            if (text.contains(QStringLiteral("\"call\":\"%1\"").arg(QLatin1String(call))))
                return text;
        }
        return {};
    }
    QStringList frames;
};

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Deleter> parseCertificate(const QByteArray& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    return std::unique_ptr<X509, X509Deleter>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A print request's data: one PDF in base64, as the dispatcher sends a badge.
Json pdfData(const QByteArray& pdf)
{
    Json item = Json::object();
    item["type"] = "pixel";
    item["format"] = "pdf";
    item["flavor"] = "base64";
    item["data"] = pdf.toBase64().toStdString();
    return Json::array({item});
}

// RSASSA-PKCS1-v1_5 with SHA-512 by the certificate's key.
bool signedBy(const QByteArray& certificatePem, const QByteArray& text, const QString& signatureBase64)
{
    auto certificate = parseCertificate(certificatePem);
    if (!certificate)
        return false;
    const QByteArray signature = QByteArray::fromBase64(signatureBase64.toLatin1());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha512(), nullptr, X509_get0_pubkey(certificate.get())) ==
               1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(text.constData()),
                            size_t(text.size())) == 1;
}

} // namespace

class TestPrintClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Generate the shared key pair before any timing-sensitive test.
        QVERIFY(!sharedCredentials()->certificatePem().isEmpty());
    }

    void credentialsAreGeneratedOnceAndKeptPrivate()
    {
        QTemporaryDir dir;
        const QString configDir = dir.filePath(QStringLiteral("config"));
        QString firstCertificate;
        {
            PrintCredentials credentials(configDir);
            firstCertificate = credentials.certificatePem();
            QFileInfo key(credentials.keyPath());
            QVERIFY(key.exists());
            QCOMPARE(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                          QFileDevice::WriteOther),
                     QFileDevice::Permissions());
        }
        PrintCredentials again(configDir);
        QCOMPARE(again.certificatePem(), firstCertificate); // used from then on, not made anew

        const QByteArray keyPem = readFile(again.keyPath());
        QVERIFY(keyPem.startsWith("-----BEGIN PRIVATE KEY-----\r\n"));
        QVERIFY(keyPem.endsWith("-----END PRIVATE KEY-----\r\n"));
        QVERIFY(!QByteArray(keyPem).replace("\r\n", "").contains('\n'));
        const QList<QByteArray> lines = keyPem.split('\n');
        for (qsizetype i = 1; i + 3 < lines.size(); ++i) // Base64 body lines but the last
            QCOMPARE(lines.at(i).size(), 65);            // 64 characters and the CR
        QVERIFY(firstCertificate.startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----\r\n")));
        QVERIFY(!firstCertificate.toLatin1().replace("\r\n", "").contains('\n'));

        auto certificate = parseCertificate(firstCertificate.toLatin1());
        QVERIFY(certificate);
        QCOMPARE(X509_get_signature_nid(certificate.get()), NID_sha256WithRSAEncryption);
        EVP_PKEY* publicKey = X509_get0_pubkey(certificate.get());
        QCOMPARE(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_RSA);
        QCOMPARE(EVP_PKEY_get_bits(publicKey), 2048);
        QCOMPARE(X509_verify(certificate.get(), publicKey), 1); // self-signed
        int days = 0;
        int seconds = 0;
        QVERIFY(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                               X509_get0_notAfter(certificate.get())));
        QVERIFY2(days >= 20 * 365 && days <= 20 * 366, qPrintable(QString::number(days)));

        // The key in the file is the certificate's pair.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())),
                                                      &BIO_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> privateKey(
            PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        QVERIFY(privateKey);
        QCOMPARE(EVP_PKEY_eq(privateKey.get(), publicKey), 1);

        // A lost certificate is made again for the key in place, not with a new key.
        QVERIFY(QFile::remove(again.certificatePath()));
        PrintCredentials recovered(configDir);
        auto remade = parseCertificate(recovered.certificatePem().toLatin1());
        QVERIFY(remade);
        QCOMPARE(EVP_PKEY_eq(privateKey.get(), X509_get0_pubkey(remade.get())), 1);
        QCOMPARE(readFile(recovered.keyPath()), keyPem);
    }

    void stationsCreatingTheKeyAtOnceAgreeWithTheDisk()
    {
        // Separate credential objects stand for separate processes: no lock
        // is shared, only the directory.
        constexpr int kStations = 4;
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir dir;
            // Another process's temporary file, half written: never touched.
            const QString foreign =
                dir.filePath(QString::fromLatin1(PrintCredentials::kKeyFileName) + QStringLiteral(".new"));
            QVERIFY(writeFile(foreign, "another process writes here"));
            std::vector<std::unique_ptr<PrintCredentials>> stations;
            for (int i = 0; i < kStations; ++i)
                stations.push_back(std::make_unique<PrintCredentials>(dir.path()));
            std::vector<QString> signatures(kStations);
            std::vector<QString> failures(kStations);
            std::latch start(kStations);
            std::vector<std::thread> threads;
            for (int i = 0; i < kStations; ++i) {
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    try {
                        signatures[size_t(i)] = stations[size_t(i)]->sign("badge");
                    } catch (const Error& e) {
                        failures[size_t(i)] = e.message();
                    }
                });
            }
            for (auto& thread : threads)
                thread.join();
            // Every station signs with the key on disk, whose certificate the user imports.
            const QByteArray certificate =
                readFile(dir.filePath(QString::fromLatin1(PrintCredentials::kCertificateFileName)));
            for (int i = 0; i < kStations; ++i) {
                QVERIFY2(failures[size_t(i)].isEmpty(), qPrintable(failures[size_t(i)]));
                QVERIFY2(signedBy(certificate, "badge", signatures[size_t(i)]), qPrintable(QString::number(i)));
                QCOMPARE(stations[size_t(i)]->certificatePem().toLatin1(), certificate);
            }
            QCOMPARE(readFile(foreign), QByteArray("another process writes here"));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3); // key, certificate, the foreign file
        }
    }

    void signatureIsPkcs1Sha512OverTheHexDigest()
    {
        const std::string text = signing::signedText("printers.find", std::string("{}"), 1700000000123);
        QCOMPARE(QString::fromStdString(text),
                 QStringLiteral(R"({"call":"printers.find","params":{},"timestamp":1700000000123})"));
        const QByteArray hex = signing::sha256Hex(text);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(hex)).hasMatch());
        const QString signature = sharedCredentials()->sign(hex);
        QCOMPARE(signature.size(), 344);
        const auto raw = QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(raw);
        const QByteArray bytes = *raw;
        QCOMPARE(bytes.size(), 256);

        auto certificate = parseCertificate(sharedCredentials()->certificatePem().toLatin1());
        auto verify = [&](const QByteArray& message) {
            std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
            EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha512(), nullptr, X509_get0_pubkey(certificate.get()));
            return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                    size_t(bytes.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                                    size_t(message.size())) == 1;
        };
        QVERIFY(verify(hex));                              // the 64 digits as text
        QVERIFY(!verify(QByteArray::fromHex(hex)));        // not the raw digest
        QVERIFY(!verify(QByteArray::fromStdString(text))); // not the text itself
    }

    void serviceChecksSignatures_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("signed as sent") << "valid" << QString();
        QTest::newRow("params changed after signing")
            << "tamperParams" << QStringLiteral("Request refused: invalid signature");
        QTest::newRow("timestamp changed after signing")
            << "tamperTimestamp" << QStringLiteral("Request refused: invalid signature");
        QTest::newRow("no signature") << "unsigned" << QStringLiteral("Request refused: the request is not signed");
        QTest::newRow("certificate not in the trust list")
            << "untrusted" << QStringLiteral("Request refused: the site certificate is not trusted");
    }

    void serviceChecksSignatures()
    {
        // A hand-built peer, so that a tampered frame can be sent at all.
        QFETCH(QString, variant);
        QFETCH(QString, expectedError);
        SandboxPrintService service;
        QVERIFY(service.listen(0));
        service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        if (variant != u"untrusted")
            QVERIFY(service.trustCertificate(sharedCredentials()->certificatePem()));

        QWebSocket socket;
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy received(&socket, &QWebSocket::textMessageReceived);
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(service.port())));
        QVERIFY(connected.wait(5000));

        Json certificateMessage = Json::object();
        certificateMessage["certificate"] = sharedCredentials()->certificatePem().toStdString();
        certificateMessage["timestamp"] = QDateTime::currentMSecsSinceEpoch();
        certificateMessage["uid"] = "cert01";
        certificateMessage["position"] = Json::object({{"x", 0}, {"y", 0}});
        socket.sendTextMessage(QString::fromStdString(certificateMessage.dump()));
        QVERIFY(received.wait(5000));
        const Json certificateAnswer = Json::parse(received.takeFirst().at(0).toString().toStdString());
        QVERIFY(!certificateAnswer.contains("error") || certificateAnswer.at("error").is_null());

        const qint64 timestamp = QDateTime::currentMSecsSinceEpoch();
        const std::string params = "{}";
        const QString signature =
            sharedCredentials()->sign(signing::sha256Hex(signing::signedText("printers.find", params, timestamp)));
        const std::string sentParams = variant == u"tamperParams" ? R"({"query":"Desk"})" : params;
        const qint64 sentTimestamp = variant == u"tamperTimestamp" ? timestamp + 1 : timestamp;
        std::string frame = R"({"call":"printers.find","params":)" + sentParams;
        if (variant != u"unsigned")
            frame += ",\"signature\":\"" + signature.toStdString() + "\"";
        frame += ",\"timestamp\":" + std::to_string(sentTimestamp) + R"(,"uid":"req001","position":{"x":0,"y":0})";
        if (variant != u"unsigned")
            frame += R"(,"signAlgorithm":"SHA512")";
        frame += "}";
        socket.sendTextMessage(QString::fromStdString(frame));
        QVERIFY(received.wait(5000));
        const Json answer = Json::parse(received.takeFirst().at(0).toString().toStdString());
        QVERIFY(answer["uid"] == Json("req001"));
        if (expectedError.isEmpty()) {
            QVERIFY(!answer.contains("error"));
            QCOMPARE(answer["result"].dump(), std::string(R"(["Desk"])"));
        } else {
            QCOMPARE(QString::fromStdString(answer.value("error", std::string())), expectedError);
        }
    }

    void framesCarryTheEnvelopeInOrder()
    {
        PrintRig rig;
        rig.service.setPrinter({QStringLiteral("Desk A"), 0, {}, false});
        FrameLog log(rig.service);
        QCOMPARE(await(rig.print->listPrinters()), QStringList{QStringLiteral("Desk A")});

        const auto version = log.find("getVersion");
        QVERIFY(version);
        QCOMPARE(keysOf(*version), QStringList({"call", "timestamp", "uid", "position"}));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-z]{6}$"))
                    .match(QString::fromStdString((*version)["uid"].get<std::string>()))
                    .hasMatch());
        QCOMPARE((*version)["position"].dump(), std::string(R"({"x":960.5,"y":540})"));

        const auto certificate = log.find(nullptr);
        QVERIFY(certificate);
        QCOMPARE(keysOf(*certificate), QStringList({"certificate", "timestamp", "uid", "position"}));
        QCOMPARE(QString::fromStdString((*certificate)["certificate"].get<std::string>()),
                 sharedCredentials()->certificatePem());
        // The version query goes before the certificate.
        QVERIFY(log.frames.indexOf(log.rawText("getVersion")) == 0);

        const auto find = log.find("printers.find");
        QVERIFY(find);
        QCOMPARE(keysOf(*find),
                 QStringList({"call", "params", "signature", "timestamp", "uid", "position", "signAlgorithm"}));
        QVERIFY(log.rawText("printers.find")
                    .startsWith(QStringLiteral("{\"call\":\"printers.find\",\"params\":{},\"signature\":\"")));
        QCOMPARE((*find)["signature"].get<std::string>().size(), size_t(344));
        QVERIFY((*find)["signAlgorithm"] == Json("SHA512"));
        QVERIFY((*find)["timestamp"].is_number_integer());
    }

    void printRequestNumbersAreSentAndSignedInShortestForm()
    {
        PrintRig rig;
        rig.service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        FrameLog log(rig.service);
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        const Json options = Json::object({{"copies", 2.0}, {"density", 1e-7}, {"size", {{"width", 62.0}}}});
        await(rig.print->print(QStringLiteral("Desk"), options, Json::array()));
        const QString frame = log.rawText("print");
        QVERIFY2(frame.contains(QStringLiteral(R"("copies":2,"density":1e-7,)")), qPrintable(frame.left(300)));
        QVERIFY2(frame.contains(QStringLiteral(R"("size":{"width":62},)")), qPrintable(frame.left(300)));
        QCOMPARE(rig.service.jobs(QStringLiteral("Desk")).size(), 1); // the service accepted the signature
    }

    void namesWithEscapesAndNonAsciiTextAreSignedAlike()
    {
        // The service rebuilds the signed text from what it parsed: both sides must agree.
        PrintRig rig;
        const QString name = QStringLiteral("Büro \"Nord\"\t\u00e9 2");
        rig.service.setPrinter({name, 0, {}, false});
        QCOMPARE(await(rig.print->listPrinters()), QStringList{name});
        await(rig.print->print(name, Json::object({{"jobName", "Prüfung \\ 1"}}), Json::array()));
        QCOMPARE(rig.service.jobs(name).size(), 1);
        QCOMPARE(rig.service.jobs(name).first().options["jobName"].get<std::string>(), std::string("Prüfung \\ 1"));
    }

    void printerListAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("list in service order")
            << R"(["Zebra","Brother","Dymo"])" << QStringList{"Zebra", "Brother", "Dymo"};
        QTest::newRow("one text") << R"("Zebra")" << QStringList{"Zebra"};
        QTest::newRow("empty list") << "[]" << QStringList();
        QTest::newRow("wrong types are skipped") << R"(["Zebra",7,null,{"a":1}])" << QStringList{"Zebra"};
        QTest::newRow("an object") << R"({"name":"Zebra"})" << QStringList();
    }

    void printerListAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, expected);
        PrintRig rig;
        rig.service.setPrinterListAnswer(Json::parse(answer.toStdString()));
        QCOMPARE(await(rig.print->listPrinters()), expected);
    }

    void nothingListeningMeansThreeScansOfEightAddresses()
    {
        // The program's own retry policy: 2 retries, 1 s apart.
        auto* client = new PrintServiceClient(fastSettings(freePorts(4)), [] { return kTestPosition; });
        BackgroundTasks tasks;
        PrintService print(client, sharedCredentials(), PrintService::ConnectPolicy{}, &tasks);
        QList<QUrl> tried;
        connect(client, &PrintServiceClient::addressTried, this, [&tried](const QUrl& url) { tried.append(url); });
        const auto ports = client->settings().ports;
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray not available: Unable to establish connection with QZ Tray");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!await(print.ensurePrintServiceConnection()));
        QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(tried.size(), 24);
        for (int scan = 0; scan < 3; ++scan) {
            for (int i = 0; i < 8; ++i) {
                const QUrl& url = tried.at(scan * 8 + i);
                QCOMPARE(url.scheme(), QStringLiteral("ws"));
                QCOMPARE(url.host(), i < 4 ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"));
                QCOMPARE(url.port(), int(ports.at(i % 4)));
                QCOMPARE(url.path(), QString());
            }
        }
        QVERIFY(!print.isPrintServiceConnected());
        // The printer strip asks again every few seconds: the same failure is logged once.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^QZ Tray not available")));
        QVERIFY(!await(print.ensurePrintServiceConnection()));
    }

    void concurrentCallersShareOneAttempt()
    {
        PrintRig rig;
        int scans = 0;
        connect(rig.client, &PrintServiceClient::addressTried, this, [&scans] { ++scans; });
        auto first = rig.print->ensurePrintServiceConnection();
        auto second = rig.print->ensurePrintServiceConnection();
        QCOMPARE(rig.tasks.running(), 1); // the one attempt, owned by neither caller
        QVERIFY(await(std::move(first)));
        QVERIFY(await(std::move(second)));
        await(rig.tasks.idle());
        QCOMPARE(rig.tasks.running(), 0);
        QCOMPARE(scans, 1); // ws://localhost:<port> answers at once
        QCOMPARE(rig.service.connectionsAccepted(), 1);
        // Once settled, the next call finds the socket and does not scan.
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        QCOMPARE(rig.service.connectionsAccepted(), 1);
    }

    void requestWithoutConnectionFails()
    {
        PrintRig rig;
        try {
            await(rig.print->print(QStringLiteral("Desk"), Json::object(), Json::array()));
            QFAIL("sent without a connection");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("A connection to QZ Tray has not been established yet"));
        }
        QCOMPARE(rig.service.connectionsAccepted(), 0);
    }

    void aSecondConnectIsRefused()
    {
        PrintRig rig;
        auto attempt = rig.client->connectWithRetries(0, 0);
        QVERIFY(rig.client->socketActive()); // the scan counts as active
        try {
            await(rig.client->connectWithRetries(0, 0));
            QFAIL("a second scan started");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("The current connection attempt has not returned yet"));
            QCOMPARE(e.kind(), Error::Kind::Generic);
        }
        await(std::move(attempt));
        try {
            await(rig.client->connectWithRetries(0, 0));
            QFAIL("connected twice");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("An open connection with QZ Tray already exists"));
            // The print service takes this kind, not the words, as "connected".
            QCOMPARE(e.kind(), Error::Kind::ConnectionExists);
        }
    }

    void incompatibleFrameClosesAndFailsWaitingRequests()
    {
        PrintRig rig;
        rig.service.setPrinter({QStringLiteral("Stuck"), 0, {}, true});
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        QSignalSpy closed(&rig.service, &SandboxPrintService::clientClosed);
        bool settled = false;
        QString error;
        auto waitForJob = [](PrintService* print, bool& done, QString& failure) -> QCoro::Task<void> {
            try {
                co_await print->print(QStringLiteral("Stuck"), Json::object(), Json::array());
            } catch (const Error& e) {
                failure = e.message();
            }
            done = true;
        };
        FrameLog log(rig.service);
        auto job = waitForJob(rig.print.get(), settled, error);
        QTRY_VERIFY(!log.rawText("print").isEmpty()); // the service holds the request
        QVERIFY(!settled);
        QTest::ignoreMessage(QtInfoMsg, "Closed connection with QZ Tray");
        rig.service.sendIncompatibleFrame();
        QTRY_VERIFY(settled);
        QCOMPARE(error, QStringLiteral("Connection closed before response received"));
        QVERIFY(!rig.client->socketActive());
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(closed.first().at(0).toInt(), 4003);
        QCOMPARE(closed.first().at(1).toString(), QStringLiteral("Connected to incompatible QZ Tray version"));
        // The next call scans again.
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        QCOMPARE(rig.service.connectionsAccepted(), 2);
        await(std::move(job));
    }

    void unsolicitedEventsAreDropped()
    {
        PrintRig rig;
        rig.service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        rig.service.sendEvent(QStringLiteral("PRINTER"), Json::object({{"status", "OK"}}));
        QTest::qWait(50);
        QVERIFY(rig.client->socketActive());
        QCOMPARE(await(rig.print->listPrinters()), QStringList{QStringLiteral("Desk")});
    }

    void reconnectsAfterTheServiceRestarts()
    {
        PrintRig rig;
        rig.service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        QCOMPARE(await(rig.print->listPrinters()), QStringList{QStringLiteral("Desk")});
        const quint16 port = rig.service.port();
        QSignalSpy dropped(rig.client, &PrintServiceClient::connectionClosed);
        rig.service.stop();
        QVERIFY(dropped.wait(5000));
        QVERIFY(!rig.print->isPrintServiceConnected());
        QVERIFY(rig.service.listen(port));
        QCOMPARE(await(rig.print->listPrinters()), QStringList{QStringLiteral("Desk")});
        QCOMPARE(rig.service.connectionsAccepted(), 2);
    }

    void versionParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("parts");
        QTest::newRow("release") << "2.2.4" << QList<int>{2, 2, 4, 0};
        QTest::newRow("rc with hyphen") << "2.1.0-rc5" << QList<int>{2, 1, 0, -5};
        QTest::newRow("rc with point") << "2.1.0-RC.3" << QList<int>{2, 1, 0, -3};
        QTest::newRow("build suffix") << "2.0.11+1" << QList<int>{2, 0, 11, 0};
        QTest::newRow("backslash") << "2\\1\\9" << QList<int>{2, 1, 9, 0};
        QTest::newRow("short") << "2.1" << QList<int>{2, 1, 0, 0};
        QTest::newRow("garbage") << "abc" << QList<int>{0, 0, 0, 0};
    }

    void versionParsing()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, parts);
        const ServiceVersion version = ServiceVersion::parse(text);
        QCOMPARE(QList<int>(version.parts.begin(), version.parts.end()), parts);
    }

    void olderServicesGetAdjustedRequests_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("callerOptions");
        QTest::addColumn<QString>("expectedData");
        QTest::addColumn<QString>("expectedTail"); // the last option key and value
        QTest::addColumn<bool>("expectedRasterize");
        const QString current = R"([{"type":"pixel","format":"pdf","flavor":"base64","data":"JVBERg=="}])";
        const QString old = R"([{"type":"pdf","format":"base64","data":"JVBERg=="}])";
        QTest::newRow("2.2 unchanged") << "2.2.0"
                                       << R"({"copies":2})" << current << R"("spool":null)" << false;
        QTest::newRow("2.2 rc counts as 2.2") << "2.2.0-rc1"
                                              << R"({"copies":2})" << current << R"("spool":null)" << false;
        QTest::newRow("2.1 altPrinting") << "2.1.4"
                                         << R"({"forceRaw":true})" << current << R"("altPrinting":true)" << false;
        QTest::newRow("2.0 data and rasterize") << "2.0.11"
                                                << R"({"copies":2})" << old << R"("altPrinting":false)" << true;
        QTest::newRow("2.0 keeps a set rasterize")
            << "2.0.11"
            << R"({"rasterize":false})" << old << R"("altPrinting":false)" << false;
    }

    void olderServicesGetAdjustedRequests()
    {
        QFETCH(QString, version);
        QFETCH(QString, callerOptions);
        QFETCH(QString, expectedData);
        QFETCH(QString, expectedTail);
        QFETCH(bool, expectedRasterize);
        PrintRig rig;
        rig.service.setVersion(version);
        rig.service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        QCOMPARE(rig.client->versionText(), version);
        const Json data = Json::array(
            {Json::object({{"type", "pixel"}, {"format", "pdf"}, {"flavor", "base64"}, {"data", "JVBERg=="}})});
        await(rig.print->print(QStringLiteral("Desk"), Json::parse(callerOptions.toStdString()), data));
        QCOMPARE(rig.service.jobs().size(), 1);
        const auto job = rig.service.jobs().first();
        QCOMPARE(QString::fromStdString(job.data.dump()), expectedData);
        const std::string options = job.options.dump();
        QVERIFY2(QString::fromStdString(options).endsWith(expectedTail + u'}'), options.c_str());
        QCOMPARE(job.options.contains("forceRaw"), !expectedTail.startsWith(QStringLiteral("\"altPrinting")));
        QCOMPARE(job.options["rasterize"].get<bool>(), expectedRasterize);
        QCOMPARE(job.options.size(), size_t(21));
        QCOMPARE(job.pdf, QByteArray("%PDF"));
    }

    void unreadableKeyFailsTheRequest()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(sharedCredentials()->certificatePath(),
                            dir.filePath(QString::fromLatin1(PrintCredentials::kCertificateFileName))));
        QVERIFY(writeFile(dir.filePath(QString::fromLatin1(PrintCredentials::kKeyFileName)),
                          "-----BEGIN PRIVATE KEY-----\r\nbm90IGEga2V5\r\n-----END PRIVATE KEY-----\r\n"));
        sandbox::SandboxPrintService service;
        QVERIFY(service.listen(0));
        service.trustCertificate(sharedCredentials()->certificatePem());
        auto* client = new PrintServiceClient(fastSettings({service.port()}), [] { return kTestPosition; });
        BackgroundTasks tasks;
        PrintService print(client, std::make_shared<PrintCredentials>(dir.path()), {0, 0}, &tasks);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^QZ signing failed: ")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Signing failed ")));
        QTest::ignoreMessage(QtCriticalMsg, "Failed to list printers: Failed to sign request");
        QCOMPARE(await(print.listPrinters()), QStringList());
        QVERIFY(print.isPrintServiceConnected()); // the connection itself stands
    }

    void unreadableCertificateIsSentAsNull()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(sharedCredentials()->keyPath(),
                            dir.filePath(QString::fromLatin1(PrintCredentials::kKeyFileName))));
        QVERIFY(writeFile(dir.filePath(QString::fromLatin1(PrintCredentials::kCertificateFileName)), "garbage"));
        sandbox::SandboxPrintService service;
        QVERIFY(service.listen(0));
        FrameLog log(service);
        auto* client = new PrintServiceClient(fastSettings({service.port()}), [] { return kTestPosition; });
        BackgroundTasks tasks;
        PrintService print(client, std::make_shared<PrintCredentials>(dir.path()), {0, 0}, &tasks);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to get certificate: ")));
        QVERIFY(await(print.ensurePrintServiceConnection()));
        const auto certificate = log.find(nullptr);
        QVERIFY(certificate);
        QVERIFY((*certificate)["certificate"].is_null());
        QVERIFY(log.rawText("getVersion").isEmpty() == false);
    }

    void untrustedCertificateGivesNoPrinters()
    {
        PrintRig rig;
        rig.service.setTrustPolicy(SandboxPrintService::TrustPolicy::None);
        rig.service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        QTest::ignoreMessage(QtCriticalMsg,
                             "Failed to list printers: Request refused: the site certificate is not trusted");
        QCOMPARE(await(rig.print->listPrinters()), QStringList());
    }

    void sandboxTrustListGatesTheHandshake()
    {
        // The demo service lets a site in only once its certificate is on the
        // trust list, which another process may have written meanwhile.
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("trust/list.pem"));
        sandbox::SandboxPrintService service;
        QVERIFY(service.listen(0));
        service.setTrustListFile(list);
        service.setBlockUntrustedSites(true);
        service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        auto* client = new PrintServiceClient(fastSettings({service.port()}), [] { return kTestPosition; });
        BackgroundTasks tasks;
        PrintService print(client, sharedCredentials(), {0, 0}, &tasks);

        QTest::ignoreMessage(QtWarningMsg,
                             "QZ Tray not available: Connection blocked: the site certificate is not trusted");
        QVERIFY(!await(print.ensurePrintServiceConnection()));
        QVERIFY(!print.isPrintServiceConnected());

        // The certificate as the station saves it, with CR LF line ends.
        const QString saved = dir.filePath(QStringLiteral("lanyardo-certificate.crt"));
        QVERIFY(writeFile(saved, sharedCredentials()->certificatePem().toLatin1()));
        QString error;
        QVERIFY2(sandbox::SandboxPrintService::addToTrustList(list, saved, &error), qPrintable(error));
        QFile listed(list);
        QVERIFY(listed.open(QIODevice::ReadOnly));
        const QByteArray once = listed.readAll();
        listed.close();
        QCOMPARE(once.count("BEGIN CERTIFICATE"), 1);
        // Trusting it again lists it once still.
        QVERIFY(sandbox::SandboxPrintService::addToTrustList(list, saved, &error));
        QVERIFY(listed.open(QIODevice::ReadOnly));
        QCOMPARE(listed.readAll(), once);
        listed.close();

        QVERIFY(await(print.ensurePrintServiceConnection()));
        QCOMPARE(await(print.listPrinters()), QStringList{QStringLiteral("Desk")});
    }

    void sandboxTrustListRefusesWhatIsNoCertificate_data()
    {
        QTest::addColumn<QByteArray>("content"); // of the file to trust; empty: no file
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("no such file") << QByteArray() << QStringLiteral("cannot read");
        QTest::newRow("not a certificate") << QByteArray("hello") << QStringLiteral("holds no PEM certificate");
        QTest::newRow("a private key") << QByteArray(
                                              "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n")
                                       << QStringLiteral("holds no PEM certificate");
    }

    void sandboxTrustListRefusesWhatIsNoCertificate()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, errorPart);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file.crt"));
        if (!content.isEmpty())
            QVERIFY(writeFile(file, content));
        QString error;
        QVERIFY(!sandbox::SandboxPrintService::addToTrustList(dir.filePath(QStringLiteral("list.pem")), file, &error));
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("list.pem"))));
    }

    // The demo's print jobs land in a folder of the shared temporary folder:
    // it is made the owner's alone, and a new run numbers its files after
    // those of an earlier run, never over them.
    void sandboxJobFolderKeepsEarlierRuns()
    {
#ifdef Q_OS_UNIX
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("jobs"));
        const mode_t savedMask = ::umask(022);
        {
            SandboxPrintService service;
            QString error;
            const bool taken = service.setJobFolder(folder, &error);
            ::umask(savedMask);
            QVERIFY2(taken, qPrintable(error));
        }
        const QFileDevice::Permissions othersAndGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                        QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                        QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(folder) & othersAndGroup, QFileDevice::Permissions());
        // What an earlier run left.
        QVERIFY(writeFile(folder + QStringLiteral("/Desk-0002.pdf"), "earlier two"));
        QVERIFY(writeFile(folder + QStringLiteral("/Other-Printer-0007.pdf"), "earlier seven"));
        QVERIFY(writeFile(folder + QStringLiteral("/notes.txt"), "not a job"));

        PrintRig rig;
        rig.service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        QVERIFY(rig.service.setJobFolder(folder));
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        await(rig.print->print(QStringLiteral("Desk"), Json::object(), pdfData("%PDF-1.4 first")));
        await(rig.print->print(QStringLiteral("Desk"), Json::object(), pdfData("%PDF-1.4 second")));
        rig.service.clearJobs(); // the numbers go on regardless
        await(rig.print->print(QStringLiteral("Desk"), Json::object(), pdfData("%PDF-1.4 third")));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{"Desk-0002.pdf", "Desk-0008.pdf", "Desk-0009.pdf", "Desk-0010.pdf",
                              "Other-Printer-0007.pdf", "notes.txt"}));
        QCOMPARE(readFile(folder + QStringLiteral("/Desk-0002.pdf")), QByteArray("earlier two"));
        QCOMPARE(readFile(folder + QStringLiteral("/Other-Printer-0007.pdf")), QByteArray("earlier seven"));
        QCOMPARE(readFile(folder + QStringLiteral("/Desk-0008.pdf")), QByteArray("%PDF-1.4 first"));
        QCOMPARE(readFile(folder + QStringLiteral("/Desk-0010.pdf")), QByteArray("%PDF-1.4 third"));
#else
        QSKIP("the shared temporary folder is a POSIX matter");
#endif
    }

    // A folder that another local user could have made first, or pointed
    // elsewhere, is not used: nothing is written there.
    void sandboxJobFolderRefusesWhatIsNotItsOwn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("a symbolic link") << "link"
                                         << "is a symbolic link";
        QTest::newRow("a file") << "file"
                                << "is not a folder";
        QTest::newRow("another user's folder") << "foreign"
                                               << "belongs to another user";
    }
    void sandboxJobFolderRefusesWhatIsNotItsOwn()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, kind);
        QFETCH(QString, errorPart);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("jobs"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        if (kind == u"link") {
            QVERIFY(QFile::link(elsewhere, folder));
        } else if (kind == u"file") {
            QVERIFY(writeFile(folder, "x"));
        } else {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user takes root");
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }
        PrintRig rig;
        rig.service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        QString error;
        QVERIFY(!rig.service.setJobFolder(folder, &error));
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        await(rig.print->print(QStringLiteral("Desk"), Json::object(), pdfData("%PDF-1.4")));
        QCOMPARE(rig.service.jobs().size(), 1); // the job is still taken
        QVERIFY(QDir(elsewhere).isEmpty());
        if (kind == u"foreign")
            QVERIFY(QDir(folder).isEmpty());
#else
        QSKIP("the shared temporary folder is a POSIX matter");
#endif
    }

    void hostilePeersNeitherCrashNorHang_data()
    {
        QTest::addColumn<QString>("reply"); // the answer to "printers.find"; %1 is the request's uid
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<bool>("staysConnected");
        QTest::addColumn<QString>("warning"); // logged on the way, if anything
        const QString noAnswer = QStringLiteral("QZ Tray did not answer \"printers.find\" within 1 s");
        const QString deep = QStringLiteral("%1%2").arg(QString(100000, u'['), QString(100000, u']'));
        QTest::newRow("malformed JSON") << R"({"uid":"%1","result":[)" << noAnswer << true
                                        << "Ignored a frame from QZ Tray that is not JSON";
        // Far below the frame size limit, but copying such a result would
        // recurse 100,000 levels deep.
        QTest::newRow("result nested 100,000 deep")
            << QStringLiteral(R"({"uid":"%1","result":)") + deep + u'}' << noAnswer << true
            << "Ignored a frame from QZ Tray nested deeper than 64 levels";
        QTest::newRow("error nested 100,000 deep")
            << QStringLiteral(R"({"uid":"%1","error":)") + deep + u'}' << noAnswer << true
            << "Ignored a frame from QZ Tray nested deeper than 64 levels";
        QTest::newRow("result nested 65 deep")
            << QStringLiteral(R"({"uid":"%1","result":)") + QString(65, u'[') + QString(65, u']') + u'}' << noAnswer
            << true << "Ignored a frame from QZ Tray nested deeper than 64 levels";
        QTest::newRow("uid of the wrong type") << R"({"uid":12,"result":[]})"
                                               << "QZ Tray did not answer \"printers.find\" within 1 s" << true << "";
        QTest::newRow("unknown uid") << R"({"uid":"zzzzzz","result":["X"]})"
                                     << "QZ Tray did not answer \"printers.find\" within 1 s" << true << "";
        QTest::newRow("error of the wrong type") << R"({"uid":"%1","error":{"code":5}})"
                                                 << R"({"code":5})" << true << "";
        QTest::newRow("no answer") << ""
                                   << "QZ Tray did not answer \"printers.find\" within 1 s" << true << "";
        QTest::newRow("JSON that is not an object") << "[1,2,3]"
                                                    << "Connection closed before response received" << false << "";
        QTest::newRow("huge frame") << "huge"
                                    << "Connection closed before response received" << false << "";
        QTest::newRow("close mid-request") << "close"
                                           << "Connection closed before response received" << false << "";
    }

    void hostilePeersNeitherCrashNorHang()
    {
        QFETCH(QString, reply);
        QFETCH(QString, expectedError);
        QFETCH(bool, staysConnected);
        QFETCH(QString, warning);
        auto settings = fastSettings({});
        settings.maxIncomingMessageSize = 1024 * 1024;
        sandbox::SandboxPrintService service;
        QVERIFY(service.listen(0));
        service.trustCertificate(sharedCredentials()->certificatePem());
        settings.ports = {service.port()};
        auto* client = new PrintServiceClient(settings, [] { return kTestPosition; });
        BackgroundTasks tasks;
        PrintService print(client, sharedCredentials(), {0, 0}, &tasks);
        QVERIFY(await(print.ensurePrintServiceConnection()));
        service.setInterceptor([&](const Json& request) -> std::optional<QString> {
            if (request.value("call", std::string()) != "printers.find")
                return std::nullopt;
            if (reply == u"close") {
                QTimer::singleShot(0, &service, [&service] { service.closeAllConnections(); });
                return QString();
            }
            if (reply == u"huge")
                return QString(2 * 1024 * 1024, u'x');
            return reply.contains(u"%1") ? reply.arg(QString::fromStdString(request["uid"].get<std::string>())) : reply;
        });
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Failed to list printers: ") + expectedError));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QCOMPARE(await(print.listPrinters()), QStringList());
        QCOMPARE(print.isPrintServiceConnected(), staysConnected);
        // Whatever happened, the service is usable again afterwards.
        service.setInterceptor({});
        service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        QCOMPARE(await(print.listPrinters()), QStringList{QStringLiteral("Desk")});
    }

    void longErrorAnswersAreCut_data()
    {
        QTest::addColumn<QString>("error"); // JSON of the answer's `error`
        QTest::addColumn<QString>("shown"); // the start of what the caller gets
        const QString text(600 * 1024, u'e');
        QString object = QStringLiteral(R"({"detail":")") + text + QStringLiteral(R"("})");
        QTest::newRow("600 KB text") << u'"' + text + u'"' << text.left(300);
        QTest::newRow("600 KB object") << object << object.left(300);
    }

    void longErrorAnswersAreCut()
    {
        QFETCH(QString, error);
        QFETCH(QString, shown);
        PrintRig rig;
        rig.service.setInterceptor([&error](const Json& request) -> std::optional<QString> {
            if (request.value("call", std::string()) != "printers.find")
                return std::nullopt;
            return QStringLiteral(R"({"uid":"%1","error":%2})")
                .arg(QString::fromStdString(request["uid"].get<std::string>()), error);
        });
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        try {
            await(rig.client->sendRequest(QStringLiteral("printers.find"), Json::object()));
            QFAIL("an error answer was taken for a result");
        } catch (const Error& e) {
            QCOMPARE(e.message(), shown + QStringLiteral("…"));
        }
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Failed to list printers: ") + shown + u'…'));
        QCOMPARE(await(rig.print->listPrinters()), QStringList());
    }

    void printOutcomes_data()
    {
        QTest::addColumn<QString>("printer"); // "silent", "refusing", "closing" or "slow signer"
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind"); // Error::Kind
        QTest::addColumn<bool>("frameLeft");
        QTest::newRow("sent, no answer in time")
            << "silent"
            << "QZ Tray did not answer \"print\" within 0.5 s" << int(Error::Kind::TimedOut) << true;
        QTest::newRow("refused") << "refusing"
                                 << "out of labels" << int(Error::Kind::Generic) << true;
        // The service had the job when the connection closed: it may be
        // printing it, so this is no failure that a caller may send elsewhere.
        QTest::newRow("connection closed while waiting")
            << "closing"
            << "Connection closed before response received" << int(Error::Kind::OutcomeUnknown) << true;
        // The limit runs out before the frame could leave: the service never saw it.
        QTest::newRow("not sent in time")
            << "slow signer"
            << "Could not send \"print\" to QZ Tray within 0.5 s" << int(Error::Kind::Generic) << false;
    }

    void printOutcomes()
    {
        QFETCH(QString, printer);
        QFETCH(QString, message);
        QFETCH(int, kind);
        QFETCH(bool, frameLeft);
        PrintRig rig(
            [](PrintServiceClient::Settings& settings) { settings.printTimeout = std::chrono::milliseconds(500); });
        rig.service.setPrinter({QStringLiteral("Desk"), 0,
                                printer == u"refusing" ? QStringLiteral("out of labels") : QString(),
                                printer == u"silent" || printer == u"closing"});
        QVERIFY(await(rig.print->ensurePrintServiceConnection()));
        FrameLog log(rig.service);
        if (printer == u"closing") {
            connect(&rig.service, &SandboxPrintService::jobStored, &rig.service,
                    [&rig] { QTimer::singleShot(0, &rig.service, [&rig] { rig.service.closeAllConnections(); }); });
        }
        bool signerDone = false;
        if (printer == u"slow signer") {
            rig.client->setSigner(QStringLiteral("SHA512"), [&signerDone](QByteArray) -> QCoro::Task<QString> {
                QTimer wait;
                wait.setSingleShot(true);
                wait.start(std::chrono::milliseconds(800));
                co_await wait;
                signerDone = true;
                co_return QString();
            });
        }
        try {
            await(rig.print->print(QStringLiteral("Desk"), Json::object(), Json::array()));
            QFAIL("the print succeeded");
        } catch (const Error& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(int(e.kind()), kind);
        }
        if (printer == u"slow signer") {
            QTRY_VERIFY(signerDone); // and the frame still does not go out after that
            QTest::qWait(50);
        }
        QCOMPARE(!log.rawText("print").isEmpty(), frameLeft);
    }

    void silentServiceFailsTheHandshakeInTime()
    {
        PrintRig rig;
        rig.service.setInterceptor([](const Json&) { return std::optional<QString>(QString()); });
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray not available: QZ Tray did not answer \"getVersion\" within 1 s");
        QVERIFY(!await(rig.print->ensurePrintServiceConnection()));
        QVERIFY(!rig.client->socketActive());
    }

    void handshakeErrorsFailTheAttempt_data()
    {
        QTest::addColumn<QString>("refused"); // the message answered with an error
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("connections");
        QTest::newRow("certificate refused once, retried") << "certificate" << 1 << "Site blocked" << true << 2;
        QTest::newRow("certificate always refused") << "certificate" << 99 << "Site blocked" << false << 2;
        QTest::newRow("version query refused") << "getVersion" << 99 << "Site blocked" << false << 2;
        // A refusal whose words speak of an existing connection is still a refusal.
        QTest::newRow("refusal that mentions an existing connection")
            << "getVersion" << 99 << "A connection already exists" << false << 2;
    }

    void handshakeErrorsFailTheAttempt()
    {
        QFETCH(QString, refused);
        QFETCH(int, refusals);
        QFETCH(QString, error);
        QFETCH(bool, connected);
        QFETCH(int, connections);
        sandbox::SandboxPrintService service;
        QVERIFY(service.listen(0));
        auto* client = new PrintServiceClient(fastSettings({service.port()}), [] { return kTestPosition; });
        BackgroundTasks tasks;
        PrintService print(client, sharedCredentials(), {1, 0.05}, &tasks); // one retry
        int refusedSoFar = 0;
        service.setInterceptor([&](const Json& request) -> std::optional<QString> {
            const bool isCertificate = !request.contains("call");
            const bool matches =
                refused == u"certificate" ? isCertificate : request.value("call", std::string()) == "getVersion";
            if (!matches || refusedSoFar >= refusals)
                return std::nullopt;
            ++refusedSoFar;
            Json answer = Json::object({{"uid", request["uid"]}, {"error", error.toStdString()}});
            return QString::fromStdString(answer.dump());
        });
        if (!connected)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("QZ Tray not available: ") + error));
        QCOMPARE(await(print.ensurePrintServiceConnection()), connected);
        QCOMPARE(service.connectionsAccepted(), connections);
        QCOMPARE(client->isConnected(), connected);
        QTRY_COMPARE(service.connectionCount(), connected ? 1 : 0); // a failed attempt leaves no socket behind
    }

    void keepAlivePings()
    {
        auto settings = fastSettings({});
        settings.keepAliveInterval = std::chrono::milliseconds(30);
        sandbox::SandboxPrintService service;
        QVERIFY(service.listen(0));
        settings.ports = {service.port()};
        auto* client = new PrintServiceClient(settings, [] { return kTestPosition; });
        BackgroundTasks tasks;
        PrintService print(client, sharedCredentials(), {0, 0}, &tasks);
        QVERIFY(await(print.ensurePrintServiceConnection()));
        QTRY_VERIFY(service.pingsReceived() >= 2);
        QVERIFY(client->socketActive());
    }
};

QTEST_GUILESS_MAIN(TestPrintClient)
#include "tst_printclient.moc"
