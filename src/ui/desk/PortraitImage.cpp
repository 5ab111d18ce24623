/*
 * Keeps one painted item in step with a PortraitCache. Every change of source, cache, size, window
 * or pixel ratio runs refresh. Refresh either takes the picture already at hand or registers a
 * want for it, then repaints when the cache's portraitReady names that url and size. At most one
 * want is held at a time, and drop releases it before another is made, when the picture arrives
 * and in the destructor.
 */
#include "PortraitImage.h"

#include "PortraitCache.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace lanyardo {

PortraitImage::PortraitImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

PortraitImage::~PortraitImage()
{
    drop();
}

void PortraitImage::setCache(PortraitCache* cache)
{
    if (cache == m_cache)
        return;
    // Releases the want held with the old cache before switching to the new one.
    drop();
    if (m_cache)
        disconnect(m_cache, nullptr, this, nullptr);
    m_cache = cache;
    if (cache) {
        connect(cache, &PortraitCache::portraitReady, this, [this](const QString& url, int size) {
            if (url == m_wantedUrl && size == m_wantedSize)
                refresh();
        });
    }
    Q_EMIT cacheChanged();
    refresh();
}

void PortraitImage::setSource(const QString& source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    refresh();
}

int PortraitImage::pixelSize() const
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The longer side in device pixels, rounded up: 40×32 logical at ratio 1.5 asks for 60.
    return int(std::ceil(std::max(width(), height()) * ratio));
}

void PortraitImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        refresh();
}

void PortraitImage::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        refresh();
}

void PortraitImage::drop()
{
    if (m_cache && !m_wantedUrl.isEmpty())
        m_cache->release(m_wantedUrl, m_wantedSize);
    m_wantedUrl.clear();
    m_wantedSize = 0;
}

void PortraitImage::refresh()
{
    const int size = pixelSize();
    // No cache, no source, or a zero size such as before layout: nothing to show and nothing to
    // want.
    if (!m_cache || m_source.isEmpty() || size <= 0) {
        drop();
        setImage({}, {});
        return;
    }
    const QImage image = m_cache->portrait(m_source, size);
    if (!image.isNull()) {
        // The picture is at hand, so any pending want is released.
        drop();
        setImage(image, m_source);
        return;
    }
    // The same face at another size keeps showing until the new one comes.
    if (m_imageSource != m_source)
        setImage({}, {});
    // A want for the same url and size is kept, so repeated refreshes don't ask again.
    if (m_wantedUrl != m_source || m_wantedSize != size) {
        drop();
        m_wantedUrl = m_source;
        m_wantedSize = size;
        m_cache->want(m_source, size);
    }
}

void PortraitImage::setImage(const QImage& image, const QString& source)
{
    const bool wasReady = ready();
    m_image = image;
    m_imageSource = source;
    update();
    // readyChanged fires only when the image goes from null to present or back.
    if (wasReady != ready())
        Q_EMIT readyChanged();
}

void PortraitImage::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(boundingRect(), m_image);
}

} // namespace lanyardo
