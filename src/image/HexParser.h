#pragma once

#include "core/MainState.h"
#include "core/WindowOps.h"

namespace tarnwick {

// A hexadecimal field converted as the operators' tools do ("$" + field); anything but
// hexadecimal digits, the empty field included, raises ConversionError.
int hexField(const QString& field);

// The marker test of line ns: false when the line passes; on a failure it reports the line
// on the status line, clears the dump and returns true.
bool recordMarker(WindowOps& window, const QString& srm, int ns);

// Outcome of a parse, for callers that must know (the window learns it from the status line).
struct ParseResult {
    bool completed = false; // false: a line failed the marker test
    int end = 0;            // one past the highest address that a data record reaches
};

// Parses the hidden buffer's HEX lines into writeData, sets nSt and writeEnd, shows the dump
// and the import message. Raises ConversionError on a field that does not convert.
ParseResult ParseDataW(MainState& state, WindowOps& window);

// The same into readData, leaving nSt alone; shows the dump and "Read successful".
ParseResult ParseDataR(MainState& state, WindowOps& window);

} // namespace tarnwick
