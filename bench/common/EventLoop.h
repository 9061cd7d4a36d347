// A local event loop for the window benchmarks: the window's timers and painting run meanwhile,
// and QCoreApplication::quit() is left alone (it would close a window that stops its stream).
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace bench {

inline void RunEventLoop(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
