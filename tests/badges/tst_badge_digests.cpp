/*
 * Renders a fixed set of sample badges, one at a time and as one multi-page export, and compares
 * the SHA-256 of each PDF with a recorded hex digest, so any change in the produced bytes fails a
 * test. fixtures() builds the inputs in a fixed order, and expectedDigests() holds one digest per
 * fixture at the same index; everyFixtureHasItsDigest guards that pairing. singleBadges_data turns
 * the pairs into data rows for singleBadges. multiPageExport feeds every fixture, in the same
 * order, through BadgeDocumentWriter and checks the whole file against kExportDigest. initTestCase
 * must run first, because it fixes the time zone and creates the HttpService that every renderer
 * shares.
 */
#include "BadgeDocumentWriter.h"
#include "BadgeModel.h"
#include "BadgeRenderer.h"
#include "BadgeTestSupport.h"
#include "CoroTest.h"
#include "HttpService.h"
#include "JsonFields.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

// Badges whose every character Inter has keep their exact bytes: the digests
// below were taken from the renderer as it was before other fonts could take
// part, over the sample badges of the other badge tests (both templates,
// label sizes, black and white, rotation, personalization, long words,
// accented Latin, Greek, Cyrillic and Vietnamese names, the settings
// screen's sample) and over a multi-page export of them.

using namespace lanyardo;
using namespace badgetest;

// Lets BadgeRenderInput be held in a QVariant, which QTest::addColumn and QFETCH need for the
// input column.
Q_DECLARE_METATYPE(lanyardo::BadgeRenderInput)

