#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace tarnwick::cli {

// What several boards at once look like on standard error: each board's status lines with its
// port in front, and on a terminal one progress line per board kept at the bottom and redrawn
// in place; at the end a summary of every board.
class GangDisplay {
public:
    GangDisplay(const QStringList& ports, bool quiet);
    ~GangDisplay();
    GangDisplay(const GangDisplay&) = delete;
    GangDisplay& operator=(const GangDisplay&) = delete;

    // true when the boards' rows are drawn (a terminal, not quiet)
    bool drawsProgress() const { return drawing_; }

    void line(int board, const QString& text); // a status or error line of one board
    // before a line on standard output, which may be the same terminal: the progress lines step
    // aside and come back below it
    void makeRoom();
    void progress(int board, const QString& what, int done, int rows);
    void finished(int board, const QString& result);

    struct Row {
        QString chip;   // empty: not known
        QString result; // "ok" or what failed
        double seconds = 0;
    };
    void summary(const QList<Row>& rows);

private:
    void erase();
    void draw();
    void scheduleDraw();

    QStringList ports_;
    QStringList states_; // each board's progress line, after its port
    bool quiet_;
    bool drawing_;
    bool shown_ = false; // the progress lines are on the screen, the cursor below them
    QTimer redraw_;      // progress is drawn at most this often, however fast the rows come
};

} // namespace tarnwick::cli
