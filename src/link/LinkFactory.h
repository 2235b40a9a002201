#pragma once

#include "link/LinkClock.h"
#include "link/SerialLink.h"

#include <memory>

namespace tarnwick {

// The name under which the window lists the built-in simulated board (short: the chooser is
// narrow).
inline const QString kSimulatorEntry = QStringLiteral("sim");

// The identity the built-in simulated board gives as a board of ours ("sim:tarnwick").
inline const QByteArray kSimulatedIdentity =
    QByteArrayLiteral("Tarnwick 2.1 autobaud stream lock guard bulk fast calibrate\r\n");

// Whether a port name means the built-in simulated board: "sim" with any of ":2051", ":4051"
// (the chip), ":optiboot", ":oldboot" (it resets like an Arduino when the port opens) and
// ":tarnwick" (it runs our own firmware, with its identity and features, not a classic one), or
// "Simulator" (the entry's name in older settings files); any other name, also one that begins
// with "sim", is a device.
bool isSimulatorName(const QString& name);

// The link a port name asks for: the simulated board (with an AT89C4051 for "sim:4051") or a
// real serial port. The link is made closed, with the name and rate set.
std::unique_ptr<SerialLink> makeLink(const QString& name, qint32 baud, LinkClock* clock = nullptr);

} // namespace tarnwick
