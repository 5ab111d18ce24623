/*
 * Exercises the badge pipeline end to end through QtTest, from model helpers (templates, date
 * formatting, company type labels, slugs, profile links, branding) through text measuring and
 * fitting, QR encoding, image loading, caching and decoding, to the finished PDF's page geometry,
 * its fit report and concurrent rendering. One HttpService and one LocalHttpServer are created in
 * initTestCase and shared by every slot; each test sets its own routes on the server and reads its
 * hit counts to prove what was or was not fetched again. The time zone is fixed before any date is
 * formatted. The helpers number and numbers format values exactly as the PDF writer does, so
 * expected content-stream fragments can be compared byte for byte.
 */
#include "BadgeImages.h"
#include "BadgeLayoutContext.h"
#include "BadgeModel.h"
#include "BadgeQrCode.h"
#include "BadgeRenderer.h"
#include "BadgeRules.h"
#include "BadgeTestSupport.h"
#include "CoroTest.h"
#include "Error.h"
#include "HttpService.h"
#include "LocalHttpServer.h"
#include "layouts/BadgeLayouts.h"
#include "pdf/PdfFontProgram.h"
#include "pdf/PdfImage.h"
#include "pdf/PdfWriter.h"
#include "text/BadgeFonts.h"
#include "text/TextFitting.h"

#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QThreadPool>

#include <zlib.h>

#include <ctime>

using namespace lanyardo;
using namespace badgetest;

namespace {

// Formats through the writer's own number routine, so an expected operand matches the stream
// exactly; number(def.width, 3) must give "175.748" for a 62 mm page.
QByteArray number(double value, int decimals = 4)
{
    QByteArray out;
    pdf::appendNumber(out, value, decimals);
    return out;
}

// Each value is followed by one space, which is how operands precede an operator such as "re f" or
// "cm" in the page content, so the result can be concatenated directly with the operator.
QByteArray numbers(std::initializer_list<double> values)
{
    QByteArray out;
    for (double v : values)
        out += number(v) + ' ';
    return out;
}

// A PNG that announces a size without carrying matching pixel data.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // Big-endian 32-bit encoding, most significant byte first, as the chunk length, the CRC and
    // the IHDR dimensions all need.
    auto be32 = [](quint32 v) {
        QByteArray b(4, Qt::Uninitialized);
        b[0] = char(v >> 24);
        b[1] = char(v >> 16);
        b[2] = char(v >> 8);
        b[3] = char(v);
        return b;
    };
    // The length field counts only the data, while the CRC covers type plus data; both are
    // computed here so the chunk passes integrity checks and only the claimed size is wrong.
    auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        const QByteArray typed = type + data;
        return be32(quint32(data.size())) + typed +
               be32(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
    };
    // Width and height come first in the header, so a caller can announce any size while
    // everything after them stays fixed.
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x00\x00\x00\x00", 5);
    // A small deflate stream of zeros standing for the huge pixel area.
    const QByteArray zeros(1 << 20, '\0');
    // Compressing one mebibyte of zeros at the highest level keeps the file small while a decoder
    // that trusted the header would have to set aside room for the whole announced pixel area.
    const QByteArray idat = pdf::deflate(zeros, 9);
    // Signature, then header, data and an empty end chunk, in the order a PNG reader expects.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
}

// Error correction level of a symbol from its format bits (0 = M, 1 = L, 2 = H, 3 = Q).
int qrEccBits(const QrModules& modules)
{
    int bits = 0;
    // Reads the 15 format bits around the top-left finder pattern with at(x, y): bits 0 to 5 from
    // column 8, rows 0 to 5; bit 6 jumps to row 7 and bit 7 to row 8, skipping row 6; bit 8 is (7,
    // 8); bits 9 to 14 walk row 8 from x = 5 back to x = 0.
    auto bitAt = [&](int i) -> int {
        if (i < 6)
            return modules.at(8, i);
        if (i == 6)
            return modules.at(8, 7);
        if (i == 7)
            return modules.at(8, 8);
        if (i == 8)
            return modules.at(7, 8);
        return modules.at(14 - i, 8);
    };
    for (int i = 0; i < 15; ++i)
        bits |= bitAt(i) << i;
    // The XOR removes the fixed mask before shifting; only the top two of the 15 bits survive,
    // mapped to levels as listed above.
    return ((bits ^ 0x5412) >> 13) & 3;
}

} // namespace

// QtTest runs the private slots in declaration order, so initTestCase's time zone and server are
// in place before any test, and routes set by earlier tests stay registered for later ones.
class TestBadges : public QObject {
    Q_OBJECT

private:
    // Parented to the test object, so Qt deletes it with the test; it is the network service
    // handed to every renderer and loader below.
    HttpService* m_http = nullptr;
    // Not parented, which is why cleanupTestCase deletes it explicitly.
    LocalHttpServer* m_server = nullptr;
    // Captured when the test object is built, before any slot runs, so it is a lower bound for the
    // registration time that previewParticipant stamps on its first call.
    const QDateTime m_started = QDateTime::currentDateTimeUtc();

    // Blocks until the render coroutine finishes and returns its bytes; an Error thrown inside the
    // render surfaces here, which profileLinkTooLongFailsTheRender relies on.
    QByteArray render(BadgeRenderer& renderer, const BadgeRenderInput& in,
                      const QString& templateId = QStringLiteral("classic"))
    {
        return test::await(renderer.renderBadgePdf(in, templateId));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Dates are printed in the computer's local time zone: fix one.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        m_http = new HttpService(this);
        m_server = new LocalHttpServer;
        // Fails every later test early if the local server could not bind, rather than letting
        // each fetch time out.
        QVERIFY(m_server->isListening());
    }

    void cleanupTestCase() { delete m_server; }

    // ---- model ----

    void templatesTogglesAndFormats()
    {
        // Exactly two templates, in this order; the index is the order the settings list shows
        // them in.
        QCOMPARE(badgeTemplates().size(), 2);
        QCOMPARE(badgeTemplates()[0].id, QStringLiteral("classic"));
        QCOMPARE(badgeTemplates()[0].description,
                 QStringLiteral("Centered layout with color accent bars at top and bottom"));
        QCOMPARE(badgeTemplates()[1].id, QStringLiteral("modern"));
        QCOMPARE(badgeTemplates()[1].name, QStringLiteral("Modern"));

        const QStringList keys{QStringLiteral("showProfilePicture"), QStringLiteral("showPosition"),
                               QStringLiteral("showCompanyName"),    QStringLiteral("showCompanyLogo"),
                               QStringLiteral("showCompanyType"),    QStringLiteral("showEmail"),
                               QStringLiteral("showEventLogo"),      QStringLiteral("showEventName"),
                               QStringLiteral("showEventDate"),      QStringLiteral("showQrCode")};
        // Ten toggles whose translation key is always "config." followed by the toggle key.
        QCOMPARE(badgeElementToggles().size(), 10);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(badgeElementToggles()[i].key, keys[i]);
            QCOMPARE(badgeElementToggles()[i].labelKey, QStringLiteral("config.") + keys[i]);
        }
        QCOMPARE(dateFormatOptions().size(), 4);
        QCOMPARE(dateFormatOptions()[3].label, QStringLiteral("15 Jun 2026 (International)"));
        QCOMPARE(companyTypeNames()[5].german, QStringLiteral("Öffentliche Einrichtung"));

