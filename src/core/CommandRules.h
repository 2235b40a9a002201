#pragma once

#include "core/MainState.h"
#include "core/WindowOps.h"

namespace tarnwick {

// Switches the device commands and shows the connection state.
// portName and baudText are what the connection message names.
void btnEnable(WindowOps& window, const MainState& state, bool b, const QString& portName);

// The error box's text: a full stop is added when the last character sorts after '.'.
QString errorBoxText(const QString& message);

} // namespace tarnwick
