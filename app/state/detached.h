#pragma once

#include "platform/logging.h"

#include <QCoroTask>

// Starts a task that nobody awaits. The task must not raise: anything it
// raises anyway is logged and dropped here rather than lost inside the
// coroutine machinery.
template<typename T>
void runDetached(QCoro::Task<T> task)
{
    [](QCoro::Task<T> started) -> QCoro::Task<> {
        try {
            co_await std::move(started);
        } catch (...) {
            qCWarning(lcApp).noquote() << "a task that nobody waits for failed:"
                                       << Logging::describeFailure(std::current_exception());
        }
    }(std::move(task));
}
