#pragma once

#include "cli/Options.h"

namespace tarnwick::cli {

// `history --record TARGET [--serial N] [--station NAME] [--since TIME] [--csv]`: the record's
// chips, newest last, one line each as they are read (tab-separated, "-" for what does not
// apply; --csv: comma-separated with a header; --json: one object each), then the numbers that
// runs which ended without a word held, as void, and the totals per result and per station
// (standard error; --json: a last object). The record is opened to read only.
int runHistory(const Options& o);

} // namespace tarnwick::cli
