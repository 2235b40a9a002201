#pragma once

#include "protocol/DeviceError.h"

#include <QString>

namespace tarnwick {

// Whose words: the window calls the connect exchange "the connection check" and writes an
// address as its hex dump does (0010); the command-line tool says "the handshake" and writes
// addresses with 0x, as all its messages do.
enum class Voice { Window, Tool };

// Where a device command failed: the request and its command on the wire, or the row with its
// address.
QString exchangeName(const DeviceError& e, Voice voice);

} // namespace tarnwick
