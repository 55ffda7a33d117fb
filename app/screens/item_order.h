#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Tab and screen readers go through a parent's items in the order the parent
// holds them. A page adds its title bar after its content; this puts the bar
// first, as it is seen: `ItemOrder.putBefore(bar, page.contentItem)`.
class ItemOrder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Moves item just before sibling among their parent's items (both must
    // have the same parent; otherwise nothing changes).
    Q_INVOKABLE void putBefore(QQuickItem *item, QQuickItem *sibling)
    {
        if (item && sibling && item != sibling && item->parentItem() && item->parentItem() == sibling->parentItem())
            item->stackBefore(sibling);
    }
};
