/*
 * Arms a one-shot hook on the window's frameSwapped signal, only when the variable is exactly "1":
 * the first swap writes the wall-clock time to standard error, then queues the close onto the
 * window's own thread.
 */
#include "first_frame_exit.h"

#include <QMetaObject>
#include <QPointer>
#include <QQuickWindow>
#include <atomic>
#include <chrono>
#include <cstdio>

void closeAfterFirstFrameWhenAsked(QQuickWindow &window)
{
    if (qEnvironmentVariable("TAVROVPN_EXIT_AFTER_FIRST_FRAME") != QLatin1String("1"))
        return;
    // Shared by every copy of the lambda, so the atomic exchange lets only the first swap act,
    // even when several swaps arrive.
    auto seen = std::make_shared<std::atomic_bool>(false);
    QPointer<QQuickWindow> target(&window);
    // frameSwapped comes from the render thread with the threaded render loop:
    // take the time there, close on the window's own thread.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [seen, target] {
            if (seen->exchange(true))
                return;
            const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            std::fprintf(stderr, "first-frame-epoch-us %lld\n", static_cast<long long>(now.count()));
            std::fflush(stderr);
            QMetaObject::invokeMethod(
                target,
                [target] {
                    // The window may be destroyed before the queued call runs; the QPointer is
                    // then null and nothing is closed.
                    if (target)
                        target->close();
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}
