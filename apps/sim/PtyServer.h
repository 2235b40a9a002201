#pragma once

#include "sim/BoardStartup.h"
#include "sim/BoardTimeline.h"
#include "sim/PseudoTerminal.h"
#include "sim/SimulatedBoard.h"
#include "sim/UsbAdapter.h"

#include <QString>
#include <csignal>

namespace tarnwick {

// Serves a simulated board on a pseudo-terminal. The line speed follows the rate the host
// sets on the terminal (or a fixed rate); timing runs on a poll loop with nanosecond
// timeouts, so the simulated line keeps its pace even at 115200 baud.
//
// A terminal has no DTR, so the server does not keep the terminal side open itself: it
// watches the device for opens instead, and each open by a host is a reset of the board.
class PtyServer {
public:
    PtyServer(SimulatedBoard& board, BoardStartup& startup) : board_(board), startup_(startup), timeline_(board) {}
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Opens the pseudo-terminal; false with `error` set when it cannot.
    bool open(QString& error);
    QString devicePath() const { return QString::fromLocal8Bit(pty_.path().c_str()); }
    // Closes this side: the host sees the device gone.
    void close();

    void setFixedBaudRate(qint32 baud) { fixedBaud_ = baud; }
    // the USB adapter between the board and the host (none: bytes pass as they come)
    void setAdapter(UsbAdapter::Kind kind) { adapter_ = UsbAdapter(kind); }
    // false: only the first open resets the board; later hosts find it as the last one left it
    void setAutoReset(bool on) { autoReset_ = on; }

    // The board disappears as soon as the answers already on their way have left: run()
    // returns and the terminal closes, so the host sees the device gone.
    void vanish() { vanishing_ = true; }
    bool vanished() const { return vanished_; }

    // Serves until SIGINT or SIGTERM, or until the board vanished. Returns 0, or 1 after an
    // I/O failure.
    int run();

private:
    qint32 currentBaud() const;
    void hostOpened(qint64 nowNs);
    void hostGone();
    bool readHostBytes(qint64 nowNs);
    std::optional<qint64> nextEventNs() const;

    SimulatedBoard& board_;
    BoardStartup& startup_;
    BoardTimeline timeline_;
    PseudoTerminal pty_;
    qint32 fixedBaud_ = 0;
    UsbAdapter adapter_;
    bool autoReset_ = true;
    bool openedOnce_ = false;
    bool hostThere_ = false;
    QByteArray pendingOut_;
    sigset_t waitMask_{}; // the signal mask during the poll: the stop signals let through
    bool vanishing_ = false;
    qint64 drainedNs_ = -1; // when a vanishing board's last byte went out
    bool vanished_ = false;
};

} // namespace tarnwick
