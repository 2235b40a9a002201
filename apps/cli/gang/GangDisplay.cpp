/*
 * Writes a gang's output to standard error. Status lines pass through with their port in front. On
 * a terminal, and without -q, a block of one state line per board stays below them. Each write
 * first erases that block with cursor-up and clear-below escapes and then redraws it, so status
 * lines scroll above it while the block stays at the bottom. progress() and finished() only change
 * states_ and arm a 100 ms single-shot timer, so a flood of rows costs at most one redraw per
 * interval. summary() stops that timer, removes the block for good and prints an aligned table.
 */
#include "cli/gang/GangDisplay.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

int terminalColumns() {
    winsize size{};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    // Used when standard error is not a terminal or reports no width.
    return 80;
}

} // namespace

GangDisplay::GangDisplay(const QStringList& ports, bool quiet)
    : ports_(ports), quiet_(quiet), drawing_(!quiet && isatty(fileno(stderr)) != 0) {
    for (int i = 0; i < ports_.size(); ++i)
        states_.append(QStringLiteral("connecting"));
    redraw_.setSingleShot(true);
    redraw_.setInterval(100);
    QObject::connect(&redraw_, &QTimer::timeout, [this] {
        erase();
        draw();
    });
    scheduleDraw();
}

GangDisplay::~GangDisplay() = default;

void GangDisplay::erase() {
    if (!shown_)
        return;
    // back to the first progress line, and clear from there down
    std::fprintf(stderr, "\x1b[%lldA\r\x1b[J", static_cast<long long>(ports_.size()));
    shown_ = false;
}

void GangDisplay::draw() {
    if (!drawing_)
        return;
    // a line that wrapped would take two rows and spoil the way back up
    const int width = terminalColumns() - 1;
    for (int i = 0; i < ports_.size(); ++i) {
        const QString text = QStringLiteral("[%1] %2").arg(ports_.at(i), states_.at(i));
        std::fprintf(stderr, "%s\n", qPrintable(text.left(width)));
    }
    std::fflush(stderr);
    shown_ = true;
}

void GangDisplay::scheduleDraw() {
    if (drawing_ && !redraw_.isActive())
        redraw_.start();
}

void GangDisplay::line(int board, const QString& text) {
    erase();
    std::fprintf(stderr, "[%s] %s\n", qPrintable(ports_.at(board)), qPrintable(text));
    draw();
    std::fflush(stderr);
}

void GangDisplay::makeRoom() {
    erase();
    std::fflush(stderr);
    scheduleDraw();
}

void GangDisplay::progress(int board, const QString& what, int done, int rows) {
    // Also keeps the division below away from zero rows.
    if (!drawing_ || rows <= 0)
        return;
    constexpr int width = 20;
    // Integer arithmetic throughout, for example done 37 of 128 rows: percent 28, filled 28*20/100
    // = 5, so the state reads "[#####...............] row 37/128  28%", with the percent
    // right-aligned in three places.
    const int percent = done * 100 / rows;
    const int filled = percent * width / 100;
    states_[board] = QStringLiteral("%1 [%2%3] row %4/%5 %6%")
                         .arg(what, QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                         .arg(done)
                         .arg(rows)
                         .arg(percent, 3);
    scheduleDraw();
}

void GangDisplay::finished(int board, const QString& result) {
    states_[board] = result;
    scheduleDraw();
}

void GangDisplay::summary(const QList<Row>& rows) {
    redraw_.stop();
    erase();
    shown_ = false;
    if (quiet_)
        return;
    const QStringList head{QStringLiteral("port"), QStringLiteral("chip"), QStringLiteral("result"),
                           QStringLiteral("time")};
    QList<QStringList> table{head};
    int ok = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const Row& r = rows.at(i);
        ok += r.result == QLatin1String("ok");
        table.append({ports_.value(i), r.chip.isEmpty() ? QStringLiteral("-") : r.chip, r.result,
                      QString::number(r.seconds, 'f', 2) + QStringLiteral(" s")});
    }
    // Widths are measured over the header and every data row. Each column but the last is padded
    // to its width plus two spaces, so the last column carries no trailing blanks.
    QList<qsizetype> widths(head.size(), 0);
    for (const QStringList& t : table)
        for (int c = 0; c < t.size(); ++c)
            widths[c] = std::max(widths[c], t.at(c).size());
    for (const QStringList& t : table) {
        QString text;
        for (int c = 0; c < t.size(); ++c)
            text += c + 1 < t.size() ? t.at(c).leftJustified(widths[c] + 2) : t.at(c);
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    // A board counts as ok only when its result text is exactly "ok"; every other row is counted
    // as failed.
    std::fprintf(stderr, "%lld boards: %d ok, %lld failed\n", static_cast<long long>(rows.size()), ok,
                 static_cast<long long>(rows.size() - ok));
    std::fflush(stderr);
}

} // namespace tarnwick::cli
