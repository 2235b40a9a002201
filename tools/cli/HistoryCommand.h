#pragma once

#include "Options.h"

namespace tarnwick::cli {

// `history --record TARGET [--serial N] [--station NAME] [--since TIME]`: the record's chips,
// newest last, one line each (tab-separated, "-" for what does not apply) or, with --json, one
// object each.
int runHistory(const Options& o);

} // namespace tarnwick::cli
