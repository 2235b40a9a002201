#pragma once

#include "link/LinkSession.h"

namespace tarnwick {

// How a device operation ended, for callers that act on it (the command-line tool); the
// window learns it from the status line.
enum class OpResult {
    Ok,
    NotOpen,   // the port did not open
    NoAnswer,  // the board stayed silent within the bound
    Refused,   // the board answered, but not with an acknowledgement
    BadAnswer, // a read row that is not 32 hexadecimal digits
};

// The exchanges with the board: the handshake, signature, erase, power measurement, write
// and read. They act on the window only through WindowOps.
class DeviceOperations {
public:
    explicit DeviceOperations(LinkSession& session) : s_(session) {}

    // Opens the named port and runs the "GC" handshake.
    OpResult Connect(const QString& portName);
    OpResult btnSignClick();
    OpResult btnEraseClick();
    // `down`: the toggle was just pressed in (measurement on) or released.
    OpResult btnVControlClick(bool down);
    OpResult btnWriteClick();
    OpResult btnReadClick();

    // "3.047" for 3047 ms
    static QString elapsedFigure(qint64 ms);

private:
    MainState& st() { return s_.state(); }
    WindowOps& w() { return s_.window(); }
    bool waitForAck(int boundMs);
    // Clears the status line, starts the clock and enters write or read mode; false without
    // an acknowledgement.
    bool enterMode(const QString& caption, const QString& command);
    OpResult noAcknowledgement();
    // Stops the clock and shows `done` with the elapsed time.
    void reportTransfer(const QString& done);
    void fail(const QString& text); // the status line in errCol, busy indicator stopped

    LinkSession& s_;
};

} // namespace tarnwick
