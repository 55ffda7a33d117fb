#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>

// Running coroutines to completion inside Qt Test functions.
//
//   const Customer c = TestSupport::await(client.me());            // rethrows the task's failure
//   QVERIFY_THROWS_EXCEPTION(ShapeFailure, TestSupport::await(client.me()));
//   const auto f = TestSupport::awaitFailure<ApiException>(client.me());   // f.message() ...
//   QVERIFY(TestSupport::waitUntil([&] { return spy.count() == 1; }));
//
// Each spins the event loop until the task is done, at most `bound` (generous,
// so a loaded machine never makes a test flaky); when the bound runs out it
// throws AwaitTimeout, which fails the test. The task keeps running in the
// background in that case and its result is dropped safely.
namespace TestSupport {

inline constexpr std::chrono::milliseconds generousBound{std::chrono::seconds(30)};

// Thrown by await() and awaitFailure() when the task did not finish in time.
class AwaitTimeout : public std::runtime_error
{
public:
    AwaitTimeout()
        : std::runtime_error("the awaited task did not finish within its bound")
    {
    }
};

// Thrown by awaitFailure() when the task succeeded or failed with another type.
class UnexpectedOutcome : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

template <typename T> struct AwaitState
{
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    QPointer<QEventLoop> loop;
};

// Awaits the task and records its outcome; never throws, so QCoro never loses
// an exception and the event loop is always told when it is over.
template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace(true);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

template <typename T> std::shared_ptr<AwaitState<T>> run(QCoro::Task<T> task, std::chrono::milliseconds bound)
{
    auto state = std::make_shared<AwaitState<T>>();
    auto wrapper = std::make_shared<QCoro::Task<>>(capture(std::move(task), state));
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(bound);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw AwaitTimeout();
    return state;
}

} // namespace detail

// Runs the task to completion and yields its result, or rethrows its failure.
template <typename T> T await(QCoro::Task<T> task, std::chrono::milliseconds bound = generousBound)
{
    auto state = detail::run(std::move(task), bound);
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Runs the task to completion and yields its failure, which must be of type E
// (or derived from it); anything else throws UnexpectedOutcome.
template <typename E, typename T> E awaitFailure(QCoro::Task<T> task, std::chrono::milliseconds bound = generousBound)
{
    auto state = detail::run(std::move(task), bound);
    if (!state->error)
        throw UnexpectedOutcome(std::string("expected a failure of type ") + typeid(E).name() + ", the task succeeded");
    try {
        std::rethrow_exception(state->error);
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        throw UnexpectedOutcome(std::string("expected a failure of type ") + typeid(E).name() + ", got "
            + typeid(e).name() + ": " + e.what());
    } catch (...) {
        throw UnexpectedOutcome(
            std::string("expected a failure of type ") + typeid(E).name() + ", got a non-standard exception");
    }
}

// Spins the event loop until condition() holds, at most bound; true if it held.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds bound = generousBound);

} // namespace TestSupport
