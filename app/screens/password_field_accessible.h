#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Qt Quick 6.4 gives a text field that hides its characters no accessible
// name at all (its name reads empty while the field is in password mode), so
// a screen reader announces a nameless "password text". A text field whose
// type declares `accessibleLabel` (and optionally `accessibleHint`) gets the
// accessibility interface below instead of Qt's: named by its label, in
// password state while its characters are hidden, and its text read as what
// the field shows (bullets while hidden), never the password itself. The type
// decides, not the value: Qt asks for the interface while the field is still
// being made, before its bindings have run.
//
// PasswordFieldAccessibility.install() installs the interface factory (the
// root view calls it at start, before any field is made); later calls do
// nothing.
class PasswordFieldAccessibility : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE void install();
};
