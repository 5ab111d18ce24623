/*
 * Renders badges over a matrix of template, label size, colour mode, rotation, personalization and
 * name variant, writes each PDF to a temporary directory and checks it with external command-line
 * tools. The expected text lines are recomputed with fitText, wrapText and truncateText at each
 * template's sizes and widths. They are then located in the page content stream through their
 * /ActualText markers, which is how lines placed below the page are told apart. pdftoppm's 203 dpi
 * raster feeds zbarimg and pixel samples of the accent. initTestCase must succeed first, and the
 * QR coverage counters build up across all rows until cleanupTestCase reports them.
 */
#include "BadgeLayoutContext.h"
#include "BadgeRenderer.h"
#include "BadgeRules.h"
#include "BadgeTestSupport.h"
#include "CoroTest.h"
#include "HttpService.h"
#include "JsonFields.h"
#include "OracleTools.h"
#include "text/BadgeFonts.h"
#include "text/TextFitting.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// External tools agree with the renderer on a matrix of badges: qpdf finds no
// errors, pdffonts lists both Inter fonts embedded whole with a ToUnicode map,
// pdfinfo gives the exact page size and rotation, pdftotext finds name, job
// title and company, zbarimg decodes the profile link from the page
// rasterised at 203 dpi, and the raster shows the bars or the stripe.

using namespace lanyardo;
using namespace badgetest;

namespace {

// label only names the data row; first and last become the participant's firstName and lastName.
struct NameVariant {
    const char* label;
    QString first;
    QString last;
};

// Built once; rows pick an entry by row % 4, so the order matters: index 3 is the long word that
// matrix() leaves out of the whole-name check.
const QList<NameVariant>& nameVariants()
{
    static const QList<NameVariant> variants{
        {"accents", QStringLiteral("Zoë Françoise"), QStringLiteral("Ångström-Müller")},
        {"cjk", QStringLiteral("美咲"), QStringLiteral("山田")},
        {"emoji", QString::fromUtf8("Sam 🎉"), QString::fromUtf8("O'Neil 👩‍💻")},
        {"long-word", QStringLiteral("Wolfeschlegelsteinhausenbergerdorffwelchevoralternwarengewiss"),
         QStringLiteral("Smith")},
    };
    return variants;
}

// True when each channel lies within tolerance of the target, e.g. (250,6,3) is near red (255,0,0)
// at the default 12.
bool near(QRgb pixel, int r, int g, int b, int tolerance = 12)
{
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
           std::abs(qBlue(pixel) - b) <= tolerance;
}

// Baselines of the lines drawn with exactly this text (from our content stream).
QList<double> baselinesOf(const QByteArray& content, const QString& line)
{
    // The /ActualText key is UTF-16BE behind a FEFF byte order mark, one four-digit upper-case hex
    // group per code unit, e.g. "Zoë" gives <FEFF005A006F00EB>; characters outside the BMP become
    // two groups.
    QByteArray hex = "<FEFF";
    for (QChar c : line)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    hex += '>';
    QList<double> out;
    qsizetype at = 0;
    // For each marker, the next " Tm " and the last "1 0 0 1 " before it bound the text "x y", and
    // parts[1] is y: "1 0 0 1 14.17 -3.5 Tm" yields -3.5. Searching again from tm moves past this
    // marker.
    while ((at = content.indexOf("/ActualText " + hex, at)) >= 0) {
        const qsizetype tm = content.indexOf(" Tm ", at);
        const qsizetype start = content.lastIndexOf("1 0 0 1 ", tm);
        const QList<QByteArray> parts = content.mid(start + 8, tm - start - 8).split(' ');
        out << parts.value(1).toDouble();
        at = tm;
    }
    return out;
}

// Formats a pixel as "(r,g,b)" for failure messages.
QString describe(QRgb pixel)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

} // namespace

