/*
 * Writes a command's status lines, errors, results and progress to standard error and standard
 * output. Status and errors go to stderr. Results go to stdout, or with a marker to stderr when
 * resultsToStderr_ is set. Quiet mode drops status lines and progress, and stepsOnly_ silences
 * status, errors and results. A progress bar redrawn with carriage returns stays open until
 * finishBar ends its line, so every other stderr line first calls finishBar. Every stderr write is
 * flushed and checked, and a failure calls outputLost.
 */
#include "cli/Console.h"

#include "core/Interrupt.h"

#include <unistd.h>

namespace tarnwick::cli {

namespace {

// A closed pipe or a hung-up terminal fails the write; the command then stops at its next row
// with the board taken back to idle, rather than run on with nobody told.
void checked(std::FILE* stream) {
    if (std::fflush(stream) != 0 || std::ferror(stream))
        outputLost();
}

} // namespace

// The bar is drawn only when stderr is a terminal. Row reports and result markers are switched on
// by environment variables being set, whatever their values.
Console::Console(bool quiet, const QString& prefix)
    : quiet_(quiet), terminal_(isatty(fileno(stderr)) != 0),
      rowReports_(qEnvironmentVariableIsSet(kRowReportsVariable)),
      markResults_(qEnvironmentVariableIsSet(kResultLinesVariable)), prefix_(prefix) {}

void Console::finishBar() {
    if (barShown_) {
        // With stepsOnly_ the bar's line is cleared back to the start instead of kept with a
        // newline.
        std::fputs(stepsOnly_ ? "\r\x1b[K" : "\n", stderr);
        checked(stderr);
        barShown_ = false;
    }
}

void Console::status(const QString& line) {
    if (quiet_ || stepsOnly_)
        return;
    finishBar();
    std::fprintf(stderr, "%s%s\n", qPrintable(prefix_), qPrintable(line));
    checked(stderr);
}

void Console::error(const QString& line) {
    if (stepsOnly_)
        return;
    finishBar();
    std::fprintf(stderr, "tarnwick-cli: %s%s\n", qPrintable(prefix_), qPrintable(line));
    checked(stderr);
}

void Console::out(const QString& line) {
    if (stepsOnly_)
        return;
    // Output to stdout is checked for an error but not flushed here; flushOut flushes it at the
    // end.
    if (!resultsToStderr_) {
        std::fprintf(stdout, "%s\n", qPrintable(line));
        if (std::ferror(stdout))
            outputLost();
        return;
    }
    // -q keeps only errors on standard error; the JSON holds the results
    if (quiet_ && !markResults_)
        return;
    finishBar();
    std::fprintf(stderr, "%s%s\n", markResults_ ? kResultLineMarker : "", qPrintable(line));
    checked(stderr);
}

bool Console::flushOut() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

void Console::progressBegin(const QString& what, int rows) {
    what_ = what;
    rows_ = rows;
}

void Console::progress(int row) {
    if (quiet_ || rows_ <= 0)
        return;
    if (rowReports_) {
        // Prints the row as one-based with the total, so the first row of 40 prints 1 40.
        std::fprintf(stderr, "%s%s %d %d\n", kRowReportMarker, qPrintable(what_), row + 1, rows_);
        checked(stderr);
        return;
    }
    if (!terminal_)
        return;
    // For row 9 of 40, done is 10, percent is 25 and filled is 25 * 30 / 100 = 7 marks.
    const int done = row + 1;
    const int percent = done * 100 / rows_;
    constexpr int width = 30;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r%s%s [%s%s] row %d/%d %3d%%", qPrintable(prefix_), qPrintable(what_),
                 QByteArray(filled, '#').constData(), QByteArray(width - filled, '.').constData(), done, rows_,
                 percent);
    checked(stderr);
    barShown_ = true;
}

void Console::progressEnd() {
    // With rows_ at 0, later progress calls draw nothing until the next progressBegin.
    rows_ = 0;
    finishBar();
}

} // namespace tarnwick::cli
