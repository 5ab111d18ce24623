/*
 * Checks badge PDFs at three levels. The single-badge tests render through BadgeRenderer and pin
 * the exact size and SHA-256 of the one-page PDF. The pdf::PdfStreamWriter tests build small
 * pdf::PdfDocument pages by hand. They check that pages reach the device as they are added, that a
 * font is written once, that images are shared only when they are the same object, and that a
 * refused write throws Error. The BadgeDocumentWriter tests append real rendered badge pages and
 * inspect the finished file with qpdf, pdfinfo, pdftotext, pdffonts and pdfimages through oracle,
 * skipping those checks when a tool is absent. Pictures come from fixed embedded data, so the
 * output depends only on the code under test.
 */
#include "BadgeDocumentWriter.h"
#include "BadgeRenderer.h"
#include "BadgeTestSupport.h"
#include "CoroTest.h"
#include "Error.h"
#include "HttpService.h"
#include "OracleTools.h"
#include "pdf/PdfImage.h"
#include "pdf/PdfWriter.h"
#include "text/BadgeFonts.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

// Documents of badges: the one-page document of a single badge and the
// multi-page document of many.

using namespace lanyardo;
using namespace badgetest;

// Needed so BadgeRenderInput can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(lanyardo::BadgeRenderInput)

namespace {

// Fixed image bytes, so that a document's bytes depend on the writer only.
const char kLogoPng[] = // 24 x 12, translucent
    "iVBORw0KGgoAAAANSUhEUgAAABgAAAAMCAYAAAB4MH11AAAACXBIWXMAAA7EAAAOxAGVKw4bAAAAK0lEQVQ4EWNkYDihwcXAwEErzMIgwkBTMG"
    "oBweAdDaLRICIYAgQV0DwVAQCpnQOYHv+hxAAAAABJRU5ErkJggg==";
// Wrapped by fixedDataUrl as image/jpeg and used as the participant's profile picture in
// inputWithImages.
const char kPortraitJpeg[] = // 16 x 16
    "/9j/4AAQSkZJRgABAQEAYABgAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0o"
    "MCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAQABAD"
    "ASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKB"
    "kaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZ"
    "mqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQF"
    "BgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5"
    "OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX"
    "2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDM0nVM7fmrtNJ1HO3mvEdF1TO35q77RdRzt+avmqPDX1roLhvLOW2h/9k=";
// Serves as the company logo in inputWithImages and is decoded directly with PdfImage::fromPng in
// imagesSharedByIdentity.
const char kCompanyPng[] = // 10 x 10, opaque
    "iVBORw0KGgoAAAANSUhEUgAAAAoAAAAKCAIAAAACUFjqAAAACXBIWXMAAA7EAAAOxAGVKw4bAAAAGklEQVQYGWNUWuXCyMCAC7EwMHAx4AYjVRoA"
    "nysBmQsZxiYAAAAASUVORK5CYII=";

QString fixedDataUrl(const char* base64, const char* mediaType)
{
    // Builds a data URL from the media type and the base64 text, as "data:image/png;base64,"
    // followed by the payload; the payload itself is not checked here.
    return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(mediaType), QLatin1String(base64));
}

// A badge with every element and all three pictures.
BadgeRenderInput inputWithImages()
{
    // Starts from the shared sample, adds the three pictures and switches on the ten element flags
    // below.
    BadgeRenderInput in = sampleInput();
    QJsonObject participant = in.participant;
    participant.insert(QStringLiteral("profilePicture"), fixedDataUrl(kPortraitJpeg, "image/jpeg"));
    // The nested company object is copied out, changed and put back, because QJsonObject::value
    // returns a copy and editing it alone would not change the participant.
    QJsonObject company = participant.value(QStringLiteral("company")).toObject();
    company.insert(QStringLiteral("logo"), fixedDataUrl(kCompanyPng, "image/png"));
    participant.insert(QStringLiteral("company"), company);
    in.participant = participant;
    in.logo = fixedDataUrl(kLogoPng, "image/png");
    for (const char* flag :
         {"showProfilePicture", "showPosition", "showCompanyName", "showCompanyLogo", "showCompanyType", "showEmail",
          "showEventLogo", "showEventName", "showEventDate", "showQrCode"})
        in.config.setFlag(QString::fromLatin1(flag), true);
    return in;
}

