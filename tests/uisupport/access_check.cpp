/*
 * Records Qt accessibility events and walks the accessibility tree of a QQuickWindow for the UI
 * tests. Creating an Accessibility installs a global update handler that adds every event to a
 * list held at file level, and switches on the platform's accessibility; the destructor undoes
 * both. The functions controls, withRole and find each walk from the window's interface
 * depth-first and skip invisible branches; describe and press are built on find. Names come from
 * nameOfObject, which climbs to the nearest named item. tabSequence and focusedName work from real
 * keyboard focus instead of the accessibility tree.
 */
#include "access_check.h"

#include <QQuickItem>
#include <QTest>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace UiTest {

namespace {

// Null whenever no Accessibility exists; recordEvent and events check it before using it.
QList<Accessibility::Event> *recorded = nullptr;

// Climbs QObject parents until it reaches a Quick item, then follows the visual parent chain and
// returns the first non-empty objectName it finds. For example, an unnamed inner text item of
// "passwordFieldInput" is reported as "passwordFieldInput".
QString nameOfObject(QObject *object)
{
    for (QObject *o = object; o; o = o->parent()) {
        if (auto *item = qobject_cast<QQuickItem *>(o)) {
            for (QQuickItem *i = item; i; i = i->parentItem())
                if (!i->objectName().isEmpty())
                    return i->objectName();
            // Once a Quick item is reached, QObject parents above it are never looked at.
            return {};
        }
        if (!o->objectName().isEmpty())
            return o->objectName();
    }
    return {};
}

void recordEvent(QAccessibleEvent *event)
{
    if (!recorded)
        return;
    QAccessibleInterface *iface = event->accessibleInterface();
    recorded->append({event->type(), nameOfObject(event->object()),
        iface && iface->isValid() ? iface->text(QAccessible::Name) : QString()});
}

// Only these roles count as controls; static text, alerts and decoration are left out.
bool interactive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::Link:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
        return true;
    default:
        return false;
    }
}

AccessibleControl describeInterface(QAccessibleInterface *iface)
{
    AccessibleControl control{nameOfObject(iface->object()), iface->role(), iface->text(QAccessible::Name),
        iface->text(QAccessible::Description), {}, iface->state()};
    // Actions are filled in separately because not every interface has an action interface.
    if (QAccessibleActionInterface *actions = iface->actionInterface())
        control.actions = actions->actionNames();
    return control;
}

template <typename Visit> void walk(QAccessibleInterface *iface, Visit &&visit, int depth = 0)
{
    // Depth is capped at 60 levels, and an invisible node is skipped together with all of its
    // children.
    if (!iface || !iface->isValid() || depth > 60)
        return;
    if (iface->state().invisible)
        return;
    visit(iface);
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), visit, depth + 1);
}

} // namespace

QString focusedName(QQuickWindow &window)
{
    return nameOfObject(window.activeFocusItem());
}

// If nothing tab-reachable has the focus, one press is made first. It then presses until the focus
// returns to where it started, or until limit presses have been made. For a ring A, B, C starting
// at B, the result is B, C, A; with backwards the ring is walked in reverse.
QStringList tabSequence(QQuickWindow &window, bool backwards, int limit)
{
    const auto press = [&] {
        QTest::keyClick(&window, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    };
    QQuickItem *start = window.activeFocusItem();
    if (!start || !start->activeFocusOnTab()) {
        press();
        start = window.activeFocusItem();
    }
    QStringList names{nameOfObject(start)};
    for (int i = 0; i < limit; ++i) {
        press();
        if (window.activeFocusItem() == start)
            break;
        names.append(nameOfObject(window.activeFocusItem()));
    }
    return names;
}

Accessibility::Accessibility()
{
    recorded = new QList<Event>;
    // The handler is installed before accessibility is switched on, so the first events are
    // already caught.
    QAccessible::installUpdateHandler(recordEvent);
    // As when a screen reader starts listening: the platform's accessibility
    // (AT-SPI on Linux) becomes active, and Qt Quick then sends its events.
    if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
        platform->setActive(true);
    else
        qWarning("This platform has no accessibility support: no events will be recorded.");
}

Accessibility::~Accessibility()
{
    // The handler is removed before the list is deleted, so no event is written into freed memory.
    QAccessible::installUpdateHandler(nullptr);
    if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
        platform->setActive(false);
    delete recorded;
    recorded = nullptr;
}

QList<AccessibleControl> Accessibility::controls(QQuickWindow &window) const
{
    QList<AccessibleControl> found;
    walk(QAccessible::queryAccessibleInterface(&window), [&](QAccessibleInterface *iface) {
        if (interactive(iface->role()))
            found.append(describeInterface(iface));
    });
    return found;
}

QList<AccessibleControl> Accessibility::withRole(QQuickWindow &window, QAccessible::Role role) const
{
    QList<AccessibleControl> found;
    walk(QAccessible::queryAccessibleInterface(&window), [&](QAccessibleInterface *iface) {
        if (iface->role() == role)
            found.append(describeInterface(iface));
    });
    return found;
}

QAccessibleInterface *Accessibility::find(QQuickWindow &window, const QString &objectName) const
{
    QAccessibleInterface *match = nullptr;
    walk(QAccessible::queryAccessibleInterface(&window), [&](QAccessibleInterface *iface) {
        // The first match in walk order wins, and the object's own objectName is compared, not
        // nameOfObject.
        if (!match && iface->object() && iface->object()->objectName() == objectName)
            match = iface;
    });
    return match;
}

AccessibleControl Accessibility::describe(QQuickWindow &window, const QString &objectName) const
{
    QAccessibleInterface *iface = find(window, objectName);
    // An unknown name comes back as NoRole with every other field empty.
    return iface ? describeInterface(iface) : AccessibleControl{objectName, QAccessible::NoRole, {}, {}, {}, {}};
}

bool Accessibility::press(QQuickWindow &window, const QString &objectName) const
{
    QAccessibleInterface *iface = find(window, objectName);
    QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
    // Returns false if the control is not found, has no actions, or has no press action.
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

QList<Accessibility::Event> Accessibility::events() const { return recorded ? *recorded : QList<Event>(); }

void Accessibility::clearEvents()
{
    if (recorded)
        recorded->clear();
}

bool Accessibility::alerted(const QString &objectName) const
{
    // Only Alert events count; other event types for the same object are ignored.
    for (const Event &event : events())
        if (event.type == QAccessible::Alert && event.objectName == objectName)
            return true;
    return false;
}

} // namespace UiTest
