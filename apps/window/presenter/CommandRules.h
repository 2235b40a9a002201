#pragma once

#include "window/presenter/WindowOps.h"

namespace tarnwick {

// Switches the device commands and shows the connection state. `nSt` is the row that holds the
// end of the imported data: a connection enables Write when the image has a whole row (an import
// while connected enables it for any image); `portName` is what the connection message names,
// with the baud-rate chooser's text.
void btnEnable(WindowOps& window, int nSt, bool b, const QString& portName);

// The error box's text: a full stop is added when the last character sorts after '.'.
QString errorBoxText(const QString& message);

} // namespace tarnwick
