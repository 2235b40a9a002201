#pragma once

#include "core/Chip.h"
#include "image/ImageFiles.h"
#include "protocol/BoardIdentity.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace tarnwick::cli {

enum Exit { ExitOk = 0, ExitDevice = 1, ExitUsage = 2, ExitFile = 3, ExitInterrupted = 130, ExitTerminated = 143 };

// Everything one command on one board came to: what a script reads as JSON and a log keeps.
struct CommandReport {
    QString port;
    QString command;
    QString file;       // the HEX file a write or verify used
    QString fileSha256; // of its bytes
    QString output;     // the file a read saved
    int exit = ExitOk;
    double seconds = 0;

    bool connected = false;             // the board answered the handshake
    std::optional<BoardIdentity> board; // what it said it is; empty: a classic board
    std::optional<Chip> chip;
    QString maker, device; // the signature's codes
    int bytesWritten = -1;
    int bytesRead = -1;
    int bytesLeftOut = 0; // --truncate: imported bytes past the chip's end
    QString programmingVolts, readingVolts;
    int lockLevel = 0;             // the lock bits set: 1 LB1, 2 LB1 and LB2
    bool lockMayHide = false;      // the chip read all FF, as one with lock bit 2 set does
    std::optional<quint64> serial; // batch: the number a chip that passed carries

    // a failure
    QString errorKind; // not-open, no-answer, refused, bad-answer, port-gone, cancelled, file, usage, verify, ...
    QString message;
    int row = -1;
    int address = -1;
    std::optional<Difference> difference;

    bool ok() const { return exit == ExitOk; }
    QJsonObject toJson() const;
};

// --json: the object on standard output, one line; false when it could not be written (the
// command then stops as after outputLost()).
bool printJsonLine(const QJsonObject& object);
void printJson(const QJsonObject& object);
// A command's exit status once standard output is flushed: a command that succeeded but whose
// output was lost ends with 141 (its reader gone) or 3 (a full disk), never 0.
int withOutputChecked(int exit);

// A command that ends before any board's run (no port found, a usage error): its error line on
// standard error and, with --json, its object, so a script always has one to read.
int endWithoutBoard(bool json, const QString& port, const QString& command, int exit, const QString& kind,
                    const QString& message);

} // namespace tarnwick::cli
