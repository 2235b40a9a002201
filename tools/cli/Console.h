#pragma once

#include <QString>
#include <cstdio>

namespace tarnwick::cli {

// A board's run under a gang (Gang.cpp) has no terminal of its own: when this variable is set
// it reports its rows as lines "@rows WHAT DONE ROWS" on standard error for the gang to draw.
inline constexpr char kRowReportsVariable[] = "TARNWICK_CLI_ROW_REPORTS";
inline constexpr char kRowReportMarker[] = "@rows ";

// The tool's voice on the terminal: status lines and errors on standard error (each error
// once), results on standard output, and a progress bar when standard error is a terminal.
class Console {
public:
    Console(bool quiet, const QString& prefix = {});

    void status(const QString& line);
    void error(const QString& line);
    void out(const QString& line);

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
    QString prefix_;
    QString what_;
    int rows_ = 0;
    bool barShown_ = false;
    bool stepsOnly_ = false;
};

} // namespace tarnwick::cli
