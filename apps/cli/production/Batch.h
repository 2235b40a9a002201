#pragma once

#include "cli/Options.h"
#include "production/BatchRun.h"

#include <optional>

namespace tarnwick::cli {

// A production run (`batch IMAGE`): one connection, then chip after chip: wait for it, erase,
// write, read back and verify, each chip with its own serial number when asked.

// The batch's own options; what is wrong with them in words (a usage error).
Result<BatchSettings, QString> parseBatchSettings(const Options& o);

// A batch on one board.
int runBatch(const Options& o);

// A batch on several boards at once, one run per board as any command (Gang), with --auto (a
// line on standard input cannot say which socket it means). Every board takes its chips'
// numbers from one record; without --record, the default one.
int runBatchGang(const Options& o, QStringList arguments);

} // namespace tarnwick::cli
