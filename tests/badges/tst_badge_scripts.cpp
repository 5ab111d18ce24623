#include "BadgeDocumentWriter.h"
#include "BadgeLayoutContext.h"
#include "BadgeRenderer.h"
#include "BadgeTestSupport.h"
#include "CoroTest.h"
#include "HttpService.h"
#include "OracleTools.h"
#include "pdf/Deflate.h"
#include "pdf/PdfFontProgram.h"
#include "pdf/PdfWriter.h"
#include "text/BadgeFonts.h"
#include "text/FallbackFonts.h"
#include "text/TextFace.h"
#include "text/TextFitting.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPdfDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

#include <cmath>

// Names in every script: each drawn with the fonts that have its characters,
// shaped and ordered as its script needs, and read back by the PDF tools.
// pdffonts, pdftotext (-bbox for glyph positions) and pdftoppm are the
// oracles; Qt Pdf (the preview's renderer) is the second rasteriser.

using namespace lanyardo;
using namespace badgetest;
using namespace Qt::StringLiterals;

namespace {

struct Name {
    const char* label;
    QString first;
    QString last;
    bool rightToLeft;
};

// Arabic names without lam-alef: the check of glyph order below reverses
// words character by character, which a ligature would not follow.
const QList<Name>& names()
{
    static const QList<Name> list{
        {"chinese", QStringLiteral("小龍"), QStringLiteral("李"), false},
        {"japanese", QStringLiteral("さくら"), QStringLiteral("山田"), false},
        {"korean", QStringLiteral("민준"), QStringLiteral("김"), false},
        {"arabic", QStringLiteral("أحمد"), QStringLiteral("علي"), true},
        {"persian", QStringLiteral("مریم"), QStringLiteral("رضایی"), true},
        {"hebrew", QStringLiteral("דוד"), QStringLiteral("כהן"), true},
        {"hindi", QStringLiteral("राहुल"), QStringLiteral("शर्मा"), false},
        {"bengali", QStringLiteral("অমিত"), QStringLiteral("চক্রবর্তী"), false},
        {"tamil", QStringLiteral("கார்த்திக்"), QStringLiteral("சுப்ரமணியன்"), false},
        {"thai", QStringLiteral("สมชาย"), QStringLiteral("ใจดี"), false},
        {"georgian", QStringLiteral("ნინო"), QStringLiteral("ბერიძე"), false},
        {"armenian", QStringLiteral("Արամ"), QStringLiteral("Պետրոսյան"), false},
        {"amharic", QStringLiteral("አበበ"), QStringLiteral("ቢቂላ"), false},
        // ễ typed as e, circumflex and tilde; ậ as a, dot below and circumflex.
        {"vietnamese", QStringLiteral("Nguye\u0302\u0303n Thi\u0323"), QStringLiteral("Tra\u0323\u0302n"), false},
        {"greek", QStringLiteral("Ελένη"), QStringLiteral("Παπαδοπούλου"), false},
        {"cyrillic", QStringLiteral("Анна"), QStringLiteral("Иванова"), false},
        {"family emoji", QStringLiteral("Sam 👩‍👩‍👧‍👦"), QStringLiteral("Lee"), false},
        {"flag", QStringLiteral("Lena 🇩🇪"), QStringLiteral("Vogel"), false},
        {"latin and arabic", QStringLiteral("Dr. Samir"), QStringLiteral("الحسن"), true},
        {"latin and hebrew", QStringLiteral("Noa"), QStringLiteral("בן דוד"), true},
    };
    return list;
}

bool rightToLeftCharacter(QChar c)
{
    return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
}

// What pdftotext gives, without white space and the invisible marks that it
// sets around right-to-left words.
QString extractedText(const QString& text)
{
    QString out = oracle::withoutWhiteSpace(text);
    out.remove(QRegularExpression(QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]")));
    return out;
}

QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

// ---- what the content streams of our documents show ----

struct PdfObjects {
    QByteArray pdf;
    // The dictionary text of object `number` (up to "stream" or "endobj").
    QByteArray dictionary(int number) const
    {
        const QByteArray head = "\n" + QByteArray::number(number) + " 0 obj\n";
        const qsizetype at = pdf.indexOf(head);
        if (at < 0)
            return {};
        const qsizetype end = pdf.indexOf("endobj", at);
        const qsizetype stream = pdf.indexOf("stream\n", at);
        return pdf.mid(at, (stream >= 0 && stream < end ? stream : end) - at);
    }
};

struct ShownGlyphs {
    int cidCodes = 0;
    int type3Codes = 0;
    QStringList notdefs; // "F3 0000" for every code that no glyph stands for
};

// Every code that a text operator of the content shows, with the font it is
// shown in: two-byte codes of Type 0 fonts (0000 is .notdef), one-byte codes
// of Type 3 fonts (each must have a glyph procedure).
ShownGlyphs shownGlyphs(const QByteArray& pdf, const QByteArray& content, const QByteArray& pageDictionary)
{
    const PdfObjects objects{pdf};
    QHash<QByteArray, QByteArray> fontDictionaries;
    const QRegularExpression resource(QStringLiteral("/(F\\d+) (\\d+) 0 R"));
    for (auto it = resource.globalMatch(QString::fromLatin1(pageDictionary)); it.hasNext();) {
        const auto m = it.next();
        fontDictionaries.insert(m.captured(1).toLatin1(), objects.dictionary(m.captured(2).toInt()));
    }
    ShownGlyphs shown;
    const QRegularExpression token(QStringLiteral("/(F\\d+) [0-9.]+ Tf|/ActualText <[0-9A-F]*>|<([0-9A-Fa-f]*)>"));
    QByteArray font;
    for (auto it = token.globalMatch(QString::fromLatin1(content)); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty()) {
            font = m.captured(1).toLatin1();
            continue;
        }
        if (m.captured(2).isEmpty())
            continue; // the marked text, not glyphs
        const QByteArray dictionary = fontDictionaries.value(font);
        const QByteArray hex = m.captured(2).toLatin1();
        if (dictionary.contains("/Subtype /Type3")) {
            for (qsizetype i = 0; i + 2 <= hex.size(); i += 2) {
                ++shown.type3Codes;
                const int code = hex.mid(i, 2).toInt(nullptr, 16);
                if (!dictionary.contains(" " + QByteArray::number(code) + " /g" + QByteArray::number(code) + " "))
                    shown.notdefs << QString::fromLatin1(font + ' ' + hex.mid(i, 2));
            }
        } else {
            for (qsizetype i = 0; i + 4 <= hex.size(); i += 4) {
                ++shown.cidCodes;
                if (hex.mid(i, 4) == "0000")
                    shown.notdefs << QString::fromLatin1(font + ' ' + hex.mid(i, 4));
            }
        }
    }
    return shown;
}

QList<double> fontSizes(const QByteArray& content)
{
    QList<double> sizes;
    const QRegularExpression tf(QStringLiteral("/F\\d+ ([0-9.]+) Tf"));
    for (auto it = tf.globalMatch(QString::fromLatin1(content)); it.hasNext();) {
        const double size = it.next().captured(1).toDouble();
        if (!sizes.contains(size))
            sizes << size;
    }
    return sizes;
}

// ---- empty boxes in a picture ----

constexpr int kDpi = 300;

// Ink: clearly darker than the white label in any channel (coloured text too).
QVector<bool> inkOf(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QVector<bool> ink(qsizetype(rgb.width()) * rgb.height());
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ink[qsizetype(y) * rgb.width() + x] = std::min({qRed(line[x]), qGreen(line[x]), qBlue(line[x])}) < 150;
    }
    return ink;
}

