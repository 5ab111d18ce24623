/*
 * Runs the lanyardo-cli executable as a separate process and checks its render command from the
 * outside: exit codes, what goes to stdout and what to stderr, and the PDFs left on disk. Inputs
 * are built by inputObject from the shared sample participant and event, then written into one
 * temporary folder that lives as long as the test object. The PDFs are inspected with the oracle
 * tools where they are on PATH, and the checks that need them are skipped or left out otherwise.
 * Across the slots, exit code 0 means everything rendered, 1 a failed input or render, and 2 a
 * usage error.
 */
#include "BadgeTestSupport.h"
#include "OracleTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// lanyardo-cli render: one badge, many badges into a folder or one file, clear errors.

using namespace badgetest;

namespace {

using CliResult = lanyardo::test::ProcessResult;

// Every run uses the offscreen platform so rendering needs no display. extraEnv is laid over the
// system environment and wins on shared names.
CliResult runCli(const QStringList& args, const QProcessEnvironment& extraEnv = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(extraEnv);
    return lanyardo::test::runProcess(QStringLiteral(LANYARDO_CLI_PATH), args, env);
}

// One render input: the sample participant with the given first name and the surname Doe, the
// sample event, a 62 mm width and a null height.
QJsonObject inputObject(const QString& first, const QString& templateId = QStringLiteral("classic"))
{
    QJsonObject object;
    object.insert(QStringLiteral("participant"), sampleParticipant(first, QStringLiteral("Doe")));
    object.insert(QStringLiteral("event"), sampleEvent());
    object.insert(QStringLiteral("platformUrl"), QStringLiteral("https://platform.example.com"));
    object.insert(QStringLiteral("widthMm"), 62);
    object.insert(QStringLiteral("heightMm"), QJsonValue::Null);
    object.insert(QStringLiteral("templateId"), templateId);
    return object;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // QVERIFY in a void helper returns only from the helper, so a failed open is recorded while
    // the calling slot goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

int pageCountOf(const QString& path)
{
    // pdfinfo reports the count on a line such as Pages: 3. The result is -1 when no such line is
    // found, for example for a missing file.
    const QString info = oracle::run(QStringLiteral("pdfinfo"), {path}).out;
    const auto match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString pageText(const QString& path, int page)
{
    const QString number = QString::number(page);
    // Setting both -f and -l to the same number limits the text to that one page, and - sends it
    // to stdout.
    return oracle::run(QStringLiteral("pdftotext"),
                       {QStringLiteral("-f"), number, QStringLiteral("-l"), number, path, QStringLiteral("-")})
        .out;
}

bool isPdf(const QString& path)
{
    QFile file(path);
    // A PDF starts with %PDF-. A missing or shorter file gives false.
    return file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-";
}

} // namespace

class TestBadgeCli : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Help that was asked for is an answer on stdout with exit 0. A missing or unknown command is
    // a usage error on stderr with exit 2.
    void usageAskedForIsAnAnswer_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("onStdout");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << true;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << true;
        QTest::newRow("no command") << QStringList{} << 2 << false;
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << false;
    }

