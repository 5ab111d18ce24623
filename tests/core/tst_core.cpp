/*
 * Tests the core state layer: badge-settings migration and record round-trips, first-start
 * defaults, the order of disk writes, a session split between auth.json and a credential store,
 * tolerance of corrupted files, and the translation tables. Most tests build a Station, a
 * temporary directory holding HostServices and an AppStore, write seed files into its data
 * directory, run StartupSequence to load them, then inspect the store, the files and the in-memory
 * secrets. Store actions write in background tasks, so a test either awaits the action, calls
 * settle to wait for the task queue to go idle, or polls with QTRY_ macros.
 */
#include "AppStore.h"
#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "Error.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "JsonStore.h"
#include "Localisation.h"
#include "SecretStore.h"
#include "SettingsPersistence.h"
#include "StartupSequence.h"

#include <QCoroTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lanyardo;
using lanyardo::test::await;

namespace {

// An in-memory credential store that can turn unreliable: writes and
// removals refused as a locked keyring refuses them, and slow writes.
class FlakySecretStore : public MemorySecretStore {
public:
    using MemorySecretStore::MemorySecretStore;
    // When true, write throws after any delay and before anything is stored.
    bool failWrites = false;
    // When true, remove throws and the entry stays in the store.
    bool failRemoves = false;
    // Every write sleeps this long first; zero skips the sleep.
    std::chrono::milliseconds writeDelay{0};

    // The delay comes before the failure check, so a slow write that fails still takes the full
    // delay.
    QCoro::Task<void> write(QString key, QString secret) override
    {
        if (writeDelay.count() > 0)
            co_await QCoro::sleepFor(writeDelay);
        if (failWrites)
            throw Error(QStringLiteral("credential store locked"));
        co_await MemorySecretStore::write(std::move(key), std::move(secret));
    }
    QCoro::Task<void> remove(QString key) override
    {
        // Checked before delegating, so a refused removal leaves the earlier entry in place.
        if (failRemoves)
            throw Error(QStringLiteral("credential store locked"));
        co_await MemorySecretStore::remove(std::move(key));
    }
};

// A station over temporary directories with an in-memory credential store.
struct Station {
    QTemporaryDir tmp;
    // Station never deletes this itself; it is handed to HostServices in the constructor.
    FlakySecretStore* secrets = new FlakySecretStore;
    // Members are built in declaration order, so tmp exists before the services take its paths;
    // moving tmp below this field would break that.
    HostServices* services;
    AppStore* store;

    Station()
        : services(new HostServices({tmp.filePath(QStringLiteral("config")), tmp.filePath(QStringLiteral("data"))},
                                    secrets, new HostCommands(QStringLiteral("/bin/true"), tmp.path())))
        , store(new AppStore(services, true, services))
    {
    }
    // The destructor body runs before members are destroyed, so services go while the temporary
    // directory still exists.
    ~Station() { delete services; }

    QString dataFile(const QString& name) const { return services->paths().dataDir + u'/' + name; }
    void write(const QString& name, const QByteArray& bytes) const
    {
        // The data directory does not exist before the first write, as the first-start test shows,
        // so it is created here.
        QDir().mkpath(services->paths().dataDir);
        QFile file(dataFile(name));
        // QVERIFY inside this helper returns only from the helper; the failure is still recorded
        // for the test.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray read(const QString& name) const
    {
        QFile file(dataFile(name));
        // A missing or unreadable file reads as empty bytes, so comparisons see an empty array
        // instead of an error.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What a fresh start of the program sees: a new store over the same files.
    void startup() const { await(StartupSequence(store).run()); }
};

Json parse(const QByteArray& bytes)
{
    // The third argument turns exceptions off, so malformed bytes, such as an empty read, give a
    // discarded value instead of throwing.
    return Json::parse(bytes.toStdString(), nullptr, false);
}

// Waits until the writes the store's actions started have reached the disk.
void settle(Station& s)
{
    // Awaits the background task queue until it reports idle.
    await(s.services->tasks()->idle());
}

// Fields in order: access token, refresh token, app id and platform URL.
const AuthSession kSession{QStringLiteral("access-123"), QStringLiteral("refresh-456"), QStringLiteral("app-1"),
                           QStringLiteral("https://demo.orvanta.test")};

} // namespace

class TestCore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // --- migration ------------------------------------------------------------------------------

