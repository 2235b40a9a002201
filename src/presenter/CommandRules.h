#pragma once

#include "presenter/WindowOps.h"

namespace tarnwick {

// Switches the device commands and shows the connection state. `writeEnd` is the end of the
// imported data (Write is enabled only when there is some); `portName` is what the connection
// message names, with the baud-rate chooser's text.
void btnEnable(WindowOps& window, int writeEnd, bool b, const QString& portName);

// The error box's text: a full stop is added when the last character sorts after '.'.
QString errorBoxText(const QString& message);

} // namespace tarnwick
