#pragma once

#include "state/session_provider.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The profile screen's sign-out. It holds nothing but the session it works
// on and lives exactly as long as its page, so after the wait it can tell
// whether the page is still shown.
class ProfileScreenActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SessionProvider *session READ session WRITE setSession NOTIFY sessionChanged)

public:
    using QObject::QObject;

    SessionProvider *session() const { return m_session; }
    void setSession(SessionProvider *session);

    // "Sign Out": always allowed, also while an earlier sign-out runs.
    Q_INVOKABLE void signOut();

    QCoro::Task<> runSignOut();

signals:
    void sessionChanged();
    // The sign-out finished while the page was still shown.
    void closeToFirstRequested();

private:
    QPointer<SessionProvider> m_session;
};

// The footer's "TavroVPN | All rights reserved." line, which gains the app's
// version once the version information answers. It asks when it is created.
class AppVersionLabelState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit AppVersionLabelState(QObject *parent = nullptr);

    QString text() const { return m_text; }

    static QString textFor(const std::optional<QString> &version);

signals:
    void textChanged();

private:
    QCoro::Task<> readVersion();

    QString m_text;
};