// Inter Bold's .notdef, an empty box, as pdftoppm draws it at `size` points.
struct BoxTemplate {
    int width = 0;
    int height = 0;
    QVector<bool> ink;
};

BoxTemplate notdefBox(const QTemporaryDir& dir, double size)
{
    pdf::PdfDocument document;
    const int font = document.embedFont(boldFont()->program());
    pdf::PdfPage& page = document.addPage(size * 3, size * 3);
    page.showGlyphs(font, size, size, size, {}, {0}, u"?");
    const QString path = writeTemp(dir, QStringLiteral("notdef.pdf"), document.save());
    const QString base = dir.filePath(QStringLiteral("notdef"));
    oracle::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-png"),
                                             QStringLiteral("-singlefile"), path, base});
    const QImage image(base + QStringLiteral(".png"));
    const QVector<bool> ink = inkOf(image);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (ink[qsizetype(y) * image.width() + x]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    BoxTemplate box;
    if (right < 0)
        return box;
    box.width = right - left + 1;
    box.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            box.ink << ink[qsizetype(y) * image.width() + x];
    return box;
}

// Where the picture shows the box: a connected shape of ink of the box's
// size (give or take two pixels) that covers nearly the same pixels (Inter's
// .notdef is a filled box with "NO GLYPH" cut out of it). Returns the
// shapes' corners.
QList<QPoint> findBoxes(const QImage& image, const BoxTemplate& box)
{
    QList<QPoint> found;
    if (box.width < 3 || box.height < 3)
        return found;
    const QVector<bool> ink = inkOf(image);
    const int w = image.width(), h = image.height();
    auto inkAt = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && ink[qsizetype(y) * w + x]; };
    auto boxAt = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < box.width && y < box.height && box.ink[y * box.width + x];
    };
    QVector<bool> seen(ink.size(), false);
    for (int start = 0; start < ink.size(); ++start) {
        if (!ink[start] || seen[start])
            continue;
        // One shape, eight-connected.
        int left = w, top = h, right = -1, bottom = -1;
        QList<int> queue{start};
        seen[start] = true;
        while (!queue.isEmpty()) {
            const int at = queue.takeLast();
            const int x = at % w, y = at / w;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && ink[ny * w + nx] && !seen[ny * w + nx]) {
                        seen[ny * w + nx] = true;
                        queue.append(ny * w + nx);
                    }
                }
            }
        }
        if (std::abs(right - left + 1 - box.width) > 2 || std::abs(bottom - top + 1 - box.height) > 2)
            continue;
        // The best overlap of the box with the shape's place, shifted by up to a pixel.
        double best = 0;
        for (int oy = -1; oy <= 1; ++oy) {
            for (int ox = -1; ox <= 1; ++ox) {
                int both = 0, either = 0;
                for (int y = -2; y < box.height + 2; ++y) {
                    for (int x = -2; x < box.width + 2; ++x) {
                        const bool a = boxAt(x, y), b = inkAt(left + ox + x, top + oy + y);
                        both += a && b;
                        either += a || b;
                    }
                }
                best = std::max(best, either ? double(both) / either : 0.0);
            }
        }
        if (best >= 0.85)
            found << QPoint(left, top);
    }
    return found;
}