BadgeRenderInput named(BadgeRenderInput in, const QString& first)
{
    // Same copy, edit and reassign pattern as inputWithImages, here for the first name only.
    QJsonObject participant = in.participant;
    participant.insert(QStringLiteral("firstName"), first);
    in.participant = participant;
    return in;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, so callers' comparisons fail instead of
    // the helper throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One page drawing `images` into a small rectangle each.
std::shared_ptr<pdf::PdfDocument> pageWith(const std::vector<std::shared_ptr<const pdf::PdfImage>>& images)
{
    auto document = std::make_shared<pdf::PdfDocument>();
    // A 100 × 50 page that draws each image at the same 10 × 10 spot; embedImage is called once
    // per entry, so passing one image twice embeds it twice.
    pdf::PdfPage& page = document->addPage(100, 50);
    for (const auto& image : images)
        page.drawImage(document->embedImage(image), 0, 0, 10, 10);
    return document;
}

// "pdfimages -list": the object number of each image drawn, page by page.
QList<QList<int>> imageObjectsByPage(const QString& path, int pages)
{
    QList<QList<int>> byPage(pages);
    // Parses the tool's standard output; callers check that pdfimages is available first.
    const QString listing = oracle::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path}).out;
    // page num type width height color comp bpc enc interp object ID ...
    for (const QString& line : listing.split(u'\n').mid(2)) {
        const QStringList columns = line.simplified().split(u' ');
        // Rows of other types, such as soft masks listed on rows of their own, and short lines
        // such as the trailing empty one are skipped. Column 10 is the object number: a row for
        // page 3 with object 57 appends 57 to byPage[2].
        if (columns.size() < 12 || columns[2] != u"image")
            continue;
        const int page = columns[0].toInt();
        // Pages outside 1..pages are ignored rather than indexing past the list.
        if (page >= 1 && page <= pages)
            byPage[page - 1].append(columns[10].toInt());
    }
    return byPage;
}

} // namespace

