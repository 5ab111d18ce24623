/*
 * Turns image references (base64 data URLs, or http and https addresses fetched through
 * HttpService) into raw PNG or JPEG bytes, and prepares them for embedding in badge PDFs.
 * BadgeImageCache gives each reference one load shared by every caller waiting on it, and keeps
 * loaded bytes in a shared BadgeImageMemory. BadgeImageMemory is a byte-bounded
 * least-recently-used store, guarded by a mutex, that also holds prepared PdfImages in colour or
 * black and white, plus failed preparations. embedBadgeImages takes the sources that loadAll
 * returns, prepares each one through the memory and embeds it in a document.
 */
#include "BadgeImages.h"

#include "BadgeLog.h"
#include "BoundedInput.h"
#include "Error.h"
#include "HttpService.h"
#include "NextSignal.h"
#include "pdf/PdfImage.h"
#include "pdf/PdfWriter.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMutexLocker>
#include <QPointer>
#include <QUrl>

namespace lanyardo {

// Output is capped at 120 characters. A data URL is only cut to that length; an address with a
// scheme is shown as HttpService::urlForLog renders it.
QString referenceForLog(const QString& reference)
{
    constexpr qsizetype kMax = 120;
    QString shown = reference;
    if (!reference.startsWith(QLatin1StringView("data:"))) {
        // Never the query: a pre-signed address carries its signature there.
        const QUrl url(reference);
        if (url.isValid() && !url.scheme().isEmpty())
            shown = HttpService::urlForLog(url);
    }
    return boundedPeerText(shown, kMax);
}

namespace {

// Logs the failure and returns no source. retry is true only for failures that could pass later,
// such as having no client or getting no answer, and it decides whether BadgeImageCache forgets
// the failed load.
ImageLoad noImage(const QString& reference, const QString& reason, bool retry = false)
{
    // The reason may carry what the server or the platform's record said.
    qCWarning(lcBadges).noquote() << "Failed to load image" << referenceForLog(reference) << boundedPeerText(reason);
    return {std::nullopt, retry};
}

// Base64 payloads may be wrapped across lines, and AbortOnBase64DecodingErrors would reject them
// unless whitespace is removed first.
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
    // The search starts at 5, just after "data:".
    if (marker < 0)
        return noImage(reference, QStringLiteral("not a base64 data URL"));
    // For "data:image/png;base64,AAAA" the media type is "image/png". A parameter such as
    // ";charset=x" before ";base64," leaves a ';' here and is rejected.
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
    // 8 is the length of ";base64,".
    const QByteArray payload = withoutAsciiWhiteSpace(reference.mid(marker + 8).toLatin1());
    auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return noImage(reference, QStringLiteral("invalid base64 payload"));
    return {ImageSource{std::move(*decoded), format}, false};
}

} // namespace