QImage rasterise(const QTemporaryDir& dir, const QString& pdfPath, int page = 1)
{
    const QString base = dir.filePath(QStringLiteral("raster"));
    const oracle::Result result =
        oracle::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-png"),
                                                 QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                 QString::number(page), QStringLiteral("-singlefile"), pdfPath, base});
    if (result.exitCode != 0)
        qFatal("pdftoppm failed: %s", qPrintable(result.err));
    return QImage(base + QStringLiteral(".png"));
}

// Words of `pdftotext -bbox` on the first page: text (characters in the
// order of their glyphs, left to right) and the left edge.
QList<QPair<QString, double>> bboxWords(const QString& pdfPath)
{
    const QString out = oracle::run(QStringLiteral("pdftotext"),
                                    {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                     QStringLiteral("-l"), QStringLiteral("1"), pdfPath, QStringLiteral("-")})
                            .out;
    QList<QPair<QString, double>> words;
    const QRegularExpression word(QStringLiteral("<word xMin=\"([-0-9.]+)\"[^>]*>([^<]*)</word>"));
    for (auto it = word.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        words << qMakePair(m.captured(2), m.captured(1).toDouble());
    }
    return words;
}

QString reversedCharacters(const QString& text)
{
    QList<uint> ucs4 = text.toUcs4();
    std::reverse(ucs4.begin(), ucs4.end());
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), ucs4.size());
}

BadgeRenderInput nameInput(const QString& first, const QString& last)
{
    BadgeRenderInput in = sampleInput();
    in.participant.insert(QStringLiteral("firstName"), first);
    in.participant.insert(QStringLiteral("lastName"), last);
    in.config.setFlag(u"showQrCode", false); // the code's modules are no glyphs; keep the pictures to the text
    return in;
}

} // namespace

