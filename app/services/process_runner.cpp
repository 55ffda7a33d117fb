#include "services/process_runner.h"

#include "services/failures.h"

#include <QCoroSignal>
#include <QProcess>

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);

    // The signals arrive queued, so the state is tested again after every wake.
    // A program that cannot be started never reports finished(): it goes from
    // Starting straight back to NotRunning with FailedToStart.
    while (process.state() == QProcess::Starting)
        co_await qCoro(&process, &QProcess::stateChanged);
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        throw ProcessStartFailure(QStringLiteral("Could not start %1: %2").arg(program, process.errorString()));
    while (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::stateChanged);

    ProcessResult result;
    result.normalExit = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}