    void usageAskedForIsAnAnswer()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(bool, onStdout);
        const CliResult result = runCli(args);
        QCOMPARE(result.exitCode, exitCode);
        const QString& usage = onStdout ? result.out : result.err;
        QVERIFY2(usage.contains(u"usage: lanyardo-cli render"), qPrintable(result.out + result.err));
        // The usage text must appear on one stream only.
        QVERIFY(!(onStdout ? result.err : result.out).contains(u"usage:"));
    }

    void oneBadge()
    {
        const QString input = m_dir.filePath(QStringLiteral("one.json"));
        writeFile(input, QJsonDocument(inputObject(QStringLiteral("Jane"), QStringLiteral("modern"))).toJson());
        const QString output = m_dir.filePath(QStringLiteral("badge.pdf"));
        // A single input with -o naming a .pdf writes that file, and stdout carries nothing but
        // the path written.
        const CliResult result = runCli({QStringLiteral("render"), input, QStringLiteral("-o"), output});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY(isPdf(output));
        QCOMPARE(result.out.trimmed(), output);
        // The oracle checks run only where the tool is installed; otherwise the PDF is judged by
        // its header alone.
        if (oracle::available(QStringLiteral("qpdf")))
            QCOMPARE(oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), output}).exitCode, 0);
        if (oracle::available(QStringLiteral("pdftotext"))) {
            const QString text = oracle::run(QStringLiteral("pdftotext"), {output, QStringLiteral("-")}).out;
            QVERIFY(text.contains(QStringLiteral("Jane")));
            // Text from the shared sample participant must reach the page as well.
            QVERIFY(text.contains(QStringLiteral("Head of Innovation")));
        }
    }

    void manyFromJsonLinesAndArraysAndFolders()
    {
        const QString lines = m_dir.filePath(QStringLiteral("guests.jsonl"));
        QByteArray body;
        for (const char* name : {"Ann", "Ben", "Cleo"})
            body += QJsonDocument(inputObject(QLatin1String(name))).toJson(QJsonDocument::Compact) + "\n";
        // The extra empty line at the end is skipped: three lines give three PDFs and exit 0.
        writeFile(lines, body + "\n");
        const QString out = m_dir.filePath(QStringLiteral("out-lines"));
        CliResult result = runCli({QStringLiteral("render"), lines, QStringLiteral("-o"), out});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("1-ann-doe.pdf"), QStringLiteral("2-ben-doe.pdf"),
                              QStringLiteral("3-cleo-doe.pdf")}));

        const QString array = m_dir.filePath(QStringLiteral("array.json"));
        writeFile(array,
                  QJsonDocument(QJsonArray{inputObject(QStringLiteral("Dora")), inputObject(QStringLiteral("Eli"))})
                      .toJson());
        const QString outArray = m_dir.filePath(QStringLiteral("out-array"));
        result = runCli({QStringLiteral("render"), array, QStringLiteral("-o"), outArray});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // A top-level JSON array gives one badge per element.
        QCOMPARE(QDir(outArray).entryList({QStringLiteral("*.pdf")}).size(), 2);

        const QString folder = m_dir.filePath(QStringLiteral("inputs"));
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/front-desk.json"),
                  QJsonDocument(inputObject(QStringLiteral("Fay"))).toJson());
        writeFile(folder + QStringLiteral("/walk-in.json"), QJsonDocument(inputObject(QStringLiteral("Gus"))).toJson());
        const QString outFolder = m_dir.filePath(QStringLiteral("out-folder"));
        result = runCli({QStringLiteral("render"), folder, QStringLiteral("-o"), outFolder});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // From a folder, each PDF keeps the base name of its JSON file.
        QVERIFY(isPdf(outFolder + QStringLiteral("/front-desk.pdf")));
        QVERIFY(isPdf(outFolder + QStringLiteral("/walk-in.pdf")));
    }

    void oneFileFromJsonLinesAndFolders()
    {
        // Pages are checked with three separate tools, so the slot is skipped unless all of them
        // are installed.
        if (!oracle::available(QStringLiteral("pdfinfo")) || !oracle::available(QStringLiteral("pdftotext")) ||
            !oracle::available(QStringLiteral("qpdf")))
            QSKIP("needs pdfinfo, pdftotext and qpdf");
        const QString lines = m_dir.filePath(QStringLiteral("one-file.jsonl"));
        QByteArray body;
        QJsonObject rotated = inputObject(QStringLiteral("Ben"), QStringLiteral("modern"));
        rotated.insert(QStringLiteral("widthMm"), 102);
        rotated.insert(QStringLiteral("heightMm"), 51);
        // A 102 by 51 mm badge with rotate set sits between two default badges, so one file holds
        // pages of different shape.
        rotated.insert(QStringLiteral("rotate"), true);
        for (const QJsonObject& object :
             {inputObject(QStringLiteral("Ann")), rotated, inputObject(QStringLiteral("Cleo"))})
            body += QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n";
        writeFile(lines, body);
        const QString output = m_dir.filePath(QStringLiteral("all-badges.pdf"));
        CliResult result =
            runCli({QStringLiteral("render"), lines, QStringLiteral("-o"), output, QStringLiteral("--one-file")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(result.out.trimmed(), output);
        QCOMPARE(oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), output}).exitCode, 0);
        // The file has one page per line, in line order.
        QCOMPARE(pageCountOf(output), 3);
        QVERIFY(pageText(output, 1).contains(QStringLiteral("Ann")));
        QVERIFY(pageText(output, 2).contains(QStringLiteral("Ben")));
        QVERIFY(pageText(output, 3).contains(QStringLiteral("Cleo")));
        const QString info = oracle::run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("2"),
                                                                     QStringLiteral("-l"), QStringLiteral("2"), output})
                                 .out;
        // The rotated badge is stored as a page with a 90-degree rotation, which pdfinfo reports
        // as rot: 90.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page\\s+2 rot:\\s+90"))), qPrintable(info));
        // pdffonts prints two heading lines and then one line per font, so the three badges
        // together must embed two fonts.
        if (oracle::available(QStringLiteral("pdffonts")))
            QCOMPARE(oracle::run(QStringLiteral("pdffonts"), {output}).out.split(u'\n', Qt::SkipEmptyParts).size(),
                     2 + 2);

        // A folder: its files by name, one page each.
        const QString folder = m_dir.filePath(QStringLiteral("one-file-inputs"));
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/b.json"), QJsonDocument(inputObject(QStringLiteral("Second"))).toJson());
        // b.json is written before a.json, yet a.json must become page 1: the folder is read in
        // name order.
        writeFile(folder + QStringLiteral("/a.json"), QJsonDocument(inputObject(QStringLiteral("First"))).toJson());
        const QString folderOutput = m_dir.filePath(QStringLiteral("folder.pdf"));
        result = runCli(
            {QStringLiteral("render"), folder, QStringLiteral("-o"), folderOutput, QStringLiteral("--one-file")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(pageCountOf(folderOutput), 2);
        QVERIFY(pageText(folderOutput, 1).contains(QStringLiteral("First")));
        QVERIFY(pageText(folderOutput, 2).contains(QStringLiteral("Second")));
    }

    void oneFileLeavesOutAFailedBadge()
    {
        if (!oracle::available(QStringLiteral("pdfinfo")) || !oracle::available(QStringLiteral("pdftotext")))
            QSKIP("needs pdfinfo and pdftotext");
        QJsonObject tooLong = inputObject(QStringLiteral("Broken"));
        QJsonObject participant = tooLong.value(QStringLiteral("participant")).toObject();
        participant.insert(QStringLiteral("id"), QString(3000, u'7')); // a profile link too long for a QR code
        tooLong.insert(QStringLiteral("participant"), participant);
        const QString lines = m_dir.filePath(QStringLiteral("with-failure.jsonl"));
        writeFile(lines, QJsonDocument(inputObject(QStringLiteral("Ann"))).toJson(QJsonDocument::Compact) + "\n" +
                             QJsonDocument(tooLong).toJson(QJsonDocument::Compact) + "\n" +
                             QJsonDocument(inputObject(QStringLiteral("Cleo"))).toJson(QJsonDocument::Compact) + "\n");
        const QString output = m_dir.filePath(QStringLiteral("with-failure.pdf"));
        CliResult result =
            runCli({QStringLiteral("render"), lines, QStringLiteral("-o"), output, QStringLiteral("--one-file")});
        // One failed line makes the exit code 1, but the other badges are still written into the
        // one file.
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("with-failure.jsonl:2: render failed")), qPrintable(result.err));
        QCOMPARE(pageCountOf(output), 2);
        QVERIFY(pageText(output, 1).contains(QStringLiteral("Ann")));
        QVERIFY(pageText(output, 2).contains(QStringLiteral("Cleo")));

        // Nothing rendered: no file at all.
        const QString onlyBroken = m_dir.filePath(QStringLiteral("only-broken.jsonl"));
        writeFile(onlyBroken, QJsonDocument(tooLong).toJson(QJsonDocument::Compact) + "\n");
        const QString none = m_dir.filePath(QStringLiteral("none.pdf"));
        result =
            runCli({QStringLiteral("render"), onlyBroken, QStringLiteral("-o"), none, QStringLiteral("--one-file")});
        QCOMPARE(result.exitCode, 1);
        // With nothing rendered no file is created, so no empty PDF is left behind.
        QVERIFY(!QFile::exists(none));

        result =
            runCli({QStringLiteral("render"), lines, QStringLiteral("-o"), m_dir.path(), QStringLiteral("--one-file")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("is a folder")), qPrintable(result.err));
    }

    void sameBadgeWhateverTheLocale()
    {
        // Inter has Catalan and Romanian letter forms ("l·l", "ş"); the desk
        // computer's locale must not change the badge.
        const QString source = QStringLiteral("/usr/share/i18n/locales/ca_ES");
        // The Catalan locale is compiled into the temporary folder from the C library's locale
        // source, so no installed locale is needed.
        if (!oracle::available(QStringLiteral("localedef")) || !QFile::exists(source))
            QSKIP("needs localedef and the ca_ES locale source");
        const QString locales = m_dir.filePath(QStringLiteral("locales"));
        QVERIFY(QDir().mkpath(locales));
        const oracle::Result compiled = oracle::run(
            QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("ca_ES"), QStringLiteral("-f"),
                                          QStringLiteral("UTF-8"), locales + QStringLiteral("/ca_ES.UTF-8")});
        // The presence of the compiled LC_CTYPE file decides whether the locale was built; the
        // exit code of localedef is not consulted.
        if (!QFile::exists(locales + QStringLiteral("/ca_ES.UTF-8/LC_CTYPE")))
            QSKIP(qPrintable(QStringLiteral("localedef could not build ca_ES: ") + compiled.err));

        const QString input = m_dir.filePath(QStringLiteral("catalan.json"));
        QJsonObject object = inputObject(QStringLiteral("Paral·lel"));
        QJsonObject participant = object.value(QStringLiteral("participant")).toObject();
        participant.insert(QStringLiteral("lastName"), QStringLiteral("Şerban"));
        object.insert(QStringLiteral("participant"), participant);
        writeFile(input, QJsonDocument(object).toJson());

        const QString plain = m_dir.filePath(QStringLiteral("plain.pdf"));
        const QString catalan = m_dir.filePath(QStringLiteral("catalan.pdf"));
        CliResult result = runCli({QStringLiteral("render"), input, QStringLiteral("-o"), plain});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // Only these two variables are added. LOCPATH points the C library at the compiled locale,
        // and LC_ALL selects it over every other locale setting.
        QProcessEnvironment env;
        env.insert(QStringLiteral("LOCPATH"), locales);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ca_ES.UTF-8"));
        result = runCli({QStringLiteral("render"), input, QStringLiteral("-o"), catalan}, env);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QFile a(plain), b(catalan);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // Byte equality also requires the render to be reproducible, since the two PDFs come from
        // separate runs.
        QVERIFY(a.readAll() == b.readAll());
    }

    void failedSingleInputWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("no participant") << QByteArray(R"({"event": {}})");
        QTest::newRow("participant not an object") << QByteArray(R"({"participant": "Jane"})");
        // Each row is an input the CLI rejects: no participant, a participant that is not an
        // object, and a zero width.
        QTest::newRow("width not positive") << QByteArray(R"({"participant": {}, "widthMm": 0})");
    }
    void failedSingleInputWritesNothing()
    {
        QFETCH(QByteArray, input);
        const QString bad = m_dir.filePath(QStringLiteral("bad.json"));
        writeFile(bad, input);
        // The data tag names the output, so each row checks a path no earlier row used.
        const QString output =
            m_dir.filePath(QStringLiteral("single-%1.pdf").arg(QLatin1String(QTest::currentDataTag())));
        CliResult result = runCli({QStringLiteral("render"), bad, QStringLiteral("-o"), output});
        QCOMPARE(result.exitCode, 1);
        // A failed single render creates nothing at -o: neither a PDF nor a folder.
        QVERIFY2(!QFileInfo::exists(output), "neither a file nor a folder in the PDF's place");
        // The next good run writes the PDF there.
        const QString good = m_dir.filePath(QStringLiteral("good.json"));
        writeFile(good, QJsonDocument(inputObject(QStringLiteral("Jane"))).toJson());
        // The same path then takes a good render, so the failed run left nothing in the way.
        result = runCli({QStringLiteral("render"), good, QStringLiteral("-o"), output});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY(isPdf(output));
    }

    void clearErrors()
    {
        // Missing arguments are usage errors with exit 2 and the usage on stderr. Problems with
        // the input itself exit 1.
        CliResult result = runCli({QStringLiteral("render")});
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.err.contains(QStringLiteral("no input file given")));
        QVERIFY(result.err.contains(QStringLiteral("usage: lanyardo-cli render")));

        // Without -o the run stops with a usage error even though an input is named.
        result = runCli({QStringLiteral("render"), m_dir.filePath(QStringLiteral("one.json"))});
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.err.contains(QStringLiteral("no output given")));

        result = runCli({QStringLiteral("render"), m_dir.filePath(QStringLiteral("missing.json")), QStringLiteral("-o"),
                         m_dir.filePath(QStringLiteral("x.pdf"))});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("missing.json: no such file or directory")),
                 qPrintable(result.err));

        const QString broken = m_dir.filePath(QStringLiteral("broken.json"));
        writeFile(broken, "{\n  \"participant\": {\"firstName\": \"Jane\",}\n}\n");
        result =
            runCli({QStringLiteral("render"), broken, QStringLiteral("-o"), m_dir.filePath(QStringLiteral("x.pdf"))});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("invalid JSON at line 2")), qPrintable(result.err));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("x.pdf"))));

        // Valid JSON, but nested deeper than the program takes from a file.
        const QString deep = m_dir.filePath(QStringLiteral("deep.json"));
        // One hundred nested arrays inside the participant are valid JSON but still refused, and
        // the message gives the position where nesting went too deep.
        writeFile(deep, "{\"participant\": {\"firstName\": \"Jane\", \"custom\": " + QByteArray(100, '[') +
                            QByteArray(100, ']') + "}}");
        result =
            runCli({QStringLiteral("render"), deep, QStringLiteral("-o"), m_dir.filePath(QStringLiteral("x.pdf"))});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(
            result.err.contains(QStringLiteral("deep.json: invalid JSON at line 1, column 111: too deeply nested")),
            qPrintable(result.err));
        // A rejected input leaves no PDF behind.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("x.pdf"))));

        const QString noParticipant = m_dir.filePath(QStringLiteral("noparticipant.json"));
        writeFile(noParticipant, "{\"event\": {}}");
        result = runCli(
            {QStringLiteral("render"), noParticipant, QStringLiteral("-o"), m_dir.filePath(QStringLiteral("x.pdf"))});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("has no `participant`")), qPrintable(result.err));

        const QString wrongType = m_dir.filePath(QStringLiteral("wrongtype.json"));
        writeFile(wrongType, "{\"participant\": \"Jane\"}");
        result = runCli(
            {QStringLiteral("render"), wrongType, QStringLiteral("-o"), m_dir.filePath(QStringLiteral("x.pdf"))});
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.err.contains(QStringLiteral("`participant` must be a JSON object")));

        // A failed render names the input and the renderer's message.
        QJsonObject tooLong = inputObject(QStringLiteral("Jane"));
        QJsonObject participant = tooLong.value(QStringLiteral("participant")).toObject();
        // The same oversized id as in the one-file test, here as a single input, so the error
        // carries the renderer's own reason.
        participant.insert(QStringLiteral("id"), QString(3000, u'7'));
        tooLong.insert(QStringLiteral("participant"), participant);
        const QString failing = m_dir.filePath(QStringLiteral("failing.json"));
        writeFile(failing, QJsonDocument(tooLong).toJson());
        result =
            runCli({QStringLiteral("render"), failing, QStringLiteral("-o"), m_dir.filePath(QStringLiteral("x.pdf"))});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("render failed")) &&
                     result.err.contains(QStringLiteral("too long")),
                 qPrintable(result.err));

        // In a batch the good lines still render; the bad one is named by its line.
        const QString mixed = m_dir.filePath(QStringLiteral("mixed.jsonl"));
        writeFile(mixed,
                  QJsonDocument(inputObject(QStringLiteral("Hal"))).toJson(QJsonDocument::Compact) + "\nnot json\n");
        const QString outMixed = m_dir.filePath(QStringLiteral("out-mixed"));
        result = runCli({QStringLiteral("render"), mixed, QStringLiteral("-o"), outMixed});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("mixed.jsonl:2: invalid JSON")), qPrintable(result.err));
        // The good line still yields its PDF although the run exits 1.
        QCOMPARE(QDir(outMixed).entryList({QStringLiteral("*.pdf")}).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBadgeCli)
#include "tst_badge_cli.moc"
