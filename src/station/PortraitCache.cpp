/*
 * Each portrait request goes through want, which counts the key in m_wanted. It queues a load
 * unless the key is cached, failed or loading. pump starts loads from the queue's end while fewer
 * than four run, and drops keys nobody wants any more. Each load fetches over HTTP, then decodes
 * and rounds the image on the pool; finishLoad caches it or marks a definite failure, then pumps
 * again. Cached images sit in a list ordered most recently used first, found through a hash of
 * list iterators; keep evicts from the back until the byte total fits.
 */
#include "PortraitCache.h"

#include "BackgroundTasks.h"
#include "Concurrent.h"
#include "Error.h"
#include "HttpService.h"

#include <QBuffer>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>

#include <cmath>

Q_LOGGING_CATEGORY(lcPortraits, "lanyardo.ui.portraits")

namespace lanyardo {

PortraitCache::PortraitCache(HttpService* http, BackgroundTasks* tasks, QThreadPool* pool, qint64 maxBytes,
                             QObject* parent)
    : QObject(parent)
    , m_http(http)
    , m_tasks(tasks)
    , m_pool(pool)
    , m_maxBytes(maxBytes)
{
}

PortraitCache::~PortraitCache() = default;

QString PortraitCache::keyOf(const QString& url, int pixelSize)
{
    // Size, a space, then the URL, so one URL at two sizes makes two separate entries.
    return QString::number(pixelSize) + u' ' + url;
}

QImage PortraitCache::portrait(const QString& url, int pixelSize)
{
    const auto it = m_index.constFind(keyOf(url, pixelSize));
    if (it == m_index.constEnd())
        return {};
    // Used now: to the front.
    m_entries.splice(m_entries.begin(), m_entries, *it);
    return (*it)->image;
}

bool PortraitCache::hasFailed(const QString& url, int pixelSize) const
{
    return m_failed.contains(keyOf(url, pixelSize));
}

void PortraitCache::want(const QString& url, int pixelSize)
{
    const QString key = keyOf(url, pixelSize);
    // The count rises even when no load is needed, so every want must be paired with a release.
    m_wanted[key] += 1;
    if (m_index.contains(key) || m_failed.contains(key) || m_loading.contains(key))
        return;
    // A bad scheme or a non-positive size is a definite failure, kept in m_failed so later wants
    // return at once.
    if (!HttpService::isImageUrl(QUrl(url, QUrl::StrictMode)) || pixelSize <= 0) {
        // Never fetched: a local file or another scheme is no portrait.
        m_failed.insert(key);
        Q_EMIT portraitFailed(url, pixelSize);
        return;
    }
    if (m_queued.contains(key)) {
        // Asked again: it moves to the end, the first to load.
        for (qsizetype i = 0; i < m_queue.size(); ++i) {
            if (m_queue.at(i).first == url && m_queue.at(i).second == pixelSize) {
                m_queue.move(i, m_queue.size() - 1);
                break;
            }
        }
    } else {
        m_queue.append({url, pixelSize});
        m_queued.insert(key);
    }
    pump();
}

void PortraitCache::release(const QString& url, int pixelSize)
{
    const QString key = keyOf(url, pixelSize);
    auto it = m_wanted.find(key);
    if (it == m_wanted.end())
        return;
    // At zero the key is erased, so pump skips its queued load. A load already running still
    // finishes and is cached.
    if (--it.value() <= 0)
        m_wanted.erase(it);
}

void PortraitCache::pump()
{
    while (m_loading.size() < kMaxConcurrentLoads && !m_queue.isEmpty()) {
        // Taken from the end: the latest asked loads first.
        const auto [url, pixelSize] = m_queue.takeLast();
        const QString key = keyOf(url, pixelSize);
        m_queued.remove(key);
        // Scrolled away before its turn: nobody waits for it.
        if (!m_wanted.contains(key))
            continue;
        startLoad(url, pixelSize);
    }
}

void PortraitCache::startLoad(const QString& url, int pixelSize)
{
    // Marked before the task starts, so another want for the same key during the fetch starts no
    // second load.
    m_loading.insert(keyOf(url, pixelSize));
    ++m_loadsStarted;
    // No captures: everything the coroutine needs is passed as parameters and copied into its
    // frame, which outlives this local lambda.
    auto load = [](QPointer<PortraitCache> self, HttpService* http, QThreadPool* pool, QString url,
                   int pixelSize) -> QCoro::Task<void> {
        QImage image;
        bool definite = false;
        try {
            const HttpResponse response = co_await http->fetchImage(QUrl(url, QUrl::StrictMode));
            // Any non-2xx status counts as a definite failure.
            if (response.status < 200 || response.status > 299) {
                definite = true;
                throw Error(QStringLiteral("status %1").arg(response.status));
            }
            const QByteArray body = response.body;
            image = co_await runOnPool(pool, [body, pixelSize] { return roundPortrait(body, pixelSize); });
            if (image.isNull()) {
                definite = true;
                throw Error(QStringLiteral("not an image"));
            }
        } catch (...) {
            qCWarning(lcPortraits).noquote() << "Portrait not loaded:" << HttpService::urlForLog(QUrl(url))
                                             << errorMessage(std::current_exception());
            image = QImage();
        }
        if (self)
            self->finishLoad(url, pixelSize, image, definite);
    };
    m_tasks->start(load(QPointer<PortraitCache>(this), m_http, m_pool, url, pixelSize),
                   QStringLiteral("Loading a portrait"));
}

void PortraitCache::finishLoad(const QString& url, int pixelSize, const QImage& image, bool definiteFailure)
{
    const QString key = keyOf(url, pixelSize);
    m_loading.remove(key);
    // Both failure kinds emit portraitFailed; only a definite one is kept.
    if (image.isNull()) {
        if (definiteFailure)
            m_failed.insert(key);
        Q_EMIT portraitFailed(url, pixelSize);
    } else {
        keep(key, image);
        Q_EMIT portraitReady(url, pixelSize);
    }
    pump();
}

void PortraitCache::keep(const QString& key, const QImage& image)
{
    // With m_maxBytes of 16384, two 64 px portraits of 16384 bytes each make 32768 bytes, so the
    // older one is dropped.
    m_entries.push_front({key, image});
    m_index.insert(key, m_entries.begin());
    m_bytes += image.sizeInBytes();
    // The newest always stays, even alone over the bound.
    while (m_bytes > m_maxBytes && m_entries.size() > 1) {
        const Entry& last = m_entries.back();
        m_bytes -= last.image.sizeInBytes();
        m_index.remove(last.key);
        m_entries.pop_back();
    }
}

QImage PortraitCache::roundPortrait(const QByteArray& bytes, int pixelSize)
{
    if (pixelSize <= 0)
        return {};
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Formats that can decode smaller (JPEG) do so: cover the circle, no more.
    if (full.isValid() && full.width() > 0 && full.height() > 0) {
        // For a 1000x500 source and pixelSize 100, the scale is max(0.1, 0.2) = 0.2, so it decodes
        // at 200x100. A source smaller than the circle gives scale >= 1, decodes at full size, and
        // is scaled up below.
        const double scale = std::max(double(pixelSize) / full.width(), double(pixelSize) / full.height());
        if (scale < 1)
            reader.setScaledSize(QSize(std::max(pixelSize, int(std::ceil(full.width() * scale))),
                                       std::max(pixelSize, int(std::ceil(full.height() * scale)))));
    }
    const QImage decoded = reader.read();
    if (decoded.isNull())
        return {};
    const QImage covered =
        decoded.scaled(pixelSize, pixelSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Premultiplied ARGB, filled transparent, so the pixels outside the clip circle stay
    // see-through.
    QImage round(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, pixelSize, pixelSize));
    painter.setClipPath(circle);
    // Centring the 200x100 example draws it at x = (100 - 200) / 2 = -50, cutting equal parts off
    // each side.
    painter.drawImage(QPointF((pixelSize - covered.width()) / 2.0, (pixelSize - covered.height()) / 2.0), covered);
    painter.end();
    return round;
}

} // namespace lanyardo
