#pragma once

namespace tarnwick::cli {

// SIGINT and SIGTERM ask a running command to stop at its next row (or step); the board is
// then taken back to idle before the tool exits with 130 or 143.
void installInterruptHandlers();
// 0, or the signal that arrived
int interruptSignal();

} // namespace tarnwick::cli