namespace {

// One test case: the render input together with the template id it is rendered with.
struct Fixture {
    BadgeRenderInput input;
    QString templateId;
};

// Takes the input by value and returns the changed copy; insert replaces any first and last name
// the sample already had.
BadgeRenderInput withName(BadgeRenderInput in, const QString& first, const QString& last)
{
    in.participant.insert(QStringLiteral("firstName"), first);
    in.participant.insert(QStringLiteral("lastName"), last);
    return in;
}

QList<Fixture> fixtures()
{
    QList<Fixture> out;
    const QList<QPair<QString, QString>> names{
        {QStringLiteral("Jane"), QStringLiteral("Doe")},
        {QStringLiteral("Zoë Françoise"), QStringLiteral("Ångström-Müller")},
        {QStringLiteral("Wolfeschlegelsteinhausenbergerdorffwelchevoralternwarengewiss"), QStringLiteral("Smith")},
        {QStringLiteral("Ελένη"), QStringLiteral("Παπαδοπούλου")},
        {QStringLiteral("Анна"), QStringLiteral("Иванова")},
        {QStringLiteral("Nguyễn Thị"), QStringLiteral("Minh Khai")},
    };
    // Width and height are in millimetres; a height of 0 marks a label without a fixed height and
    // becomes std::nullopt below.
    const QList<QPair<double, double>> labels{{62, 0}, {62, 100}, {29, 0}, {102, 152}};
    // row counts the 48 generated badges (2 templates × 6 names × 4 labels) and picks the options
    // below, so the option mix depends only on loop order.
    int row = 0;
    for (const QString& templateId : {QStringLiteral("classic"), QStringLiteral("modern")}) {
        for (const auto& [first, last] : names) {
            for (const auto& [width, height] : labels) {
                BadgeRenderInput in = withName(sampleInput(), first, last);
                in.widthMm = width;
                in.heightMm = height > 0 ? std::optional<double>(height) : std::nullopt;
                // The moduli spread the options over the rows. Row 10 (classic, the long German
                // name, the 29 mm label) is black and white (10 % 3 == 1) and rotated (10 % 4 ==
                // 2). It shows the email (even row), stays in English (10 % 5 == 0) and has no
                // personalization (10 % 7 == 3).
                in.blackAndWhite = row % 3 == 1;
                in.rotate = row % 4 == 2;
                in.config.setFlag(u"showEmail", row % 2 == 0);
                in.config.setFlag(u"showCompanyType", true);
                in.language = row % 5 == 3 ? QStringLiteral("de") : QStringLiteral("en");
                if (row % 7 == 5)
                    in.personalization = QStringLiteral("Dr. Émilie Łukasiewicz");
                out.append({in, templateId});
                ++row;
            }
        }
    }
    // Two more fixtures follow the 48, one per template, each with the preview participant and
    // event and every badge element switched on; that makes 50 fixtures, matching the 50 digests.
    for (const QString& templateId : {QStringLiteral("classic"), QStringLiteral("modern")}) {
        BadgeRenderInput sample;
        sample.participant = previewParticipant();
        sample.event = previewEvent();
        sample.config = BadgeConfig::defaults();
        for (const BadgeElementToggle& toggle : badgeElementToggles())
            sample.config.setFlag(toggle.key, true);
        sample.platformUrl = QStringLiteral("https://platform.example.com");
        out.append({sample, templateId});
    }
    return out;
}

// Lowercase hex, the same form as the recorded digests, so the two compare as plain byte arrays.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Digests of the fixtures in order, from the renderer before fallback fonts.
const QList<QByteArray>& expectedDigests()
{
    // Entry i belongs to fixtures()[i]; inserting or reordering a fixture shifts every later
    // pairing.
    static const QList<QByteArray> digests{
        "521feacc3a0ec379259567f11db64e052da5f6e2c37d05e3d0a328af208de26b",
        "cc97d12133161f7af07695b8d75001ca924d9278172ef3e5fe9153db54c2e5b7",
        "d224af4bb74b37acbd21e3e86566bf5040efa558733f4cac59dd15ac93c1bb57",
        "7cfdd72ab1cc17c36bd575f443dda555d6e05dc82e53d4b99960e1bab783172c",
        "4c075617d70531e0628a55cb7b48d8819bce526bd268950d053ed0270b3c6ff6",
        "11eba03ae71fb607c89929dfa6d44758cfa5ae406da8e82f8111a387ff6d61db",
        "b0987291d2c665eba8f0920cc75ae7b43bfba8556608f546b0ecc9a1708d01bc",
        "ab0586a2ede8bb599818ad1cd2e3c709e12cc72cca839e0494c0461187139462",
        "0e6e6079d78c5c4cb7210709c82b710f4c41147d5d57f9b09d1e77678c225737",
        "8bbac1ebde6a3dde3c05d4cd5b7dac17598f3f6b815fb09a037d0f770c0af912",
        "cd81fe4c0eb3c95064a21a5b84b4d9877369659aafac7afe6504e8eec73b1655",
        "08fa948594a396d25038a397903d049ee95d65040daef90f48f52125abcdd83f",
        "ae9376ff8d3494fb552b14416241e9db62d92cdcbd1dc64e26a2c742ea7aae74",
        "d3f75251287845c9560decdbf99c3d3f369f7229be51086bf3d09e74c0076aa5",
        "cc5e646118797ccbd3d82c4c7e2e275b3a7df5da4a91b708c381eeaaf6dd3121",
        "b220ce090b397cb7def96ed66c7ddc03d46d4f2e8bcba8f5fd68b76cba52565f",
        "0ef1cb5bcce28d2fb2681c7c12351a15289fff72a4cd7ac52308a0db80ab14e5",
        "6f781d7dfdf547bed0ac017db8a3c425f4b731b986565949c1f60340d0214461",
        "1a572a51811f7df7bc1953102e2109b2b01a8dad9943207a856994cd05a96186",
        "2934a60a2f1fc3f1e38873d7db3e9609ee7b67a761c2916378111577bc30c80c",
        "6e91d2ac7dfe8a5546ee9ee3bc2b5bda321e981dd7d542f17374dbd6bbaea977",
        "9dbd5adcd1a0f9fdbc2bbcc23e7dab7dc0107f1f713d1c56e16cd9582f153186",
        "c27b27264e32febed3cb466fe4ea28196ac80b9b25d8464a501ceaf8a542720a",
        "e4127fec068aeb16338eed0daae609885b40bc051312fa49435337ec7a09260a",
        "2b14bbc9aa36f3943c668bde2d5a25caa38788966dd04b1207043d600c44014b",
        "bbf365db81829c924bf241dbea293459803dc330aad20385852a0a4cc97520cd",
        "001028b263b1c533c00ee51d7ab193ba3138bef4e1300b1f616a8584aa864a2c",
        "7f21d1a43a1bc4134ecb3fc47ae397611810b0a416e4fb2a6b8d1e82ac962c47",
        "1b74e755707865b3f64fe2104c61225f3940143184c82a458f866235cb7cd486",
        "b790a6fb4e13e8e8f8ffcccfcfdfca15b1818804b446fc86cb451ac31579a828",
        "4ff00795d53b620139e0a512bd060bf1bb499f506019376c83803540e263b378",
        "b3f0f41a1f98ef15a268e26453285e7c93198591881bcff62364f4cfabdbfd97",
        "7bc6f6905c938e51f90723025a81de9ef612bb1fcdaa8a988e4996aed7ff0cc5",
        "2ce1c4f52be71489099961c638e43cc83913b968a7717812384872eb96d10647",
        "9e4542d32a0f54770b9ea305455bcb9da463d7c3417cc00e49bdaa5bca4f659e",
        "4a4fff31f80c08f4b3b7d7696da184dfa0f33e386867fe03f9cbe6dc7a66e64a",
        "575ce37680636fe0985eaa34bc57500909b1ed732b4ecaf095159fd78e1bb519",
        "911f3908f247084fbd05ef212a5c6d5515e836065acbc580d29c1cc825e2e234",
        "f1e7dab72ccf53b244be03ed310512e573dd9373abb39fcb76d8e7241f48cd45",
        "c3c217fe6562dcc7d7b0b466b01b707e6d0b1a3fb1c7e750b2ea38006b81db3f",
        "e354a31143acd13b109613ceb7c1569426b6ae60ffe8528c7cc108b3d44b8779",
        "c2dceaa052f017bed742e95bc23bcf7b4d56aa7c24b0b73ca78ff60de51efea9",
        "9afd32df498acdc3139fcd02af2d1bd1be9d40f8e7d37f6053566656bd19d67a",
        "be534563f07f1bc201ad4d5047e4e480fb87fe0a1578469762484111df0a0da2",
        "24ce98b92dfa43b2885f1edb5dcfc3553b7ff43b2851e6ed10141c2934c0a6af",
        "181622d0f7d34381a02c6574e227a751624e71ba2eb3ce25610a1ed0465598e9",
        "1f0cac48e5d075476d1241f8e8ef563fd315d4877e0c922e4ab6658fa66b8ff7",
        "b7d265e750058edc845a6683fb283d77e3a25acd4b0fa3311698899dda48c598",
        "0b39140cc5f2e03fdafc470fa76310b70197b338d8cc93d89a6b6c3c68761552",
        "2e3cccef38631c02beff62a639b5bf1e6fe1a5b979d4a4907d84e5945e958e29",
    };
    return digests;
}

// Digest of the whole file that multiPageExport writes from all 50 fixtures in fixture order.
const QByteArray kExportDigest = "6a14e10f89cac26d1d48d330afb37dc21f26029d176c395d1d023c0baf1a4238";

} // namespace