    void migrateBadgeSettings_data()
    {
        // The printer part as stored before migration.
        QTest::addColumn<QByteArray>("printer");
        QTest::addColumn<QByteArray>("expected"); // the printer part after migration
        // A lone printerName becomes a one-element list, round-robin is added, and unrelated
        // members such as labelWidth survive.
        QTest::newRow("single name")
            << QByteArray(R"({"printerName":"Zebra","labelWidth":62})")
            << QByteArray(R"({"labelWidth":62,"printerNames":["Zebra"],"printerStrategy":"round-robin"})");
        QTest::newRow("current duplicate unchanged")
            << QByteArray(R"({"printerNames":["A","B"],"printerStrategy":"duplicate","copies":2})")
            << QByteArray(R"({"printerNames":["A","B"],"printerStrategy":"duplicate","copies":2})");
        // Unlike the row below, a valid strategy is present, so the record counts as current and
        // the leftover printerName is not stripped.
        QTest::newRow("current keeps leftover printerName")
            << QByteArray(R"({"printerName":"Old","printerNames":["A"],"printerStrategy":"round-robin"})")
            << QByteArray(R"({"printerName":"Old","printerNames":["A"],"printerStrategy":"round-robin"})");
        // An empty name gives an empty list, not a list holding an empty string.
        QTest::newRow("empty printerName") << QByteArray(R"({"printerName":""})")
                                           << QByteArray(R"({"printerNames":[],"printerStrategy":"round-robin"})");
        // Only the unrecognised strategy is replaced; the names are kept.
        QTest::newRow("unknown strategy keeps names")
            << QByteArray(R"({"printerNames":["A","B"],"printerStrategy":"fastest"})")
            << QByteArray(R"({"printerNames":["A","B"],"printerStrategy":"round-robin"})");
        // The strategy is missing, so the record is migrated, and the existing list is kept while
        // printerName is dropped.
        QTest::newRow("names list wins over printerName")
            << QByteArray(R"({"printerName":"X","printerNames":["A"]})")
            << QByteArray(R"({"printerNames":["A"],"printerStrategy":"round-robin"})");
        // A non-text printerName is dropped with no name taken from it, while the valid strategy
        // stays.
        QTest::newRow("printerName of wrong type")
            << QByteArray(R"({"printerName":7,"printerStrategy":"duplicate"})")
            << QByteArray(R"({"printerNames":[],"printerStrategy":"duplicate"})");
    }
    void migrateBadgeSettings()
    {
        QFETCH(QByteArray, printer);
        QFETCH(QByteArray, expected);
        // A sibling member is added to prove migration touches only the printer part.
        Json record = Json::object();
        record["templateId"] = "modern";
        record["printer"] = parse(printer);
        const auto migrated = lanyardo::migrateBadgeSettings(record);
        // Every row must migrate; none of these inputs is rejected.
        QVERIFY(migrated.has_value());
        // Member order is free; compare as unordered objects.
        QVERIFY2(nlohmann::json::parse((*migrated)["printer"].dump()) == nlohmann::json::parse(parse(expected).dump()),
                 (*migrated)["printer"].dump().c_str());
        QVERIFY((*migrated)["templateId"] == "modern");
    }

    void printerChangesKeepWhatTheyDoNotTouch()
    {
        // A stored record with a member this program does not know, and members in its own order.
        const BadgeSettings stored(parse(R"({"templateId":"modern","printer":{"rotate":true,"vendorTray":2,)"
                                         R"("printerNames":["A"],"printerStrategy":"round-robin","labelWidth":62}})"));
        // The typed view read from the stored JSON.
        PrinterSettings printer = stored.printer();
        QCOMPARE(printer.strategy, PrintStrategy::RoundRobin);
        printer.strategy = PrintStrategy::Duplicate;
        printer.printerNames.append(QStringLiteral("B"));
        printer.labelHeight = 29;
        // Returns a new record; stored stays unchanged and is compared against again below.
        const BadgeSettings changed = stored.withPrinter(printer);
        // Only what changed is written, in place; a new member goes last; the unknown one stays.
        QCOMPARE(QString::fromStdString(changed.json()["printer"].dump()),
                 QStringLiteral(R"({"rotate":true,"vendorTray":2,"printerNames":["A","B"],)"
                                R"("printerStrategy":"duplicate","labelWidth":62,"labelHeight":29})"));
        QCOMPARE(changed.printer().strategy, PrintStrategy::Duplicate);
        QVERIFY(changed.json()["templateId"] == "modern");
        // Nothing changed, nothing written: not even the members the record lacks.
        QCOMPARE(stored.withPrinter(stored.printer()), stored);
        // Whole numbers stay integers; the strategy keeps its stored name.
        printer.labelWidth = 70;
        // The printer here already carries the changes made above; only the number types of the
        // result are checked.
        printer.copies = 3;
        const Json written = stored.withPrinter(printer).json()["printer"];
        QVERIFY(written["labelWidth"].is_number_integer());
        QVERIFY(written["copies"].is_number_integer());
        // Known names map to a strategy; an unknown name gives an empty result.
        QVERIFY(printStrategyFromName(QStringLiteral("duplicate")) == PrintStrategy::Duplicate);
        QVERIFY(!printStrategyFromName(QStringLiteral("sideways")));
        // The print path: written when this computer's printers are chosen, gone again for the default.
        PrinterSettings system = stored.printer();
        system.printPath = PrintPath::SystemPrinters;
        const BadgeSettings onSystem = stored.withPrinter(system);
        // The non-default path is appended as the last member under its stored name.
        QCOMPARE(QString::fromStdString(onSystem.json()["printer"].dump()),
                 QStringLiteral(R"({"rotate":true,"vendorTray":2,"printerNames":["A"],)"
                                R"("printerStrategy":"round-robin","labelWidth":62,"printPath":"system-printers"})"));
        QCOMPARE(onSystem.printer().printPath, PrintPath::SystemPrinters);
        system.printPath = PrintPath::PrintService;
        // Going back to the default path removes the member again, so the record equals the
        // original.
        QCOMPARE(onSystem.withPrinter(system), stored);
    }

