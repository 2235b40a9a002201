#include "core/Delay.h"

#include <QEventLoop>
#include <QTimer>

namespace tarnwick {

void Delay(int aMs) {
    if (aMs <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(aMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tarnwick
