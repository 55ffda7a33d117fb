#pragma once

#include "state/session_provider.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// What the form screens' state objects share: the session they work on, the
// busy flag of a request started here, and the show/hide flag of a password
// field. A state object lives exactly as long as its page, so a coroutine
// that holds a QPointer to it can tell whether the page is still shown.
class ScreenState : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(SessionProvider *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY obscurePasswordChanged)

public:
    using QObject::QObject;

    SessionProvider *session() const { return m_session; }
    void setSession(SessionProvider *session)
    {
        if (m_session == session)
            return;
        m_session = session;
        emit sessionChanged();
    }
    bool busy() const { return m_busy; }
    bool obscurePassword() const { return m_obscurePassword; }

    // The eye button: works at any time, also while busy.
    Q_INVOKABLE void toggleObscurePassword()
    {
        m_obscurePassword = !m_obscurePassword;
        emit obscurePasswordChanged();
    }

signals:
    void sessionChanged();
    void busyChanged();
    void obscurePasswordChanged();

protected:
    using SessionOperation = std::function<QCoro::Task<bool>(SessionProvider *)>;

    // Runs one operation of the session, busy while it waits. Gives its
    // result, or nothing when there is no session or the screen was closed
    // meanwhile (the caller must not touch a closed screen).
    QCoro::Task<std::optional<bool>> runOnSession(SessionOperation operation);

    void setBusy(bool busy)
    {
        if (m_busy == busy)
            return;
        m_busy = busy;
        emit busyChanged();
    }

    // A text field's setter: stores text and emits changed when it differs.
    template <typename State> void setText(QString &field, const QString &text, void (State::*changed)())
    {
        if (field == text)
            return;
        field = text;
        emit(static_cast<State *>(this)->*changed)();
    }

    // A field's error text: null when the field passed.
    static QVariant fieldError(const QString &message) { return message.isNull() ? QVariant() : QVariant(message); }

private:
    QPointer<SessionProvider> m_session;
    bool m_busy = false;
    bool m_obscurePassword = true;
};
