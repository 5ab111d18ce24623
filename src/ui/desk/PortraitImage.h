#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class PortraitCache;

// A round portrait from the PortraitCache, drawn at the item's size times the
// window's pixel ratio. `ready` turns true once the picture is at hand; the
// view shows initials until then and when there is none.
class PortraitImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("PortraitCache.h")
    Q_PROPERTY(lanyardo::PortraitCache* cache READ cache WRITE setCache NOTIFY cacheChanged)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit PortraitImage(QQuickItem* parent = nullptr);
    ~PortraitImage() override;

    PortraitCache* cache() const { return m_cache; }
    void setCache(PortraitCache* cache);
    QString source() const { return m_source; }
    void setSource(const QString& source);
    bool ready() const { return !m_image.isNull(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void cacheChanged();
    void sourceChanged();
    void readyChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    int pixelSize() const;
    void refresh();
    void drop();
    void setImage(const QImage& image, const QString& source);

    QPointer<PortraitCache> m_cache;
    QString m_source;
    QImage m_image;
    QString m_imageSource; // whose face m_image is
    // What this item has asked the cache for, released when it changes.
    QString m_wantedUrl;
    int m_wantedSize = 0;
};

} // namespace lanyardo
