#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Tells assistive technology (AT-SPI on Linux, VoiceOver on macOS) that an
// item holding an error or a confirmation has appeared or changed its text,
// so a screen reader reads it out without the customer moving to it:
//
//   ErrorBox { Announcer { target: box; text: box.message; active: box.shown } }
//
// Each time `active` becomes true, and each time `text` changes while it is,
// an alert event is sent for `target`. Nothing is sent while no assistive
// technology listens.
class Announcer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    using QObject::QObject;

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    QString text() const { return m_text; }
    void setText(const QString &text);
    bool active() const { return m_active; }
    void setActive(bool active);

signals:
    void targetChanged();
    void textChanged();
    void activeChanged();

private:
    void announce();

    QPointer<QQuickItem> m_target;
    QString m_text;
    bool m_active = false;
};
