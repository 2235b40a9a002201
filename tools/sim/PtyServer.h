#pragma once

#include "link/BoardTimeline.h"
#include "link/SimulatedBoard.h"

#include <QString>

namespace tarnwick {

// Serves a simulated board on a pseudo-terminal. The line speed follows the rate the host
// sets on the terminal (or a fixed rate); timing runs on a poll loop with nanosecond
// timeouts, so the simulated line keeps its pace even at 115200 baud.
class PtyServer {
public:
    explicit PtyServer(SimulatedBoard& board) : timeline_(board) {}
    ~PtyServer();

    // Opens the pseudo-terminal; false with `error` set when it cannot.
    bool open(QString& error);
    QString devicePath() const { return path_; }

    void setFixedBaudRate(qint32 baud) { fixedBaud_ = baud; }

    // Serves until SIGINT or SIGTERM. Returns 0, or 1 after an I/O failure.
    int run();

private:
    qint32 currentBaud() const;

    BoardTimeline timeline_;
    int master_ = -1;
    int slave_ = -1;
    QString path_;
    qint32 fixedBaud_ = 0;
};

} // namespace tarnwick
