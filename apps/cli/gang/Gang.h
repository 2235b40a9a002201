#pragma once

#include "cli/Options.h"

namespace tarnwick::cli {

// Several boards at once (`-p` more than once, or `-p all`): the command runs on every board at
// the same time, each in a child process of this program with a single `-p`, so one board's
// waits never hold up another's rows.

// `-p` names more than one board, or "all"
bool isGang(const Options& o);

// The arguments (without the program's path) less every `-p PORT` / `--port PORT`: what each
// board's own run is given, with its port in front. A port inside a cluster of short options
// ("-qp X") stays; the caller checks that none is left.
QStringList withoutPortOptions(const QStringList& arguments);

// Runs the command on every board and waits for all of them: their status lines relayed with
// the port in front, one progress line per board on a terminal, SIGINT, SIGTERM and SIGHUP
// passed on to every board, a summary at the end. With --json each board's JSON line is passed
// through to standard output; a board that ends without one (killed) gets its object, and its
// --log line, from here. The boards end with the gang. Returns 0 when every board succeeded,
// else the highest exit status.
int runGang(const Options& o, const QStringList& arguments);

} // namespace tarnwick::cli