class TestBadgeOracles : public QObject {
    Q_OBJECT

private:
    // Both objects are children of the test object and are deleted with it.
    HttpService* m_http = nullptr;
    BadgeRenderer* m_renderer = nullptr;
    // Every row reuses the names badge.pdf and page.png here, so each row overwrites the files of
    // the one before.
    QTemporaryDir m_dir;
    // Counts unpersonalized rows whose code no text line reaches, where zbarimg must decode it.
    int m_codesRequired = 0;
    // Counts unpersonalized rows whose code lies under text; m_coveredDecoded counts those still
    // decoded.
    int m_codesCovered = 0;
    int m_coveredDecoded = 0;

private Q_SLOTS:
    // A QSKIP here skips every row, so a missing tool does not fail the run.
    void initTestCase()
    {
        for (const char* tool : {"qpdf", "pdffonts", "pdfinfo", "pdftotext", "pdftoppm", "zbarimg"}) {
            if (!oracle::available(QLatin1String(tool)))
                QSKIP(qPrintable(QStringLiteral("%1 is not on PATH (install qpdf, poppler-utils, zbar-tools)")
                                     .arg(QLatin1String(tool))));
        }
        QVERIFY(m_dir.isValid());
        m_http = new HttpService(this);
        m_renderer = new BadgeRenderer(m_http, nullptr, this);
    }

    void cleanupTestCase()
    {
        // Runs once after all rows, so the counters cover the whole matrix.
        qInfo("QR codes decoded by zbarimg: %d of %d required; %d of %d that lie under text on short labels",
              m_codesRequired, m_codesRequired, m_coveredDecoded, m_codesCovered);
    }

    // 2 templates × 4 labels × 2 colour modes × 2 rotations × 2 personalization settings give 64
    // rows. A name reads like "classic 62xcont colour upright name accents".
    void matrix_data()
    {
        QTest::addColumn<QString>("templateId");
        QTest::addColumn<double>("widthMm");
        QTest::addColumn<double>("heightMm"); // 0: continuous
        QTest::addColumn<bool>("blackAndWhite");
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<bool>("personalized");
        QTest::addColumn<int>("nameVariant");
        // Width and height in millimetres; a height of 0 is a continuous label.
        const QList<QPair<double, double>> labels{{62, 0}, {62, 29}, {102, 152}, {29, 0}};
        int row = 0;
        for (const QString& templateId : {QStringLiteral("classic"), QStringLiteral("modern")}) {
            for (const auto& [width, height] : labels) {
                for (bool bw : {false, true}) {
                    for (bool rotate : {false, true}) {
                        for (bool personalized : {false, true}) {
                            const int variant = row++ % 4;
                            const QString name =
                                QStringLiteral("%1 %2x%3 %4 %5 %6 %7")
                                    .arg(templateId)
                                    .arg(width)
                                    .arg(height ? QString::number(height) : QStringLiteral("cont"))
                                    .arg(bw ? QStringLiteral("bw") : QStringLiteral("colour"))
                                    .arg(rotate ? QStringLiteral("rot") : QStringLiteral("upright"))
                                    .arg(personalized ? QStringLiteral("pers") : QStringLiteral("name"))
                                    .arg(QLatin1String(nameVariants()[variant].label));
                            QTest::newRow(qPrintable(name))
                                << templateId << width << height << bw << rotate << personalized << variant;
                        }
                    }
                }
            }
        }
    }

