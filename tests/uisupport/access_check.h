#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

// Checking a screen as a keyboard user and a screen reader meet it.
//
//   UiTest::tabSequence(window)          // objectNames met pressing Tab from the start
//   UiTest::Accessibility a11y;          // switches Qt Accessibility on, records events
//   auto controls = a11y.controls(window);   // every interactive control shown
//   a11y.press(window, "logInButton");   // the screen reader's "Press"
namespace UiTest {

// The objectName of the item that has the keyboard focus, or of its nearest
// named ancestor; empty when nothing has it.
QString focusedName(QQuickWindow &window);

// Presses Tab (Shift+Tab when backwards) once round the window's focus chain
// and returns the objectNames in the order met, starting with the control
// that has the focus (or, when none has, the first one Tab reaches). At most
// `limit` presses.
QStringList tabSequence(QQuickWindow &window, bool backwards = false, int limit = 40);

// One control of the accessibility tree.
struct AccessibleControl
{
    QString objectName; // of the item behind it (or its nearest named ancestor)
    QAccessible::Role role;
    QString name;
    QString description;
    QStringList actions;
    QAccessible::State state;
};

class Accessibility
{
public:
    // Switches Qt Accessibility on and records every event it sends.
    Accessibility();
    ~Accessibility();

    // Every visible control a customer can act on (buttons, links, text
    // fields, lists), in tree order, walking down from the window.
    QList<AccessibleControl> controls(QQuickWindow &window) const;
    // Every visible item of the tree with this role.
    QList<AccessibleControl> withRole(QQuickWindow &window, QAccessible::Role role) const;
    // The control for the item with this objectName (null when absent).
    QAccessibleInterface *find(QQuickWindow &window, const QString &objectName) const;
    AccessibleControl describe(QQuickWindow &window, const QString &objectName) const;
    // Runs the control's press action as a screen reader does; false when it
    // has none.
    bool press(QQuickWindow &window, const QString &objectName) const;

    struct Event
    {
        QAccessible::Event type;
        QString objectName;
        QString name; // the object's accessible name when the event was sent
    };
    QList<Event> events() const;
    void clearEvents();
    // True once an Alert event was sent for an object with this objectName.
    bool alerted(const QString &objectName) const;
};

} // namespace UiTest
