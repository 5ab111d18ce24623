#pragma once

#include <QAccessible>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QWheelEvent>

#include <functional>

namespace lanyardo::test {

// Drives a window as a person does: finds what is on screen by its visible
// text or its accessible name, scrolls it into view with the wheel, clicks
// its centre and types into whatever has the focus. It never touches a
// controller: what it cannot see, it cannot use.
class UiDriver {
public:
    explicit UiDriver(QQuickWindow* window = nullptr)
        : m_window(window)
    {
    }
    void setWindow(QQuickWindow* window) { m_window = window; }
    QQuickWindow* window() const { return m_window; }

    // Shown: visible, not faded out, of some size, with every ancestor the same.
    static bool shown(const QQuickItem* item)
    {
        if (!item || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
            return false;
        for (const QQuickItem* at = item; at; at = at->parentItem()) {
            if (at->opacity() < 0.01)
                return false;
        }
        return true;
    }

    // The name a screen reader announces, when the view gave the item one.
    // The attached object is a child of its item; reading it this way never
    // creates one.
    static QString accessibleName(const QQuickItem* item)
    {
        for (const QObject* child : item->children()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                return child->property("name").toString();
        }
        return {};
    }

    // What a person reads on the item: its text, a field's placeholder while
    // it is empty, a choice's shown value.
    static QStringList visibleTextsOf(const QQuickItem* item)
    {
        QStringList texts;
        const QString text = item->property("text").toString();
        // A button's label is drawn by its own Text child; the button's text counts once, there.
        const bool drawsOwnText =
            item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
        if (drawsOwnText && !text.isEmpty())
            texts.append(text);
        if (item->inherits("QQuickTextInput") && text.isEmpty()) {
            const QString placeholder = item->property("placeholderText").toString();
            if (!placeholder.isEmpty())
                texts.append(placeholder);
        }
        return texts;
    }

    // Every label the item answers to: what it shows, the text of a control,
    // a field's placeholder and its accessible name.
    static QStringList labelsOf(const QQuickItem* item)
    {
        QStringList labels = visibleTextsOf(item);
        const QString text = item->property("text").toString();
        if (!text.isEmpty() && !labels.contains(text))
            labels.append(text);
        const QString placeholder = item->property("placeholderText").toString();
        if (!placeholder.isEmpty() && text.isEmpty())
            labels.append(placeholder);
        const QString name = accessibleName(item);
        if (!name.isEmpty())
            labels.append(name);
        return labels;
    }

    // Every shown item under `root` (the window's content when null), parents
    // before their children, later siblings after earlier ones.
    QList<QQuickItem*> shownItems(QQuickItem* root = nullptr) const
    {
        QList<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!shown(item))
                return;
            found.append(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(root ? root : m_window->contentItem());
        return found;
    }

    // Whether anything answering to `label` is still in the window, even
    // fading out: a dialog that fades still holds the clicks.
    bool present(const QString& label) const
    {
        std::function<bool(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return false;
            if (labelsOf(item).contains(label))
                return true;
            const QList<QQuickItem*> children = item->childItems();
            return std::any_of(children.begin(), children.end(), walk);
        };
        return walk(m_window->contentItem());
    }

    // The first shown item whose label is `label` (or matches it).
    QQuickItem* find(const QString& label, QQuickItem* within = nullptr) const
    {
        return findWhere([&](const QStringList& labels) { return labels.contains(label); }, within);
    }
    QQuickItem* find(const QRegularExpression& pattern, QQuickItem* within = nullptr) const
    {
        return findWhere(
            [&](const QStringList& labels) {
                return std::any_of(labels.begin(), labels.end(),
                                   [&](const QString& label) { return pattern.match(label).hasMatch(); });
            },
            within);
    }
    QQuickItem* findWhere(const std::function<bool(const QStringList&)>& matches, QQuickItem* within = nullptr) const
    {
        for (QQuickItem* item : shownItems(within)) {
            if (matches(labelsOf(item)))
                return item;
        }
        return nullptr;
    }
    // The text field named `label` (by its accessible name or placeholder),
    // not the label beside it.
    QQuickItem* field(const QString& label, QQuickItem* within = nullptr) const
    {
        for (QQuickItem* item : shownItems(within)) {
            if ((item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) &&
                labelsOf(item).contains(label))
                return item;
        }
        return nullptr;
    }
    QList<QQuickItem*> findAll(const QString& label, QQuickItem* within = nullptr) const
    {
        QList<QQuickItem*> found;
        for (QQuickItem* item : shownItems(within)) {
            if (labelsOf(item).contains(label))
                found.append(item);
        }
        return found;
    }
    // The text of the first shown item whose visible text matches.
    QString textMatching(const QRegularExpression& pattern) const
    {
        for (QQuickItem* item : shownItems()) {
            for (const QString& text : visibleTextsOf(item)) {
                if (pattern.match(text).hasMatch())
                    return text;
            }
        }
        return {};
    }
    // Every text a person can read in the window, in tree order.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (QQuickItem* item : shownItems())
            texts.append(visibleTextsOf(item));
        return texts;
    }

