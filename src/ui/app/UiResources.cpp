/*
 * Sets the bundled fonts as the application default once, and paints icons from SVG resources.
 * Each icon's bytes are read once per name and cached. Every paint then substitutes the item's
 * colour for "currentColor" and renders the result at the item's full size.
 */
#include "UiResources.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace lanyardo::ui {

void installUiFonts()
{
    // A function-local static initialiser runs once, so repeated calls do nothing.
    static const bool loaded = [] {
        for (const char* file : {"Inter-Regular", "Inter-Medium", "Inter-SemiBold", "Inter-Bold"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/lanyardo/fonts/%1.ttf").arg(QLatin1String(file)));
        QFont font(QStringLiteral("Inter"));
        font.setPixelSize(14);
        QGuiApplication::setFont(font);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace {

const QByteArray& iconSource(const QString& name)
{
    static QHash<QString, QByteArray> cache; // GUI thread only
    auto it = cache.find(name);
    if (it == cache.end()) {
        QFile file(QStringLiteral(":/lanyardo/icons/%1.svg").arg(name));
        // A missing or unreadable resource caches an empty array, so the file is not read again
        // and paint draws nothing.
        it = cache.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return *it;
}

} // namespace

LucideIcon::LucideIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(16, 16);
}

void LucideIcon::setName(const QString& name)
{
    // An unchanged value emits no signal and schedules no repaint.
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    update();
}

void LucideIcon::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void LucideIcon::paint(QPainter* painter)
{
    QByteArray svg = iconSource(m_name);
    if (svg.isEmpty())
        return;
    // HexRgb drops alpha, giving for example "#0a0a0a"; the alpha goes in through the painter's
    // opacity instead.
    svg.replace("currentColor", m_color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    painter->setOpacity(m_color.alphaF());
    renderer.render(painter, QRectF(0, 0, width(), height()));
}

} // namespace lanyardo::ui