        const BadgeConfig defaults = BadgeConfig::defaults();
        QVERIFY(defaults.showCompanyName && !defaults.showCompanyLogo && !defaults.showEmail && defaults.showQrCode);
        // A config written to JSON and read back must compare equal, so no flag is lost or renamed
        // on the way.
        QCOMPARE(BadgeConfig::fromJson(defaults.toJson()), defaults);
    }

    void dateFormats()
    {
        const QString start = QStringLiteral("2026-06-15T09:00:00+02:00");
        // The four supported formats applied to the same instant, 09:00 in UTC+2, which is also
        // 09:00 in the fixed zone, so only the layout differs.
        QCOMPARE(formatEventDate(start, QStringLiteral("dd.MM.yyyy")), QStringLiteral("15.06.2026"));
        QCOMPARE(formatEventDate(start, QStringLiteral("MM/dd/yyyy")), QStringLiteral("06/15/2026"));
        QCOMPARE(formatEventDate(start, QStringLiteral("yyyy-MM-dd")), QStringLiteral("2026-06-15"));
        QCOMPARE(formatEventDate(start, QStringLiteral("dd MMM yyyy")), QStringLiteral("15 Jun 2026"));
        // An empty format falls back to the day-month-year form with dots.
        QCOMPARE(formatEventDate(start, QString()), QStringLiteral("15.06.2026"));
        // A stored format that is not one of the four: de-DE's default form.
        QCOMPARE(formatEventDate(start, QStringLiteral("d/M/yy")), QStringLiteral("15.6.2026"));
        // Not a date: unchanged.
        QCOMPARE(formatEventDate(QStringLiteral("TBA"), QStringLiteral("dd.MM.yyyy")), QStringLiteral("TBA"));
        // A month of 13 and a 30 February do not parse, so the input comes back untouched rather
        // than rolled over into a neighbouring date.
        QCOMPARE(formatEventDate(QStringLiteral("2026-13-01"), QString()), QStringLiteral("2026-13-01"));
        QCOMPARE(formatEventDate(QStringLiteral("2026-02-30"), QString()), QStringLiteral("2026-02-30"));
        // Empty in, empty out.
        QCOMPARE(formatEventDate(QString(), QString()), QString());
        // A date alone is midnight UTC; the printed date is the local one (Berlin here).
        QCOMPARE(formatEventDate(QStringLiteral("2026-06-15"), QString()), QStringLiteral("15.06.2026"));
        // 23:30 UTC is 01:30 the next day in summer in the fixed zone (UTC+2), so the printed day
        // moves to the 16th.
        QCOMPARE(formatEventDate(QStringLiteral("2026-06-15T23:30:00Z"), QString()), QStringLiteral("16.06.2026"));
        // Without an offset the time is taken as local and the day stays the 15th.
        QCOMPARE(formatEventDate(QStringLiteral("2026-06-15T23:30:00"), QString()), QStringLiteral("15.06.2026"));
        // A local time that the spring-forward night skips is still that day.
        QCOMPARE(formatEventDate(QStringLiteral("2026-03-29T02:30:00"), QString()), QStringLiteral("29.03.2026"));
        // A time without seconds still parses, and falls in the same skipped hour, so the date
        // remains that day.
        QCOMPARE(formatEventDate(QStringLiteral("2026-03-29T02:00"), QStringLiteral("yyyy-MM-dd")),
                 QStringLiteral("2026-03-29"));
        // Microseconds and a negative offset parse: 09:00-05:00 is 14:00 UTC, 16:00 local, still
        // the 15th.
        QCOMPARE(formatEventDate(QStringLiteral("2026-06-15T09:00:00.123456-05:00"), QStringLiteral("yyyy-MM-dd")),
                 QStringLiteral("2026-06-15"));
        // The abbreviated month is English and the day is zero-padded, whatever the system locale.
        QCOMPARE(formatEventDate(QStringLiteral("2026-01-05T12:00:00Z"), QStringLiteral("dd MMM yyyy")),
                 QStringLiteral("05 Jan 2026"));
    }

    void companyTypes()
    {
        // The same id 2 gives the English or German label depending on the language argument;
        // uppercasing is applied by the caller.
        QCOMPARE(toUnicodeUpper(companyTypeLabel(2, QStringLiteral("Corporate"), QStringLiteral("en"))),
                 QStringLiteral("CORPORATE"));
        QCOMPARE(toUnicodeUpper(companyTypeLabel(2, QStringLiteral("Corporate"), QStringLiteral("de"))),
                 QStringLiteral("UNTERNEHMEN"));
        // A numeric id given as a string is accepted like the number.
        QCOMPARE(toUnicodeUpper(companyTypeLabel(QStringLiteral("2"), QString(), QStringLiteral("de"))),
                 QStringLiteral("UNTERNEHMEN"));
        QCOMPARE(toUnicodeUpper(companyTypeLabel(6, QString(), QStringLiteral("de"))),
                 QStringLiteral("ÖFFENTLICHE EINRICHTUNG"));
        QCOMPARE(toUnicodeUpper(companyTypeLabel(5, QString(), QStringLiteral("en"))),
                 QStringLiteral("INCUBATOR & ACCELERATOR"));
        // Id 9 yields the supplied fallback name in both languages, so no built-in label is used
        // for it.
        for (const char* language : {"en", "de"})
            QCOMPARE(toUnicodeUpper(companyTypeLabel(9, QStringLiteral("Foundation"), QLatin1String(language))),
                     QStringLiteral("FOUNDATION"));
        // Unicode uppercasing expands the German sharp s to two letters, so the label can grow
        // longer than its input.
        QCOMPARE(toUnicodeUpper(companyTypeLabel(9, QStringLiteral("Straße"), QStringLiteral("de"))),
                 QStringLiteral("STRASSE"));
        // A fractional number and a null are not ids: empty result, not the fallback name.
        QCOMPARE(companyTypeLabel(2.5, QString(), QStringLiteral("en")), QString());
        QCOMPARE(companyTypeLabel(QJsonValue(), QString(), QStringLiteral("en")), QString());
        // A boolean is not read as an id, but unlike the cases above the supplied name is
        // returned.
        QCOMPARE(companyTypeLabel(true, QStringLiteral("X"), QStringLiteral("en")), QStringLiteral("X"));
    }

    void slugsAndProfileLinks()
    {
        // Letters outside ASCII are dropped, not transliterated, so "ü" vanishes rather than
        // becoming "ue".
        QCOMPARE(slugifyName(QStringLiteral("Jürgen Müller")), QStringLiteral("jrgen-mller"));
        // Surrounding blanks are trimmed and inner runs of spaces and tabs collapse to one hyphen.
        QCOMPARE(slugifyName(QStringLiteral("  Jane \t  Doe ")), QStringLiteral("jane-doe"));
        // Runs of hyphens and spaces collapse to a single hyphen.
        QCOMPARE(slugifyName(QStringLiteral("Anna--Lena  - Smith")), QStringLiteral("anna-lena-smith"));
        // When every letter is dropped only the separator remains, so the slug is "-" and never
        // empty.
        QCOMPARE(slugifyName(QStringLiteral("李 王")), QStringLiteral("-"));

        BadgeRenderInput in = sampleInput();
        in.platformUrl = QStringLiteral("platform.example.com");
        // A bare host gets the https scheme and the users path with slug and id.
        QCOMPARE(participantProfileUrl(in), QStringLiteral("https://platform.example.com/users/jane-doe/4711"));
        in.platformUrl = QStringLiteral(" https://Platform.Example.com:443/some/path?x=1 ");
        // Surrounding blanks are trimmed, scheme and host lowercased, the default https port
        // dropped, and the given path and query discarded.
        QCOMPARE(participantProfileUrl(in), QStringLiteral("https://platform.example.com/users/jane-doe/4711"));
        in.platformUrl = QStringLiteral("http://localhost:8080/");
        // An explicit http scheme with a non-default port is kept; the trailing slash does not
        // double.
        QCOMPARE(participantProfileUrl(in), QStringLiteral("http://localhost:8080/users/jane-doe/4711"));
        // A host that merely begins with "http" still gets the https scheme, as at login.
        in.platformUrl = QStringLiteral("httpbin.example");
        QCOMPARE(participantProfileUrl(in), QStringLiteral("https://httpbin.example/users/jane-doe/4711"));

        in.platformUrl = QStringLiteral("https://p.example.com");
        in.participant.remove(QStringLiteral("firstName"));
        // Without a first name the displayed name is the last name alone, and the slug follows it.
        QCOMPARE(classicNameText(in), QStringLiteral("Doe"));
        QCOMPARE(participantProfileUrl(in), QStringLiteral("https://p.example.com/users/doe/4711"));

        in.participant = sampleParticipant(QStringLiteral("李"), QStringLiteral("王"));
        QCOMPARE(participantProfileUrl(in), QStringLiteral("https://p.example.com/users/-/4711"));

        in.participant.insert(QStringLiteral("id"), QStringLiteral("manual-1718000000000"));
        QVERIFY(participantProfileUrl(in).endsWith(QStringLiteral("/manual-1718000000000")));
        in.participant.insert(QStringLiteral("id"), QStringLiteral("a/b?c#d é"));
        // The id is percent-encoded as one path segment: slash, question mark, hash, space and the
        // UTF-8 bytes of "é" are all escaped.
        QCOMPARE(participantProfileUrl(in), QStringLiteral("https://p.example.com/users/-/a%2Fb%3Fc%23d%20%C3%A9"));

        in.participant.insert(QStringLiteral("id"), QString());
        // An empty string id, a boolean id or an empty platform URL each give no link at all.
        QCOMPARE(participantProfileUrl(in), QString());
        in.participant.insert(QStringLiteral("id"), QJsonValue(true));
        QCOMPARE(participantProfileUrl(in), QString());
        in.participant.insert(QStringLiteral("id"), 12);
        in.platformUrl.clear();
        QCOMPARE(participantProfileUrl(in), QString());
        in.platformUrl = QStringLiteral("https://exa mple.com");
        // A host containing a space cannot be parsed, and that raises an Error instead of yielding
        // an empty link.
        QVERIFY_THROWS_EXCEPTION(Error, participantProfileUrl(in));
    }

    void branding()
    {
        // A theme supplying only the fallback colour under general and the fallback logo under
        // logos.
        const QJsonObject theme{
            {QStringLiteral("general"), QJsonObject{{QStringLiteral("mainColor"), QStringLiteral("#112233")}}},
            {QStringLiteral("logos"),
             QJsonObject{{QStringLiteral("logo"), QStringLiteral("https://t.example.com/logo.png")}}}};
        QJsonObject ev = sampleEvent();
        // The event has no colours or logo of its own, so both values come from the theme.
        BadgeBranding b = badgeBranding(ev, theme);
        QCOMPARE(b.mainColor, QStringLiteral("#112233"));
        QCOMPARE(b.logo, QStringLiteral("https://t.example.com/logo.png"));
        ev.insert(QStringLiteral("colors"), QJsonObject{{QStringLiteral("mainColor"), QStringLiteral("#abc")}});
        ev.insert(QStringLiteral("logo"), QStringLiteral("https://e.example.com/e.png"));
        // Once the event carries colors.mainColor and logo, these win over the theme.
        b = badgeBranding(ev, theme);
        QCOMPARE(b.mainColor, QStringLiteral("#abc"));
        QCOMPARE(b.logo, QStringLiteral("https://e.example.com/e.png"));
        // Neither event nor theme: the default blue and no logo.
        b = badgeBranding(QJsonObject(), std::nullopt);
        QCOMPARE(b.mainColor, QStringLiteral("#3b82f6"));
        QCOMPARE(b.logo, QString());
    }

    void previewSample()
    {
        // Returned by reference, so repeated calls can be compared against one stored object.
        const QJsonObject& p = previewParticipant();
        QCOMPARE(p.value(QStringLiteral("firstName")).toString(), QStringLiteral("Jane"));
        QCOMPARE(p.value(QStringLiteral("position")).toString(), QStringLiteral("Head of Innovation"));
        QVERIFY(p.value(QStringLiteral("email")).toString().endsWith(QStringLiteral("@example.com")));
        QVERIFY(
            p.value(QStringLiteral("profilePicture")).toString().startsWith(QStringLiteral("data:image/png;base64,")));
        // The time of the first call, as ISO 8601 in UTC, taken once.
        const QString registered = p.value(QStringLiteral("registrationDate")).toString();
        const QDateTime at = QDateTime::fromString(registered, Qt::ISODateWithMs);
        // Must parse as ISO date-time with milliseconds and end in "Z", so it is UTC and not local
        // time.
        QVERIFY2(at.isValid() && registered.endsWith(u'Z'), qPrintable(registered));
        QVERIFY(at <= QDateTime::currentDateTimeUtc());
        // One second of slack below m_started absorbs any rounding of the stored time.
        QVERIFY(at >= m_started.addSecs(-1));
        QTest::qWait(5);
        // After a short wait the same string comes back, so the stamp is fixed on the first call
        // rather than recomputed.
        QCOMPARE(previewParticipant().value(QStringLiteral("registrationDate")).toString(), registered);
        QCOMPARE(previewEvent().value(QStringLiteral("startTime")).toString(),
                 QStringLiteral("2026-06-15T09:00:00+02:00"));
    }

    void inputFromJson()
    {
        const QJsonObject object{
            {QStringLiteral("participant"), sampleParticipant()},
            {QStringLiteral("widthMm"), 102},
            {QStringLiteral("heightMm"), 152},
            {QStringLiteral("rotate"), true},
            {QStringLiteral("config"),
             QJsonObject{{QStringLiteral("showEmail"), true}, {QStringLiteral("showQrCode"), QStringLiteral("yes")}}}};
        // Numbers, booleans and a nested config are read from the object.
        const BadgeRenderInput in = BadgeRenderInput::fromJson(object);
        QCOMPARE(in.widthMm, 102.0);
        QCOMPARE(in.heightMm.value_or(0), 152.0);
        QVERIFY(in.rotate);
        QVERIFY(in.config.showEmail);
        // Only a real JSON boolean switches a flag; the string "yes" leaves it off.
        QVERIFY(!in.config.showQrCode); // not a boolean: off
        // The language defaults to English when absent.
        QCOMPARE(in.language, QStringLiteral("en"));
        const BadgeRenderInput defaults =
            BadgeRenderInput::fromJson(QJsonObject{{QStringLiteral("heightMm"), QJsonValue::Null}});
        QVERIFY(!defaults.heightMm);
        QCOMPARE(defaults.config, BadgeConfig::defaults());
        // Missing width defaults to 62 mm and a missing config to the defaults.
        QCOMPARE(defaults.widthMm, 62.0);
    }

    // ---- colour, page size ----

    void mainColors()
    {
        auto same = [](pdf::PdfColor a, double r, double g, double b) {
            // qFuzzyCompare is unreliable against zero, so both sides are shifted by one before
            // comparing.
            return qFuzzyCompare(a.r + 1, r + 1) && qFuzzyCompare(a.g + 1, g + 1) && qFuzzyCompare(a.b + 1, b + 1);
        };
        QVERIFY(same(parseMainColor(QStringLiteral("#f00")), 1, 0, 0));
        // Six hex digits are accepted without the hash: 3b, 82, f6 give 59, 130 and 246 over 255.
        QVERIFY(same(parseMainColor(QStringLiteral("3b82f6")), 59 / 255.0, 130 / 255.0, 246 / 255.0));
        // Blanks are trimmed and hex digits are case-insensitive.
        QVERIFY(same(parseMainColor(QStringLiteral("  #A0b1C2 ")), 0xa0 / 255.0, 0xb1 / 255.0, 0xc2 / 255.0));
        // A colour name, empty text, five digits, a doubled hash and non-hex digits all fall back
        // to the default 59, 130, 246.
        for (const QString& bad : {QStringLiteral("blue"), QString(), QStringLiteral("#12345"), QStringLiteral("##fff"),
                                   QStringLiteral("#ggg")})
            QVERIFY2(same(parseMainColor(bad), 59 / 255.0, 130 / 255.0, 246 / 255.0), qPrintable(bad));
    }

    void pageSizes()
    {
        // A continuous label's height is derived from its width: 62 mm gives 99, 29 gives 46, 25
        // gives 40.
        QCOMPARE(continuousLabelHeightMm(62), 99.0);
        QCOMPARE(continuousLabelHeightMm(29), 46.0);
        QCOMPARE(continuousLabelHeightMm(25), 40.0);
        const BadgePageSize def = badgePageSize(62, std::nullopt);
        // The page is in points, millimetres times 72 / 25.4: 62 mm is 4464 / 25.4 = 175.748.
        QCOMPARE(number(def.width, 3), QByteArray("175.748"));
        // The derived 99 mm height: 7128 / 25.4 = 280.6299, printed as 280.63 at three decimals.
        QCOMPARE(number(def.height, 3), QByteArray("280.63"));
        const BadgePageSize fixed = badgePageSize(102, 51.0);
        // A given height is used as is: 51 mm is 144.567 points.
        QCOMPARE(fixed.height, 51 * 72 / 25.4);
    }

    // ---- text ----

    void fontsLoadOnceAndMeasure()
    {
        const auto regular = regularFont();
        // Two calls return the same object, so the font is loaded once.
        QCOMPARE(regular.get(), regularFont().get());
        QCOMPARE(regular->unitsPerEm(), 2048u);
        QCOMPARE(regular->program()->postScriptName(), QByteArray("Inter-Regular"));
        QCOMPARE(boldFont()->program()->postScriptName(), QByteArray("Inter-Bold"));
        // The compressed font stream is made once and shared.
        QCOMPARE(regular->program()->compressedFontFile().constData(),
                 regularFont()->program()->compressedFontFile().constData());
        // Width: advances summed, / units per em, x size; kerning off ("AV" = "A" + "V").
        const double a = regular->widthOfTextAtSize(u"A", 10);
        const double v = regular->widthOfTextAtSize(u"V", 10);
        // The pair equals the sum of its parts exactly, which only holds with no kerning
        // adjustment.
        QCOMPARE(regular->widthOfTextAtSize(u"AV", 10), a + v);
        QCOMPARE(regular->widthOfTextAtSize(u"", 10), 0.0);
        // Width scales with size: 18 pt is wider than 10 pt.
        QVERIFY(regular->widthOfTextAtSize(u"Jane Doe", 18) > regular->widthOfTextAtSize(u"Jane Doe", 10));
    }

    void fitTextKeepsLargestWhileItFits()
    {
        const auto bold = boldFont();
        const QString oneLine = QStringLiteral("Jane Doe");
        // Arguments are text, font, largest size, smallest size, available width and line limit; a
        // short name fits at once on one line at the largest size.
        FittedText fit = fitText(oneLine, *bold, 18, 10, 500, 2);
        QCOMPARE(fit.size, 18.0);
        QCOMPARE(fit.lines, QStringList{oneLine});

        // Two lines at 18 pt without breaking a word: stays 18 pt.
        const QString twoWords = QStringLiteral("Alexandra Montgomery");
        const double widest =
            std::max(bold->widthOfTextAtSize(u"Alexandra", 18), bold->widthOfTextAtSize(u"Montgomery", 18));
        // The whole name is clearly too wide for one line at 18 pt, while each word alone fits in
        // widest + 1.
        QVERIFY(bold->widthOfTextAtSize(twoWords, 18) > widest + 10);
        // One word per line fits within two lines, so the size is not reduced.
        fit = fitText(twoWords, *bold, 18, 10, widest + 1, 2);
        QCOMPARE(fit.size, 18.0);
        QCOMPARE(fit.lines, (QStringList{QStringLiteral("Alexandra"), QStringLiteral("Montgomery")}));

        // Three words that need three lines at 18 pt: shrinks in half-point steps.
        const QString three = QStringLiteral("Maximilian Alexander Montgomery");
        // Only the longest word fits per line at 18 pt, so three words would need three lines.
        const double width = bold->widthOfTextAtSize(u"Montgomery", 18) + 1;
        fit = fitText(three, *bold, 18, 10, width, 2);
        QVERIFY(fit.size < 18);
        QVERIFY(fit.size >= 10);
        // Doubling the size gives a whole number, so sizes step in halves: 17.5, 17, 16.5 and so
        // on.
        QCOMPARE(std::fmod(fit.size * 2, 1.0), 0.0);
        // All three words are present within two lines, nothing dropped.
        QCOMPARE(countPieces(fit.lines), 3);
        QCOMPARE(fit.lines.size(), 2);
        // Half a point larger does not fit.
        const QStringList larger = wrapText(three, *bold, fit.size + 0.5, width, 2);
        // At half a point more either a piece is lost or the text spills to a third line, so the
        // chosen size is the largest that works.
        QVERIFY(countPieces(larger) != 3 || larger.size() > 2);

        // At 10 pt whatever still does not fit ends in "…".
        const QString many = QStringLiteral("Maria Magdalena Josefina Alexandra Montgomery Smith");
        // A width of 60 points cannot hold six words in two lines even at 10 pt, so the size stops
        // at the minimum.
        fit = fitText(many, *bold, 18, 10, 60, 2);
        QCOMPARE(fit.size, 10.0);
        QCOMPARE(fit.lines.size(), 2);
        // Text that is still left over is cut and marked with the ellipsis on the last line, which
        // itself stays within the width.
        QVERIFY(fit.lines.last().endsWith(kEllipsis));
        QVERIFY(bold->widthOfTextAtSize(fit.lines.last(), 10) <= 60);

        // A last word that would be broken with its tail dropped (three words,
        // three pieces, but "Ångström-Mülle") shrinks instead of losing letters.
        const QString accented = QStringLiteral("Zoë Françoise Ångström-Müller");
        // The classic layout's text width: the label width less 5 mm on each side.
        const double classicWidth = mmToPt(62) - 2 * mmToPt(5);
        const QStringList atLargest = wrapText(accented, *bold, 18, classicWidth, 2);
        QCOMPARE(countPieces(atLargest), 3);
        // At 18 pt the wrap keeps three pieces, yet joined they differ from the input, so the last
        // word was cut.
        QVERIFY(atLargest.join(u' ') != accented);
        fit = fitText(accented, *bold, 18, 10, classicWidth, 2);
        QVERIFY(fit.size < 18);
        // Fitting treats a cut word as not fitting and shrinks until every letter survives.
        QCOMPARE(fit.lines.join(u' '), accented);

        // An empty text: the largest size, no lines.
        fit = fitText(QString(), *bold, 18, 10, 100, 2);
        // Empty text returns the largest size and no lines rather than shrinking.
        QCOMPARE(fit.size, 18.0);
        QVERIFY(fit.lines.isEmpty());
    }

    void wrapBreaksWordsByCharacters()
    {
        const auto regular = regularFont();
        const QString word = QStringLiteral("Abcdefghijklmnopqrstuvwxyz");
        // The extra hundredth of a point lets exactly ten letters fit without allowing an
        // eleventh.
        const double width = regular->widthOfTextAtSize(u"Abcdefghij", 11) + 0.01;
        const QStringList lines = wrapText(word, *regular, 11, width, 2);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Abcdefghij"));
        // Each piece is the longest that fits.
        QVERIFY(regular->widthOfTextAtSize(lines[1], 11) <= width);
        // Adding the next unused letter of the word overflows, so the second piece is as long as
        // possible too.
        QVERIFY(regular->widthOfTextAtSize(lines[1] + word.at(lines[0].size() + lines[1].size()), 11) > width);
        // The word is longer than two lines: cut after the second, without an ellipsis.
        QVERIFY(lines[0].size() + lines[1].size() < word.size());
        // A word cut mid-way gets no ellipsis, unlike the word-wrapped case below.
        QVERIFY(!lines[1].endsWith(kEllipsis));

        // A word that fits in two lines ends up whole over them.
        const QStringList two = wrapText(QStringLiteral("Abcdefghijklmno"), *regular, 11, width, 2);
        // Fifteen letters fit in two pieces and come back complete when joined.
        QCOMPARE(two.join(QString()), QStringLiteral("Abcdefghijklmno"));

        // A sixty-character word.
        const QString sixty = QString(60, u'W');
        const QStringList cut = wrapText(sixty, *boldFont(), 18, 100, 2);
        QCOMPARE(cut.size(), 2);
        // Sixty wide letters at 18 pt in 100 points: two lines and the rest dropped.
        QVERIFY(cut[0].size() + cut[1].size() < 60);
    }

    void wrapThreeWordsTwoLinesEllipsis()
    {
        const auto regular = regularFont();
        // Each word alone and "Beta…" fit, but the next assertion shows two words together do not,
        // so each word gets its own line.
        const double width =
            std::max({regular->widthOfTextAtSize(u"Alpha", 11), regular->widthOfTextAtSize(u"Beta…", 11),
                      regular->widthOfTextAtSize(u"Gamma", 11)}) +
            0.5;
        QVERIFY(regular->widthOfTextAtSize(u"Alpha Beta", 11) > width);
        const QStringList lines = wrapText(QStringLiteral("Alpha Beta Gamma"), *regular, 11, width, 2);
        // The third word has no line left, so the second line is marked with an ellipsis.
        QCOMPARE(lines, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta…")}));

        // The last line loses characters until it fits with the ellipsis.
        const double tight = regular->widthOfTextAtSize(u"Gamma", 11) + 0.01;
        const QStringList shortened = wrapText(QStringLiteral("Gamma Deltaaa Epsilon"), *regular, 11, tight, 2);
        QCOMPARE(shortened.size(), 2);
        QVERIFY(shortened[1].endsWith(kEllipsis));
        QVERIFY(regular->widthOfTextAtSize(shortened[1], 11) <= tight);
    }

    void truncation()
    {
        const auto regular = regularFont();
        QCOMPARE(truncateText(QString(), *regular, 9, 10), QString());
        QCOMPARE(truncateText(QStringLiteral("short"), *regular, 9, 500), QStringLiteral("short"));
        const QString cut = truncateText(QStringLiteral("a rather long e-mail address@example.com"), *regular, 9, 60);
        QVERIFY(cut.endsWith(kEllipsis));
        QVERIFY(regular->widthOfTextAtSize(cut, 9) <= 60);
        // One more character would not fit.
        const QString base = cut.chopped(1);
        const QString next =
            QStringLiteral("a rather long e-mail address@example.com").left(base.size() + 1) + kEllipsis;
        QVERIFY(regular->widthOfTextAtSize(next, 9) > 60);
        // Nothing fits: the ellipsis alone.
        QCOMPARE(truncateText(QStringLiteral("Wide"), *regular, 9, 1), QString(kEllipsis));
        // Centring offset is (100 - 40) / 2 = 30.
        QCOMPARE(centerOffset(100, 40), 30.0);
    }

    void neverHalfASurrogatePair()
    {
        const auto bold = boldFont();
        // Every emoji is a surrogate pair, so any cut on a code unit would split a pair.
        const QString emoji = QString::fromUtf8("😀😁😂🤣😃😄😅😆😉😊😋😎😍😘🥰😗😙");
        const QStringList lines = wrapText(emoji, *bold, 18, 40, 2);
        QVERIFY(!lines.isEmpty());
        for (const QString& line : lines) {
            for (qsizetype i = 0; i < line.size(); ++i) {
                // Each high surrogate must be followed by a low one and each low preceded by a
                // high one, so no line ends or begins mid-character.
                if (line[i].isHighSurrogate())
                    QVERIFY(i + 1 < line.size() && line[i + 1].isLowSurrogate());
                if (line[i].isLowSurrogate())
                    QVERIFY(i > 0 && line[i - 1].isHighSurrogate());
            }
        }
        const QString truncated = truncateText(emoji, *bold, 9, 30);
        QVERIFY(truncated.endsWith(kEllipsis));
        // The character before the ellipsis must not be a lone high surrogate; an empty prefix
        // passes.
        QVERIFY(!truncated.chopped(1).isEmpty() ? !truncated.chopped(1).back().isHighSurrogate() : true);
    }

    void longTexts()
    {
        // Ten thousand characters: the results, cut where they must be.
        const auto regular = regularFont();
        const QString word(10000, u'x');
        // A single 10,000-character word is cut to an ellipsis within 150 points.
        QVERIFY(truncateText(word, *regular, 9, 150).endsWith(kEllipsis));
        // The same word through fitText stops at two lines.
        QCOMPARE(fitText(word, *boldFont(), 18, 10, 150, 2).lines.size(), 2);
        QString words;
        for (int i = 0; i < 2000; ++i)
            words += QStringLiteral("word ");
        // Two thousand words cannot fit, so the size falls to the 10 pt minimum.
        QCOMPARE(fitText(words, *boldFont(), 18, 10, 150, 2).size, 10.0);
        // Invisible joiners take no width: the text fits as it stands.
        const QString invisible = QString(10000, QChar(0x200D)) + QStringLiteral("abc");
        // Ten thousand zero width joiners plus three letters measure narrow enough that nothing is
        // cut.
        QCOMPARE(truncateText(invisible, *regular, 9, 150), invisible);
    }

    // ---- QR code ----

    void qrCodeLevelMSmallestVersion()
    {
        const QString link = QStringLiteral("https://platform.example.com/users/jane-doe/4711");
        const QrModules modules = encodeQrCode(link);
        // 48 bytes: version 3 at level M holds 42, version 4 holds 62.
        QCOMPARE(link.toUtf8().size(), 48);
        // The side length is version × 4 + 17: version 4 gives 33 modules.
        QCOMPARE(modules.size, 4 * 4 + 17);
        // Level stays M although spare capacity would allow a stronger level.
        QCOMPARE(qrEccBits(modules), 0); // M, not raised although Q would fit
        const QrModules tiny = encodeQrCode(QStringLiteral("https://a.io/u/x/1"));
        QCOMPARE(qrEccBits(tiny), 0);
        // 18 bytes need version 2: 2 × 4 + 17 = 25 modules.
        QCOMPARE(tiny.size, 25); // 18 bytes: version 1 at level M holds 14, version 2 holds 26

        const QImage image = qrCodeImage(modules);
        // The raster is always 512 by 512 pixels, whatever the module count.
        QCOMPARE(image.size(), QSize(512, 512));
        for (int y = 0; y < 512; ++y) {
            for (int x = 0; x < 512; ++x) {
                // Each pixel maps back to a module by integer scaling; with 33 modules, pixel 100
                // gives 100 × 33 / 512 = 6.
                const bool dark = modules.at(x * modules.size / 512, y * modules.size / 512);
                // A dark module must be pure black and a light one pure white, with no
                // anti-aliased shades.
                if ((image.pixel(x, y) == qRgb(0, 0, 0)) != dark || (!dark && image.pixel(x, y) != qRgb(255, 255, 255)))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
        // No quiet zone: the finder pattern starts at the corner.
        QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
        const QImage decoded = QImage::fromData(qrCodePng(modules), "png");
        // The PNG form decodes back to exactly the same image.
        QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), image);
        // The document's one-bit form holds the same pixels.
        const auto pdfImage = qrCodePdfImage(modules);
        const QByteArray bits = pdf::inflate(pdfImage->data);
        // One bit per pixel: 512 bits a row is 64 bytes, times 512 rows.
        QCOMPARE(bits.size(), 512 * 64);
        for (int y = 0; y < 512; y += 7) {
            for (int x = 0; x < 512; x += 5) {
                // Bits run most significant first within a byte, and a set bit means white; rows
                // and columns are sampled every 7 and 5 pixels.
                const bool white = (uchar(bits[y * 64 + x / 8]) >> (7 - x % 8)) & 1;
                QCOMPARE(white, image.pixel(x, y) == qRgb(255, 255, 255));
            }
        }
    }

    void qrCodeTooLong()
    {
        try {
            // 2400 bytes exceed the largest symbol, so encoding throws an Error whose message says
            // the text is too long.
            encodeQrCode(QString(2400, u'a'));
            QFAIL("no error");
        } catch (const Error& error) {
            QVERIFY(error.message().contains(QStringLiteral("too long")));
        }
        // 2331 bytes is the most that version 40 holds at level M.
        QCOMPARE(encodeQrCode(QString(2331, u'a')).size, 177);
    }

    // ---- images ----

    void blackAndWhitePixelRule()
    {
        QImage image(3, 1, QImage::Format_RGBA8888);
        // Mean exactly 128 turns black, so the threshold is strictly above 128.
        image.setPixelColor(0, 0, QColor(128, 128, 128, 255));
        // Mean 385 / 3 is about 128.3, so white; the alpha of 200 passes through unchanged.
        image.setPixelColor(1, 0, QColor(128, 128, 129, 200));
        image.setPixelColor(2, 0, QColor(255, 0, 130, 0));
        const QImage bw = toBlackAndWhite(image);
        QCOMPARE(bw.pixelColor(0, 0), QColor(0, 0, 0, 255));
        QCOMPARE(bw.pixelColor(1, 0), QColor(255, 255, 255, 200));
        // A fully transparent pixel stays transparent while its colour is still judged by the same
        // mean.
        QCOMPARE(bw.pixelColor(2, 0).alpha(), 0);
        QCOMPARE(qRed(bw.pixel(2, 0)), 255); // mean 385 / 3 is above 128
        // Through PNG: the same pixels, alpha kept.
        const QByteArray png = toBlackAndWhitePng({encodeImage(image, "png"), QStringLiteral("png")});
        const QImage back = QImage::fromData(png, "png").convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(back.pixelColor(0, 0), QColor(0, 0, 0, 255));
        QCOMPARE(back.pixelColor(1, 0), QColor(255, 255, 255, 200));
    }

    void dataUrls()
    {
        const QByteArray png = encodeImage(solidImage(4, 4, Qt::red), "png");
        const QByteArray jpg = encodeImage(solidImage(4, 4, Qt::blue, QImage::Format_RGB32), "jpeg");
        // No network service is needed: data URLs are decoded locally.
        auto load = [](const QString& ref) { return test::await(loadImageSource(nullptr, ref)); };
        ImageLoad r = load(dataUrl(png, QStringLiteral("image/png")));
        QVERIFY(r.source);
        QCOMPARE(r.source->format, QStringLiteral("png"));
        QCOMPARE(r.source->bytes, png);
        // The media type is matched without regard to case, and JPEG is reported as "jpg".
        r = load(dataUrl(jpg, QStringLiteral("IMAGE/JPEG")));
        QCOMPARE(r.source->format, QStringLiteral("jpg"));
        // An empty reference yields no source.
        QVERIFY(!load(QString()).source);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
        // SVG and GIF are refused, as is a data URL with an extra parameter, one without base64
        // and one with undecodable base64, each with a warning.
        QVERIFY(!load(dataUrl("<svg/>", QStringLiteral("image/svg+xml"))).source);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
        QVERIFY(!load(dataUrl("GIF89a", QStringLiteral("image/gif"))).source);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
        QVERIFY(!load(QStringLiteral("data:image/png;charset=x;base64,AAAA")).source);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
        QVERIFY(!load(QStringLiteral("data:image/png,rawdata")).source);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
        QVERIFY(!load(QStringLiteral("data:image/png;base64,@@@")).source);
    }

    void fetchedImages()
    {
        const QByteArray png = encodeImage(solidImage(8, 4, Qt::green), "png");
        const QByteArray jpg = encodeImage(solidImage(8, 4, Qt::blue, QImage::Format_RGB32), "jpeg");
        // The last route field counts how many requests the server drops, as the cache test below
        // relies on; zero serves every request.
        m_server->setRoute("/logo.png", {200, "application/octet-stream", png, 0});
        m_server->setRoute("/photo", {200, "image/jpeg; charset=binary", jpg, 0});
        m_server->setRoute("/photo.JPG", {200, "", jpg, 0});
        m_server->setRoute("/logo.svg", {200, "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>", 0});
        m_server->setRoute("/logo.gif", {200, "image/gif", "GIF89a\x01\x00\x01\x00", 0});
        m_server->setRoute("/logo.webp", {200, "image/webp", "RIFF", 0});
        auto load = [this](const QString& path) {
            return test::await(loadImageSource(m_http, m_server->urlText(path)));
        };

        // The format is found even when the type says only octet-stream, carries parameters or is
        // missing.
        QCOMPARE(load(QStringLiteral("/logo.png")).source->format, QStringLiteral("png"));
        QCOMPARE(load(QStringLiteral("/photo")).source->format, QStringLiteral("jpg"));
        QCOMPARE(load(QStringLiteral("/photo.JPG")).source->format, QStringLiteral("jpg"));
        // Unsupported types and a missing file fail; retry stays false, so these results are final
        // and may be cached.
        for (const char* path : {"/logo.svg", "/logo.gif", "/logo.webp", "/missing.png"}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
            const ImageLoad r = load(QLatin1String(path));
            QVERIFY2(!r.source, path);
            QVERIFY(!r.retry); // definite: kept in the cache
        }
        // What the server said reaches the log cut short.
        const QByteArray longType = "image/" + QByteArray(2000, 'x');
        m_server->setRoute("/long-type", {200, longType, "GIF89a", 0});
        // The expected warning names the address and the first 300 characters of the reason, then
        // an ellipsis.
        const QString reason = QStringLiteral("unsupported image type ") + QString::fromLatin1(longType);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Failed to load image %1 %2…")
                                            .arg(m_server->urlText(QStringLiteral("/long-type")), reason.left(300))));
        QVERIFY(!load(QStringLiteral("/long-type")).source);
        // Images come from any http or https host, not only the platform
        // API's scope (which refuses a numeric loopback address), and behind
        // redirects.
        const QString numeric = QStringLiteral("http://127.0.0.1:%1/logo.png").arg(m_server->serverPort());
        const ImageLoad fromNumeric = test::await(loadImageSource(m_http, numeric));
        QVERIFY(fromNumeric.source);
        QCOMPARE(fromNumeric.source->bytes, png);
        // An absolute 302 target and a relative 301 target are both followed to the image bytes.
        m_server->setRedirect("/moved-photo", 302, m_server->urlText(QStringLiteral("/photo")).toLatin1());
        m_server->setRedirect("/moved.png", 301, "/logo.png");
        const ImageLoad movedPhoto = load(QStringLiteral("/moved-photo"));
        QVERIFY(movedPhoto.source);
        QCOMPARE(movedPhoto.source->format, QStringLiteral("jpg"));
        QCOMPARE(movedPhoto.source->bytes, jpg);
        const ImageLoad movedLogo = load(QStringLiteral("/moved.png"));
        QVERIFY(movedLogo.source);
        QCOMPARE(movedLogo.source->bytes, png);
        // Never file: or other schemes.
        for (const char* ref : {"file:///etc/passwd", "ftp://localhost/x.png", "/relative.png"}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
            const ImageLoad r = test::await(loadImageSource(m_http, QLatin1String(ref)));
            QVERIFY2(!r.source && !r.retry, ref);
        }
    }

    void imageCacheSharesAndRetriesTransportFailures()
    {
        const QByteArray png = encodeImage(solidImage(8, 4, Qt::green), "png");
        m_server->setRoute("/shared.png", {200, "image/png", png, 0});
        // Dropped twice: the network stack resends an unanswered request once.
        m_server->setRoute("/flaky.png", {200, "image/png", png, 2});
        m_server->setRoute("/gone.png", {404, "text/plain", "gone", 0});
        BadgeImageCache cache(m_http);

        // Concurrent callers share one load.
        auto first = cache.getImageSource(m_server->urlText(QStringLiteral("/shared.png")));
        auto second = cache.getImageSource(m_server->urlText(QStringLiteral("/shared.png")));
        QVERIFY(test::await(std::move(first)));
        QVERIFY(test::await(std::move(second)));
        QCOMPARE(m_server->hits("/shared.png"), 1);
        // Every caller gets the bytes; the cached result stays whole.
        for (int i = 0; i < 3; ++i) {
            // Later callers get the full bytes from memory with no new request.
            const auto again = test::await(cache.getImageSource(m_server->urlText(QStringLiteral("/shared.png"))));
            QVERIFY(again);
            QCOMPARE(again->bytes, png);
        }
        QCOMPARE(m_server->hits("/shared.png"), 1);

        // A definite failure stays cached.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
        // A 404 is final: the second call reuses the failure and the server counts one hit.
        QVERIFY(!test::await(cache.getImageSource(m_server->urlText(QStringLiteral("/gone.png")))));
        QVERIFY(!test::await(cache.getImageSource(m_server->urlText(QStringLiteral("/gone.png")))));
        QCOMPARE(m_server->hits("/gone.png"), 1);

        // A dropped connection is tried again by the next badge.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
        // The first attempt fails after the dropped requests; the network stack may resend once,
        // so at least one hit is counted.
        QVERIFY(!test::await(cache.getImageSource(m_server->urlText(QStringLiteral("/flaky.png")))));
        const int failedHits = m_server->hits("/flaky.png");
        QVERIFY(failedHits >= 1);
        // A transport failure is not kept: the next call fetches again, exactly one more hit, and
        // now succeeds.
        QVERIFY(test::await(cache.getImageSource(m_server->urlText(QStringLiteral("/flaky.png")))));
        QCOMPARE(m_server->hits("/flaky.png"), failedHits + 1);
        // Once loaded it is cached like any other success.
        QVERIFY(test::await(cache.getImageSource(m_server->urlText(QStringLiteral("/flaky.png")))));
        QCOMPARE(m_server->hits("/flaky.png"), failedHits + 1);
    }

    void imageCacheKeepsWhatFitsLeastRecentlyUsedOut()
    {
        for (const char* path : {"/lru-a.png", "/lru-b.png", "/lru-c.png"})
            m_server->setRoute(path, {200, "image/png", QByteArray(100000, path[5]), 0});
        m_server->setRoute("/lru-gone.png", {404, "text/plain", "gone", 0});
        // The last argument bounds memory in bytes: 250,000 holds two 100,000-byte pictures but
        // not three.
        BadgeImageCache cache(m_http, nullptr, 250000); // two of the pictures fit, not three
        auto load = [&](const char* path) {
            return test::await(cache.getImageSource(m_server->urlText(QLatin1String(path))));
        };
        QVERIFY(load("/lru-a.png"));
        QVERIFY(load("/lru-b.png"));
        QVERIFY(load("/lru-a.png")); // from memory, and now used after B
        // Loading C overflows the bound; B, used least recently after A was touched again, is
        // dropped.
        QVERIFY(load("/lru-c.png")); // B goes
        QVERIFY(cache.memory()->bytes() <= 250000);
        const auto a = load("/lru-a.png");
        QVERIFY(a);
        QCOMPARE(a->bytes, QByteArray(100000, 'a'));
        // A came from memory every time, one server hit in total.
        QCOMPARE(m_server->hits("/lru-a.png"), 1);
        QCOMPARE(load("/lru-b.png")->bytes, QByteArray(100000, 'b')); // fetched again
        // B was evicted, so it is fetched a second time, while C is still held.
        QCOMPARE(m_server->hits("/lru-b.png"), 2);
        QCOMPARE(m_server->hits("/lru-c.png"), 1);

        // A failure stays cached, whatever passes through the memory meanwhile.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image")));
        // Failures are kept apart from the byte-bounded memory, so cycling three pictures through
        // it does not drop the 404 result.
        QVERIFY(!load("/lru-gone.png"));
        for (const char* path : {"/lru-a.png", "/lru-b.png", "/lru-c.png"})
            QVERIFY(load(path));
        QVERIFY(!load("/lru-gone.png"));
        QCOMPARE(m_server->hits("/lru-gone.png"), 1);
    }

    void preparedImagesShareTheBound()
    {
        const QByteArray png = encodeImage(solidImage(64, 64, Qt::red, QImage::Format_RGB32), "png");
        const ImageSource source{png, QStringLiteral("png")};
        BadgeImageMemory roomy(1 << 20);
        // Prepared entries are keyed by name and the boolean mode.
        const auto first = roomy.prepare(QStringLiteral("logo"), source, false);
        QVERIFY(first->image);
        // A second request returns the same shared object rather than decoding again.
        QCOMPARE(roomy.prepare(QStringLiteral("logo"), source, false), first); // prepared once
        // The prepared data counts against the bound.
        QVERIFY(roomy.bytes() >= first->image->data.size());
        QVERIFY(roomy.prepare(QStringLiteral("logo"), source, true) != first); // each mode its own
        // A memory too small for it prepares it each time and keeps nothing.
        BadgeImageMemory tiny(16);
        // A 16-byte bound cannot hold the image, yet the image is still prepared for this caller.
        const auto once = tiny.prepare(QStringLiteral("logo"), source, false);
        QVERIFY(once->image);
        // Nothing was kept, so the next request prepares a new object, and the count stays zero.
        QVERIFY(tiny.prepare(QStringLiteral("logo"), source, false) != once);
        QCOMPARE(tiny.bytes(), 0);
        // A failure to prepare is kept for the run, bound or not.
        const ImageSource broken{QByteArray("not a png"), QStringLiteral("png")};
        // Undecodable bytes give an entry with no image and an error message.
        const auto failed = tiny.prepare(QStringLiteral("broken"), broken, false);
        QVERIFY(!failed->image);
        QVERIFY(!failed->error.isEmpty());
        // Even with the tiny bound, the failed entry is returned again, so broken data is decoded
        // only once.
        QCOMPARE(tiny.prepare(QStringLiteral("broken"), broken, false), failed);
    }

    void imageWarningsNameNoQuery()
    {
        // The route is registered with its query string, so the server only answers the full
        // signed address.
        const QByteArray target = "/signed.png?X-Amz-Signature=s3cr3t&X-Amz-Credential=key";
        m_server->setRoute(target, {403, "text/plain", "denied", 0});
        const QString address = m_server->urlText(QStringLiteral("/signed.png")) +
                                QStringLiteral("?X-Amz-Signature=s3cr3t&X-Amz-Credential=key#part");
        // The warning must end after the status, naming the address without its query or fragment.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^Failed to load image %1 HTTP status 403$")
                                   .arg(QRegularExpression::escape(m_server->urlText(QStringLiteral("/signed.png"))))));
        QVERIFY(!test::await(loadImageSource(m_http, address)).source);
        // The fragment is never sent over HTTP, while the query was, so the one hit proves the
        // full address was used.
        QCOMPARE(m_server->hits(target), 1); // the full address was fetched
    }

    void boundedDecoding()
    {
        // Headers announcing 50,000 pixels across or 30,000 by 30,000 are refused before the
        // pixels are decoded.
        QVERIFY_THROWS_EXCEPTION(Error, pdf::PdfImage::fromPng(pngHeaderOnly(50000, 20)));
        QVERIFY_THROWS_EXCEPTION(Error, pdf::PdfImage::fromPng(pngHeaderOnly(30000, 30000)));
        QVERIFY_THROWS_EXCEPTION(Error, pdf::PdfImage::fromPng("not a png"));
        QVERIFY_THROWS_EXCEPTION(Error, pdf::PdfImage::fromJpeg("not a jpeg"));
        // A JPEG header announcing 50,000 pixels across is refused too.
        QByteArray jpg = encodeImage(solidImage(8, 8, Qt::blue, QImage::Format_RGB32), "jpeg");
        // Locates the frame header by its marker so the width bytes can be overwritten in place.
        const qsizetype sof = jpg.indexOf("\xFF\xC0");
        QVERIFY(sof > 0);
        // Writes 50,000 as two big-endian bytes at the offsets the existing comment describes.
        jpg[sof + 7] = char(50000 >> 8);
        jpg[sof + 8] = char(50000 & 0xFF);
        QVERIFY_THROWS_EXCEPTION(Error, pdf::PdfImage::fromJpeg(jpg));
        // The black and white conversion applies the same size bound.
        QVERIFY_THROWS_EXCEPTION(Error, toBlackAndWhitePng({pngHeaderOnly(50000, 20), QStringLiteral("png")}));

        // In a badge: the image is left off with a warning, the badge renders.
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.logo = dataUrl(pngHeaderOnly(50000, 20), QStringLiteral("image/png"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to embed image")));
        // Rendering catches the image failure, logs it and still produces a document.
        const QByteArray doc = render(renderer, in);
        QCOMPARE(imageCount(doc), 1); // the QR code only
    }

    void imagesInDocuments()
    {
        const QImage translucent = solidImage(10, 5, QColor(255, 0, 0, 128));
        const QImage opaqueGray = solidImage(4, 4, QColor(90, 90, 90), QImage::Format_RGB32);
        const auto withAlpha = pdf::PdfImage::fromPng(encodeImage(translucent, "png"));
        // A translucent PNG gets a separate soft mask for its alpha.
        QVERIFY(withAlpha->softMask);
        QCOMPARE(withAlpha->colorSpace, QByteArray("DeviceRGB"));
        QCOMPARE(withAlpha->width, 10);
        const auto gray = pdf::PdfImage::fromPng(encodeImage(opaqueGray, "png"));
        QVERIFY(!gray->softMask);
        // An opaque gray image is stored with one gray component instead of three.
        QCOMPARE(gray->colorSpace, QByteArray("DeviceGray"));
        const QByteArray jpg = encodeImage(solidImage(16, 8, Qt::blue, QImage::Format_RGB32), "jpeg");
        const auto passed = pdf::PdfImage::fromJpeg(jpg);
        // JPEG bytes are embedded unchanged and marked for DCT decoding, with their size read from
        // the header.
        QCOMPARE(passed->data, jpg); // passed through
        QCOMPARE(passed->filter, QByteArray("DCTDecode"));
        QCOMPARE(passed->width, 16);
        QCOMPARE(passed->height, 8);
    }

    // ---- documents ----

    void defaultClassicDocument()
    {
        BadgeRenderer renderer(m_http);
        const QByteArray doc = render(renderer, sampleInput());
        QVERIFY(doc.startsWith("%PDF-1.7"));
        QVERIFY(doc.endsWith("%%EOF\n"));
        // 62 × 99 mm in points with six decimals: 175.748031 by 280.629921.
        QVERIFY(doc.contains("/MediaBox [0 0 175.748031 280.629921]"));
        // No rotation attribute and no info dictionary in an unrotated default document.
        QVERIFY(!doc.contains("/Rotate"));
        QVERIFY(!doc.contains("/Info"));
        QVERIFY(doc.contains("/BaseFont /Inter-Regular"));
        QVERIFY(doc.contains("/BaseFont /Inter-Bold"));
        QVERIFY(doc.contains("/Encoding /Identity-H"));
        QVERIFY(doc.contains("/CIDFontType2"));
        // Two embedded TrueType programs, one regular and one bold.
        QCOMPARE(doc.count("/FontFile2"), 2);
        // Each font is embedded whole: its stream inflates to the file.
        QFile regularFile(QStringLiteral(":/lanyardo/badges/fonts/Inter-Regular.ttf"));
        QVERIFY(regularFile.open(QIODevice::ReadOnly));
        const QByteArray regularBytes = regularFile.readAll();
        // The declared uncompressed length equals the font file's size, so the whole program is
        // embedded.
        QVERIFY(doc.contains("/Length1 " + QByteArray::number(regularBytes.size())));
        // Whole fonts make the document large; these bounds catch a font missing or embedded
        // twice.
        QVERIFY(doc.size() > 300000 && doc.size() < 700000);

        const double W = mmToPt(62), H = mmToPt(99);
        const QByteArray content = pageContent(doc);
        QVERIFY(!content.isEmpty());
        // Bars flush with top and bottom, 2 mm, accent red.
        QVERIFY(content.contains("1 0 0 rg\n" + numbers({0, H - mmToPt(2), W, mmToPt(2)}) + "re f"));
        QVERIFY(content.contains("1 0 0 rg\n" + numbers({0, 0, W, mmToPt(2)}) + "re f"));
        // Name at 18 pt, first line's baseline at H - 2 mm - 18.
        QVERIFY(content.contains("18 Tf"));
        // The first name line's baseline sits 18 points below the top bar.
        QVERIFY(content.contains(" " + number(H - mmToPt(2) - 18) + " Tm"));
        // QR: 15 mm, centred, 4 mm above the bottom edge.
        QVERIFY(content.contains(numbers({mmToPt(15), 0, 0, mmToPt(15), centerOffset(W, mmToPt(15)), mmToPt(4)}) +
                                 "cm /Im"));
        // With no logo or photo in the sample, the QR code is the only image.
        QCOMPARE(imageCount(doc), 1);
    }

    void modernGeometry()
    {
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.widthMm = 102;
        in.heightMm = 152.0;
        const QByteArray doc = render(renderer, in, QStringLiteral("modern"));
        const double W = mmToPt(102), H = mmToPt(152);
        const QByteArray content = pageContent(doc);
        // The modern accent is a 4 mm bar down the whole left side.
        QVERIFY(content.contains("1 0 0 rg\n" + numbers({0, 0, mmToPt(4), H}) + "re f"));
        // A 14 mm QR code, 4 mm in from the right edge and 3 mm up.
        QVERIFY(content.contains(numbers({mmToPt(14), 0, 0, mmToPt(14), W - mmToPt(4) - mmToPt(14), mmToPt(3)}) +
                                 "cm /Im"));
        // Name at 16 pt, starting 8 mm from the left, its baseline 5 mm plus the size below the
        // top.
        QVERIFY(content.contains("16 Tf 1 0 0 1 " + numbers({mmToPt(8), H - mmToPt(5) - 16}) + "Tm"));
        // First name black, last name accent.
        const qsizetype first = content.indexOf("0 0 0 rg\nBT /F2 16 Tf");
        const qsizetype last = content.indexOf("1 0 0 rg\nBT /F2 16 Tf");
        // The black first-name line must come before the accent-coloured last-name line.
        QVERIFY(first >= 0 && last > first);
        // Divider 0.5 pt in the rule colour.
        QVERIFY(content.contains("0.9 0.91 0.92 RG\n0.5 w"));
    }

    void modernEmptyNames()
    {
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.participant.insert(QStringLiteral("firstName"), QString());
        QByteArray content = pageContent(render(renderer, in, QStringLiteral("modern")));
        // With an empty first name only the accent line is drawn.
        QVERIFY(!content.contains("0 0 0 rg\nBT /F2 16 Tf"));
        QVERIFY(content.contains("1 0 0 rg\nBT /F2 16 Tf"));
        in = sampleInput();
        in.participant.remove(QStringLiteral("lastName"));
        content = pageContent(render(renderer, in, QStringLiteral("modern")));
        QVERIFY(content.contains("0 0 0 rg\nBT /F2 16 Tf"));
        // With no last name only the black line is drawn.
        QVERIFY(!content.contains("1 0 0 rg\nBT /F2 16 Tf"));
    }

    void rotationAndUnknownTemplate()
    {
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.rotate = true;
        const QByteArray rotated = render(renderer, in);
        // Rotation is a page attribute: the box keeps its portrait width and height.
        QVERIFY(rotated.contains("/Rotate 90"));
        QVERIFY(rotated.contains("/MediaBox [0 0 175.748031 280.629921]"));
        in.rotate = false;
        // An unknown template renders the classic one: the same document.
        QCOMPARE(render(renderer, in, QStringLiteral("fancy")), render(renderer, in, QStringLiteral("classic")));
        QCOMPARE(render(renderer, in, QString()), render(renderer, in, QStringLiteral("classic")));
    }

    void blackAndWhiteEverythingBlack()
    {
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.blackAndWhite = true;
        in.mainColor = QStringLiteral("#00ff00");
        in.config.showEmail = true;
        const QImage photo = solidImage(6, 6, QColor(128, 128, 129));
        in.participant.insert(QStringLiteral("profilePicture"),
                              dataUrl(encodeImage(photo, "png"), QStringLiteral("image/png")));
        for (const QString& templateId : {QStringLiteral("classic"), QStringLiteral("modern")}) {
            const QByteArray doc = render(renderer, in, templateId);
            const QByteArray content = pageContent(doc);
            // Matches each fill or stroke colour operator with three numeric components.
            const QRegularExpression colorOp(QStringLiteral("([0-9.]+) ([0-9.]+) ([0-9.]+) (rg|RG)\\n"));
            auto it = colorOp.globalMatch(QString::fromLatin1(content));
            int count = 0;
            while (it.hasNext()) {
                const auto match = it.next();
                // Every component must be exactly "0", since any other digits would change the
                // concatenation, so nothing keeps the green accent or a gray.
                QCOMPARE(match.captured(1) + match.captured(2) + match.captured(3), QStringLiteral("000"));
                ++count;
            }
            // Guards against a pattern that matches nothing and passes vacuously.
            QVERIFY(count > 5);
            // The photo went through the rule: (128,128,129) is white, gray space.
            QVERIFY(doc.contains("/ColorSpace /DeviceGray /BitsPerComponent 8"));
        }
    }

    void personalizationHidesPictureTitleAndQr()
    {
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.config.showEmail = true;
        in.participant.insert(QStringLiteral("profilePicture"),
                              dataUrl(encodeImage(solidImage(6, 6, Qt::red), "png"), QStringLiteral("image/png")));
        in.personalization = QStringLiteral("Dr. Jane Doe");
        for (const QString& templateId : {QStringLiteral("classic"), QStringLiteral("modern")}) {
            const QByteArray doc = render(renderer, in, templateId);
            const QByteArray content = pageContent(doc);
            QCOMPARE(imageCount(doc), 0);
            QVERIFY(!content.contains(" Do Q"));
            // Builds the content's string form: a byte-order mark then each UTF-16 code unit as
            // four uppercase hex digits, all in angle brackets.
            auto hex = [](const QString& text) {
                QByteArray out = "<FEFF";
                for (QChar c : text)
                    out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
                return out + '>';
            };
            // The personalization text replaces the name; job title, photo and QR code disappear
            // while company, email and event name stay.
            QVERIFY(content.contains(hex(QStringLiteral("Dr. Jane Doe"))));
            QVERIFY(!content.contains(hex(QStringLiteral("Head of Innovation"))));
            QVERIFY(content.contains(hex(QStringLiteral("Acme Corporation"))));
            QVERIFY(content.contains(hex(QStringLiteral("jane.doe@example.com"))));
            QVERIFY(content.contains(hex(QStringLiteral("Innovation Summit 2026"))));
        }
        // An empty personalization counts as none.
        in.personalization.clear();
        // Cleared, the photo and QR code come back: two images.
        QCOMPARE(imageCount(render(renderer, in)), 2);
    }

    void companyRowWithoutParts()
    {
        // A company logo flag without a logo and the name off: an empty row still moves the cursor.
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        // Every flag off, then only the logo and email enabled, with no company logo present in
        // the sample.
        in.config = BadgeConfig{};
        in.config.showCompanyLogo = true;
        in.config.showEmail = true;
        const QByteArray content = pageContent(render(renderer, in));
        const double H = mmToPt(99);
        const double y = H - mmToPt(2) - (18 + mmToPt(0.5)) - mmToPt(1) - (mmToPt(5) + mmToPt(1));
        // The 9 pt email baseline must be exactly there, proving the empty row was counted.
        QVERIFY(content.contains(" " + number(y - 9) + " Tm"));
    }

    void svgAndGifLogosLeftOff()
    {
        m_server->setRoute("/event.svg", {200, "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>", 0});
        m_server->setRoute("/company.gif", {200, "image/gif", "GIF89a", 0});
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.logo = m_server->urlText(QStringLiteral("/event.svg"));
        QJsonObject company = in.participant.value(QStringLiteral("company")).toObject();
        company.insert(QStringLiteral("logo"), m_server->urlText(QStringLiteral("/company.gif")));
        in.participant.insert(QStringLiteral("company"), company);
        in.config.showCompanyLogo = true;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image.*event.svg")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load image.*company.gif")));
        const QByteArray doc = render(renderer, in);
        // Both unsupported logos are left off; the text is still drawn.
        QCOMPARE(imageCount(doc), 1); // QR only
        QVERIFY(pageContent(doc).contains("Tj"));
        // A reference that gave no image gives none again, without a new fetch.
        render(renderer, in);
        // The second render of the same renderer reuses the failed result: one hit.
        QCOMPARE(m_server->hits("/event.svg"), 1);
    }

    void imagesFromServerAreDrawn()
    {
        const QByteArray png = encodeImage(solidImage(40, 10, QColor(0, 0, 255, 200)), "png");
        const QByteArray jpg = encodeImage(solidImage(30, 30, Qt::green, QImage::Format_RGB32), "jpeg");
        m_server->setRoute("/brand.png", {200, "image/png", png, 0});
        m_server->setRoute("/face.jpg", {200, "image/jpeg", jpg, 0});
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.logo = m_server->urlText(QStringLiteral("/brand.png"));
        in.participant.insert(QStringLiteral("profilePicture"), m_server->urlText(QStringLiteral("/face.jpg")));
        const QByteArray doc = render(renderer, in);
        // The PNG's alpha of 200 adds a soft mask, so four images for three pictures.
        QCOMPARE(imageCount(doc), 4); // logo + its soft mask, photo, QR
        QVERIFY(doc.contains("/Filter /DCTDecode"));
        QVERIFY(doc.contains("/SMask"));
        const double W = mmToPt(62), H = mmToPt(99);
        const QByteArray content = pageContent(doc);
        // Event logo 10 mm high, 4:1, centred, top edge under the bar.
        QVERIFY(content.contains(
            numbers({mmToPt(40), 0, 0, mmToPt(10), centerOffset(W, mmToPt(40)), H - mmToPt(2) - mmToPt(10)}) +
            "cm /Im"));
        // Picture 20 mm square under the logo.
        QVERIFY(content.contains(
            numbers({mmToPt(20), 0, 0, mmToPt(20), centerOffset(W, mmToPt(20)), H - mmToPt(15) - mmToPt(20)}) +
            "cm /Im"));
    }

    void hostileInputNeverCrashes()
    {
        BadgeRenderer renderer(m_http);
        QList<BadgeRenderInput> inputs;
        // An empty object: every field defaulted.
        inputs << BadgeRenderInput::fromJson(QJsonObject());
        BadgeRenderInput in = sampleInput();
        // Wrong JSON types in every field read.
        in.participant = QJsonObject{{QStringLiteral("id"), QJsonArray{1}},
                                     {QStringLiteral("firstName"), 42},
                                     {QStringLiteral("lastName"), QJsonObject()},
                                     {QStringLiteral("position"), true},
                                     {QStringLiteral("email"), QJsonArray()},
                                     {QStringLiteral("profilePicture"), 7},
                                     {QStringLiteral("company"), QStringLiteral("Acme")}};
        in.event = QJsonObject{
            {QStringLiteral("name"), 5}, {QStringLiteral("startTime"), QJsonArray()}, {QStringLiteral("colors"), 3}};
        inputs << in;
        in.participant = QJsonObject{{QStringLiteral("company"), QJsonObject{{QStringLiteral("name"), 3},
                                                                             {QStringLiteral("logo"), false},
                                                                             {QStringLiteral("type"), QJsonArray()}}}};
        inputs << in;
        in.participant =
            QJsonObject{{QStringLiteral("company"),
                         QJsonObject{{QStringLiteral("type"), QJsonObject{{QStringLiteral("id"), QJsonObject()},
                                                                          {QStringLiteral("name"), 4}}}}}};
        inputs << in;
        // A 10,000-character name, control characters, unpaired surrogates.
        in = sampleInput();
        in.config = BadgeConfig::fromJson(QJsonObject{});
        for (const QString& key :
             {QStringLiteral("showPosition"), QStringLiteral("showEmail"), QStringLiteral("showEventName"),
              QStringLiteral("showCompanyName"), QStringLiteral("showCompanyType")})
            in.config.setFlag(key, true);
        // Three 10,000-character texts with their elements switched on.
        in.participant.insert(QStringLiteral("firstName"), QString(10000, u'M'));
        in.participant.insert(QStringLiteral("position"), QString(10000, u'p'));
        in.participant.insert(QStringLiteral("email"), QString(10000, u'e'));
        inputs << in;
        in = sampleInput();
        // Control characters, a terminal escape, line breaks, unpaired surrogates, and an invalid
        // colour.
        in.participant.insert(QStringLiteral("firstName"), QStringLiteral("Ja\x01\x02\x1b[31mne\r\n\t"));
        in.participant.insert(QStringLiteral("lastName"),
                              QString(QChar(0xD800)) + QStringLiteral("Doe") + QChar(0xDC00));
        in.event.insert(QStringLiteral("name"), QString(QChar(0xDBFF)));
        in.mainColor = QString(QChar(0xD83D));
        inputs << in;
        in = sampleInput();
        // Zero and negative widths and a NaN height.
        in.widthMm = 0;
        inputs << in;
        in.widthMm = -5;
        in.heightMm = std::numeric_limits<double>::quiet_NaN();
        inputs << in;

        for (const QString& templateId : {QStringLiteral("classic"), QStringLiteral("modern")}) {
            for (const BadgeRenderInput& hostile : std::as_const(inputs)) {
                // Every hostile input, in both templates, must yield a complete document.
                const QByteArray doc = render(renderer, hostile, templateId);
                QVERIFY(doc.startsWith("%PDF-"));
                QVERIFY(doc.endsWith("%%EOF\n"));
            }
        }
    }

    void profileLinkTooLongFailsTheRender()
    {
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in = sampleInput();
        // A 3000-digit id makes the profile link longer than the QR capacity shown above.
        in.participant.insert(QStringLiteral("id"), QString(3000, u'9'));
        try {
            render(renderer, in);
            QFAIL("the render did not fail");
        } catch (const Error& error) {
            // The error names the QR code as its cause, so the caller can tell which element
            // failed.
            QVERIFY2(error.message().contains(QStringLiteral("QR code")), qPrintable(error.message()));
            QVERIFY(error.message().contains(QStringLiteral("too long")));
        }
        // Without the QR flag the same participant renders.
        in.config.showQrCode = false;
        // With the QR code off, the link is never encoded and the render succeeds.
        QVERIFY(render(renderer, in).startsWith("%PDF-"));
        // An unreadable platform URL fails with the URL parser's message.
        in = sampleInput();
        in.platformUrl = QStringLiteral("https://bad host");
        // An unparsable platform URL fails the whole render.
        QVERIFY_THROWS_EXCEPTION(Error, render(renderer, in));
    }

    void threeFormsOfTheResult()
    {
        BadgeRenderer renderer(m_http);
        const BadgeRenderInput in = sampleInput();
        const QByteArray bytes = render(renderer, in);
        // Blob and base64 forms carry the same bytes as the plain render.
        const PdfBlob blob = test::await(renderer.renderBadgePdfBlob(in, QStringLiteral("classic")));
        QCOMPARE(blob.type, QStringLiteral("application/pdf"));
        QCOMPARE(blob.bytes, bytes);
        const QString base64 = test::await(renderer.renderBadgePdfBase64(in, QStringLiteral("classic")));
        // One unbroken base64 string, with no data-URL prefix.
        QVERIFY(!base64.contains(u'\n'));
        QVERIFY(!base64.startsWith(QStringLiteral("data:")));
        QCOMPARE(QByteArray::fromBase64(base64.toLatin1()), bytes);
    }

    // ---- what does not fit the label ----

    void fitReportNamesWhatFallsOff_data()
    {
        QTest::addColumn<QString>("templateId");
        QTest::addColumn<double>("widthMm");
        QTest::addColumn<std::optional<double>>("heightMm");
        QTest::addColumn<QStringList>("unfit");
        // The settings preview's sample with the default elements. On 29 x 46 mm the
        // classic photo takes 24 mm, so the two name lines come down onto the QR code
        // (4 to 19 mm above the foot), the job title's first line too and its second
        // below the foot, and everything after it is off the page.
        QTest::newRow("classic, 29 mm continuous")
            << "classic" << 29.0 << std::optional<double>()
            << QStringList{"name", "position", "companyName", "companyType", "eventName", "eventDate"};
        // A 62 by 100 mm label holds every element in either template.
        QTest::newRow("classic, 62 x 100") << "classic" << 62.0 << std::optional<double>(100) << QStringList{};
        QTest::newRow("modern, 62 x 100") << "modern" << 62.0 << std::optional<double>(100) << QStringList{};
        // Continuous 62 mm is 99 mm high and fits too.
        QTest::newRow("default 62 mm continuous") << "classic" << 62.0 << std::optional<double>() << QStringList{};
        // Even the QR code itself: it sits 4 mm up and is 15 mm tall.
        QTest::newRow("classic, 62 x 10") << "classic" << 62.0 << std::optional<double>(10)
                                          << QStringList{"profilePicture", "name",      "position",  "companyName",
                                                         "companyType",    "eventName", "eventDate", "qrCode"};
    }

    void fitReportNamesWhatFallsOff()
    {
        QFETCH(QString, templateId);
        QFETCH(double, widthMm);
        QFETCH(std::optional<double>, heightMm);
        QFETCH(QStringList, unfit);
        BadgeRenderer renderer(m_http);
        BadgeRenderInput in;
        in.participant = previewParticipant();
        in.event = previewEvent();
        in.config = BadgeConfig::defaults();
        in.widthMm = widthMm;
        in.heightMm = heightMm;
        in.platformUrl = QStringLiteral("https://platform.example.com");
        // Builds the same defaulted preview badge as the settings and asks for bytes plus report.
        const BadgeRenderResult result = test::await(renderer.renderBadgeWithReport(in, templateId));
        QCOMPARE(result.fit.unfit, unfit);
        // Asking for the report changes nothing on the badge.
        QCOMPARE(result.bytes, render(renderer, in, templateId));
    }

    void fitJudgesEdgesAndTheQrCode_data()
    {
        QTest::addColumn<QList<QRectF>>("boxes"); // the first is the QR code when it is 15 x 15
        QTest::addColumn<QStringList>("unfit");
        // Boxes are x, y, width, height in points from the bottom left; the QR code spans x 50 to
        // 65, y 10 to 25.
        const QRectF qr(50, 10, 15, 15);
        // Boxes touching the page edges exactly count as fitting.
        QTest::newRow("flush with every edge")
            << QList<QRectF>{qr, QRectF(0, 0, 100, 5), QRectF(0, 95, 100, 5)} << QStringList{};
        // A box starting half a point below the foot is unfit; only that element is named.
        QTest::newRow("half a point below the foot")
            << QList<QRectF>{qr, QRectF(0, 40, 10, 5), QRectF(0, -0.5, 10, 5)} << QStringList{"position"};
        // 95 + 6 = 101 passes the right edge at 100.
        QTest::newRow("past the right edge") << QList<QRectF>{qr, QRectF(95, 50, 6, 5)} << QStringList{"name"};
        // Sharing only an edge or corner with the QR code is no overlap.
        QTest::newRow("touching the QR code is no overlap")
            << QList<QRectF>{qr, QRectF(20, 25, 30, 5), QRectF(65, 10, 5, 5)} << QStringList{};
        // The box covers x 60 to 65 and y 20 to 25 of the QR code, so the name is unfit.
        QTest::newRow("lying on the QR code") << QList<QRectF>{qr, QRectF(60, 20, 30, 11)} << QStringList{"name"};
    }

    void fitJudgesEdgesAndTheQrCode()
    {
        QFETCH(QList<QRectF>, boxes);
        QFETCH(QStringList, unfit);
        // Page 100 x 100 points; the boxes after the QR code are drawn as name, job title, name.
        const BadgeElement order[] = {BadgeElement::QrCode, BadgeElement::Name, BadgeElement::Position,
                                      BadgeElement::Name};
        BadgeFitRecorder recorder;
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            const QRectF& b = boxes.at(i);
            // Each recorded box is checked against the page and the QR code when the report is
            // asked for.
            recorder.record(order[i], b.x(), b.y(), b.width(), b.height());
        }
        // Judged on a 100 by 100 point page.
        QCOMPARE(recorder.report(100, 100).unfit, unfit);
    }

    void renderOutlivesItsRenderer()
    {
        // The renderer goes away while the badge's photo is still loading: the
        // render finishes with the photo, touching nothing of the renderer.
        const QByteArray jpg = encodeImage(solidImage(30, 30, Qt::green, QImage::Format_RGB32), "jpeg");
        m_server->setRoute("/late-photo.jpg", {200, "image/jpeg", jpg, 0});
        auto* renderer = new BadgeRenderer(m_http);
        BadgeRenderInput in = sampleInput();
        in.participant.insert(QStringLiteral("profilePicture"), m_server->urlText(QStringLiteral("/late-photo.jpg")));
        // The render starts and is suspended waiting for the photo before the renderer is deleted.
        auto task = renderer->renderBadgePdf(in, QStringLiteral("classic"));
        delete renderer;
        const QByteArray doc = test::await(std::move(task));
        QVERIFY(doc.endsWith("%%EOF\n"));
        // After the renderer is gone the render still completes with photo and QR.
        QCOMPARE(imageCount(doc), 2); // photo and QR
        QVERIFY(doc.contains("/Filter /DCTDecode"));
    }

    void rendersOffTheGuiThread()
    {
        // The renderer's pool has one thread, held busy: while it is held no
        // document can be built, though the GUI thread is free all along.
        QThreadPool pool;
        // One thread held by a task that blocks until the semaphore is released.
        pool.setMaxThreadCount(1);
        QSemaphore release;
        pool.start([&release] { release.acquire(); });
        BadgeRenderer renderer(m_http, &pool);
        std::vector<QCoro::Task<QByteArray>> tasks;
        auto finished = std::make_shared<int>(0);
        // Wraps each task to count completions without changing its result.
        auto counted = [](QCoro::Task<QByteArray> task, std::shared_ptr<int> done) -> QCoro::Task<QByteArray> {
            QByteArray bytes = co_await std::move(task);
            ++*done;
            co_return bytes;
        };
        // Overlapping renders: all finish, each its own document.
        for (int i = 0; i < 6; ++i) {
            BadgeRenderInput in = sampleInput();
            in.participant.insert(QStringLiteral("firstName"), QStringLiteral("Guest%1").arg(i));
            // Six renders queued, alternating templates, each with a different first name.
            tasks.push_back(counted(
                renderer.renderBadgePdf(in, i % 2 ? QStringLiteral("modern") : QStringLiteral("classic")), finished));
        }
        QTest::qWait(200);
        // After 200 ms none has finished, since the only pool thread is blocked, though this event
        // loop kept running.
        QCOMPARE(*finished, 0);
        // Freeing the thread lets all queued work run.
        release.release();
        QSet<QByteArray> documents;
        for (auto& task : tasks) {
            const QByteArray pdf = test::await(std::move(task));
            QVERIFY(pdf.startsWith("%PDF-"));
            documents.insert(pdf);
        }
        QCOMPARE(*finished, 6);
        // Six distinct documents, so no render's bytes were mixed with another's.
        QCOMPARE(documents.size(), 6);
    }
};

// Creates the application and runs every test slot; the moc include is needed because the class
// with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestBadges)
#include "tst_badges.moc"
