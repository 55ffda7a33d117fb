#include "services/process_runner.h"

#include "services/failures.h"

#include <QProcess>

#include <coroutine>
#include <optional>

namespace {

// Waits for the process's next stateChanged. It is a private signal: Qt hands
// its QPrivateSignal argument to slots as a null pointer, and a slot that
// binds every argument to a reference (as qCoro()'s does) is undefined
// behaviour. This slot takes only the state.
class NextStateChange
{
public:
    explicit NextStateChange(QProcess &process)
        : m_process(process)
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_connection = QObject::connect(
            &m_process, &QProcess::stateChanged, &m_process,
            [this, waiter](QProcess::ProcessState) {
                QObject::disconnect(m_connection);
                waiter.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }

private:
    QProcess &m_process;
    QMetaObject::Connection m_connection;
};

} // namespace

namespace {

QCoro::Task<ProcessResult> run(QString program, QStringList arguments, std::optional<QByteArray> standardInput)
{
    QProcess process;
    if (!standardInput)
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (standardInput) {
        // Buffered by QProcess and written as the child reads; the channel
        // closes once everything is written. A child that ends without
        // reading it all simply loses the rest.
        process.write(*standardInput);
        process.closeWriteChannel();
    }

    // The signals arrive queued, so the state is tested again after every wake.
    // A program that cannot be started never reports finished(): it goes from
    // Starting straight back to NotRunning with FailedToStart.
    while (process.state() == QProcess::Starting)
        co_await NextStateChange(process);
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        throw ProcessStartFailure(QStringLiteral("Could not start %1: %2").arg(program, process.errorString()));
    while (process.state() != QProcess::NotRunning)
        co_await NextStateChange(process);

    ProcessResult result;
    result.normalExit = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

} // namespace

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments)
{
    co_return co_await run(std::move(program), std::move(arguments), std::nullopt);
}

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, QByteArray standardInput)
{
    co_return co_await run(std::move(program), std::move(arguments), std::move(standardInput));
}
