// Badge rendering benchmark: the default classic badge with QR code, event
// logo, portrait and company logo (images already cached), 1,000 times.
// Prints median and 95th percentile per badge, badges per second, the PDF
// size and memory, and the ratio against a baseline measured in the same run
// (the same badge with no images and no QR code).
// Then the same badge with a Chinese, a Japanese and an Arabic name against a
// Latin one (time and PDF size), and a desk day: 5,000 badges, each guest
// with a photo of their own, and the peak memory of that run against the
// bound of the image cache.
//
// usage: badge_bench [COUNT] [GUESTS]

#include "BadgeModel.h"
#include "BadgeQrCode.h"
#include "BadgeRenderer.h"
#include "HttpService.h"
#include "LocalHttpServer.h"
#include "RunTask.h"

#include <QBuffer>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace lanyardo;

namespace {

QByteArray guestPhoto(int guest);

// Writes the image into an in-memory byte array through QImageWriter in the given format, with
// quality 85, and returns those bytes; no file is touched.
QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(85);
    writer.write(image);
    return bytes;
}

// Draws a gradient ellipse inset by 5% on each side and a bar across the middle. For 600 x 200,
// the ellipse fills (30, 10) to (570, 190) and the bar covers (180, 80) to (420, 120). With alpha,
// the background stays transparent and the bar is white at alpha 160, so the PNG logos carry real
// transparency.
QImage sampleImage(int width, int height, bool alpha, QColor a, QColor b)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? Qt::transparent : Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, a);
    gradient.setColorAt(1, b);
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(width * 0.05, height * 0.05, width * 0.9, height * 0.9));
    painter.setBrush(QColor(255, 255, 255, alpha ? 160 : 255));
    painter.drawRect(QRectF(width * 0.3, height * 0.4, width * 0.4, height * 0.2));
    return image;
}

// A portrait of its own for every guest: colours and speckles from the number.
QByteArray guestPhoto(int guest)
{
    // The guest number times 2654435761 wraps to 32 bits and seeds the generator. The same guest
    // always yields the same picture, and neighbouring numbers get different seeds.
    QRandomGenerator random(quint32(guest) * 2654435761u);
    QImage image = sampleImage(480, 480, false, QColor::fromHsv(int(random.bounded(360)), 160, 220),
                               QColor::fromHsv(int(random.bounded(360)), 200, 90));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    // Four hundred speckles of radius 6, at random places with random brightness, make every
    // guest's JPEG differ in content and size.
    for (int i = 0; i < 400; ++i) {
        painter.setBrush(QColor::fromHsv(int(random.bounded(360)), 120, int(random.bounded(256))));
        painter.drawEllipse(QPointF(random.bounded(480.0), random.bounded(480.0)), 6, 6);
    }
    // Painting ends before encoding, so the image is complete and no longer held by the painter.
    painter.end();
    return encode(image, "jpeg");
}

// Returns the number after a /proc/self/status label, in kB, or -1 when the file cannot be read or
// the label is absent. Example: "VmRSS:    123456 kB" drops the label, trims to "123456 kB", and
// the first space-separated word gives 123456.
long statusKb(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

struct Run {
    // One wall-clock time per render, in milliseconds, in render order.
    std::vector<double> ms;
    // Size of the last PDF rendered; every render of the same input is taken to give about the
    // same size.
    qsizetype pdfSize = 0;
    // Resident memory after the tenth render, so growth can be read from a point past the first
    // allocations.
    long rssAfterTenKb = 0;
    long rssEndKb = 0;
    double seconds = 0;
};

// Renders count badges one after another, each awaited to completion by runTask before the next
// starts. Each render is timed alone, and the total time is also measured for the rate.
Run measure(BadgeRenderer& renderer, const BadgeRenderInput& input, const QString& templateId, int count)
{
    Run run;
    run.ms.reserve(size_t(count));
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray pdf = runTask(renderer.renderBadgePdf(input, templateId));
        run.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        run.pdfSize = pdf.size();
        // Taken after the tenth badge; with fewer than ten renders it stays 0.
        if (i == 9)
            run.rssAfterTenKb = statusKb("VmRSS:");
    }
    run.seconds = double(total.nsecsElapsed()) / 1e9;
    run.rssEndKb = statusKb("VmRSS:");
    return run;
}

