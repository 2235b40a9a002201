#pragma once

#include "cli/BoardRun.h"

namespace tarnwick::cli {

// The port and the handshake of a board run, without the run's words about them: `board check`
// and `board install` say for themselves what they found there (a board of ours, another
// sketch, a bare bootloader), and each ends with its own next step.
class BoardProbe {
public:
    explicit BoardProbe(BoardRun& run) : r_(run) {}

    // Opens the port (with --trace, its trace first) and runs the handshake at the options'
    // rate. A NotOpen error carries no words yet; what came on the line stays in the session.
    Result<Connection, DeviceError> connect();
    // Lets go of the port, so that another program (avrdude) can open it.
    void close();

    // What the last handshake attempt received: an echo, another sketch's words.
    QByteArray lastAnswer() const;
    // The port's words about why it did not open, or why it went.
    QString openFailure() const;

    DeviceOperations& ops() { return r_.ops_; }
    LinkSession& session() { return r_.session_; }
    // The run's own words for a failure; its exit status.
    int fail(const DeviceError& e) { return r_.deviceFailure(e); }
    int fail(int exit, const QString& kind, const QString& message) { return r_.fail(exit, kind, message); }
    double elapsedSeconds() { return r_.elapsedSeconds(); }

private:
    BoardRun& r_;
    bool traced_ = false;
};

// What each board command holds: its options, its voice, its report, the run on the board and
// the probe of it. A command adds run() and json().
class BoardCommand {
public:
    BoardCommand(const Options& o, Console& console, CommandReport& report)
        : o_(o), port_(o.ports.value(0)), console_(console), report_(report), run_(o, port_, console, report),
          probe_(run_) {}

    double seconds() { return probe_.elapsedSeconds(); }

protected:
    const Options& o_;
    QString port_;
    Console& console_;
    CommandReport& report_;
    BoardRun run_;
    BoardProbe probe_;
};

// Runs one of the board commands (a BoardCommand with run() and json()): its exit status, and its
// JSON object under --json.
template <class Command> int runBoardCommand(const Options& o) {
    Console console(o.quiet);
    if (o.json)
        console.keepStdoutForJson();
    CommandReport report;
    report.port = o.ports.value(0);
    report.command = o.command;
    Command command(o, console, report);
    report.exit = command.run();
    report.seconds = command.seconds();
    if (o.json)
        printJson(command.json());
    return report.exit;
}

} // namespace tarnwick::cli