    void matrix()
    {
        QFETCH(QString, templateId);
        QFETCH(double, widthMm);
        QFETCH(double, heightMm);
        QFETCH(bool, blackAndWhite);
        QFETCH(bool, rotate);
        QFETCH(bool, personalized);
        QFETCH(int, nameVariant);
        const NameVariant& names = nameVariants()[nameVariant];

        BadgeRenderInput in = sampleInput();
        // The id differs per name variant.
        in.participant.insert(QStringLiteral("id"), 1000 + nameVariant);
        in.participant.insert(QStringLiteral("firstName"), names.first);
        in.participant.insert(QStringLiteral("lastName"), names.last);
        // Pure red, the colour accentAt looks for unless the badge is black and white.
        in.mainColor = QStringLiteral("#ff0000");
        in.widthMm = widthMm;
        // A zero height becomes nullopt, the renderer's continuous label.
        in.heightMm = heightMm > 0 ? std::optional<double>(heightMm) : std::nullopt;
        in.blackAndWhite = blackAndWhite;
        in.rotate = rotate;
        if (personalized)
            in.personalization = QStringLiteral("Dr. Émilie Łukasiewicz");

        const QByteArray pdf = test::await(m_renderer->renderBadgePdf(in, templateId));
        const QString path = m_dir.filePath(QStringLiteral("badge.pdf"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pdf);
        }

        // qpdf: no errors.
        const oracle::Result check = oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
        QVERIFY(check.out.contains(QStringLiteral("No syntax or stream encoding errors found")));

        // pdffonts: both Inter fonts, embedded whole, with ToUnicode.
        const oracle::Result fonts = oracle::run(QStringLiteral("pdffonts"), {path});
        QCOMPARE(fonts.exitCode, 0);
        for (const char* font : {"Inter-Regular", "Inter-Bold"}) {
            // pdffonts columns: type CID TrueType, encoding Identity-H, embedded yes, subset no,
            // ToUnicode yes.
            const QRegularExpression line(
                QStringLiteral("^%1\\s+CID TrueType\\s+Identity-H\\s+yes\\s+no\\s+yes\\s").arg(QLatin1String(font)),
                QRegularExpression::MultilineOption);
            QVERIFY2(line.match(fonts.out).hasMatch(), qPrintable(fonts.out));
        }

        // pdfinfo: the exact page size and the rotation.
        const BadgePageSize size = badgePageSize(in.widthMm, in.heightMm);
        const oracle::Result info = oracle::run(QStringLiteral("pdfinfo"), {path});
        QCOMPARE(info.exitCode, 0);
        const auto sizeMatch =
            QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info.out);
        QVERIFY2(sizeMatch.hasMatch(), qPrintable(info.out));
        // The page size must match badgePageSize to within a thousandth of a point.
        QVERIFY(std::abs(sizeMatch.captured(1).toDouble() - size.width) < 0.001);
        QVERIFY(std::abs(sizeMatch.captured(2).toDouble() - size.height) < 0.001);
        QVERIFY(
            info.out.contains(rotate ? QStringLiteral("Page rot:        90") : QStringLiteral("Page rot:        0")));
        QVERIFY(info.out.contains(QStringLiteral("Pages:           1")));

