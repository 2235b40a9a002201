#pragma once

#include "cli/Options.h"

namespace tarnwick::cli {

// `board check`: whether the board on the port is fit to program chips: our sketch at the
// version this program ships, both rails within their ranges, and a socket that is empty or
// holds a chip this program knows. Exit 0 when it is fit, 1 when not.
int runBoardCheck(const Options& o);

// The command that puts our sketch on the board at `port`: each finding that needs it names it.
QString installCommand(const QString& port);

} // namespace tarnwick::cli
