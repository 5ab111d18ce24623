#include "BadgeImages.h"

#include "BadgeLog.h"
#include "BoundedInput.h"
#include "Error.h"
#include "HttpService.h"
#include "pdf/PdfImage.h"
#include "pdf/PdfWriter.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QImageWriter>
#include <QMutexLocker>
#include <QPointer>
#include <QUrl>

namespace lanyardo {

QString referenceForLog(const QString& reference)
{
    return boundedPeerText(reference, 120);
}

namespace {

ImageLoad noImage(const QString& reference, const QString& reason, bool retry = false)
{
    // The reason may carry what the server or the platform's record said.
    qCWarning(lcBadges).noquote() << "Failed to load image" << referenceForLog(reference) << boundedPeerText(reason);
    return {std::nullopt, retry};
}

QByteArray withoutAsciiWhiteSpace(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size());
    for (const char c : data) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            out += c;
    }
    return out;
}

ImageLoad loadDataUrl(const QString& reference)
{
    // "data:" + a media type without ";" + ";base64," + the payload.
    const qsizetype marker = reference.indexOf(QLatin1StringView(";base64,"), 5);
    if (marker < 0)
        return noImage(reference, QStringLiteral("not a base64 data URL"));
    const QString mediaType = reference.mid(5, marker - 5).toLower();
    if (mediaType.contains(u';'))
        return noImage(reference, QStringLiteral("not a base64 data URL"));
    QString format;
    if (mediaType.contains(QLatin1StringView("png")))
        format = QStringLiteral("png");
    else if (mediaType.contains(QLatin1StringView("jpeg")) || mediaType.contains(QLatin1StringView("jpg")))
        format = QStringLiteral("jpg");
    else
        return noImage(reference, QStringLiteral("unsupported image type ") + mediaType);
    const QByteArray payload = withoutAsciiWhiteSpace(reference.mid(marker + 8).toLatin1());
    auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return noImage(reference, QStringLiteral("invalid base64 payload"));
    return {ImageSource{std::move(*decoded), format}, false};
}

} // namespace

QCoro::Task<ImageLoad> loadImageSource(HttpService* http, QString reference)
{
    if (reference.isEmpty())
        co_return ImageLoad{};
    if (reference.startsWith(QLatin1StringView("data:")))
        co_return loadDataUrl(reference);

    const QUrl url(reference, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        co_return noImage(reference, QStringLiteral("only data:, http: and https: image references are loaded"));
    if (!http)
        co_return noImage(reference, QStringLiteral("no HTTP client"), true);

    HttpResponse response;
    try {
        response = co_await http->fetchImage(url);
    } catch (const Error& error) {
        // No answer (connection refused, time-out...): tried again on a later badge.
        co_return noImage(reference, error.message(), true);
    } catch (const std::exception& error) {
        co_return noImage(reference, QString::fromLocal8Bit(error.what()), true);
    }
    if (response.status < 200 || response.status > 299)
        co_return noImage(reference, QStringLiteral("HTTP status %1").arg(response.status));
    const QString contentType = QString::fromLatin1(response.header("content-type").value_or(QByteArray())).toLower();
    const QString lowered = reference.toLower();
    QString format;
    if (contentType.contains(QLatin1StringView("png")) || lowered.endsWith(QLatin1StringView(".png")))
        format = QStringLiteral("png");
    else if (contentType.contains(QLatin1StringView("jpeg")) || contentType.contains(QLatin1StringView("jpg")) ||
             lowered.endsWith(QLatin1StringView(".jpg")) || lowered.endsWith(QLatin1StringView(".jpeg")))
        format = QStringLiteral("jpg");
    else
        co_return noImage(reference, QStringLiteral("unsupported image type ") +
                                         (contentType.isEmpty() ? QStringLiteral("(none)") : contentType));
    co_return ImageLoad{ImageSource{std::move(response.body), format}, false};
}

QImage toBlackAndWhite(const QImage& source)
{
    QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            // Mean above 128 (sum above 384) is white.
            const uchar value = int(p[0]) + int(p[1]) + int(p[2]) > 384 ? 255 : 0;
            p[0] = p[1] = p[2] = value;
        }
    }
    return image;
}

QByteArray toBlackAndWhitePng(const ImageSource& source)
{
    // Decoded at its own pixel size, turned as the image says (as a canvas draws it).
    const QImage converted =
        toBlackAndWhite(pdf::decodeImageBounded(source.bytes, source.format == u"png" ? "png" : "jpg", true));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(1);
    if (!writer.write(converted))
        throw Error(QStringLiteral("Canvas toBlob failed"));
    return bytes;
}

