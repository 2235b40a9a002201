#pragma once

namespace tarnwick::cli {

// SIGINT and SIGTERM ask a running command to stop at its next row (or step); the board is
// then taken back to idle before the tool exits with 130 or 143.
void installInterruptHandlers();
// 0, or the signal that arrived
int interruptSignal();
// Readable once a signal has arrived: each signal's number as one byte, for an event loop that
// must act on it at once (-1 before the handlers are installed).
int interruptWakeFd();

} // namespace tarnwick::cli
