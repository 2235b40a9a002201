#pragma once

#include "cli/Options.h"

#include <QStringList>

namespace tarnwick::cli {

// `board install`: puts the sketch this program ships on an Uno or Nano through its bootloader
// with avrdude (115200 baud for optiboot, else 57600 for the older Nano bootloader), which
// verifies it; then connects and prints the board's identity. A board that already runs this
// version is left alone unless --force.
int runBoardInstall(const Options& o);

// Where the shipped sketch is looked for, first to last: beside an installed program
// (PREFIX/share/tarnwick/firmware), then in the build folder the program was built in.
QStringList firmwareFileCandidates();

} // namespace tarnwick::cli
