#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

// The end of a child process.
struct ProcessResult
{
    // False when the process was killed by a signal or crashed.
    bool normalExit = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return normalExit && exitCode == 0; }
};

// Starts program (found through PATH) with arguments, no shell in between and
// nothing on its standard input, and waits for it to end, however long that
// takes. The child inherits this process's environment and working folder.
// Fails with ProcessStartFailure when the program cannot be started at all.
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments);
// The same, with standardInput written to the child's standard input, which is
// then closed. Nothing of it is put on a command line.
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, QByteArray standardInput);
