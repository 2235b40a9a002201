#pragma once

#include "cli/Console.h"
#include "cli/Report.h"

#include <QString>

namespace tarnwick::cli {

// The workshop's record (--log FILE): one line per board and command, appended with a single
// write to a file opened for appending, so boards run side by side never mix their lines.
// Fields, tab-separated: time (ISO 8601 with its offset), port, chip, command, file, its
// SHA-256, exit status, result ("ok" or the error's kind), seconds; "-" for what does not apply.
// A batch writes one line per chip with a tenth field, the serial number the chip carries.
class RunLog {
public:
    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Opens (or creates) the file before the board is touched; no path, no log. False when it
    // is no regular file (a FIFO would hold the open for ever) or
    // cannot be opened: the report then holds that failure (exit 3), said on the console.
    bool open(const QString& path, CommandReport& report, Console& console);
    // Adds the report's line. A line that cannot be written fails a command that had succeeded:
    // the workshop's record would miss a chip.
    void append(CommandReport& report, Console& console);

    static QByteArray line(const CommandReport& report, const QDateTime& at);

private:
    int fd_ = -1;
    QString path_;
};

} // namespace tarnwick::cli
