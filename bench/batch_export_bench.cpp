// Export benchmark: the 5,000-participant demo event of the simulated platform
// (served in-process on a free port) as one multi-page PDF through BadgeBatch,
// with the default badge settings (portraits, event logo, QR code), the
// pictures already cached. Prints the time, the peak memory (VmHWM), the file
// size against 5,000 single badges without images, and what qpdf, pdfinfo and
// pdffonts say about the file. Baseline of the same run: the same badges
// rendered one by one as separate one-page documents, as the one-click path does.
// Then the same export with every tenth name in Chinese, Japanese or Korean.
//
// usage: batch_export_bench [COUNT] [OUTPUT.pdf]

#include "BadgeBatch.h"
#include "BadgeRenderer.h"
#include "BadgeRules.h"
#include "CoroTest.h"
#include "HttpService.h"
#include "ProcessRunner.h"
#include "SandboxPlatform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMap>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace lanyardo;

namespace {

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

QString tool(const QString& name, const QStringList& args)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        return QStringLiteral("(%1 not installed)").arg(name);
    const test::ProcessResult result = test::runProcess(path, args, QProcessEnvironment::systemEnvironment(), 300000);
    return (result.out + result.err).trimmed();
}

QString firstLines(const QString& text, int count)
{
    return text.split(u'\n').mid(0, count).join(QStringLiteral("\n    "));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    QTemporaryDir dir;
    const QString output = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath(QStringLiteral("event.pdf"));

    sandbox::SandboxPlatform platform;
    if (!platform.start(0)) {
        std::printf("the simulated platform cannot listen\n");
        return 1;
    }
    QJsonObject event;
    for (const QJsonValue& value : platform.events()) {
        if (value.toObject().value(QStringLiteral("id")) == platform.largeEventId())
            event = value.toObject();
    }
    const QJsonArray participants = platform.participants(platform.largeEventId());

    // The station's default settings: 62 mm continuous, classic, portraits on.
    const BadgeBranding branding = badgeBranding(event, std::nullopt);
    QList<BadgeBatchRequest> requests;
    for (int i = 0; i < count; ++i) {
        BadgeBatchRequest request;
        request.input.participant = participants.at(i % participants.size()).toObject();
        request.input.event = event;
        request.input.mainColor = branding.mainColor;
        request.input.logo = branding.logo;
        request.input.config = BadgeConfig::defaults();
        request.input.dateFormat = QStringLiteral("dd.MM.yyyy");
        request.input.platformUrl = platform.baseUrl();
        request.templateId = QStringLiteral("classic");
        requests.append(request);
    }

    HttpService http;
    BadgeRenderer renderer(&http);
    // Pictures cached, fonts and images prepared: one render of every distinct picture.
    QStringList references;
    for (const BadgeBatchRequest& request : std::as_const(requests))
        references += badgeImageReferences(request.input);
    references.removeDuplicates();
    const auto loaded = test::await(renderer.imageCache()->loadAll(references), 300000);
    test::await(renderer.renderBadgePdf(requests.first().input, QStringLiteral("classic")));
    const long rssBeforeKb = statusKb("VmRSS:");

    BadgeBatch batch;
    QSignalSpy finished(&batch, &BadgeBatch::finished);
    QElapsedTimer clock;
    clock.start();
    batch.startExport(requests, output, [&renderer](BadgeBatchRequest request) {
        return renderer.renderBadgePage(std::move(request.input), std::move(request.templateId));
    });
    if (!finished.wait(600000) || !batch.error().isEmpty() || batch.failed() != 0) {
        std::printf("export failed: %s (%d failed)\n", qPrintable(batch.error()), batch.failed());
        return 1;
    }
    const double exportSeconds = double(clock.nsecsElapsed()) / 1e9;
    const long peakKb = statusKb("VmHWM:");
    const long rssAfterKb = statusKb("VmRSS:");
    const qint64 fileSize = QFileInfo(output).size();

    // The same export with every tenth guest's name in Chinese, Japanese or
    // Korean characters: the fallback fonts' subsets shared by the pages.
    static const QStringList cjkNames{
        QStringLiteral("李小龍"), QStringLiteral("山田 さくら"), QStringLiteral("김민준"),
        QStringLiteral("王芳"),   QStringLiteral("佐藤 健"),     QStringLiteral("陳美玲"),
        QStringLiteral("박지훈"), QStringLiteral("张伟"),        QStringLiteral("鈴木 一郎")};
    QList<BadgeBatchRequest> mixed = requests;
    for (int i = 0; i < mixed.size(); i += 10) {
        const QStringList parts = cjkNames[(i / 10) % cjkNames.size()].split(u' ');
        mixed[i].input.participant.insert(QStringLiteral("firstName"), parts.value(1, parts[0]));
        mixed[i].input.participant.insert(QStringLiteral("lastName"), parts.size() > 1 ? parts[0] : QString());
    }
    test::await(renderer.renderBadgePdf(mixed.first().input, QStringLiteral("classic"))); // fonts opened
    const QString mixedOutput = dir.filePath(QStringLiteral("event-cjk.pdf"));
    BadgeBatch mixedBatch;
    QSignalSpy mixedFinished(&mixedBatch, &BadgeBatch::finished);
    clock.start();
    mixedBatch.startExport(mixed, mixedOutput, [&renderer](BadgeBatchRequest request) {
        return renderer.renderBadgePage(std::move(request.input), std::move(request.templateId));
    });
    if (!mixedFinished.wait(600000) || !mixedBatch.error().isEmpty() || mixedBatch.failed() != 0) {
        std::printf("export with CJK names failed: %s (%d failed)\n", qPrintable(mixedBatch.error()),
                    mixedBatch.failed());
        return 1;
    }
    const double mixedSeconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 mixedSize = QFileInfo(mixedOutput).size();

    // A single badge without images: the size that the file must stay under, times COUNT.
    BadgeRenderInput plain = requests.first().input;
    plain.logo.clear();
    plain.participant.remove(QStringLiteral("profilePicture"));
    plain.config.showCompanyLogo = false;
    const qint64 singlePlain = test::await(renderer.renderBadgePdf(plain, QStringLiteral("classic"))).size();

    // Baseline: the same badges one by one as one-page documents, not written.
    clock.start();
    qint64 separateBytes = 0;
    for (const BadgeBatchRequest& request : std::as_const(requests))
        separateBytes += test::await(renderer.renderBadgePdf(request.input, request.templateId)).size();
    const double separateSeconds = double(clock.nsecsElapsed()) / 1e9;

    std::printf("export benchmark: %d badges of the %d-participant demo event, default settings, %lld pictures "
                "cached (%d references)\n",
                count, int(participants.size()), static_cast<long long>(loaded.size()), int(references.size()));
    std::printf("  export through BadgeBatch: %.2f s (goal <= 10 s)%s, %.3f ms per badge\n", exportSeconds,
                exportSeconds <= 10 ? "" : "  ** over goal **", 1000 * exportSeconds / count);
    std::printf("  memory: rss before %ld KiB, after %ld KiB; peak (VmHWM) %ld KiB = %.1f MiB (goal < 300 MiB)%s\n",
                rssBeforeKb, rssAfterKb, peakKb, peakKb / 1024.0, peakKb < 300 * 1024 ? "" : "  ** over goal **");
    std::printf("  file: %lld bytes; single badge without images %lld bytes x %d = %lld bytes; file / that = %.4f%s\n",
                static_cast<long long>(fileSize), static_cast<long long>(singlePlain), count,
                static_cast<long long>(singlePlain * count), double(fileSize) / double(singlePlain * count),
                fileSize < singlePlain * count ? "" : "  ** over goal **");
    std::printf("  baseline, %d one-page documents rendered one by one: %.2f s, %lld bytes; export / baseline = "
                "%.2f (time), %.4f (bytes)\n",
                count, separateSeconds, static_cast<long long>(separateBytes), exportSeconds / separateSeconds,
                double(fileSize) / double(separateBytes));
    std::printf("  the same export with every tenth name in CJK characters: %.2f s (goal < 10 s)%s, %.2f x the "
                "Latin export; file %lld bytes (%+lld bytes)\n",
                mixedSeconds, mixedSeconds < 10 ? "" : "  ** over goal **", mixedSeconds / exportSeconds,
                static_cast<long long>(mixedSize), static_cast<long long>(mixedSize - fileSize));
    std::printf("  its pdffonts:\n    %s\n",
                qPrintable(firstLines(tool(QStringLiteral("pdffonts"), {mixedOutput}), 6)));
    // qpdf's verdict is its last sentence, over one or two lines.
    const QStringList qpdf = tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), output}).split(u'\n');
    std::printf("  qpdf --check: %s\n",
                qpdf.size() > 2 ? qPrintable(qpdf.mid(2).join(u' ')) : qPrintable(qpdf.join(u' ')));
    // Every page's size, counted by size.
    const QString info = tool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                          QStringLiteral("-l"), QString::number(count), output});
    QString pages;
    QMap<QString, int> sizes;
    for (const QString& line : info.split(u'\n')) {
        if (line.startsWith(QStringLiteral("Pages:")))
            pages = line.simplified();
        const qsizetype at = line.indexOf(QStringLiteral(" size: "));
        if (line.startsWith(QStringLiteral("Page ")) && at > 0)
            sizes[line.mid(at + 7).simplified()] += 1;
    }
    QStringList sizeCounts;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        sizeCounts << QStringLiteral("%1 pages of %2").arg(it.value()).arg(it.key());
    std::printf("  pdfinfo: %s; %s (62 x 99 mm is 175.748 x 280.63 pts)\n", qPrintable(pages),
                qPrintable(sizeCounts.join(QStringLiteral(", "))));
    std::printf("  pdffonts:\n    %s\n", qPrintable(firstLines(tool(QStringLiteral("pdffonts"), {output}), 6)));
    return 0;
}
