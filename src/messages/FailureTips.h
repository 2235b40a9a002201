#pragma once

#include "link/SerialLink.h"
#include "protocol/DeviceError.h"

#include <QString>

namespace tarnwick {

// What the window knows of the port when a command fails.
struct PortContext {
    QString portName;
    qint32 baud = 0;
    PortFailure failure; // the port's own report, when it has one
};

// Why a device command failed, in words for the status line's tooltip: what failed, where, what
// came from the board, and what to try. The status line keeps its own short text; this is the
// one place that explains every kind of failure.
QString failureTip(const DeviceError& e, const PortContext& port);

} // namespace tarnwick
