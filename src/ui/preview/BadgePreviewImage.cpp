/*
 * Paints a BadgePreviewController's page image into a Quick item and repaints whenever the
 * controller announces a new image.
 */
#include "BadgePreviewImage.h"

#include "BadgePreviewController.h"

#include <QPainter>
#include <QPainterPath>

namespace lanyardo {

BadgePreviewImage::BadgePreviewImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void BadgePreviewImage::setController(BadgePreviewController* controller)
{
    if (controller == m_controller)
        return;
    // The old controller's connection goes first, so a replaced controller can no longer trigger
    // repaints of this item.
    disconnect(m_connection);
    m_controller = controller;
    if (controller)
        m_connection = connect(controller, &BadgePreviewController::imageChanged, this, [this] { update(); });
    Q_EMIT controllerChanged();
    update();
}

void BadgePreviewImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void BadgePreviewImage::paint(QPainter* painter)
{
    // m_controller is a QPointer, so a destroyed controller reads as null and nothing is painted.
    if (!m_controller || m_controller->image().isNull())
        return;
    const QImage& image = m_controller->image();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), m_radius, m_radius);
    painter->setClipPath(clip);
    // Fitted to the width, from the top.
    const qreal drawnHeight = width() * image.height() / std::max(1, image.width());
    // Example: an item 350 wide and an image of 700×1000 give a drawn height of 500; anything
    // taller than the item is cut off by the rounded clip.
    painter->drawImage(QRectF(0, 0, width(), drawnHeight), image);
}

} // namespace lanyardo
