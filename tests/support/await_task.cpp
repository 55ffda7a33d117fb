/*
 * Polls a condition while pumping the Qt event loop, giving up with false once the deadline
 * passes.
 */
#include "await_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace TestSupport {

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds bound)
{
    const QDeadlineTimer deadline(bound);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // This nested loop blocks for up to 5 ms waiting for events, so polling does not
        // busy-spin.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace TestSupport
