#pragma once

#include "sim/BoardStartup.h"
#include "sim/SimulatedBoard.h"
#include "sim/UsbAdapter.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwick {

// What tarnwick-sim's command line asks for.
struct SimOptions {
    int deviceCode = 0x21;
    QString linkPath;
    QString flashPath;
    qint32 baud = 0;                                        // 0: the rate the host sets
    qint64 programNsPerByte = SimulatedBoard::kByteWriteNs; // --fast: 0
    qint64 eraseNs = SimulatedBoard::kEraseNs;
    SimulatedBoard::Faults faults;
    BoardStartup::Config startup;
    int vanishAfterRows = -1;
    bool noChip = false; // the socket starts empty
    qint64 lockNs = 0;
    QByteArray identity; // after "+" in the answer to "GC"; empty: a classic board
    UsbAdapter::Kind adapter = UsbAdapter::Kind::None;
    bool autoReset = true; // false: only the first open plays the reset model
};

// Reads the command line (the program name first). Without options to run with, it has
// printed the help, the version or the error, and `exitCode` says how to end: 0 or 2.
std::optional<SimOptions> parseSimOptions(const QStringList& arguments, int& exitCode);

// C escapes in a text given on the command line: \r \n \t \0 \\ \xHH (one or two digits).
// Other characters are taken as UTF-8. Nothing when an escape is unknown or incomplete.
std::optional<QByteArray> decodeEscapes(const QString& text);

} // namespace tarnwick
