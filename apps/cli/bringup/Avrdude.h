#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace tarnwick::cli {

// avrdude writing an Intel HEX file into an Uno's or Nano's ATmega328P through its bootloader
// (the "arduino" programmer type), and verifying it: run as a process, its progress and its
// failure read from what it says.
class Avrdude {
public:
    // How a run ended.
    enum class Outcome {
        Written,        // written and verified
        SilentLoader,   // nothing in sync on the port: no bootloader, another rate, or not an Arduino
        NoPermission,   // the port did not open for want of permission
        NotOpen,        // the port did not open for another reason
        VerifyMismatch, // written, but the read-back differs
        Failed,         // anything else: its last words say what
        TimedOut,       // still running at the bound
        Cancelled,      // a signal stopped it
    };
    struct Run {
        Outcome outcome = Outcome::Failed;
        int exitCode = -1;
        QString lastWords; // avrdude's last lines that name a problem
        QString output;    // all it said, for --verbose
    };
    enum class Phase { Write, Verify };

    // `program`: the avrdude to run (a path, or a name searched in PATH).
    explicit Avrdude(QString program) : program_(std::move(program)) {}

    // The program in PATH; empty when there is none.
    static QString find();

    // Writes `hexFile` at `baud`; `progress` hears each phase's percent as avrdude draws it. Ends
    // within `bound`, or at a signal.
    Run write(const QString& port, int baud, const QString& hexFile, const std::function<void(Phase, int)>& progress,
              std::chrono::seconds bound = std::chrono::seconds(120)) const;

    QStringList arguments(const QString& port, int baud, const QString& hexFile) const;

private:
    QString program_;
};

} // namespace tarnwick::cli