// Starts a new peak (VmHWM) for this process; false where the kernel has no such reset.
bool resetPeakMemory()
{
    // Writing "5" to clear_refs resets the peak resident size. Failing to open or to write the
    // single byte both give false.
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Nearest-rank percentile on a sorted copy, so the caller's order is kept; values must not be
// empty. Example: 1,000 values at p = 0.95 give 0.95 × 999 + 0.5 = 949.55, which truncates to
// index 949.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is built, so that no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A given count below 20, including a non-numeric one that atoi reads as 0, is raised to 20.
    const int count = argc > 1 ? std::max(20, atoi(argv[1])) : 1000;

    LocalHttpServer server;
    // "/photo/<n>.jpg": a portrait drawn for guest n on request; none is kept.
    qint64 photoBytesServed = 0;
    // "/photo/17.jpg" becomes "17.jpg", then "17", then guest 17; a non-numeric name gives guest
    // 0. Each photo is drawn anew per request, and its bytes are added to the served total.
    server.setFallback([&photoBytesServed](const QByteArray& path) {
        if (!path.startsWith("/photo/"))
            return LocalHttpServer::Route(404, "text/plain", "not found");
        QByteArray photo = guestPhoto(path.mid(7).split('.').value(0).toInt());
        photoBytesServed += photo.size();
        return LocalHttpServer::Route(200, "image/jpeg", std::move(photo));
    });
    // The three fixed images are encoded once here and served from memory afterwards.
    server.setRoute("/event-logo.png",
                    {200, "image/png",
                     encode(sampleImage(600, 200, true, QColor(0x1d, 0x4e, 0xd8), QColor(0x93, 0xc5, 0xfd)), "png")});
    server.setRoute("/portrait.jpg",
                    {200, "image/jpeg",
                     encode(sampleImage(400, 400, false, QColor(0xf5, 0x9e, 0x0b), QColor(0x7c, 0x2d, 0x12)), "jpeg")});
    server.setRoute("/company-logo.png",
                    {200, "image/png",
                     encode(sampleImage(256, 256, true, QColor(0x05, 0x96, 0x69), QColor(0x06, 0x4e, 0x3b)), "png")});

    HttpService http;
    BadgeRenderer renderer(&http);

    BadgeRenderInput full;
    full.participant = QJsonObject{
        {QStringLiteral("id"), 48213},
        {QStringLiteral("firstName"), QStringLiteral("Jane")},
        {QStringLiteral("lastName"), QStringLiteral("Doe")},
        {QStringLiteral("position"), QStringLiteral("Head of Innovation")},
        {QStringLiteral("email"), QStringLiteral("jane.doe@example.com")},
        {QStringLiteral("profilePicture"), server.urlText(QStringLiteral("/portrait.jpg"))},
        {QStringLiteral("company"),
         QJsonObject{{QStringLiteral("id"), 1},
                     {QStringLiteral("name"), QStringLiteral("Acme Corporation")},
                     {QStringLiteral("logo"), server.urlText(QStringLiteral("/company-logo.png"))},
                     {QStringLiteral("type"),
                      QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Startup")}}}}}};
    full.event = QJsonObject{{QStringLiteral("name"), QStringLiteral("Innovation Summit 2026")},
                             {QStringLiteral("startTime"), QStringLiteral("2026-06-15T09:00:00+02:00")}};
    full.mainColor = QStringLiteral("#3b82f6");
    full.logo = server.urlText(QStringLiteral("/event-logo.png"));
    full.config = BadgeConfig::defaults();
    // Turned on so that the badge carries the event logo, the portrait, the company logo and the
    // QR code.
    full.config.showCompanyLogo = true; // all four images on the badge
    full.dateFormat = QStringLiteral("dd.MM.yyyy");
    full.platformUrl = QStringLiteral("https://platform.example.com");

    // The same badge with the event logo, the portrait, the company logo and the QR code removed,
    // which isolates the cost of the images and the QR code.
    BadgeRenderInput baseline = full;
    baseline.logo.clear();
    baseline.participant.remove(QStringLiteral("profilePicture"));
    baseline.config.showCompanyLogo = false;
    baseline.config.showQrCode = false;

    // Warm-up: fonts prepared, images fetched and prepared once.
    QElapsedTimer first;
    first.start();
    // Untimed in the medians: this first render fetches the images and prepares the fonts, and its
    // time is printed on its own.
    runTask(renderer.renderBadgePdf(full, QStringLiteral("classic")));
    const double firstMs = double(first.nsecsElapsed()) / 1e6;

    // The side runs are capped at 300 badges, while the main run uses the full count.
    const Run base = measure(renderer, baseline, QStringLiteral("classic"), std::min(count, 300));
    const Run run = measure(renderer, full, QStringLiteral("classic"), count);
    const Run modern = measure(renderer, full, QStringLiteral("modern"), std::min(count, 300));
    BadgeRenderInput bw = full;
    bw.blackAndWhite = true;
    // An untimed render first, so that any black-and-white preparation stays out of the measured
    // median.
    runTask(renderer.renderBadgePdf(bw, QStringLiteral("classic")));
    const Run blackWhite = measure(renderer, bw, QStringLiteral("classic"), std::min(count, 300));

    // The QR code alone (encoding and the one-bit image), on this thread.
    std::vector<double> qrMs;
    // Each pass encodes a different address (48213 + i), so no result can be reused across
    // iterations.
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer timer;
        timer.start();
        qrCodePdfImage(encodeQrCode(QStringLiteral("https://platform.example.com/users/jane-doe/%1").arg(48213 + i)));
        qrMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // Both percentiles come from the main classic run; the other medians below are compared
    // against this median.
    const double median = percentile(run.ms, 0.5);
    const double p95 = percentile(run.ms, 0.95);
    const double baseMedian = percentile(base.ms, 0.5);
    std::printf("badge benchmark: default classic badge, QR + event logo + portrait + company logo, images cached\n");
    std::printf("  first render (fonts and images prepared): %.2f ms\n", firstMs);
    std::printf("  badges: %d\n", count);
    std::printf("  median: %.3f ms per badge (goal < 5 ms)%s\n", median, median < 5 ? "" : "  ** over goal **");
    std::printf("  p95:    %.3f ms per badge\n", p95);
    std::printf("  rate:   %.0f badges per second\n", double(count) / run.seconds);
    std::printf("  pdf:    %lld bytes\n", static_cast<long long>(run.pdfSize));
    // Growth is the end value minus the after-ten value; VmHWM here is the peak of the whole
    // process so far.
    std::printf("  memory: rss after 10 badges %ld KiB, after %d badges %ld KiB (growth %ld KiB); peak %ld KiB\n",
                run.rssAfterTenKb, count, run.rssEndKb, run.rssEndKb - run.rssAfterTenKb, statusKb("VmHWM:"));
    std::printf("  baseline (same badge, no images, no QR): median %.3f ms; full / baseline = %.2f\n", baseMedian,
                median / baseMedian);
    std::printf("  of which the QR code (encode + image): median %.3f ms\n", percentile(qrMs, 0.5));
    std::printf("  modern template: median %.3f ms (%.2f x classic)\n", percentile(modern.ms, 0.5),
                percentile(modern.ms, 0.5) / median);
    std::printf("  black and white: median %.3f ms (%.2f x colour)\n", percentile(blackWhite.ms, 0.5),
                percentile(blackWhite.ms, 0.5) / median);

    // Names in other scripts, in the same run: the full badge with a Chinese,
    // a Japanese, an Arabic and a Latin name (fallback fonts opened and
    // prepared by the warm-up render), and the size of each one-page PDF.
    {
        // Copies the full badge, replaces the name and position, and renders it once untimed so
        // its fallback fonts are ready. It returns that input for the timed run.
        auto named = [&](const QString& first, const QString& last, const QString& position) {
            BadgeRenderInput input = full;
            input.participant.insert(QStringLiteral("firstName"), first);
            input.participant.insert(QStringLiteral("lastName"), last);
            input.participant.insert(QStringLiteral("position"), position);
            runTask(renderer.renderBadgePdf(input, QStringLiteral("classic")));
            return input;
        };
        const int scriptCount = std::min(count, 300);
        const Run latin = measure(
            renderer, named(QStringLiteral("Jane"), QStringLiteral("Doe"), QStringLiteral("Head of Innovation")),
            QStringLiteral("classic"), scriptCount);
        const Run chinese =
            measure(renderer, named(QStringLiteral("小龍"), QStringLiteral("李"), QStringLiteral("产品经理")),
                    QStringLiteral("classic"), scriptCount);
        const Run japanese =
            measure(renderer, named(QStringLiteral("さくら"), QStringLiteral("山田"), QStringLiteral("営業部長")),
                    QStringLiteral("classic"), scriptCount);
        const Run arabic =
            measure(renderer, named(QStringLiteral("أحمد"), QStringLiteral("علي"), QStringLiteral("مدير المبيعات")),
                    QStringLiteral("classic"), scriptCount);
        const double latinMedian = percentile(latin.ms, 0.5);
        std::printf("names in other scripts: the same full badge, %d each, in this run\n", scriptCount);
        std::printf("  latin:    median %.3f ms, pdf %lld bytes\n", latinMedian, static_cast<long long>(latin.pdfSize));
        // Each non-Latin run is compared with the Latin run from this same block, not with the
        // earlier main run.
        for (const auto& [label, result] :
             {std::pair<const char*, const Run*>{"chinese", &chinese}, {"japanese", &japanese}, {"arabic", &arabic}}) {
            const double ratio = percentile(result->ms, 0.5) / latinMedian;
            const qint64 extra = result->pdfSize - latin.pdfSize;
            // The extra size is divided by 1,000, so KB here is decimal. The goal of +150 KB is
            // checked as at most 150,000 extra bytes.
            std::printf("  %-9s median %.3f ms = %.2f x latin (goal <= 2)%s; pdf %lld bytes, %+lld bytes = %+.1f KB "
                        "(goal <= +150 KB)%s\n",
                        (QByteArray(label) + ':').constData(), percentile(result->ms, 0.5), ratio,
                        ratio <= 2 ? "" : "  ** over goal **", static_cast<long long>(result->pdfSize),
                        static_cast<long long>(extra), extra / 1000.0, extra <= 150000 ? "" : "  ** over goal **");
        }
    }

    // A desk day: every guest brings a photo of their own, so the image cache
    // sees each address once and must let old ones go.
    const int guests = argc > 2 ? std::max(1, atoi(argv[2])) : 5000;
    {
        BadgeRenderer day(&http);
        // A fresh renderer with its own image cache; the bound is that cache's byte limit.
        const qint64 boundKb = day.imageCache()->memory()->maxBytes() / 1024;
        BadgeRenderInput guest = full;
        // The shared portrait URL is still on this input, so this render loads the logos and fonts
        // before the loop replaces the photo.
        runTask(day.renderBadgePdf(guest, QStringLiteral("classic"))); // the shared logos and fonts in place
        // After a reset, VmHWM covers only the desk day; otherwise the printed peak is that of the
        // whole process.
        const bool peakReset = resetPeakMemory();
        const long rssBeforeKb = statusKb("VmRSS:");
        long rssFifthKb = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < guests; ++i) {
            // A new address for every guest, so the cache can never hit and must evict to stay
            // within its bound.
            guest.participant.insert(QStringLiteral("profilePicture"),
                                     server.urlText(QStringLiteral("/photo/%1.jpg").arg(i)));
            runTask(day.renderBadgePdf(guest, QStringLiteral("classic")));
            // With 5,000 guests this reads memory after the 1,000th badge. With fewer than five
            // guests, guests / 5 is 0 and the reading stays 0.
            if (i + 1 == guests / 5)
                rssFifthKb = statusKb("VmRSS:");
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const long peakKb = statusKb("VmHWM:");
        const long rssEndKb = statusKb("VmRSS:");
        std::printf("desk day: %d badges, each with a photo of its own (%.1f MiB of photos served)\n", guests,
                    double(photoBytesServed) / (1024.0 * 1024.0));
        std::printf("  rate: %.0f badges per second\n", double(guests) / seconds);
        std::printf("  image cache: %lld KiB held at the end, bound %lld KiB\n",
                    static_cast<long long>(day.imageCache()->memory()->bytes() / 1024),
                    static_cast<long long>(boundKb));
        std::printf("  memory: rss before %ld KiB, after %d badges %ld KiB, at the end %ld KiB\n", rssBeforeKb,
                    guests / 5, rssFifthKb, rssEndKb);
        // Growth is measured from the resident size before the loop, then expressed as a multiple
        // of the cache bound.
        std::printf("  peak during the run %ld KiB%s: growth %ld KiB = %.2f x the bound\n", peakKb,
                    peakReset ? "" : " (peak of the whole process: no reset here)", peakKb - rssBeforeKb,
                    double(peakKb - rssBeforeKb) / double(boundKb));
    }
    return 0;
}