        // pdftotext: name, job title and company, as the layout set them.
        const oracle::Result text = oracle::run(
            QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
        QCOMPARE(text.exitCode, 0);
        // White space is dropped so that line breaks pdftotext inserts cannot split a match.
        const QString extracted = oracle::withoutWhiteSpace(text.out);
        const auto regular = regularFont();
        const auto bold = boldFont();
        const double W = size.width;
        QStringList expected;
        if (templateId == u"classic") {
            // Classic text width is the page width less 5 mm on each side; the name fits from 18
            // down to 10 pt on at most two lines. A 175.75 pt page gives c ≈ 147.4 pt.
            const double c = W - 2 * mmToPt(5);
            expected << fitText(classicNameText(in), *bold, 18, 10, c, 2).lines;
            if (!personalized)
                expected << wrapText(QStringLiteral("Head of Innovation"), *regular, 11, c, 2);
            expected << truncateText(QStringLiteral("Acme Corporation"), *bold, 11, c);
        } else {
            const double c = W - mmToPt(12);
            // The name width also leaves out the 4 mm accent stripe.
            const double n = W - mmToPt(4) - mmToPt(8);
            if (personalized) {
                expected << fitText(in.personalization, *bold, 16, 10, n, 2).lines;
            } else {
                // Both names are wrapped at the smaller of their fitted sizes, e.g. if the first
                // fits at 16 pt and the last only at 12 pt, both use 12 pt.
                const double s = std::min(fitText(names.first, *bold, 16, 10, n, 2).size,
                                          fitText(names.last, *bold, 16, 10, n, 2).size);
                expected << wrapText(names.first, *bold, s, n, 2);
                expected << wrapText(names.last, *bold, s, n, 2);
                expected << wrapText(QStringLiteral("Head of Innovation"), *bold, 11, c, 2);
            }
            expected << wrapText(QStringLiteral("Acme Corporation"), *regular, 11, c, 2);
        }
        const QByteArray content = pageContent(pdf);
        for (const QString& piece : std::as_const(expected)) {
            QVERIFY(!piece.isEmpty());
            // On a short label the layout runs past the bottom edge;
            // text placed below the page cannot be extracted.
            const QList<double> baselines = baselinesOf(content, piece);
            QVERIFY2(!baselines.isEmpty(), qPrintable(piece));
            // A piece is checked in the extracted text when at least one of its baselines is not
            // below the page.
            if (std::all_of(baselines.begin(), baselines.end(), [](double y) { return y < 0; }))
                continue;
            QVERIFY2(extracted.contains(oracle::withoutWhiteSpace(piece)),
                     qPrintable(QStringLiteral("'%1' not in '%2'").arg(piece, text.out)));
        }
        if (!personalized && nameVariant != 3 && widthMm >= 62) {
            // On the wider labels these names fit, and are found whole.
            QVERIFY2(extracted.contains(oracle::withoutWhiteSpace(names.first + names.last)), qPrintable(text.out));
        }

        // pdftoppm at 203 dpi, then zbarimg and pixel samples.
        const QString base = m_dir.filePath(QStringLiteral("page"));
        const oracle::Result raster = oracle::run(QStringLiteral("pdftoppm"),
                                                  {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), path, base});
        QCOMPARE(raster.exitCode, 0);
        const QImage page(base + QStringLiteral(".png"));
        QVERIFY(!page.isNull());
        const int shortSide = int(std::lround(std::min(size.width, size.height) / 72 * 203));
        const int longSide = int(std::lround(std::max(size.width, size.height) / 72 * 203));
        // A rotated page is rasterised on its side, so its width in pixels follows the upright
        // height; ±1 allows for rounding. For example, 175.75 pt at 203 dpi is about 495.5, so 496
        // px.
        if (rotate)
            QVERIFY(std::abs(page.width() - int(std::lround(size.height / 72 * 203))) <= 1);
        else
            QVERIFY(std::abs(page.width() - int(std::lround(size.width / 72 * 203))) <= 1);
        Q_UNUSED(shortSide);
        Q_UNUSED(longSide);

        if (!personalized) {
            const QString link = participantProfileUrl(in);
            const oracle::Result qr =
                oracle::run(QStringLiteral("zbarimg"),
                            {QStringLiteral("-q"), QStringLiteral("--raw"), base + QStringLiteral(".png")});
            // On a short label the layout lets text run over the code:
            // decoding is required whenever no text line reaches the code's rows.
            const bool modern = templateId == u"modern";
            // The code's band in points above the bottom edge: modern 3 to 17 mm (8.5 to 48.2 pt),
            // classic 4 to 19 mm.
            const double qrBottom = mmToPt(modern ? 3 : 4);
            const double qrTop = qrBottom + mmToPt(modern ? 14 : 15);
            bool codeCovered = false;
            // Captures the font size and the Tm translation; group 3 is the baseline y.
            const QRegularExpression textOp(QStringLiteral("BT /F\\d ([0-9.]+) Tf 1 0 0 1 ([-0-9.]+) ([-0-9.]+) Tm"));
            for (auto it = textOp.globalMatch(QString::fromLatin1(content)); it.hasNext();) {
                const auto m = it.next();
                const double fontSize = m.captured(1).toDouble(), baseline = m.captured(3).toDouble();
                // A line spans from 0.3 of its size below the baseline to a full size above it. An
                // 11 pt baseline at 45 pt spans 41.7 to 56 pt and so reaches the modern band.
                if (baseline + fontSize > qrBottom && baseline - 0.3 * fontSize < qrTop)
                    codeCovered = true;
            }
            (codeCovered ? m_codesCovered : m_codesRequired) += 1;
            if (!codeCovered) {
                QVERIFY2(qr.exitCode == 0, qPrintable(qr.err));
                QCOMPARE(qr.out.trimmed(), link);
            } else if (qr.exitCode == 0) {
                QCOMPARE(qr.out.trimmed(), link);
                ++m_coveredDecoded;
            }
        } else {
            const oracle::Result qr =
                oracle::run(QStringLiteral("zbarimg"),
                            {QStringLiteral("-q"), QStringLiteral("--raw"), base + QStringLiteral(".png")});
            // zbarimg must print nothing for a personalized badge.
            QVERIFY2(qr.out.trimmed().isEmpty(), "a personalized badge carries no QR code");
        }