    void migratedRecordIsNotWrittenBack()
    {
        Station s;
        // A legacy record with only printerName, which startup has to migrate.
        const QByteArray old = R"({"badgeSettings":{"templateId":"classic","printer":{"printerName":"Zebra"}}})";
        s.write(QStringLiteral("badge-settings.json"), old);
        s.startup();
        QCOMPARE(s.store->badgeSettings().printer().printerNames, QStringList{QStringLiteral("Zebra")});
        // Gives any background write time to happen before the file is compared byte for byte.
        QTest::qWait(200);
        // Migration lives only in memory; the file stays exactly as written.
        QCOMPARE(s.read(QStringLiteral("badge-settings.json")), old);
    }

    void storedRecordReplacesDefaultsWhole()
    {
        Station s;
        s.write(
            QStringLiteral("badge-settings.json"),
            R"({"badgeSettings":{"templateId":"modern","config":{"showQrCode":true},"printer":{"printerNames":[],"printerStrategy":"duplicate"}}})");
        s.startup();
        // The record holds no dateFormat and only one config flag.
        const BadgeSettings& b = s.store->badgeSettings();
        QCOMPARE(b.templateId(), QStringLiteral("modern"));
        QVERIFY(b.flag("showQrCode"));
        QVERIFY(!b.json()["config"].contains("showEmail")); // missing stays missing
        // The default config has showCompanyName true, yet it reads false because the stored
        // record replaces the defaults instead of being merged with them.
        QVERIFY(!b.flag("showCompanyName"));
        QVERIFY(!b.json().contains("dateFormat"));
    }

    void recordWithoutPrinterCountsAsNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Each row lacks a usable printer object.
        QTest::newRow("no printer") << QByteArray(R"({"badgeSettings":{"templateId":"modern"}})");
        QTest::newRow("printer not an object")
            << QByteArray(R"({"badgeSettings":{"templateId":"modern","printer":"Zebra"}})");
        QTest::newRow("record not an object") << QByteArray(R"({"badgeSettings":"modern"})");
        // A number where a record object belongs.
        QTest::newRow("false-like") << QByteArray(R"({"badgeSettings":0})");
    }
    void recordWithoutPrinterCountsAsNothing()
    {
        QFETCH(QByteArray, file);
        Station s;
        s.write(QStringLiteral("badge-settings.json"), file);
        s.startup();
        // In every row the store falls back to the default settings, as on a first start.
        QVERIFY(s.store->badgeSettings() == BadgeSettings());
    }

    // --- first start and the other records ------------------------------------------------------

    void firstStartGivesInitialValues()
    {
        Station s;
        s.startup();
        QVERIFY(!s.store->auth().has_value());
        QVERIFY(s.store->badgeSettings() == BadgeSettings());
        // The defaults in their exact member order, which is not alphabetical, so the order of
        // insertion is kept.
        QCOMPARE(
            QByteArray::fromStdString(s.store->badgeSettings().json()["config"].dump()),
            QByteArray(R"({"showCompanyName":true,"showCompanyLogo":false,"showCompanyType":true,"showPosition":true,)"
                       R"("showEmail":false,"showProfilePicture":true,"showEventLogo":true,"showQrCode":true,)"
                       R"("showEventName":true,"showEventDate":true})"));
        // English is the initial language.
        QCOMPARE(s.store->language(), QStringLiteral("en"));
        QVERIFY(!s.store->onboardingCompleted());
        QVERIFY(!s.store->qzSetupSkipped());
        QVERIFY(!QDir(s.services->paths().dataDir).exists()); // reading never writes
    }