    // Scrolls the nearest scrolling ancestor with the wheel until the item's
    // centre lies inside every clipping ancestor and the window.
    bool bringIntoView(QQuickItem* item) const
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (!shown(item))
                return false;
            QQuickItem* clipper = clippingAncestorHiding(item);
            if (!clipper)
                return true;
            QQuickItem* flickable = scrollingAncestor(item);
            if (!flickable)
                return false;
            const QPointF centre = centreOf(item);
            const QRectF view = flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()))
                                    .intersected(windowRect());
            wheel(flickable, centre.y() > view.center().y() ? -120 : 120);
        }
        return clippingAncestorHiding(item) == nullptr;
    }

    // Wheels a list from its top down until an item with `label` is shown
    // inside it (lists make their rows only near the view).
    QQuickItem* scrollTo(const QString& label, QQuickItem* flickable) const
    {
        for (int attempt = 0; attempt < 400 && !atYBeginning(flickable); ++attempt)
            wheel(flickable, 120);
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (QQuickItem* item = find(label, flickable); item && bringIntoView(item))
                return item;
            if (atYEnd(flickable))
                return nullptr;
            wheel(flickable, -120);
        }
        return nullptr;
    }

    // A left click at the item's centre, after scrolling it into view. False
    // when the item is not shown, not enabled or cannot be brought into view.
    bool click(QQuickItem* item) const
    {
        if (!item || !bringIntoView(item) || !item->isEnabled())
            return false;
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centreOf(item).toPoint());
        return true;
    }
    // Clicks what answers to `label` and is meant to be clicked (a button, a
    // choice, a card announced as a button) rather than a heading that
    // happens to say the same; the first match when none is.
    bool click(const QString& label, QQuickItem* within = nullptr) const
    {
        const QList<QQuickItem*> matches = findAll(label, within);
        for (QQuickItem* item : matches) {
            if (isControl(item))
                return click(item);
        }
        return click(matches.value(0));
    }
    static bool isControl(const QQuickItem* item)
    {
        if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox"))
            return true;
        for (const QObject* child : item->children()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) {
                const int role = child->property("role").toInt();
                return role == QAccessible::Button || role == QAccessible::CheckBox ||
                       role == QAccessible::RadioButton || role == QAccessible::ComboBox;
            }
        }
        return false;
    }

    // Moves the pointer to the window's lower left corner, off every control,
    // so that no hover hint covers what follows.
    void movePointerAway() const { QTest::mouseMove(m_window, QPoint(1, m_window->height() - 2)); }

    // Types into the item that has the focus, one key at a time.
    void type(const QString& text) const
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_window, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) const { QTest::keyClick(m_window, key, modifiers); }
    // Clicks a field, selects what it holds and types over it.
    bool typeInto(QQuickItem* field, const QString& text) const
    {
        if (!click(field))
            return false;
        key(Qt::Key_A, Qt::ControlModifier);
        type(text);
        return true;
    }

    // The list or page that scrolls `item`.
    static QQuickItem* scrollingAncestor(QQuickItem* item)
    {
        for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
            if (at->inherits("QQuickFlickable") && at->property("interactive").toBool())
                return at;
        }
        return nullptr;
    }

    static QPointF centreOf(const QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    }

private:
    QRectF windowRect() const { return QRectF(QPointF(0, 0), m_window->size()); }

    QQuickItem* clippingAncestorHiding(QQuickItem* item) const
    {
        const QPointF centre = centreOf(item);
        for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
            if (at->clip() && !at->mapRectToScene(QRectF(0, 0, at->width(), at->height())).contains(centre))
                return at;
        }
        return windowRect().contains(centre) ? nullptr : m_window->contentItem();
    }
    static bool atYBeginning(QQuickItem* flickable) { return flickable->property("atYBeginning").toBool(); }
    static bool atYEnd(QQuickItem* flickable) { return flickable->property("atYEnd").toBool(); }

    // One notch of the wheel over the visible part of `target`; a positive
    // delta scrolls up, as a wheel turned away from the user does.
    void wheel(QQuickItem* target, int delta) const
    {
        const QRectF view =
            target->mapRectToScene(QRectF(0, 0, target->width(), target->height())).intersected(windowRect());
        const QPointF at = view.center();
        QWheelEvent event(at, m_window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Each notch at its own moment, as a hand turns a wheel: the list reads its speed from the times.
        static ulong timestamp = 0;
        timestamp = std::max<ulong>(timestamp + 50, QDateTime::currentMSecsSinceEpoch() % 0x7fffffff);
        event.setTimestamp(timestamp);
        QGuiApplication::sendEvent(m_window, &event);
        // The list glides after a notch; a person waits for it to come to rest.
        QTest::qWait(20);
        (void)QTest::qWaitFor([&] { return !target->property("moving").toBool(); }, 1000);
    }

    QPointer<QQuickWindow> m_window;
};

} // namespace lanyardo::test
