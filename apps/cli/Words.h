#pragma once

// How the command-line tool writes figures and the board's identity, in every command alike.
#include "image/HexParser.h"
#include "protocol/BoardIdentity.h"
#include "protocol/DeviceError.h"

#include <QString>

namespace tarnwick::cli {

// "0x07FF", "0x3A": an address, a byte
QString hex4(int value);
QString hex2(int value);
// "9.4", "12.05": a voltage with as many decimals as the board gave
QString volts(double v);
// "12.05 V": a rail against its limits, always two decimals
QString railVolts(double v);
// "3.93 s"
QString seconds(Nanos t);
// "Tarnwick 2.0 (features: autobaud, stream, lock)"
QString identityText(const BoardIdentity& id);
// What is wrong with a line of a HEX file that the strict reading refused
QString strictReason(const StrictProblem& p);

} // namespace tarnwick::cli
