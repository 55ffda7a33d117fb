#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <memory>

// Something under way that others may wait for. finish() wakes every waiter
// (on the next turn of the event loop); waiting after that returns at once.
// Waiters hold it by shared pointer, so it outlives whoever started it.
class Completion : public QObject
{
    Q_OBJECT

public:
    bool isFinished() const { return m_finished; }
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        emit finished();
    }

    static QCoro::Task<> waitFor(std::shared_ptr<Completion> completion)
    {
        if (!completion->isFinished())
            co_await qCoro(completion.get(), &Completion::finished);
    }

signals:
    void finished();

private:
    bool m_finished = false;
};

// Runs a function when it goes out of scope: at the end of a coroutine,
// however the coroutine ends (also when its frame is destroyed unfinished).
template <typename F> class OnScopeExit
{
public:
    explicit OnScopeExit(F action)
        : m_action(std::move(action))
    {
    }
    OnScopeExit(const OnScopeExit &) = delete;
    OnScopeExit &operator=(const OnScopeExit &) = delete;
    ~OnScopeExit() { m_action(); }

private:
    F m_action;
};