BadgeImageCache::BadgeImageCache(HttpService* http, QObject* parent)
    : QObject(parent)
    , m_http(http)
    , m_prepared(std::make_shared<PreparedImageStore>())
{
}

BadgeImageCache::~BadgeImageCache() = default;

QCoro::Task<std::optional<ImageSource>> BadgeImageCache::getImageSource(QString reference)
{
    std::shared_ptr<detail::PendingImageLoad> pending = m_pending.value(reference);
    if (!pending) {
        pending = std::make_shared<detail::PendingImageLoad>();
        m_pending.insert(reference, pending);
        // Started here, finished for every awaiter; runs on even if this caller goes away.
        [](QPointer<BadgeImageCache> self, HttpService* http, QString ref,
           std::shared_ptr<detail::PendingImageLoad> load) -> QCoro::Task<void> {
            ImageLoad result = co_await loadImageSource(http, ref);
            load->result = std::move(result.source);
            load->done = true;
            if (result.retry && self && self->m_pending.value(ref) == load)
                self->m_pending.remove(ref);
            Q_EMIT load->finished();
        }(QPointer<BadgeImageCache>(this), m_http, reference, pending);
    }
    if (!pending->done)
        co_await qCoro(pending.get(), &detail::PendingImageLoad::finished);
    // A copy: QCoro 0.8 moves from a non-const lvalue handed to co_return,
    // which would empty the cached result.
    std::optional<ImageSource> result = pending->result;
    co_return result;
}

QCoro::Task<std::map<QString, ImageSource>> BadgeImageCache::loadAll(QStringList references)
{
    references.removeAll(QString());
    references.removeDuplicates();
    // All loads start before the first is awaited.
    std::vector<QCoro::Task<std::optional<ImageSource>>> loads;
    loads.reserve(size_t(references.size()));
    for (const QString& reference : references)
        loads.push_back(getImageSource(reference));
    std::map<QString, ImageSource> out;
    for (qsizetype i = 0; i < references.size(); ++i) {
        std::optional<ImageSource> source = co_await std::move(loads[size_t(i)]);
        if (source)
            out.emplace(references[i], std::move(*source));
    }
    co_return out;
}

std::shared_ptr<const PreparedImageStore::Prepared>
PreparedImageStore::prepare(const QString& reference, const ImageSource& source, bool blackAndWhite)
{
    const QString key = (blackAndWhite ? QStringLiteral("bw\n") : QStringLiteral("colour\n")) + reference;
    {
        QMutexLocker lock(&m_lock);
        if (auto it = m_prepared.constFind(key); it != m_prepared.constEnd())
            return *it;
    }
    auto prepared = std::make_shared<Prepared>();
    try {
        if (blackAndWhite)
            prepared->image = pdf::PdfImage::fromPng(toBlackAndWhitePng(source));
        else if (source.format == u"png")
            prepared->image = pdf::PdfImage::fromPng(source.bytes);
        else
            prepared->image = pdf::PdfImage::fromJpeg(source.bytes);
    } catch (const Error& error) {
        prepared->error = error.message();
    } catch (const std::exception& error) {
        prepared->error = QString::fromLocal8Bit(error.what());
    }
    QMutexLocker lock(&m_lock);
    // A concurrent render may have prepared it meanwhile; keep the first.
    if (auto it = m_prepared.constFind(key); it != m_prepared.constEnd())
        return *it;
    m_prepared.insert(key, prepared);
    return prepared;
}

qsizetype PreparedImageStore::size() const
{
    QMutexLocker lock(&m_lock);
    return m_prepared.size();
}

EmbeddedImages embedBadgeImages(pdf::PdfDocument& document, const std::map<QString, ImageSource>& sources,
                                bool blackAndWhite, PreparedImageStore& store)
{
    EmbeddedImages out;
    for (const auto& [reference, source] : sources) {
        const auto prepared = store.prepare(reference, source, blackAndWhite);
        if (!prepared->image) {
            qCWarning(lcBadges).noquote() << "Failed to embed image" << referenceForLog(reference) << prepared->error;
            continue;
        }
        const int handle = document.embedImage(prepared->image);
        out.emplace(reference, EmbeddedImage{handle, prepared->image->width, prepared->image->height});
    }
    return out;
}

} // namespace lanyardo
