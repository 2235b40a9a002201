#pragma once

#include "cli/Options.h"
#include "cli/Report.h"
#include "production/ProductionRecord.h"

namespace tarnwick::cli {

// What the record keeps of one command on one chip: its report in the record's columns, at
// this moment. The serial number is the caller's to set.
ChipRow chipRow(const CommandReport& report, const QString& station);

// The record's failure in the tool's words: "the record NAME: why".
QString recordText(const RecordError& e);

// Says on standard error that the record's database server has been silent a while.
ProductionRecord::SilenceNotice silenceNotice();

// --station, else the host name.
QString stationName(const Options& o);

// The record batch --serial keeps its numbers in when no --record names one: one for every
// image, in the user's data folder ($XDG_DATA_HOME/tarnwick/serials.record), so that no number
// is given twice on this bench whatever is programmed.
QString defaultRecordPath();

} // namespace tarnwick::cli
