#pragma once

#include "Options.h"
#include "ProductionRecord.h"
#include "Report.h"

namespace tarnwick::cli {

// What the record keeps of one command on one chip: its report in the record's columns, at
// this moment. The serial number is the caller's to set.
ChipRow chipRow(const CommandReport& report, const QString& station);

// --station, else the host name.
QString stationName(const Options& o);

} // namespace tarnwick::cli