QCoro::Task<ImageLoad> loadImageSource(HttpService* http, QString reference)
{
    // An empty reference means no image was asked for, so it returns the default load without
    // logging a warning.
    if (reference.isEmpty())
        co_return ImageLoad{};
    if (reference.startsWith(QLatin1StringView("data:")))
        co_return loadDataUrl(reference);

    const QUrl url(reference, QUrl::StrictMode);
    if (!HttpService::isImageUrl(url))
        co_return noImage(reference, QStringLiteral("only data:, http: and https: image references are loaded"));
    // Marked for retry, since a later load with a client may succeed.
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
    // A status outside 2xx is a definite answer, so retry stays false and the cache remembers the
    // failure.
    if (response.status < 200 || response.status > 299)
        co_return noImage(reference, QStringLiteral("HTTP status %1").arg(response.status));
    const QString contentType = QString::fromLatin1(response.header("content-type").value_or(QByteArray())).toLower();
    const QString lowered = reference.toLower();
    QString format;
    // The PNG test runs first and also accepts a ".png" ending. A reply of "image/jpeg" from an
    // address ending in ".png" is therefore treated as PNG.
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
    // RGBA8888 stores the bytes in R, G, B, A order, so p[0..2] are the colour channels and alpha
    // is left unchanged.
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

BadgeImageCache::BadgeImageCache(HttpService* http, QObject* parent, qint64 maxBytes)
    : QObject(parent)
    , m_http(http)
    , m_memory(std::make_shared<BadgeImageMemory>(maxBytes))
{
}

BadgeImageCache::~BadgeImageCache() = default;

QCoro::Task<std::optional<ImageSource>> BadgeImageCache::getImageSource(QString reference)
{
    // A source already in memory is returned without creating a pending load.
    if (std::optional<ImageSource> kept = m_memory->source(reference))
        co_return kept;
    // Concurrent callers for the same reference find the same pending load here and await it
    // instead of fetching again.
    std::shared_ptr<detail::PendingImageLoad> pending = m_pending.value(reference);
    if (!pending) {
        pending = std::make_shared<detail::PendingImageLoad>();
        m_pending.insert(reference, pending);
        // Started here, finished for every awaiter; runs on even if this caller goes away.
        [](QPointer<BadgeImageCache> self, HttpService* http, QString ref,
           std::shared_ptr<detail::PendingImageLoad> load,
           std::shared_ptr<BadgeImageMemory> memory) -> QCoro::Task<void> {
            ImageLoad result = co_await loadImageSource(http, ref);
            load->result = std::move(result.source);
            load->done = true;
            if (load->result)
                memory->keepSource(ref, *load->result);
            // Only a definite failure stays here; a loaded image lives on in
            // the memory, a transport failure is tried again.
            const bool keep = !load->result && !result.retry;
            // The entry is removed only if the cache still exists and still maps this reference to
            // this same load.
            if (!keep && self && self->m_pending.value(ref) == load)
                self->m_pending.remove(ref);
            Q_EMIT load->finished();
        }(QPointer<BadgeImageCache>(this), m_http, reference, pending, m_memory);
    }
    // A kept failure, or a load that finished before this point, is already done and its finished
    // signal has passed, so waiting on it would never return.
    if (!pending->done)
        co_await nextSignal(pending.get(), &detail::PendingImageLoad::finished);
    // A copy: QCoro 0.8 moves from a non-const lvalue handed to co_return,
    // which would empty the shared result.
    std::optional<ImageSource> result = pending->result;
    co_return result;
}

QCoro::Task<std::map<QString, ImageSource>> BadgeImageCache::loadAll(QStringList references)
{
    // Removing empty and duplicate references starts each distinct load once and matches the map's
    // one key per reference.
    references.removeAll(QString());
    references.removeDuplicates();
    // All loads start before the first is awaited.
    std::vector<QCoro::Task<std::optional<ImageSource>>> loads;
    loads.reserve(size_t(references.size()));
    for (const QString& reference : references)
        loads.push_back(getImageSource(reference));
    std::map<QString, ImageSource> out;
    for (qsizetype i = 0; i < references.size(); ++i) {
        // Loads run concurrently but are collected in list order. A reference with no image is
        // left out of the map.
        std::optional<ImageSource> source = co_await std::move(loads[size_t(i)]);
        if (source)
            out.emplace(references[i], std::move(*source));
    }
    co_return out;
}

namespace {

// What an entry costs: its payload and the bookkeeping around it, so that
// many tiny images are bounded too.
constexpr qint64 kEntryOverheadBytes = 256;

qint64 keyBytes(const QString& key)
{
    // For example, a 20-character key costs 20 × 2 + 256 = 296 bytes.
    return qint64(key.size()) * qint64(sizeof(QChar)) + kEntryOverheadBytes;
}

qint64 imageBytes(const pdf::PdfImage& image)
{
    // A soft mask is a nested image, so its data counts toward the cost as well.
    return image.data.size() + image.decode.size() + (image.softMask ? imageBytes(*image.softMask) : 0);
}

QString sourceKey(const QString& reference)
{
    // The prefix keeps source entries apart from the "bw\n" and "colour\n" prepared entries for
    // the same reference within the one store.
    return QStringLiteral("source\n") + reference;
}

} // namespace

BadgeImageMemory::BadgeImageMemory(qint64 maxBytes)
    : m_maxBytes(maxBytes)
{
}

const BadgeImageMemory::Entry* BadgeImageMemory::findLocked(const QString& key)
{
    auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return nullptr;
    // splice moves the node without invalidating the list iterators that m_index holds.
    m_entries.splice(m_entries.begin(), m_entries, *it); // now the most recently used
    return &m_entries.front();
}

void BadgeImageMemory::keepLocked(Entry entry)
{
    // Keeping it would evict every other entry and still exceed the bound.
    if (entry.bytes > m_maxBytes)
        return; // larger than the whole bound: used once, never kept
    // Replacing an existing key first removes the old entry's cost, so m_bytes stays the sum of
    // what the list holds.
    if (auto it = m_index.constFind(entry.key); it != m_index.constEnd()) {
        m_bytes -= (*it)->bytes;
        m_entries.erase(*it);
    }
    m_bytes += entry.bytes;
    const QString key = entry.key;
    m_entries.push_front(std::move(entry));
    m_index.insert(key, m_entries.begin());
    // The least recently used go first.
    while (m_bytes > m_maxBytes && !m_entries.empty()) {
        m_bytes -= m_entries.back().bytes;
        m_index.remove(m_entries.back().key);
        m_entries.pop_back();
    }
}

std::optional<ImageSource> BadgeImageMemory::source(const QString& reference)
{
    QMutexLocker lock(&m_lock);
    const Entry* entry = findLocked(sourceKey(reference));
    return entry ? entry->source : std::nullopt;
}

void BadgeImageMemory::keepSource(const QString& reference, const ImageSource& source)
{
    QString key = sourceKey(reference);
    const qint64 bytes = source.bytes.size() + keyBytes(key);
    QMutexLocker lock(&m_lock);
    keepLocked(Entry{std::move(key), source, nullptr, bytes});
}

std::shared_ptr<const BadgeImageMemory::Prepared>
BadgeImageMemory::prepare(const QString& reference, const ImageSource& source, bool blackAndWhite)
{
    const QString key = (blackAndWhite ? QStringLiteral("bw\n") : QStringLiteral("colour\n")) + reference;
    {
        QMutexLocker lock(&m_lock);
        if (const Entry* entry = findLocked(key))
            return entry->prepared;
        if (auto it = m_failures.constFind(key); it != m_failures.constEnd())
            return *it;
    }
    // Decoding runs outside the lock so other threads can read the memory meanwhile. Two threads
    // may therefore prepare the same key at once.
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
    if (const Entry* entry = findLocked(key))
        return entry->prepared;
    if (auto it = m_failures.constFind(key); it != m_failures.constEnd())
        return *it;
    // Failures go to a separate map with no byte cost and no eviction, so a failing image is not
    // decoded again.
    if (!prepared->image)
        m_failures.insert(key, prepared);
    else
        keepLocked(Entry{key, std::nullopt, prepared, imageBytes(*prepared->image) + keyBytes(key)});
    return prepared;
}

qint64 BadgeImageMemory::bytes() const
{
    QMutexLocker lock(&m_lock);
    return m_bytes;
}

EmbeddedImages embedBadgeImages(pdf::PdfDocument& document, const std::map<QString, ImageSource>& sources,
                                bool blackAndWhite, BadgeImageMemory& memory)
{
    EmbeddedImages out;
    for (const auto& [reference, source] : sources) {
        const auto prepared = memory.prepare(reference, source, blackAndWhite);
        // A reference whose preparation failed is skipped with a warning and does not appear in
        // the result.
        if (!prepared->image) {
            qCWarning(lcBadges).noquote() << "Failed to embed image" << referenceForLog(reference) << prepared->error;
            continue;
        }
        // Embedding happens for each document, while preparation is shared across documents
        // through the memory.
        const int handle = document.embedImage(prepared->image);
        out.emplace(reference, EmbeddedImage{handle, prepared->image->width, prepared->image->height});
    }
    return out;
}

} // namespace lanyardo
