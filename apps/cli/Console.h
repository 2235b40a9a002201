#pragma once

#include <QString>
#include <cstdio>

namespace tarnwick::cli {

// A board's run under a gang (Gang.cpp) has no terminal of its own: when this variable is set
// it reports its rows as lines "@rows WHAT DONE ROWS" on standard error for the gang to draw.
inline constexpr char kRowReportsVariable[] = "TARNWICK_CLI_ROW_REPORTS";
inline constexpr char kRowReportMarker[] = "@rows ";
// ... and when this one is set, its result lines (which --json keeps off standard output) as
// "@out LINE", for the gang to put on its own standard output.
inline constexpr char kResultLinesVariable[] = "TARNWICK_CLI_RESULT_LINES";
inline constexpr char kResultLineMarker[] = "@out ";

// The tool's voice on the terminal: status lines and errors on standard error (each error
// once), results on standard output (on standard error with --json, whose objects alone go to
// standard output; not at all with --json and -q), and a progress bar when standard error is a
// terminal.
class Console {
public:
    Console(bool quiet, const QString& prefix = {});

    void status(const QString& line);
    void error(const QString& line);
    void out(const QString& line);
    // --json: standard output is the JSON objects' alone
    void keepStdoutForJson() { resultsToStderr_ = true; }
    // Sends what out() gave on its way; false when it could not be written (a full disk, a
    // closed pipe).
    bool flushOut();

    // A batch says one line per chip itself: while this is set, status lines, errors and results
    // are left unsaid and a finished progress bar is wiped rather than kept.
    void setStepsOnly(bool stepsOnly) { stepsOnly_ = stepsOnly; }
    bool terminal() const { return terminal_; }

    void progressBegin(const QString& what, int rows);
    void progress(int row);
    void progressEnd();

private:
    void finishBar();

    bool quiet_;
    bool terminal_;
    bool rowReports_;
    bool resultsToStderr_ = false;
    bool markResults_;
    QString prefix_;
    QString what_;
    int rows_ = 0;
    bool barShown_ = false;
    bool stepsOnly_ = false;
};

} // namespace tarnwick::cli
