#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <functional>

namespace lanyardo::test {

// Qt Quick's own file dialog (the one shown where the desktop offers none,
// and always on the offscreen platform of the tests), driven as a person
// drives it: its items found along the window's item tree, clicked at their
// centre, the file name typed key by key.
struct FileDialogDriver {
    QQuickWindow* window;

    QList<QQuickItem*> visibleItems(const std::function<bool(QQuickItem*)>& pick) const
    {
        QList<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (pick(item))
                found.append(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        return found;
    }
    QQuickItem* visibleItem(const std::function<bool(QQuickItem*)>& pick) const
    {
        const QList<QQuickItem*> found = visibleItems(pick);
        return found.size() == 1 ? found.constFirst() : nullptr;
    }

    // The field with the file's name: visible only while the dialog is open.
    QQuickItem* nameField() const
    {
        return visibleItem([](QQuickItem* item) { return item->objectName() == u"fileNameTextField"; });
    }
    bool isOpen() const { return nameField() != nullptr; }
    QString name() const { return nameField() ? nameField()->property("text").toString() : QString(); }
    // The folder shown, as the dialog holds it.
    QUrl folder() const
    {
        QQuickItem* dialog = visibleItem([](QQuickItem* item) { return item->inherits("QQuickPopupItem") &&
                                                                    item->parent()->inherits("QQuickFileDialogImpl"); });
        return dialog ? dialog->parent()->property("currentFolder").toUrl() : QUrl();
    }
    // A row of the folder's list, by the name it shows.
    QQuickItem* entry(const QString& fileName) const
    {
        return visibleItem([&](QQuickItem* item) {
            return item->objectName().startsWith(u"fileDialogDelegate") &&
                   item->property("fileName").toString() == fileName;
        });
    }
    // A button of the dialog (the buttons at its foot, the folders of its path), by its text.
    QQuickItem* button(const QString& text) const
    {
        return visibleItem([&](QQuickItem* item) {
            return item->inherits("QQuickAbstractButton") && item->property("text").toString() == text &&
                   item->isEnabled();
        });
    }

    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // False when there is no such item to click.
    [[nodiscard]] bool click(QQuickItem* item) const
    {
        if (item)
            QTest::mouseClick(window, Qt::LeftButton, {}, centre(item));
        return item;
    }
    [[nodiscard]] bool doubleClick(QQuickItem* item) const
    {
        if (item)
            QTest::mouseDClick(window, Qt::LeftButton, {}, centre(item));
        return item;
    }
    // Into the name field: what it held selected and typed over.
    [[nodiscard]] bool typeName(const QString& name) const
    {
        if (!click(nameField()))
            return false;
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : name)
            QTest::keyClick(window, c.toLatin1());
        return true;
    }
};

} // namespace lanyardo::test
