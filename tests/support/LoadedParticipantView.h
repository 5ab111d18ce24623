#pragma once

#include "ParticipantListScreen.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

namespace lanyardo::test {

// Types Latin-1 text into the window, key by key.
inline void typeText(QWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// The participant screen's real view in a 1024 x 768 window, for tests that
// click and type as a user does.
struct LoadedView {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
    ParticipantListScreen* screen = nullptr;

    explicit LoadedView(const QVariantMap& event)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/desk/ParticipantListView.qml")));
        if (!component.isReady())
            qFatal("%s", qPrintable(component.errorString()));
        QObject* object = component.createWithInitialProperties({{QStringLiteral("event"), event}});
        if (!object)
            qFatal("%s", qPrintable(component.errorString()));
        view.reset(qobject_cast<QQuickItem*>(object));
        window.resize(1024, 768);
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(1024, 768));
        window.show();
        screen = view->property("screen").value<ParticipantListScreen*>();
    }
    ~LoadedView() { view.reset(); }
    QQuickItem* item(const QString& name) const
    {
        const QList<QQuickItem*> found = items(name);
        return found.isEmpty() ? view->findChild<QQuickItem*>(name) : found.constFirst();
    }
    // Along the visual tree: the list's cards are not QObject children of the view.
    QList<QQuickItem*> items(const QString& name) const
    {
        QList<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
            if (at->objectName() == name)
                found.append(at);
            for (QQuickItem* child : at->childItems())
                walk(child);
        };
        walk(view.get());
        return found;
    }
    void click(QQuickItem* item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    }
};

} // namespace lanyardo::test
