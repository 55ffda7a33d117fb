/*
 * Gives screen readers an accessible view of text-field items that have both an accessibleLabel
 * and an echoMode property, reading all state from the item's QML properties. install() registers
 * passwordFieldFactory once per process; Qt then asks the factory for objects that need an
 * interface, and it builds a PasswordFieldInterface for matching items and returns null for the
 * rest so other factories apply. The interface reports an editable-text role, exposes text and
 * action interfaces through interface_cast, and takes value, length and substrings from
 * displayText, so masked characters read as shown. Selection and cursor come from selectionStart,
 * selectionEnd and cursorPosition.
 */
#include "screens/password_field_accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

class PasswordFieldInterface : public QAccessibleObject,
                               public QAccessibleTextInterface,
                               public QAccessibleActionInterface
{
public:
    explicit PasswordFieldInterface(QQuickItem *item)
        : QAccessibleObject(item)
    {
    }

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    QWindow *window() const override { return item()->window(); }

    // Climbs the item's parents to the nearest one that has an accessible interface; reaching the
    // window's content item answers with the window itself, so the field sits directly under the
    // window rather than under that content item.
    QAccessibleInterface *parent() const override
    {
        QQuickWindow *window = item()->window();
        for (QQuickItem *p = item()->parentItem(); p; p = p->parentItem()) {
            if (window && p == window->contentItem())
                return QAccessible::queryAccessibleInterface(window);
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(p))
                return iface;
        }
        // With no accessible parent found, the window is reported, or null when the item has no
        // window.
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text type) const override
    {
        switch (type) {
        case QAccessible::Name:
            return item()->property("accessibleLabel").toString();
        case QAccessible::Description:
            return item()->property("accessibleHint").toString();
        case QAccessible::Value:
            return shownText();
        default:
            return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.focusable = true;
        state.focused = item()->hasActiveFocus();
        state.editable = true;
        state.invisible = !item()->isVisible();
        state.disabled = !item()->isEnabled();
        // Any non-zero echoMode marks the field as a password edit; 0 leaves it plain text.
        state.passwordEdit = item()->property("echoMode").toInt() != 0;
        state.readOnly = item()->property("readOnly").toBool();
        return state;
    }
    QRect rect() const override
    {
        QQuickWindow *window = item()->window();
        // A hidden or windowless field reports an empty rectangle.
        if (!window || !item()->isVisible())
            return {};
        // Only the top-left corner goes through mapToGlobal; the size is taken from the scene
        // rectangle unchanged.
        const QRectF scene = item()->mapRectToScene(QRectF(0, 0, item()->width(), item()->height()));
        return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }

    // Any other type goes to QAccessibleObject, so text and action are the only interfaces added
    // here.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    // Text: what the field shows, so hidden characters read as bullets.
    void selection(int index, int *start, int *end) const override
    {
        *start = index == 0 ? item()->property("selectionStart").toInt() : 0;
        *end = index == 0 ? item()->property("selectionEnd").toInt() : 0;
    }
    // One selection when start and end differ, none for a bare cursor.
    int selectionCount() const override
    {
        return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
    }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { item()->setProperty("cursorPosition", position); }
    // Substrings come from the shown text; start 1 and end 3 give its characters 1 and 2.
    QString text(int start, int end) const override { return shownText().mid(start, end - start); }
    int characterCount() const override { return int(shownText().size()); }
    // No per-character geometry: characterRect is empty and offsetAtPoint answers -1.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override
    {
        *start = *end = 0;
        return {};
    }

    // Actions: a screen reader may move the focus here.
    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString &name) override
    {
        // Any other action name is ignored.
        if (name == setFocusAction())
            item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QString shownText() const { return item()->property("displayText").toString(); }
};

// The class name is not consulted; an object matches only when its meta-object has both
// properties.
QAccessibleInterface *passwordFieldFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (item && item->metaObject()->indexOfProperty("accessibleLabel") >= 0
        && item->metaObject()->indexOfProperty("echoMode") >= 0)
        return new PasswordFieldInterface(item);
    return nullptr;
}

} // namespace

void PasswordFieldAccessibility::install()
{
    // The static flag keeps a second call from installing the factory again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(passwordFieldFactory);
}
