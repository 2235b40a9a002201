#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

namespace tarnwick {

using Nanos = std::chrono::nanoseconds;

// Why a device operation ended without doing what was asked.
enum class DeviceErrorKind {
    NotOpen,   // the port did not open, or is not open
    NoAnswer,  // the board stayed silent within the bound
    Refused,   // the board answered, but not with an acknowledgement
    BadAnswer, // an answer of the wrong form (a read row that is not 32 hexadecimal digits)
    PortGone,  // the port went away (an adapter unplugged)
    Cancelled, // the operator or a signal stopped it
    // nothing was sent: the board has not said it can do this (lock bits on a classic board), or
    // the request itself is not one the board knows (a lock level other than 1 and 2)
    Unsupported,
};

// Which exchange of an operation failed.
enum class Exchange {
    Connect,
    Signature,
    Erase,
    Voltages,
    WriteMode,
    WriteRow,
    ReadMode,
    ReadRow,
    Lock,
    Calibration, // "GK": the board's reference, read or stored
};

// The rails as the board measured them, in volts.
struct Rails {
    double programming = 0; // the 12 V rail, RST/VPP while programming
    double reading = 0;     // the chip's 5 V
};

struct DeviceError {
    DeviceErrorKind kind;
    Exchange exchange;
    int row = -1;         // the row, when a row exchange failed
    int rows = 0;         // the rows the transfer had to move
    QByteArray received;  // what the board sent as its answer
    QString reason;       // the port's own words, when it gave some
    qint64 bytesSeen = 0; // the connect sequence: everything that arrived before it gave up
    Nanos waited{0};      // the connect sequence: how long it tried
    int unconfirmed = 0;  // the connect sequence: answers starting with "+" that no second one followed
    // a refused erase, write or lock: the board's rails when the programming voltage was outside
    // what the chip takes (only a board that guards its rail says so)
    std::optional<Rails> rails = std::nullopt;
};

} // namespace tarnwick