class TestBadgeDocuments : public QObject {
    Q_OBJECT
    HttpService* m_http = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // Dates are printed in the computer's local time zone: fix one.
        qputenv("TZ", "Europe/Berlin");
        // tzset makes the C library pick up the changed TZ before any date is formatted.
        tzset();
        m_http = new HttpService(this);
    }

    // The document of one badge keeps its exact bytes (digests taken from the
    // writer before it learnt multi-page documents).
    void singleBadgeBytesUnchanged_data()
    {
        QTest::addColumn<BadgeRenderInput>("input");
        QTest::addColumn<QString>("templateId");
        QTest::addColumn<QByteArray>("sha256");
        QTest::addColumn<int>("size");

        // Each row gives the expected byte size and the hex SHA-256; the size is compared first,
        // so a failure shows how far the output moved.
        QTest::newRow("classic, defaults")
            << sampleInput() << QStringLiteral("classic")
            << QByteArray("9c3fedb4a27379bb4ac4b70266ec661cd034f49cc75ba04b5c5a76f9919b917a") << 425648;

        // A 102 × 51 mm rotated badge carrying all three pictures.
        BadgeRenderInput modern = inputWithImages();
        modern.heightMm = 51;
        modern.widthMm = 102;
        modern.rotate = true;
        QTest::newRow("modern, three images, rotated")
            << modern << QStringLiteral("modern")
            << QByteArray("8788ee46ee691c04fe07f2e13deb305556909d0e4a7cc201c4b6c5fc6253fc09") << 427919;

        BadgeRenderInput blackAndWhite = inputWithImages();
        blackAndWhite.widthMm = 29;
        blackAndWhite.blackAndWhite = true;
        QTest::newRow("classic, black and white, images")
            << blackAndWhite << QStringLiteral("classic")
            << QByteArray("0dcd081d088dbf7b268e6b5a855ada55eaa0b68d39078a57d24f1c171355bcf9") << 426608;

        BadgeRenderInput personal = inputWithImages();
        personal.personalization = QStringLiteral("Speaker");
        personal.mainColor = QStringLiteral("#0a8");
        QTest::newRow("classic, personalization")
            << personal << QStringLiteral("classic")
            << QByteArray("eda08e19dbba862cd3a0f6446ebee5191d2659663ca69223853cdc9e472c4e73") << 425423;
    }

    void singleBadgeBytesUnchanged()
    {
        QFETCH(BadgeRenderInput, input);
        QFETCH(QString, templateId);
        QFETCH(QByteArray, sha256);
        QFETCH(int, size);
        BadgeRenderer renderer(m_http);
        const QByteArray pdf = test::await(renderer.renderBadgePdf(input, templateId));
        const QByteArray digest = QCryptographicHash::hash(pdf, QCryptographicHash::Sha256).toHex();
        QCOMPARE(pdf.size(), size);
        QCOMPARE(digest, sha256);
    }

    // ---- the multi-page writer ----

    void pagesGoToTheDeviceAsTheyCome()
    {
        // The regular font program is embedded in every document below, and the stream is expected
        // to carry it once.
        const auto fonts = badgeFonts();
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        pdf::PdfStreamWriter writer(&buffer);
        // A document without pages adds nothing, not even its fonts' numbers.
        pdf::PdfDocument noPages;
        noPages.embedFont(fonts.regular->program());
        // The page-less document goes first, so before is measured after it and the loop can show
        // that each real page adds bytes.
        writer.addPages(noPages);
        qint64 before = buffer.size();
        for (int i = 0; i < 3; ++i) {
            auto document = pageWith({});
            document->embedFont(fonts.regular->program());
            writer.addPages(*document);
            QVERIFY2(buffer.size() > before, "a page is written when it is added");
            before = buffer.size();
        }
        // No trailer yet: the end of the file is written only by finish.
        QVERIFY(!buffer.data().contains("trailer"));
        // Four documents embedded the same font program, yet one font file object appears.
        QCOMPARE(buffer.data().count("/FontFile2"), 1);
        writer.finish();
        QCOMPARE(writer.pageCount(), 3);
        // bytesWritten counts exactly the bytes that reached the device.
        QCOMPARE(writer.bytesWritten(), buffer.size());
        QVERIFY(buffer.data().endsWith("%%EOF\n"));
        // /Count 3 is the page tree total: the three pages, with nothing from the empty document.
        QVERIFY(buffer.data().contains("/Count 3"));
        // Adding pages after finish throws Error.
        QVERIFY_THROWS_EXCEPTION(Error, writer.addPages(*pageWith({})));
    }

    void imagesSharedByIdentity()
    {
        // The translucent logo decodes with a soft mask, so each embedded copy counts as two
        // images.
        const auto logo = pdf::PdfImage::fromPng(QByteArray::fromBase64(kLogoPng)); // with a soft mask
        QVERIFY(logo->softMask);
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        pdf::PdfStreamWriter writer(&buffer);
        writer.addPages(*pageWith({logo}));
        // One page draws the same image object twice.
        writer.addPages(*pageWith({logo, logo}));
        // Equal bytes but another image object: its own PDF object.
        writer.addPages(*pageWith({pdf::PdfImage::fromPng(QByteArray::fromBase64(kLogoPng))}));
        // Images that are gone and new ones at the same address are told apart.
        for (int i = 0; i < 3; ++i) {
            // Each company image is released after its page is added, so a later one may get the
            // same address; the count below still expects a separate object for each.
            auto company = pdf::PdfImage::fromPng(QByteArray::fromBase64(kCompanyPng));
            writer.addPages(*pageWith({company}));
        }
        writer.finish();
        const QByteArray pdf = buffer.data();
        // The logo twice (shared, then its look-alike), each with a mask, and three company logos.
        QCOMPARE(imageCount(pdf), 2 * 2 + 3);
        if (oracle::available(QStringLiteral("qpdf"))) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("shared.pdf"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pdf);
            file.close();
            // qpdf --check validates the structure; its output is shown if it fails.
            const oracle::Result check = oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
            QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
        }
    }

    void refusedBytesFailTheWriter()
    {
        QTemporaryDir dir;
        // The file is created empty and then reopened read-only, so every write to it is refused.
        QFile readOnly(dir.filePath(QStringLiteral("x.pdf")));
        QVERIFY(readOnly.open(QIODevice::WriteOnly));
        readOnly.close();
        QVERIFY(readOnly.open(QIODevice::ReadOnly));
        pdf::PdfStreamWriter writer(&readOnly);
        // QIODevice warns when written while open read-only; ignoreMessage expects that warning
        // and fails the test if it never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ReadOnly device")));
        // The first page is written immediately, so the refusal surfaces as Error from addPages
        // itself.
        QVERIFY_THROWS_EXCEPTION(Error, writer.addPages(*pageWith({})));
    }

    // ---- many badges in one file ----

    void pagesKeepTheirSizeAndRotationInOrder()
    {
        BadgeRenderer renderer(m_http);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("three.pdf"));
        BadgeDocumentWriter writer(path);
        // Three badges that differ in template, size, rotation and colour mode, each with its own
        // first name so pdftotext can tell the pages apart.
        BadgeRenderInput rotated = named(inputWithImages(), QStringLiteral("Ben"));
        rotated.widthMm = 102;
        rotated.heightMm = 51;
        rotated.rotate = true;
        BadgeRenderInput narrow = named(sampleInput(), QStringLiteral("Cleo"));
        narrow.widthMm = 29;
        narrow.blackAndWhite = true;
        const QList<QPair<BadgeRenderInput, QString>> badges{
            {named(sampleInput(), QStringLiteral("Ann")), QStringLiteral("classic")},
            {rotated, QStringLiteral("modern")},
            {narrow, QStringLiteral("classic")}};
        for (const auto& [input, templateId] : badges)
            test::await(writer.appendPage(test::await(renderer.renderBadgePage(input, templateId))));
        // The file must not appear at its path before finish, so a reader never sees a
        // half-written export.
        QVERIFY2(!QFile::exists(path), "the file is in place only when finished");
        test::await(writer.finish());
        QCOMPARE(writer.pageCount(), 3);
        QVERIFY(readFile(path).startsWith("%PDF-1.7"));

        if (!oracle::available(QStringLiteral("pdfinfo")) || !oracle::available(QStringLiteral("qpdf")))
            QSKIP("needs pdfinfo and qpdf");
        const oracle::Result check = oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
        // pdfinfo -f 1 -l 3 prints a size line and a rotation line for each of pages 1 to 3.
        const QString info = oracle::run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                     QStringLiteral("-l"), QStringLiteral("3"), path})
                                 .out;
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\n"))));
        // Sizes are millimetres × 72 / 25.4, so a width of 62 mm gives 175.748 pt and a width of
        // 29 mm gives 82.2047 pt.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page\\s+1 size:\\s+175.748 x 280.63 pts"))),
                 qPrintable(info));
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Page\\s+1 rot:\\s+0\n"))));
        // The rotated badge keeps its 102 × 51 mm box (289.134 × 144.567 pt) and is turned by a
        // rotation of 90, not by swapping width and height.
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Page\\s+2 size:\\s+289.134 x 144.567 pts"))));
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Page\\s+2 rot:\\s+90\n"))));
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Page\\s+3 size:\\s+82.2047 x 130.394 pts"))));
        QVERIFY(info.contains(QRegularExpression(QStringLiteral("Page\\s+3 rot:\\s+0\n"))));
        if (oracle::available(QStringLiteral("pdftotext"))) {
            const QStringList expected{QStringLiteral("Ann"), QStringLiteral("Ben"), QStringLiteral("Cleo")};
            // Page n must hold the nth name, which proves the pages kept their order.
            for (int page = 1; page <= 3; ++page) {
                const QString text = oracle::run(QStringLiteral("pdftotext"),
                                                 {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                  QString::number(page), path, QStringLiteral("-")})
                                         .out;
                QVERIFY2(text.contains(expected[page - 1]), qPrintable(text));
            }
        }
    }

    void fontsOnceImagesSharedAcrossPages()
    {
        constexpr int kPages = 12;
        BadgeRenderer renderer(m_http);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("many.pdf"));
        BadgeDocumentWriter writer(path);
        for (int i = 0; i < kPages; ++i) {
            BadgeRenderInput input = named(inputWithImages(), QStringLiteral("Guest%1").arg(i));
            QJsonObject participant = input.participant;
            // A distinct id per page gives each page its own QR code, while the three pictures
            // come from the same data on every page.
            participant.insert(QStringLiteral("id"), 1000 + i); // a QR code of its own
            input.participant = participant;
            test::await(writer.appendPage(test::await(renderer.renderBadgePage(input, QStringLiteral("classic")))));
        }
        test::await(writer.finish());
        const QByteArray pdf = readFile(path);
        // A single-badge PDF of the same badge is the size reference below.
        const QByteArray single = test::await(renderer.renderBadgePdf(inputWithImages(), QStringLiteral("classic")));

        // Two font files, regular and bold, each written once for all twelve pages.
        QCOMPARE(pdf.count("/FontFile2"), 2);
        // Event logo (with its mask), portrait and company logo once; a QR code per page.
        QCOMPARE(imageCount(pdf), 4 + kPages);
        // Bound: one full single-badge PDF plus 20000 bytes for each of the 12 pages, i.e.
        // single.size() + 240000.
        QVERIFY2(pdf.size() < single.size() + kPages * 20000,
                 qPrintable(QStringLiteral("%1 bytes for %2 pages").arg(pdf.size()).arg(kPages)));

        if (!oracle::available(QStringLiteral("pdffonts")) || !oracle::available(QStringLiteral("pdfimages")))
            QSKIP("needs pdffonts and pdfimages");
        // Each Inter font once, embedded whole (not a subset).
        const QStringList fontLines =
            oracle::run(QStringLiteral("pdffonts"), {path}).out.split(u'\n', Qt::SkipEmptyParts).mid(2);
        QCOMPARE(fontLines.size(), 2);
        QVERIFY(fontLines[0].startsWith(QStringLiteral("Inter-Regular ")));
        QVERIFY(fontLines[1].startsWith(QStringLiteral("Inter-Bold ")));
        // Expected columns: type CID TrueType, encoding Identity-H, then emb yes, sub no, uni yes.
        for (const QString& line : fontLines)
            QVERIFY2(
                line.contains(QRegularExpression(QStringLiteral("CID TrueType\\s+Identity-H\\s+yes\\s+no\\s+yes"))),
                qPrintable(line));
        // Every page draws the same three picture objects and a QR code of its own.
        const QList<QList<int>> objects = imageObjectsByPage(path, kPages);
        // The first page's object numbers are the reference: each later page must share exactly
        // three with it and add one new number, its QR code; 11 later pages give 11 distinct QR
        // objects.
        const QSet<int> firstPage(objects[0].begin(), objects[0].end());
        QSet<int> laterQrCodes;
        for (int page = 1; page < kPages; ++page) {
            QCOMPARE(objects[page].size(), 4); // logo (its mask is listed apart), portrait, company logo, QR code
            const QSet<int> onPage(objects[page].begin(), objects[page].end());
            QCOMPARE((onPage & firstPage).size(), 3);
            laterQrCodes += onPage - firstPage;
        }
        QCOMPARE(laterQrCodes.size(), kPages - 1);
    }

    void unfinishedFileLeavesNothingBehind()
    {
        BadgeRenderer renderer(m_http);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("existing.pdf"));
        // A file already at the target path, whose bytes must survive an unfinished export.
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("earlier export");
        existing.close();
        {
            // The writer goes out of scope after one page without finish being called.
            BadgeDocumentWriter writer(path);
            test::await(
                writer.appendPage(test::await(renderer.renderBadgePage(sampleInput(), QStringLiteral("classic")))));
        }
        // The earlier file keeps its bytes, and no other file is left in the directory.
        QCOMPARE(readFile(path), QByteArray("earlier export"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("existing.pdf")});

        // finish without any page throws, and no file is created.
        BadgeDocumentWriter empty(dir.filePath(QStringLiteral("empty.pdf")));
        QVERIFY_THROWS_EXCEPTION(Error, test::await(empty.finish()));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("empty.pdf"))));

        // A target in a missing folder fails at the first appendPage with a message starting
        // "Cannot write "; if nothing throws, QFAIL ends the test.
        BadgeDocumentWriter nowhere(dir.filePath(QStringLiteral("no/such/folder/x.pdf")));
        try {
            test::await(
                nowhere.appendPage(test::await(renderer.renderBadgePage(sampleInput(), QStringLiteral("classic")))));
            QFAIL("a file in a missing folder cannot be written");
        } catch (const Error& error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("Cannot write ")), qPrintable(error.message()));
        }
    }
};

QTEST_MAIN(TestBadgeDocuments)
#include "tst_badge_documents.moc"
