#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class BadgePreviewController;

// Paints the page image of a BadgePreviewController, fitted to the item's
// width from the top, clipped to rounded corners.
class BadgePreviewImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        lanyardo::BadgePreviewController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit BadgePreviewImage(QQuickItem* parent = nullptr);

    BadgePreviewController* controller() const { return m_controller; }
    void setController(BadgePreviewController* controller);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void controllerChanged();
    void radiusChanged();

private:
    QPointer<BadgePreviewController> m_controller;
    QMetaObject::Connection m_connection;
    qreal m_radius = 0;
};

} // namespace lanyardo
