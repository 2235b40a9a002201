#pragma once

namespace tarnwick {

// SIGINT, SIGTERM and SIGHUP (a closed terminal, a dropped SSH session) ask a running command
// to stop at its next row (or step); the board is then taken back to idle before the tool exits
// with 128 + the signal's number (130, 143, 129). SIGPIPE is ignored: a closed standard output
// or error is noticed as a failed write instead (outputLost), which stops the command the same
// way, with 141.
void installInterruptHandlers();
// 0, or the signal that arrived (SIGPIPE after outputLost)
int interruptSignal();
// the exit status of a command stopped by interruptSignal(): 128 + the signal; for a lost
// output, 141 when its reader is gone (a closed pipe or descriptor), 3 when it is full
int interruptExitStatus();
// A write to standard output or error failed (errno says why): nobody hears the tool any more,
// so the command stops as after a signal, unless one came first.
void outputLost();
// Readable once a signal has arrived: each signal's number as one byte, for an event loop that
// must act on it at once (-1 before the handlers are installed).
int interruptWakeFd();
// Empties the wake-up pipe once an event loop has woken on it.
void drainInterruptWake();

} // namespace tarnwick