        // The accent where the layout puts it: bars (classic) or stripe (modern).
        const int accentR = 255, accentG = 0, accentB = 0;
        auto accentAt = [&](int x, int y) {
            const QRgb pixel = page.pixel(x, y);
            return blackAndWhite ? near(pixel, 0, 0, 0) : near(pixel, accentR, accentG, accentB);
        };
        auto whiteAt = [&](int x, int y) { return near(page.pixel(x, y), 255, 255, 255); };
        const int w = page.width(), h = page.height();
        // In upright page coordinates (u across, v down), mapped to the raster.
        auto at = [&](double u, double v) -> QPoint {
            // u, v in fractions of the upright page; a rotated page is turned clockwise.
            if (!rotate)
                return {int(u * (w - 1)), int(v * (h - 1))};
            // The page is turned clockwise: upright v runs right to left across the raster and u
            // runs down it, so at(0,0), the upright top-left, maps to (w-1, 0).
            return {int((1 - v) * (w - 1)), int(u * (h - 1))};
        };
        const double uprightWidthPx = size.width / 72 * 203, uprightHeightPx = size.height / 72 * 203;
        // Samples sit four pixels in from each edge, as fractions of the upright page.
        const double edgeU = 4 / uprightWidthPx, edgeV = 4 / uprightHeightPx;
        if (templateId == u"classic") {
            // Classic: the top bar at its centre, the bottom bar at its centre and the top-left
            // corner must show the accent, while the left margin at mid-height must be white.
            for (const QPoint p : {at(0.5, edgeV), at(0.5, 1 - edgeV), at(edgeU, edgeV)})
                QVERIFY2(accentAt(p.x(), p.y()),
                         qPrintable(
                             QStringLiteral("bar at %1,%2 is %3").arg(p.x()).arg(p.y()).arg(describe(page.pixel(p)))));
            const QPoint margin = at(edgeU, 0.5);
            QVERIFY2(whiteAt(margin.x(), margin.y()), qPrintable(describe(page.pixel(margin))));
        } else {
            for (const QPoint p : {at(edgeU, 0.5), at(edgeU, edgeV), at(edgeU, 1 - edgeV)})
                QVERIFY2(
                    accentAt(p.x(), p.y()),
                    qPrintable(
                        QStringLiteral("stripe at %1,%2 is %3").arg(p.x()).arg(p.y()).arg(describe(page.pixel(p)))));
            // Just right of the 4 mm stripe, at the top edge: white.
            const QPoint beside = at((mmToPt(4) / 72 * 203 + 6) / uprightWidthPx, edgeV);
            QVERIFY2(whiteAt(beside.x(), beside.y()), qPrintable(describe(page.pixel(beside))));
            // The right edge at mid-height carries no stripe.
            const QPoint right = at(1 - edgeU, 0.5);
            QVERIFY2(whiteAt(right.x(), right.y()), qPrintable(describe(page.pixel(right))));
        }
    }
};

// Builds the test runner's main(), which runs initTestCase, every matrix row and then
// cleanupTestCase.
QTEST_MAIN(TestBadgeOracles)
#include "tst_badge_oracles.moc"
