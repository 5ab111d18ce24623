#include "BadgeRenderer.h"
#include "BadgeTestSupport.h"
#include "CoroTest.h"
#include "HttpService.h"

#include <QCryptographicHash>
#include <QTest>

#include <ctime>

// Documents of badges: the one-page document of a single badge and the
// multi-page document of many.

using namespace lanyardo;
using namespace badgetest;

Q_DECLARE_METATYPE(lanyardo::BadgeRenderInput)

namespace {

// Fixed image bytes, so that a document's bytes depend on the writer only.
const char kLogoPng[] = // 24 x 12, translucent
    "iVBORw0KGgoAAAANSUhEUgAAABgAAAAMCAYAAAB4MH11AAAACXBIWXMAAA7EAAAOxAGVKw4bAAAAK0lEQVQ4EWNkYDihwcXAwEErzMIgwkBTMG"
    "oBweAdDaLRICIYAgQV0DwVAQCpnQOYHv+hxAAAAABJRU5ErkJggg==";
const char kPortraitJpeg[] = // 16 x 16
    "/9j/4AAQSkZJRgABAQEAYABgAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0o"
    "MCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAQABAD"
    "ASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKB"
    "kaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZ"
    "mqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQF"
    "BgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5"
    "OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX"
    "2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDM0nVM7fmrtNJ1HO3mvEdF1TO35q77RdRzt+avmqPDX1roLhvLOW2h/9k=";
const char kCompanyPng[] = // 10 x 10, opaque
    "iVBORw0KGgoAAAANSUhEUgAAAAoAAAAKCAIAAAACUFjqAAAACXBIWXMAAA7EAAAOxAGVKw4bAAAAGklEQVQYGWNUWuXCyMCAC7EwMHAx4AYjVRoA"
    "nysBmQsZxiYAAAAASUVORK5CYII=";

QString fixedDataUrl(const char* base64, const char* mediaType)
{
    return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(mediaType), QLatin1String(base64));
}

// A badge with every element and all three pictures.
BadgeRenderInput inputWithImages()
{
    BadgeRenderInput in = sampleInput();
    QJsonObject participant = in.participant;
    participant.insert(QStringLiteral("profilePicture"), fixedDataUrl(kPortraitJpeg, "image/jpeg"));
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

} // namespace

class TestBadgeDocuments : public QObject {
    Q_OBJECT
    HttpService* m_http = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // Dates are printed in the computer's local time zone: fix one.
        qputenv("TZ", "Europe/Berlin");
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

        QTest::newRow("classic, defaults")
            << sampleInput() << QStringLiteral("classic")
            << QByteArray("9c3fedb4a27379bb4ac4b70266ec661cd034f49cc75ba04b5c5a76f9919b917a") << 425648;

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
};

QTEST_MAIN(TestBadgeDocuments)
#include "tst_badge_documents.moc"
