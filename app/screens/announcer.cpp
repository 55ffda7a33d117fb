#include "screens/announcer.h"

#include <QAccessible>
#include <QTimer>

void Announcer::setTarget(QQuickItem *target)
{
    if (m_target == target)
        return;
    m_target = target;
    emit targetChanged();
}

void Announcer::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
    if (m_active)
        announce();
}

void Announcer::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    if (m_active)
        announce();
}

void Announcer::announce()
{
    // On the next turn: the item is shown and holds its new text by then,
    // whatever order QML set the bindings in.
    QTimer::singleShot(0, this, [self = QPointer(this)] {
        if (!self || !self->m_active || !self->m_target || !QAccessible::isActive())
            return;
        QAccessibleEvent event(self->m_target.data(), QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    });
}
