#pragma once

#include "cli/Options.h"

#include <optional>

namespace tarnwick::cli {

// `board calibrate --vpp VOLTS`: the board stores the reference that makes it read its 12 V rail
// as the user's meter does, and reads its rails with it from then on. Exit 0 when it stored it.
int runBoardCalibrate(const Options& o);

// The meter's figure as hundredths of a volt (0.01 to 99.99 V, at most two decimals); nothing
// for any other text.
std::optional<int> meterCentivolts(const QString& text);

// What `board check` and the calibration say to a board that has none.
QString calibrateCommand(const QString& port);

} // namespace tarnwick::cli