    void storedLanguageAndOnboarding_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QByteArray>("onboarding");
        QTest::addColumn<QString>("expectedLanguage");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("skipped");
        // Language file, onboarding file, then the expected language, completed and skipped flags.
        QTest::newRow("de, completed and skipped")
            << QByteArray(R"({"language":"de"})") << QByteArray(R"({"onboarding":{"completed":true,"qzSkipped":true}})")
            << "de" << true << true;
        // An empty language is treated as no language; a null onboarding gives both flags false.
        QTest::newRow("empty language keeps en")
            << QByteArray(R"({"language":""})") << QByteArray(R"({"onboarding":null})") << "en" << false << false;
        // A number for the language and false for onboarding are both ignored.
        QTest::newRow("language of wrong type")
            << QByteArray(R"({"language":42})") << QByteArray(R"({"onboarding":false})") << "en" << false << false;
        // The language file has no member at all; only completed is set in onboarding.
        QTest::newRow("onboarding completed only")
            << QByteArray("{}") << QByteArray(R"({"onboarding":{"completed":true,"qzSkipped":false}})") << "en" << true
            << false;
    }
    void storedLanguageAndOnboarding()
    {
        QFETCH(QByteArray, language);
        QFETCH(QByteArray, onboarding);
        QFETCH(QString, expectedLanguage);
        QFETCH(bool, completed);
        QFETCH(bool, skipped);
        Station s;
        s.write(QStringLiteral("language.json"), language);
        s.write(QStringLiteral("onboarding.json"), onboarding);
        s.startup();
        QCOMPARE(s.store->language(), expectedLanguage);
        QCOMPARE(s.store->onboardingCompleted(), completed);
        QCOMPARE(s.store->qzSetupSkipped(), skipped);
    }

    void actionsChangeStateFirstThenFile()
    {
        Station s;
        // Not awaited; the state must already show the new language.
        s.store->setLanguage(QStringLiteral("de"));
        QCOMPARE(s.store->language(), QStringLiteral("de")); // before any write finished
        // The argument true ends up as qzSkipped alongside completed in the file.
        await(s.store->completeOnboarding(true));
        QVERIFY(parse(s.read(QStringLiteral("onboarding.json")))["onboarding"] ==
                Json::parse(R"({"completed":true,"qzSkipped":true})"));
        await(s.store->resetOnboarding());
        QVERIFY(!s.store->onboardingCompleted());
        // Reset writes completed as false instead of removing the record.
        QVERIFY(parse(s.read(QStringLiteral("onboarding.json")))["onboarding"]["completed"] == false);
        // The language write runs in the background, so the queue is drained before the file is
        // read.
        settle(s);
        // Pretty-printed with two-space indent and no trailing newline.
        QCOMPARE(s.read(QStringLiteral("language.json")), QByteArray("{\n  \"language\": \"de\"\n}"));
    }

    // --- the session and its tokens -------------------------------------------------------------

    void tokensNeverReachTheFile()
    {
        Station s;
        s.store->setAuth(kSession);
        settle(s);
        // The file is read only after settle, so the session has been written.
        const QByteArray file = s.read(QStringLiteral("auth.json"));
        QVERIFY(!file.contains("access-123"));
        QVERIFY(!file.contains("refresh-456"));
        // Only the two non-secret fields reach the file.
        const Json expected = {{"appId", "app-1"},
                               {"platformUrl", "https:"
                                               "//demo.orvanta.test"}};
        QVERIFY(parse(file)["auth"] == expected);
        // The tokens go to the credential store under one fixed key.
        QVERIFY(s.secrets->entries()
                    .value(QString::fromLatin1(SettingsPersistence::kTokensSecretKey))
                    .contains("access-123"));
        // A new start puts the four fields together again.
        AppStore fresh(s.services, true);
        // loadSession joins the file's fields with the stored tokens into the full session.
        QCOMPARE(await(fresh.persistence()->loadSession()).value(), kSession);
    }

    void legacyClearTextSessionIsRewrittenProtected()
    {
        Station s;
        // A legacy file holding the tokens in clear text.
        s.write(QStringLiteral("auth.json"),
                R"({"auth":{"accessToken":"old-access","refreshToken":"","appId":"app-1","platformUrl":"x.test"}})");
        s.startup(); // empty refresh token: used as stored and saved again
        QVERIFY(s.store->auth().has_value());
        QCOMPARE(s.store->auth()->accessToken, QStringLiteral("old-access"));
        // Polled, since the rewrite that moves the tokens out of the file runs in the background.
        QTRY_VERIFY(!s.read(QStringLiteral("auth.json")).contains("old-access"));
        // The non-secret fields stay in the file after the rewrite.
        QVERIFY(s.read(QStringLiteral("auth.json")).contains("app-1"));
    }

    void startupRefreshReplacesOnlyTheAccessToken()
    {
        Station s;
        // Saved first so that startup finds a session with a refresh token.
        await(s.store->persistence()->saveSession(kSession));
        StartupSequence sequence(s.store);
        QStringList calls;
        sequence.setRefreshAccessToken([&calls](QString refresh, QString appId) -> QCoro::Task<std::optional<QString>> {
            calls << refresh + u'/' + appId;
            co_return QStringLiteral("fresh-access");
        });
        await(sequence.run());
        // Called exactly once, with the stored refresh token and app id.
        QCOMPARE(calls, QStringList{QStringLiteral("refresh-456/app-1")});
        AuthSession expected = kSession;
        expected.accessToken = QStringLiteral("fresh-access");
        // Only the access token differs from the saved session.
        QCOMPARE(s.store->auth().value(), expected);
        // A store over the same services loads the refreshed token, so it was persisted as well.
        QCOMPARE(await(AppStore(s.services, true).persistence()->loadSession()).value(), expected);
    }

    void startupWithoutRefreshTokenMakesNoRefresh()
    {
        Station s;
        AuthSession noRefresh = kSession;
        // An empty refresh token, for which no refresh is possible.
        noRefresh.refreshToken.clear();
        await(s.store->persistence()->saveSession(noRefresh));
        StartupSequence sequence(s.store);
        bool called = false;
        sequence.setRefreshAccessToken([&called](QString, QString) -> QCoro::Task<std::optional<QString>> {
            called = true;
            co_return std::nullopt;
        });
        await(sequence.run());
        // The refresher is never called when the refresh token is empty.
        QVERIFY(!called);
        // The session is kept exactly as stored.
        QCOMPARE(s.store->auth().value(), noRefresh);
    }

    void logoutLeavesEmptyObject()
    {
        Station s;
        s.store->setAuth(kSession);
        settle(s);
        s.store->logout();
        // Logout leaves an empty object in the file rather than deleting it.
        QTRY_COMPARE(s.read(QStringLiteral("auth.json")), QByteArray("{}"));
        // The token entry is removed from the credential store as well.
        QTRY_VERIFY(s.secrets->entries().isEmpty());
        QVERIFY(!s.store->auth().has_value());
    }

    void writesReachTheFileInCallOrder()
    {
        // Neither file is loaded yet: the first writes wait for the load together.
        Station s;
        // None of these four calls is awaited, so all of them are queued while the files are still
        // loading.
        s.store->setAuth(kSession);
        s.store->logout();
        s.store->setLanguage(QStringLiteral("de"));
        s.store->setLanguage(QStringLiteral("en"));
        settle(s); // every write has ended: what is on disk is the last word
        // logout came after setAuth, so the empty object is the final state.
        QCOMPARE(s.read(QStringLiteral("auth.json")), QByteArray("{}"));
        // The later en write wins over de.
        QCOMPARE(s.read(QStringLiteral("language.json")), QByteArray("{\n  \"language\": \"en\"\n}"));
        // The tokens setAuth stored are gone again after logout.
        QVERIFY(s.secrets->entries().isEmpty());
    }

    void unreachableCredentialStoreNeverFallsBackToClearText()
    {
        Station s;
        // Simulates a credential store that cannot be reached.
        s.secrets->setAvailable(false);
        s.store->setAuth(kSession);
        // The session lives only in memory for this run.
        QVERIFY(s.store->auth().has_value()); // this run keeps the session in memory
        settle(s);
        // Not even after every write has ended does the token appear in the file.
        QVERIFY(!s.read(QStringLiteral("auth.json")).contains("access-123"));
        // The next start cannot read the tokens back and asks for a login.
        Station next;
        next.secrets->setAvailable(false);
        // Copies the written file into a second station whose credential store is also
        // unreachable.
        next.write(QStringLiteral("auth.json"), s.read(QStringLiteral("auth.json")));
        next.startup();
        // The file alone cannot rebuild a session without the tokens.
        QVERIFY(!next.store->auth().has_value());
    }

    void failedTokenWriteNeverRestoresEarlierTokens_data()
    {
        // Whether removing the earlier entry also fails.
        QTest::addColumn<bool>("removalFails");
        QTest::addColumn<QString>("appId");
        // A different app id from the saved session means a new login; the same app id means a
        // refresh.
        QTest::newRow("new login, stale entry removable") << false << "app-2";
        QTest::newRow("new login, store locked") << true << "app-2";
        QTest::newRow("refresh, store locked") << true << "app-1";
    }
    void failedTokenWriteNeverRestoresEarlierTokens()
    {
        QFETCH(bool, removalFails);
        QFETCH(QString, appId);
        Station s;
        // The credential store now holds the earlier tokens for app-1.
        await(s.store->persistence()->saveSession(kSession));
        s.secrets->failWrites = true;
        s.secrets->failRemoves = removalFails;
        const AuthSession next{QStringLiteral("access-new"), QStringLiteral("refresh-new"), appId,
                               QStringLiteral("https://other.orvanta.test")};
        // ignoreMessage also fails the test if this warning is never emitted, so the failed write
        // must be reported.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^session tokens not stored")));
        s.store->setAuth(next);
        // The failed write does not touch the in-memory session.
        QCOMPARE(s.store->auth().value(), next); // this run keeps the new session in memory
        // The auth record is removed, so the file's fields can never be paired with the earlier
        // tokens.
        QTRY_VERIFY(!parse(s.read(QStringLiteral("auth.json"))).contains("auth"));
        // Waits two debounce intervals to catch a later save that brings the record back.
        QTest::qWait(2 * JsonStore::kAutoSaveDelayMs);
        QVERIFY(!parse(s.read(QStringLiteral("auth.json"))).contains("auth"));
        // The next start, with the credential store open again, asks for a login.
        s.secrets->failWrites = false;
        s.secrets->failRemoves = false;
        AppStore restarted(s.services, true);
        // No session loads in any row, even when the locked store kept the earlier tokens, because
        // the file holds no auth record.
        QVERIFY(!await(restarted.persistence()->loadSession()).has_value());
    }

    void sessionSaveWritesTheFileOnce()
    {
        Station s;
        // The very JsonStore behind auth.json, loaded up front so its saves can be counted.
        JsonStore* file = await(s.services->stores()->load(QStringLiteral("auth.json")));
        QSignalSpy saves(file, &JsonStore::saved);
        // A keyring slower than the debounced save.
        s.secrets->writeDelay = std::chrono::milliseconds(3 * JsonStore::kAutoSaveDelayMs);
        // saveSession returns only after the slow token write.
        await(s.store->persistence()->saveSession(kSession));
        QTest::qWait(2 * JsonStore::kAutoSaveDelayMs);
        // One save in total: the file is not saved once before the slow token write and again
        // after it.
        QCOMPARE(saves.count(), 1);
        QVERIFY(parse(s.read(QStringLiteral("auth.json")))["auth"]["appId"] == "app-1");
    }

    // --- the badge settings file's form ---------------------------------------------------------

    void defaultSettingsFileInItsExactForm()
    {
        Station s;
        // Storing the defaults writes every default member, including labelHeight as null.
        s.store->setBadgeSettings(BadgeSettings());
        settle(s);
        const QByteArray expected = "{\n"
                                    "  \"badgeSettings\": {\n"
                                    "    \"templateId\": \"classic\",\n"
                                    "    \"config\": {\n"
                                    "      \"showCompanyName\": true,\n"
                                    "      \"showCompanyLogo\": false,\n"
                                    "      \"showCompanyType\": true,\n"
                                    "      \"showPosition\": true,\n"
                                    "      \"showEmail\": false,\n"
                                    "      \"showProfilePicture\": true,\n"
                                    "      \"showEventLogo\": true,\n"
                                    "      \"showQrCode\": true,\n"
                                    "      \"showEventName\": true,\n"
                                    "      \"showEventDate\": true\n"
                                    "    },\n"
                                    "    \"dateFormat\": \"dd.MM.yyyy\",\n"
                                    "    \"printer\": {\n"
                                    "      \"printerNames\": [],\n"
                                    "      \"printerStrategy\": \"round-robin\",\n"
                                    "      \"labelWidth\": 62,\n"
                                    "      \"labelHeight\": null,\n"
                                    "      \"copies\": 1,\n"
                                    "      \"blackAndWhite\": false,\n"
                                    "      \"rotate\": false\n"
                                    "    }\n"
                                    "  }\n"
                                    "}";
        // Compared byte for byte, so indent and member order are both fixed.
        QCOMPARE(s.read(QStringLiteral("badge-settings.json")), expected);
    }

    void storedNumbersWrittenBackAsRead()
    {
        Station s;
        s.write(QStringLiteral("badge-settings.json"),
                R"({"badgeSettings":{"printer":{"printerNames":[],"printerStrategy":"duplicate",)"
                R"("labelWidth":62.5,"labelHeight":29,"copies":2.0}}})");
        s.startup();
        s.store->setBadgeSettings(s.store->badgeSettings()); // a click that changes nothing
        const QByteArray expected = "{\n"
                                    "  \"badgeSettings\": {\n"
                                    "    \"printer\": {\n"
                                    "      \"printerNames\": [],\n"
                                    "      \"printerStrategy\": \"duplicate\",\n"
                                    "      \"labelWidth\": 62.5,\n"
                                    "      \"labelHeight\": 29,\n"
                                    "      \"copies\": 2\n"
                                    "    }\n"
                                    "  }\n"
                                    "}";
        // Written back, 62.5 stays fractional and copies 2.0 comes back as 2; no default members
        // such as templateId are added.
        QTRY_COMPARE(s.read(QStringLiteral("badge-settings.json")), expected);
    }

    void labelWidthMissingStaysMissing_data()
    {
        QTest::addColumn<QByteArray>("printer");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<double>("width");   // when stored
        QTest::addColumn<double>("drawing"); // the width a badge and the preview are drawn at
        // Missing, null and text widths all count as unset and draw at the default of 62.
        QTest::newRow("missing") << QByteArray(R"({"printerNames":[]})") << false << 0.0 << 62.0;
        QTest::newRow("null") << QByteArray(R"({"labelWidth":null})") << false << 0.0 << 62.0;
        QTest::newRow("not a number") << QByteArray(R"({"labelWidth":"102"})") << false << 0.0 << 62.0;
        QTest::newRow("whole") << QByteArray(R"({"labelWidth":102})") << true << 102.0 << 102.0;
        QTest::newRow("fraction") << QByteArray(R"({"labelWidth":62.5})") << true << 62.5 << 62.5;
        // Zero is a stored width and is drawn at zero; there is no fallback for it.
        QTest::newRow("zero") << QByteArray(R"({"labelWidth":0})") << true << 0.0 << 0.0;
    }
    void labelWidthMissingStaysMissing()
    {
        QFETCH(QByteArray, printer);
        QFETCH(bool, stored);
        QFETCH(double, width);
        QFETCH(double, drawing);
        // The typed view read from the printer part alone.
        const PrinterSettings read = PrinterSettings::fromJson(parse(printer));
        QCOMPARE(read.labelWidth.has_value(), stored);
        if (stored)
            QCOMPARE(*read.labelWidth, width);
        // The drawing width falls back to 62 only when no width is stored.
        QCOMPARE(read.labelWidthForDrawing(), drawing);
        // Written back: a missing width stays out of the record.
        const Json written = read.toJson();
        // An unset width is left out of the written JSON.
        QCOMPARE(written.contains("labelWidth"), stored);
        // Reading the written JSON again gives the same optional width.
        QCOMPARE(PrinterSettings::fromJson(written).labelWidth, read.labelWidth);
    }

    // --- hostile settings files -----------------------------------------------------------------

    void hostileSettingsFilesGiveDefaults()
    {
        // Random mutations of valid files, wrong types and absurd values: loading must
        // never crash and must leave every field well-formed.
        const QList<QByteArray> seeds = {
            R"({"badgeSettings":{"templateId":"classic","config":{"showQrCode":true},"dateFormat":"dd.MM.yyyy","printer":{"printerNames":["A"],"printerStrategy":"round-robin","labelWidth":62,"labelHeight":null,"copies":1,"blackAndWhite":false,"rotate":false}}})",
            R"({"badgeSettings":{"templateId":[],"config":"yes","dateFormat":{},"printer":{"printerNames":"A","printerStrategy":7,"labelWidth":"wide","labelHeight":{},"copies":1e308,"blackAndWhite":"no","rotate":[]}}})",
            R"({"badgeSettings":{"printer":{"printerNames":[1,null,{"a":1},"B"],"labelWidth":-1e400,"copies":-5}}})",
        };
        // Records for the other files; indices 0 and 1 are onboarding, 2 and 3 language, 4 and 5
        // auth.
        const QList<QByteArray> others = {
            R"({"onboarding":{"completed":"yes","qzSkipped":[]}})",
            R"({"onboarding":[true]})",
            R"({"language":{"de":1}})",
            R"({"language":"xx-ÜNKNOWN"})",
            R"({"auth":{"appId":5,"platformUrl":null,"accessToken":[1]}})",
            R"({"auth":true})",
        };
        // A fixed seed, so the same mutations repeat on every run.
        QRandomGenerator rng(20261215);
        for (int round = 0; round < 60; ++round) {
            Station s;
            QByteArray badge = seeds[round % seeds.size()];
            // Zero to six byte replacements; rounds where round % 7 is zero keep the seed intact.
            for (int m = 0; m < round % 7; ++m) {
                // Any byte position of the current file may be replaced.
                const int at = rng.bounded(badge.size());
                // Characters that break JSON structure, plus a byte that is not valid UTF-8.
                const char garbage[] = {'{', '}', '[', ']', '"', ',', ':', '0', 'x', '\\', '\xff'};
                // The brace-initialised array has no terminating zero, so sizeof gives its eleven
                // characters.
                badge[at] = garbage[rng.bounded(int(sizeof garbage))];
            }
            s.write(QStringLiteral("badge-settings.json"), badge);
            // round % 3 also picks index 2, a language record, so the onboarding file sometimes
            // holds a record of the wrong kind.
            s.write(QStringLiteral("onboarding.json"), others[round % 3]);
            s.write(QStringLiteral("language.json"), others[2 + round % 2]);
            s.write(QStringLiteral("auth.json"), others[4 + round % 2]);
            // Startup over the mutated files must neither crash nor leave any field malformed.
            s.startup();
            const PrinterSettings p = s.store->badgeSettings().printer();
            // The strategy is read once, as the migrated record names it.
            const Json& record = s.store->badgeSettings().json();
            // Checked only when a printer object survived the mutations.
            if (const auto part = record.find("printer"); part != record.end() && part->is_object()) {
                const auto stored = part->find("printerStrategy");
                // The strategy must then be stored as text, and the parsed strategy carries
                // exactly that name.
                QVERIFY(stored != part->end() && stored->is_string());
                QCOMPARE(printStrategyName(p.strategy), QString::fromStdString(stored->get<std::string>()));
            }
            // A usable template id is always present, whatever the file held.
            QVERIFY(!s.store->badgeSettings().templateId().isEmpty());
            // An unchanged seed: only the text entries of a list are printer names; the
            // third seed's -1e400 overflows, so that whole file reads as empty.
            if (round % 7 == 0) {
                // Rounds 0, 7 and 14 check seeds 0, 1 and 2: seed 0 gives A, seed 1 stores
                // printerNames as a string and so gives no names, and seed 2 reads as empty.
                const QList<QStringList> names{{QStringLiteral("A")}, {}, {}};
                QCOMPARE(p.printerNames, names.at(round % seeds.size()));
            }
            // A usable language is always present.
            QVERIFY(!s.store->language().isEmpty());
        }
    }

    // --- localisation ---------------------------------------------------------------------------

    void tablesAreComplete()
    {
        const QStringList keys = Localisation::keys();
        // The exact count and the first and last keys fix the size and order of the table.
        QCOMPARE(keys.size(), 322);
        QCOMPARE(keys.first(), QStringLiteral("common.offline"));
        QCOMPARE(keys.last(), QStringLiteral("language.de"));
        // Matches placeholders such as {count}.
        static const QRegularExpression marker(QStringLiteral("\\{\\w+\\}"));
        for (const QString& key : keys) {
            // Every key that has English text also has a German entry.
            QVERIFY2(Localisation::hasKey(QStringLiteral("de"), key), qPrintable(key));
            QStringList en, de;
            for (const auto& m : marker.globalMatch(Localisation::translate(key, QStringLiteral("en"))))
                en << m.captured();
            for (const auto& m : marker.globalMatch(Localisation::translate(key, QStringLiteral("de"))))
                de << m.captured();
            en.sort();
            de.sort();
            // Sorted placeholder lists must match, so both languages use the same markers the same
            // number of times.
            QVERIFY2(en == de, qPrintable(key));
        }
    }

    void translate_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("language");
        QTest::addColumn<MessageParams>("params");
        QTest::addColumn<QString>("expected");
        // Shared parameters for the count rows.
        const MessageParams counts{{QStringLiteral("count"), 25}, {QStringLiteral("total"), 40}};
        QTest::newRow("en count") << "events.count"
                                  << "en" << counts << "25 of 40 events";
        QTest::newRow("de count") << "events.count"
                                  << "de" << counts << "25 von 40 Events";
        // An unknown language falls back to the English text.
        QTest::newRow("unknown language falls back") << "events.title"
                                                     << "fr" << MessageParams{} << "My Events";
        // A key with no entry comes back as the key itself.
        QTest::newRow("missing key shows itself") << "events.nope"
                                                  << "de" << MessageParams{} << "events.nope";
        // A marker with no matching parameter stays as literal text.
        QTest::newRow("unnamed marker stays")
            << "events.count"
            << "en" << MessageParams{{QStringLiteral("count"), 3}} << "3 of {total} events";
        QTest::newRow("extra params change nothing")
            << "common.back"
            << "en" << MessageParams{{QStringLiteral("name"), QStringLiteral("x")}} << "Back";
        // A double is printed as 1234567, without exponent or decimal point.
        QTest::newRow("decimal number") << "participants.count"
                                        << "en" << MessageParams{{QStringLiteral("count"), 1234567.0}}
                                        << "1234567 participants";
        // Parameters apply in caller order, each once: the first value, itself containing {name},
        // is put in, and the second then fills that marker, giving x Åsa.
        QTest::newRow("each marker once, caller order")
            << "participants.printingBadge"
            << "en"
            << MessageParams{{QStringLiteral("name"), QStringLiteral("{name} Åsa")},
                             {QStringLiteral("name"), QStringLiteral("x")}}
            << "Printing badge for x Åsa";
        // German low and high quotes together with a straight quote and an arrow.
        QTest::newRow("German quotes") << "onboarding.certStep4"
                                       << "de" << MessageParams{} << "Klicken Sie auf „+\" → „Durchsuchen...\"";
    }
    void translate()
    {
        QFETCH(QString, key);
        QFETCH(QString, language);
        QFETCH(MessageParams, params);
        QFETCH(QString, expected);
        QCOMPARE(Localisation::translate(key, language, params), expected);
    }
};

// Runs without a GUI application, since no test here creates a QML engine.
QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