class TestBadgeScripts : public QObject {
    Q_OBJECT
    HttpService* m_http = nullptr;
    BadgeRenderer* m_renderer = nullptr;
    QTemporaryDir m_dir;
    QHash<double, BoxTemplate> m_boxes;

    const BoxTemplate& boxAt(double size)
    {
        auto it = m_boxes.find(size);
        if (it == m_boxes.end())
            it = m_boxes.insert(size, notdefBox(m_dir, size));
        return *it;
    }

    // The empty boxes that a picture of a badge shows, at the sizes its content sets.
    QList<QPoint> boxesIn(const QImage& picture, const QByteArray& content)
    {
        QList<QPoint> found;
        for (const double size : fontSizes(content))
            found += findBoxes(picture, boxAt(size));
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char* tool : {"pdffonts", "pdftotext", "pdftoppm", "qpdf"}) {
            if (!oracle::available(QLatin1String(tool)))
                QSKIP("needs poppler-utils and qpdf");
        }
        QVERIFY(m_dir.isValid());
        m_http = new HttpService(this);
        m_renderer = new BadgeRenderer(m_http, nullptr, this);
    }

    // The box finder finds what it must: a name that Inter alone draws shows
    // its boxes, one per character, and the same name drawn now shows none.
    void boxFinderSeesTheBoxesOfInterAlone()
    {
        const QString name = QStringLiteral("李小龍");
        pdf::PdfDocument document;
        const int font = document.embedFont(boldFont()->program());
        pdf::PdfPage& page = document.addPage(200, 60);
        page.showGlyphs(font, 18, 20, 25, {}, boldFont()->glyphs(name), name);
        const QString path = writeTemp(m_dir, QStringLiteral("boxes.pdf"), document.save());
        QCOMPARE(findBoxes(rasterise(m_dir, path), boxAt(18)).size(), 3);

        const QByteArray badge =
            test::await(m_renderer->renderBadgePdf(nameInput(name, {}), QStringLiteral("classic")));
        const QString badgePath = writeTemp(m_dir, QStringLiteral("badge.pdf"), badge);
        QVERIFY(boxesIn(rasterise(m_dir, badgePath), pageContent(badge)).isEmpty());
    }

    void namesInEveryScript_data()
    {
        QTest::addColumn<int>("name");
        QTest::addColumn<QString>("templateId");
        QTest::addColumn<double>("heightMm"); // 0: continuous
        for (int i = 0; i < names().size(); ++i) {
            for (const QString& templateId : {QStringLiteral("classic"), QStringLiteral("modern")}) {
                for (const double height : {100.0, 0.0}) {
                    QTest::addRow("%s %s 62x%s", names()[i].label, qPrintable(templateId), height > 0 ? "100" : "cont")
                        << i << templateId << height;
                }
            }
        }
    }

    void namesInEveryScript()
    {
        QFETCH(int, name);
        QFETCH(QString, templateId);
        QFETCH(double, heightMm);
        const Name& n = names()[name];
        BadgeRenderInput in = nameInput(n.first, n.last);
        in.heightMm = heightMm > 0 ? std::optional<double>(heightMm) : std::nullopt;
        const QByteArray pdf = test::await(m_renderer->renderBadgePdf(in, templateId));
        const QString path = writeTemp(m_dir, QStringLiteral("name.pdf"), pdf);
        const QByteArray content = pageContent(pdf);

        const oracle::Result check = oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));

        // No .notdef in the content stream.
        const ShownGlyphs shown = shownGlyphs(pdf, content, PdfObjects{pdf}.dictionary(3));
        QVERIFY(shown.cidCodes + shown.type3Codes > 0);
        QVERIFY2(shown.notdefs.isEmpty(), qPrintable(shown.notdefs.join(u", ")));

        // The name as typed, in logical order.
        const QString text = extractedText(oracle::pdfText(path));
        QVERIFY2(text.contains(oracle::withoutWhiteSpace(n.first + n.last)),
                 qPrintable(QStringLiteral("'%1' not in '%2'").arg(n.first + n.last, text)));

        // No empty box in the picture.
        const QImage picture = rasterise(m_dir, path);
        const QList<QPoint> boxes = boxesIn(picture, content);
        QVERIFY2(boxes.isEmpty(), qPrintable(QStringLiteral("%1 empty boxes, the first at %2,%3")
                                                 .arg(boxes.size())
                                                 .arg(boxes.value(0).x())
                                                 .arg(boxes.value(0).y())));

        // Right-to-left words drawn right to left: their glyphs stand in the
        // reverse order of their characters, and of two such words on one
        // line the first is on the right.
        const QList<QPair<QString, double>> words = bboxWords(path);
        QStringList expectedWords;
        for (const QString& word : splitWords(n.first + u' ' + n.last)) {
            if (std::any_of(word.begin(), word.end(), rightToLeftCharacter))
                expectedWords << word;
        }
        QCOMPARE(!expectedWords.isEmpty(), n.rightToLeft);
        QList<double> positions;
        for (const QString& word : std::as_const(expectedWords)) {
            const auto at = std::find_if(words.begin(), words.end(),
                                         [&](const auto& w) { return w.first == reversedCharacters(word); });
            QVERIFY2(at != words.end(), qPrintable(QStringLiteral("'%1' is not drawn right to left").arg(word)));
            positions << at->second;
        }
        if (templateId == u"classic" && !n.first.isEmpty() && std::all_of(n.first.begin(), n.first.end(), [](QChar c) {
                return rightToLeftCharacter(c) || !c.isLetter();
            })) {
            // First and last name on one line: the first reads first, from the right.
            QVERIFY2(positions.first() > positions.last(), qPrintable(QString::number(positions.first())));
        }

        // Every line stays on the label.
        const BadgePageSize size = badgePageSize(in.widthMm, in.heightMm);
        for (const auto& word : words)
            QVERIFY2(word.second >= 0 && word.second < size.width, qPrintable(word.first));
    }

    // Lines break and texts shorten between grapheme clusters only (Qt's own
    // boundary finder is the judge), and every line fits the width it was measured for.
    void fittingKeepsClustersWhole_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("devanagari conjuncts") << u"क्षत्रियक्षत्रियक्षत्रियक्षत्रिय"_s;
        QTest::newRow("thai marks") << u"ที่นี่ที่นี่ที่นี่ที่นี่ที่นี่"_s;
        QTest::newRow("stacked vietnamese marks") << u"Nguye\u0302\u0303nNguye\u0302\u0303nNguye\u0302\u0303n"_s;
        QTest::newRow("family emoji")
            << u"👩‍👩‍👧‍👦👩‍👩‍👧‍👦👩‍👩‍👧‍👦👩‍👩‍👧‍👦👩‍👩‍👧‍👦👩‍👩‍👧‍👦"_s;
        QTest::newRow("flags") << u"🇩🇪🇯🇵🇧🇷🇫🇷🇮🇳🇰🇷🇺🇸🇨🇦"_s;
        QTest::newRow("arabic") << u"عبدالرحمنعبدالرحمنعبدالرحمن"_s;
    }

    void fittingKeepsClustersWhole()
    {
        QFETCH(QString, word);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
        const TextFace face(*boldFont());
        const double width = 60;
        const QStringList lines = wrapText(word, face, 18, width, 4);
        QVERIFY(lines.size() >= 2);
        qsizetype at = 0;
        for (const QString& line : lines) {
            QVERIFY2(word.mid(at).startsWith(line), qPrintable(line));
            at += line.size();
            graphemes.setPosition(at);
            QVERIFY2(graphemes.isAtBoundary(),
                     qPrintable(QStringLiteral("a line ends inside a cluster at %1").arg(at)));
            QVERIFY(face.widthOfTextAtSize(line, 18) <= width);
        }
        const QString cut = truncateText(word, face, 11, width);
        QVERIFY(cut.endsWith(kEllipsis));
        graphemes.setPosition(cut.size() - 1);
        QVERIFY2(graphemes.isAtBoundary(), qPrintable(cut));
        QVERIFY(face.widthOfTextAtSize(cut, 11) <= width);
        // What the fallback fonts draw measures as drawn, not as Inter's empty boxes.
        if (!face.primaryDrawsAll(word))
            QVERIFY(face.widthOfTextAtSize(word, 18) != boldFont()->widthOfTextAtSize(word, 18));
    }

    // The preview draws the page with Qt Pdf: the name's glyphs are there too.
    void previewRendererDrawsTheNames_data()
    {
        QTest::addColumn<int>("name");
        for (int i = 0; i < names().size(); ++i)
            QTest::newRow(names()[i].label) << i;
    }

    void previewRendererDrawsTheNames()
    {
        QFETCH(int, name);
        const Name& n = names()[name];
        auto render = [&](const QString& first, const QString& last) {
            const QByteArray pdf =
                test::await(m_renderer->renderBadgePdf(nameInput(first, last), QStringLiteral("classic")));
            QPdfDocument document;
            document.load(writeTemp(m_dir, QStringLiteral("preview.pdf"), pdf));
            const QSizeF points = document.pagePointSize(0);
            // The page as the preview paints it: on white.
            const QImage page = document.render(0, (points * kDpi / 72).toSize());
            QImage onWhite(page.size(), QImage::Format_RGB32);
            onWhite.fill(Qt::white);
            QPainter painter(&onWhite);
            painter.drawImage(0, 0, page);
            return onWhite;
        };
        const QImage withName = render(n.first, n.last);
        QVERIFY(!withName.isNull());
        // Against the same badge with a name of Inter's: the name's own ink and no boxes.
        const QByteArray pdf = test::await(m_renderer->renderBadgePdf(nameInput(n.first, n.last), u"classic"_s));
        QVERIFY(boxesIn(withName, pageContent(pdf)).isEmpty());
        const QVector<bool> ink = inkOf(withName);
        const int inked = int(std::count(ink.begin(), ink.end(), true));
        const QVector<bool> blankInk = inkOf(render(QStringLiteral("."), QString()));
        QVERIFY2(inked > int(std::count(blankInk.begin(), blankInk.end(), true)) + 40,
                 qPrintable(QString::number(inked)));
    }

    // Han characters take the forms of the badge's language: the setting,
    // then the event's language, then the name's kana or hangul.
    void hanFormsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("cjkLanguage");
        QTest::addColumn<QString>("eventLanguage");
        QTest::addColumn<QString>("face");
        QTest::newRow("kana") << u"さくら"_s << u"山田"_s << QString() << QString() << u"NotoSansCJKjp"_s;
        QTest::newRow("hangul") << u"민준"_s << u"金"_s << QString() << QString() << u"NotoSansCJKkr"_s;
        QTest::newRow("han alone") << u"小龍"_s << u"李"_s << QString() << QString() << u"NotoSansCJKsc"_s;
        QTest::newRow("event language") << u"小龍"_s << u"李"_s << QString() << u"ja-JP"_s << u"NotoSansCJKjp"_s;
        QTest::newRow("setting over the event")
            << u"小龍"_s << u"李"_s << u"zh-Hant"_s << u"ja"_s << u"NotoSansCJKtc"_s;
        QTest::newRow("setting over kana") << u"さくら"_s << u"山田"_s << u"zh-HK"_s << QString() << u"NotoSansCJKhk"_s;
    }

    void hanFormsFollowTheLanguage()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, cjkLanguage);
        QFETCH(QString, eventLanguage);
        QFETCH(QString, face);
        BadgeRenderInput in = nameInput(first, last);
        in.cjkLanguage = cjkLanguage;
        if (!eventLanguage.isEmpty())
            in.event.insert(QStringLiteral("language"), eventLanguage);
        const QByteArray pdf = test::await(m_renderer->renderBadgePdf(in, QStringLiteral("classic")));
        const QString fonts =
            oracle::run(QStringLiteral("pdffonts"), {writeTemp(m_dir, QStringLiteral("han.pdf"), pdf)}).out;
        const QStringList cjk = fonts.split(u'\n').filter(QStringLiteral("CJK"));
        QCOMPARE(cjk.size(), 1);
        QVERIFY2(cjk.first().contains(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+%1-Bold ").arg(face))),
                 qPrintable(fonts));
    }

    // Inter stays whole; each fallback font is a subset with a ToUnicode map.
    void fallbackFontsAreSubsets()
    {
        const QByteArray pdf = test::await(m_renderer->renderBadgePdf(
            nameInput(QStringLiteral("小龍 Sam 👩‍👩‍👧‍👦"), QStringLiteral("أحمد")),
            QStringLiteral("classic")));
        const QString out =
            oracle::run(QStringLiteral("pdffonts"), {writeTemp(m_dir, QStringLiteral("fonts.pdf"), pdf)}).out;
        const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts).mid(2);
        QVERIFY2(lines.size() == 5, qPrintable(out));
        QVERIFY(lines[0].contains(
            QRegularExpression(QStringLiteral("^Inter-Regular\\s+CID TrueType\\s+Identity-H\\s+yes no  yes"))));
        QVERIFY(lines[1].contains(
            QRegularExpression(QStringLiteral("^Inter-Bold\\s+CID TrueType\\s+Identity-H\\s+yes no  yes"))));
        const QString all = lines.join(u'\n');
        QVERIFY2(all.contains(QRegularExpression(
                     QStringLiteral("[A-Z]{6}\\+NotoSansCJKsc-Bold\\s+CID Type 0C\\s+Identity-H\\s+yes yes yes"))),
                 qPrintable(out));
        QVERIFY2(all.contains(QRegularExpression(
                     QStringLiteral("[A-Z]{6}\\+NotoSansArabic-Bold\\s+CID TrueType\\s+Identity-H\\s+yes yes yes"))),
                 qPrintable(out));
        QVERIFY2(all.contains(QRegularExpression(QStringLiteral("Type 3\\s+Custom\\s+yes no  yes"))), qPrintable(out));
        // A subset, not the whole CJK font of many megabytes.
        QVERIFY2(pdf.size() < 600 * 1024, qPrintable(QString::number(pdf.size())));
    }

    // Many badges in one file share each subset, which holds the glyphs of
    // every page: each page's name is drawn and read back.
    void exportSharesSubsetsAcrossPages()
    {
        const QList<QPair<QString, QString>> badges{
            {u"小龍"_s, u"李"_s},  {u"Jane"_s, u"Doe"_s},   {u"美咲"_s, u"Lee"_s},  {u"أحمد"_s, u"علي"_s},
            {u"静香"_s, u"Lee"_s}, {u"Sam 🇩🇪"_s, u"Lee"_s}, {u"龍之介"_s, u"Lee"_s}};
        const QString path = m_dir.filePath(QStringLiteral("export.pdf"));
        BadgeDocumentWriter writer(path);
        for (const auto& [first, last] : badges)
            test::await(writer.appendPage(
                test::await(m_renderer->renderBadgePage(nameInput(first, last), QStringLiteral("classic")))));
        test::await(writer.finish());
        const oracle::Result check = oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
        const QStringList fonts = oracle::run(QStringLiteral("pdffonts"), {path}).out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(fonts.filter(QStringLiteral("NotoSansCJK")).size(), 1);
        QCOMPARE(fonts.filter(QStringLiteral("NotoSansArabic")).size(), 1);
        QCOMPARE(fonts.filter(QStringLiteral("Inter-Bold")).size(), 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pdf = file.readAll();
        for (int page = 1; page <= badges.size(); ++page) {
            const QString text = extractedText(oracle::pdfText(path, page, page));
            const auto& [first, last] = badges[page - 1];
            QVERIFY2(text.contains(oracle::withoutWhiteSpace(first + last)), qPrintable(text));
            const QImage picture = rasterise(m_dir, path, page);
            QVERIFY2(findBoxes(picture, boxAt(18)).isEmpty(), qPrintable(QString::number(page)));
        }
        // The CJK subset holds the glyphs of the first page and the last.
        QCOMPARE(pdf.count("/FontFile3"), 1);
    }

    // A fallback font that is not installed: a warning, once, and the
    // characters drawn as before (empty boxes); nothing fails.
    void missingFallbackFontDegrades()
    {
        const FallbackFonts partial(true, [](const QString& family, bool bold) -> std::optional<FontLocation> {
            if (family == u"Noto Sans Arabic")
                return std::nullopt;
            return systemFontLocator()(family, bold);
        });
        const TextFace face(*boldFont(), &partial, HanVariant::Auto);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Badge font not found: Noto Sans Arabic \\(Debian "
                                                               "package fonts-noto-core\\)")));
        const ShapedLine arabic = face.shape(u"أحمد 小龍");
        QCOMPARE(arabic.runs.size(), size_t(2));
        const GlyphRun& inter = arabic.runs.front().font == boldFont().get() ? arabic.runs.front() : arabic.runs.back();
        QCOMPARE(
            std::count_if(inter.glyphs.begin(), inter.glyphs.end(), [](const ShapedGlyph& g) { return g.id == 0; }), 4);
        // Once: the second text needs the same font and says nothing.
        face.shape(u"علي");
        QCOMPARE(face.widthOfTextAtSize(u"علي", 10), boldFont()->widthOfTextAtSize(u"علي", 10));

        const FallbackFonts broken(false, [this](const QString& family, bool bold) -> std::optional<FontLocation> {
            if (family == u"Noto Sans Hebrew")
                return FontLocation{writeTemp(m_dir, QStringLiteral("not-a-font.ttf"), "no font here"), 0};
            return systemFontLocator()(family, bold);
        });
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Badge font Noto Sans Hebrew cannot be used")));
        const TextFace noFonts(*regularFont(), &broken, HanVariant::Auto);
        QVERIFY(noFonts.widthOfTextAtSize(u"דוד", 10) > 0);
    }

    // The command-line renderer with no fallback font at all: the badge is
    // made, with a warning naming each font it missed.
    void cliWithoutFallbackFonts()
    {
        QTemporaryDir fontconfig;
        const QString config = writeTemp(fontconfig, QStringLiteral("fonts.conf"),
                                         "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                         "<fontconfig><cachedir>" +
                                             fontconfig.path().toUtf8() + "/cache</cachedir></fontconfig>\n");
        QJsonObject input = nameInput(u"李小龍"_s, u"Ελένη"_s).toJson();
        input.insert(QStringLiteral("templateId"), QStringLiteral("classic"));
        const QString in = writeTemp(m_dir, QStringLiteral("cli-in.json"), QJsonDocument(input).toJson());
        const QString out = m_dir.filePath(QStringLiteral("cli-out.pdf"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FONTCONFIG_FILE"), config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(LANYARDO_CLI_PATH), {QStringLiteral("render"), in, QStringLiteral("-o"), out});
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(err.contains(QStringLiteral("Badge font not found: Noto Sans CJK SC")), qPrintable(err));
        const QString text = extractedText(oracle::pdfText(out));
        QVERIFY2(text.contains(QStringLiteral("李小龍Ελένη")), qPrintable(text));
    }

    // lanyardo-cli draws the same badges, byte for byte.
    void cliDrawsTheSameBadges()
    {
        QJsonArray inputs;
        QList<QByteArray> expected;
        for (const Name& n : names()) {
            const BadgeRenderInput in = nameInput(n.first, n.last);
            QJsonObject object = in.toJson();
            object.insert(QStringLiteral("templateId"), QStringLiteral("modern"));
            inputs.append(object);
            expected << test::await(m_renderer->renderBadgePdf(in, QStringLiteral("modern")));
        }
        const QString in = writeTemp(m_dir, QStringLiteral("names.json"), QJsonDocument(inputs).toJson());
        const QString folder = m_dir.filePath(QStringLiteral("cli"));
        QProcess process;
        process.start(QStringLiteral(LANYARDO_CLI_PATH), {QStringLiteral("render"), in, QStringLiteral("-o"), folder});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 0);
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), expected.size());
        QSet<QByteArray> made;
        for (const QString& file : files) {
            QFile pdf(folder + u'/' + file);
            QVERIFY(pdf.open(QIODevice::ReadOnly));
            made.insert(pdf.readAll());
        }
        for (const QByteArray& pdf : std::as_const(expected))
            QVERIFY(made.contains(pdf));
    }
};

QTEST_MAIN(TestBadgeScripts)
#include "tst_badge_scripts.moc"