class TestBadgeDigests : public QObject {
    Q_OBJECT
    HttpService* m_http = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // Dates are printed in the computer's local time zone: fix one.
        qputenv("TZ", "Europe/Berlin");
        // tzset makes the C library re-read TZ after the environment change, so dates are
        // formatted in the fixed zone.
        tzset();
        // Parented to the test object, so Qt deletes it with the object; each renderer in this
        // class borrows it.
        m_http = new HttpService(this);
    }

    // Without this check, a fixture past the end of the digest list would only get an empty
    // expected digest from value(i) in singleBadges_data.
    void everyFixtureHasItsDigest() { QCOMPARE(fixtures().size(), expectedDigests().size()); }

    void singleBadges_data()
    {
        QTest::addColumn<BadgeRenderInput>("input");
        QTest::addColumn<QString>("templateId");
        QTest::addColumn<QByteArray>("digest");
        const QList<Fixture> all = fixtures();
        for (qsizetype i = 0; i < all.size(); ++i) {
            const Fixture& f = all[i];
            // Row names put the index first, which keeps each name unique; for row 10 the name is
            // "10 classic", then the long first name, then "29x0".
            const QString label =
                QStringLiteral("%1 %2 %3 %4x%5")
                    .arg(i)
                    .arg(f.templateId, json::text(f.input.participant, QLatin1StringView("firstName")))
                    .arg(f.input.widthMm)
                    .arg(f.input.heightMm.value_or(0));
            QTest::newRow(qPrintable(label)) << f.input << f.templateId << expectedDigests().value(i);
        }
    }

    void singleBadges()
    {
        QFETCH(BadgeRenderInput, input);
        QFETCH(QString, templateId);
        QFETCH(QByteArray, digest);
        BadgeRenderer renderer(m_http);
        // The render's result is awaited before hashing, so the digest covers the complete PDF.
        const QByteArray pdf = test::await(renderer.renderBadgePdf(input, templateId));
        QCOMPARE(sha256(pdf), digest);
    }

    void multiPageExport()
    {
        BadgeRenderer renderer(m_http);
        // The temporary directory and the export inside it are removed when dir goes out of scope.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.pdf"));
        BadgeDocumentWriter writer(path);
        // Each page is rendered and appended before the next one starts, so pages land in fixture
        // order, which the single export digest depends on.
        for (const Fixture& f : fixtures())
            test::await(writer.appendPage(test::await(renderer.renderBadgePage(f.input, f.templateId))));
        // finish completes before the file is opened for reading.
        test::await(writer.finish());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(sha256(file.readAll()), kExportDigest);
    }
};

QTEST_MAIN(TestBadgeDigests)
#include "tst_badge_digests.moc"
