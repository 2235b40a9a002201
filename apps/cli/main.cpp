// tarnwick-cli: the programmer's operations from scripts and production lines.
#include "cli/BoardRun.h"
#include "cli/Console.h"
#include "cli/FileMessages.h"
#include "cli/Options.h"
#include "cli/PortChoice.h"
#include "cli/Report.h"
#include "cli/StandardStreams.h"
#include "cli/bringup/BoardCalibrate.h"
#include "cli/bringup/BoardCheck.h"
#include "cli/bringup/BoardInstall.h"
#include "cli/gang/Gang.h"
#include "cli/production/Batch.h"
#include "cli/production/HistoryCommand.h"
#include "cli/production/RecordRow.h"
#include "cli/production/RunLog.h"
#include "core/Interrupt.h"
#include "image/HexDump.h"
#include "image/HexParser.h"
#include "image/ImageFiles.h"
#include "link/QtSerialLink.h"
#include "messages/ToolVoice.h"
#include "production/ProductionRecord.h"
#include "protocol/BaudRates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <csignal>
#include <cstdio>
#include <optional>

using namespace tarnwick;
using namespace tarnwick::cli;

namespace {

// A command of the tool: its help and usage come from here, and so does its dispatch.
struct CommandEntry {
    // Matched exactly by findCommand; a two-word command keeps one space between its words ("board
    // check").
    QString name;
    // after the command's name: its arguments and its own options, which no other command takes
    // ("[--no-erase]", "[-o OUT]", "--vpp VOLTS"); the one list of them
    QString synopsis;
    // May hold '\n'; overview() indents each following line under the text column.
    QString description;
    // Bounds on the positional arguments after the command's words, checked in readCommandLine;
    // lock's level is its one argument.
    int minArgs = 0;
    int maxArgs = 0;
    // False: no port is chosen, the command never runs as a gang, and main installs no interrupt
    // handlers for it.
    bool needsBoard = true;
    int (*run)(const Options&) = nullptr;
};

// The console is made with quiet false, so the table is printed even under -q; with --json, an
// object carrying a "ports" field is printed before the table.
int runPorts(const Options& o) {
    Console console(false);
    if (o.json) {
        console.keepStdoutForJson();
        CommandReport report;
        report.command = o.command;
        QJsonObject object = report.toJson();
        object.insert(QStringLiteral("ports"), portObjects());
        printJson(object);
    }
    for (const QString& line : portTable())
        console.out(line);
    return ExitOk;
}

// Fills report's error fields itself and returns ExitFile (3) on any file or parse problem; the
// chip only sets the size the status line compares against, AT89C2051 when --chip names none.
int dumpFile(const Options& o, Console& console, CommandReport& report) {
    const QString path = o.args.value(0);
    const Chip chip = chipFromShortName(o.chipName).value_or(Chip::AT89C2051);
    const auto fail = [&](const QString& message) {
        report.exit = ExitFile;
        report.errorKind = QStringLiteral("file");
        report.message = message;
        console.error(message);
        return ExitFile;
    };
    Image image{};
    HexLineParse parse(image, chip);
    // line by line as the file is read, never whole
    const auto file = readTextLines(path, [&parse](QStringView line) { return parse.addLine(line); });
    if (!file)
        return fail(fileProblemText(file.error()));
    const ParseOutcome p = parse.outcome();
    if (p.stop == ParseOutcome::Stop::NoMarker)
        return fail(QStringLiteral("%1: line %2: no record marker ':'").arg(path).arg(p.line + 1));
    if (p.stop == ParseOutcome::Stop::BadField)
        return fail(QStringLiteral("%1: line %2: '%3' is not hexadecimal").arg(path).arg(p.line + 1).arg(p.field));
    // The dump runs to p.end even past the chip's end; that is only noted in the status line. For
    // example, an image ending at 2100 on a 2048-byte chip is reported as 52 past the end.
    for (const QString& line : dumpLines(image, p.end))
        console.out(line);
    if (p.end > chipSize(chip))
        console.status(QStringLiteral("%1: %2 bytes, %3 past the end of the %4")
                           .arg(file->fileName)
                           .arg(p.end)
                           .arg(p.end - chipSize(chip))
                           .arg(chipName(chip)));
    else
        console.status(QStringLiteral("%1: %2 bytes").arg(file->fileName).arg(p.end));
    return ExitOk;
}

int runDump(const Options& o) {
    Console console(o.quiet);
    CommandReport report;
    report.command = o.command;
    report.file = o.args.value(0);
    if (o.json)
        console.keepStdoutForJson();
    QElapsedTimer clock;
    clock.start();
    report.exit = dumpFile(o, console, report);
    // The time covers reading, parsing and printing the dump; it goes into the JSON object only.
    report.seconds = clock.nsecsElapsed() / 1e9;
    if (o.json)
        printJson(report.toJson());
    return report.exit;
}

// Runs one single-board command, in this order: open the --log file, then the --record target,
// then run on the board, then add the chip's row, append the log line, and print the JSON. When an
// open fails, the board is never touched, but the log line and the JSON object still follow with
// the report as it stands.
int runOnBoard(const Options& o) {
    const QString port = o.ports.value(0);
    Console console(o.quiet);
    if (o.json)
        console.keepStdoutForJson();
    CommandReport report;
    report.port = port;
    report.command = o.command;
    BoardRun run(o, port, console, report);
    RunLog log; // --log
    // --record: opened before the board is touched, so that no chip goes unrecorded
    std::optional<ProductionRecord> record;
    bool ready = log.open(o.logFile, report, console);
    if (ready && !o.record.isEmpty()) {
        record.emplace();
        record->setSilenceNotice(silenceNotice());
        // A record that cannot be opened ends the command with ExitFile before any board traffic.
        if (const auto opened = record->open(o.record); !opened) {
            report.exit = ExitFile;
            report.errorKind = QStringLiteral("record");
            report.message = recordText(opened.error());
            console.error(report.message);
            ready = false;
        }
    }
    if (ready)
        report.exit = run.run();
    report.seconds = run.elapsedSeconds();
    if (ready && record) {
        // A row is added for failed runs too, built from the report as the run left it.
        const auto added = record->addChip(chipRow(report, stationName(o)));
        if (!added) {
            const QString message = QStringLiteral("%1 is not recorded: %2").arg(o.command, recordText(added.error()));
            // A record failure turns a successful run into ExitDevice but never replaces the
            // status and error of a run that had already failed; the message is printed either
            // way.
            if (report.ok()) {
                report.exit = ExitDevice;
                report.errorKind = QStringLiteral("record");
                report.message = message;
            }
            console.error(message);
        }
    }
    log.append(report, console);
    if (o.json)
        printJson(report.toJson());
    return report.exit;
}

const QList<CommandEntry>& commands() {
    // Built once, on first use, as a function-local static. The order here is the order of the
    // help overview. Each synopsis is also parsed by ownOptions(), so adding or removing an
    // --option in a synopsis changes which commands accept that option.
    static const QList<CommandEntry> table{
        {QStringLiteral("ports"), QString(), QStringLiteral("list the serial ports under a header line, one per line"),
         0, 0, false, runPorts},
        {QStringLiteral("dump"), QStringLiteral("FILE [--chip 1051|2051|4051|s2051|s4051]"),
         QStringLiteral("print the hex dump of an Intel HEX file as the window shows it (no board needed)"), 1, 1,
         false, runDump},
        {QStringLiteral("signature"), QString(), QStringLiteral("print the chip's type and signature codes"), 0, 0,
         true, runOnBoard},
        {QStringLiteral("erase"), QString(), QStringLiteral("erase the chip: every byte becomes FF"), 0, 0, true,
         runOnBoard},
        {QStringLiteral("write"),
         QStringLiteral("FILE [--format hex|bin] [--no-erase] [--no-verify] [--truncate] [--lenient] [--lock 1|2] "
                        "[--record TARGET] [--station NAME]"),
         QStringLiteral("erase the chip, write an Intel HEX file, read the chip back and compare.\n"
                        "A FILE ending in .bin (or --format bin) is a raw image: its bytes from address 0.\n"
                        "Flash can only clear bits: without the erase, a row whose old bytes would need a\n"
                        "bit set back to 1 fails (our board refuses it; another may leave the old and the\n"
                        "new contents ANDed, which the verification finds). An image that ends past the\n"
                        "chip is refused unless --truncate.\n"
                        "--lock sets the lock bits once the chip verified (see lock)."),
         1, 1, true, runOnBoard},
        {QStringLiteral("blank"), QString(), QStringLiteral("check that the chip is erased (every byte FF)"), 0, 0,
         true, runOnBoard},
        {QStringLiteral("read"), QStringLiteral("[-o OUT]"),
         QStringLiteral("read the chip; OUT ending in .hex is saved as Intel HEX, .bin as raw bytes,\n"
                        "anything else as the dump text; without -o the dump goes to standard output\n"
                        "(to standard error with --json)"),
         0, 0, true, runOnBoard},
        {QStringLiteral("verify"), QStringLiteral("FILE [--format hex|bin] [--truncate] [--lenient]"),
         QStringLiteral("read the chip and compare it with an Intel HEX file (or a raw image, as write takes it)"), 1,
         1, true, runOnBoard},
        {QStringLiteral("batch"),
         QStringLiteral("IMAGE [--count N] [--serial ADDR:START[:WIDTH[:le|be]]] [--record TARGET] [--serial-state "
                        "FILE] [--station NAME] [--lock 1|2] [--auto] [--truncate] [--lenient]"),
         QStringLiteral(
             "a production run: one connect, then for each chip wait for it, erase, write, read back,\n"
             "verify (and lock); one line per chip and the totals (\"3 passed, 0 failed\") at the end. The next\n"
             "chip is a line on standard input (Enter), or with --auto a chip put in the socket. Ends at\n"
             "--count chips passed, at the end of the input, or on SIGINT, SIGTERM or SIGHUP"),
         1, 1, true, runBatch},
        {QStringLiteral("power"), QString(), QStringLiteral("print the programming and reading voltages"), 0, 0, true,
         runOnBoard},
        {QStringLiteral("board"), QString(),
         QStringLiteral("print the board's firmware, version and features, or that it speaks the classic\n"
                        "protocol only (no chip needed)"),
         0, 0, true, runOnBoard},
        {QStringLiteral("board check"), QString(),
         QStringLiteral("is the board fit to program chips? Its firmware against the version this program ships,\n"
                        "the rails (VPP 11.5 to 12.5 V, VCC 4.75 to 5.25 V) and the socket (empty, or a chip and its\n"
                        "signature). Exit status 0 when it is fit, 1 when not"),
         0, 0, true, runBoardCheck},
        {QStringLiteral("board calibrate"), QStringLiteral("--vpp VOLTS"),
         QStringLiteral("store the board's calibration: VOLTS is the 12 V rail as a meter reads it across C1\n"
                        "(docs/board.md). The board keeps the reference that makes it read the same, and its\n"
                        "guard then refuses outside 11.5 to 12.5 V; uncalibrated, it refuses only a rail that\n"
                        "is out of range whatever its reference (1.0 to 1.2 V). Needs a board whose sketch\n"
                        "names the feature calibrate"),
         0, 0, true, runBoardCalibrate},
        {QStringLiteral("board install"), QString(),
         QStringLiteral("put the sketch this program ships on an Uno or Nano through its bootloader (avrdude,\n"
                        "115200 then 57600 baud), verify it, then connect and print the identity. A board that\n"
                        "runs this version already is left alone unless --force"),
         0, 0, true, runBoardInstall},
        {QStringLiteral("lock"), QStringLiteral("1|2 [--record TARGET] [--station NAME]"),
         QStringLiteral("set the chip's lock bits: 1 LB1 (no further programming), 2 LB1 and LB2 (no verify\n"
                        "or read either). Only an erase clears them. Needs a board with Tarnwick's own sketch."),
         1, 1, true, runOnBoard},
        {QStringLiteral("history"),
         QStringLiteral("--record TARGET [--serial N] [--station NAME] [--since TIME] [--csv]"),
         QStringLiteral("print the production record's chips, newest last: time, station, port, board, chip,\n"
                        "file, size, SHA-256, serial, result, error, seconds (no board needed)"),
         0, 0, false, runHistory},
    };
    return table;
}

// An option by the name the parser gives it: "-o" is "--output".
QString longOptionName(const QString& name) {
    // QCommandLineParser::optionNames() gives names as they were typed, so -o arrives as "o". It
    // is the only short option that appears in a synopsis, hence the only one mapped.
    return name == QLatin1String("o") ? QStringLiteral("output") : name;
}

// The options a command's synopsis names: its own.
QStringList ownOptions(const CommandEntry& c) {
    // Takes a name after '-' or '--' that starts the synopsis or follows a space or '['. For
    // example, "FILE [--format hex|bin] [--no-erase]" gives format and no-erase, "[-o OUT]" gives
    // output and "--vpp VOLTS" gives vpp, while "[:WIDTH[:le|be]]" gives nothing.
    static const QRegularExpression option(QStringLiteral("(?:^|[ \\[])--?([a-z][a-z-]*)"));
    QStringList names;
    for (auto m = option.globalMatch(c.synopsis); m.hasNext();)
        names.append(longOptionName(m.next().captured(1)));
    return names;
}

// Whether some command owns the option, and so no other command takes it.
bool commandOwned(const QString& longName) {
    // Runs the regular expression over every synopsis for each option name it is asked about.
    // Options named in no synopsis (port, quiet, json, log, trace, force and others) are global
    // and accepted by every command.
    for (const CommandEntry& c : commands())
        if (ownOptions(c).contains(longName))
            return true;
    return false;
}

// Case-sensitive and exact; nullptr when no row has that name.
const CommandEntry* findCommand(const QString& name) {
    for (const CommandEntry& c : commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

// The command the words name: two words ("board check") before one ("board"); how many it took.
std::pair<const CommandEntry*, int> commandOf(const QStringList& words) {
    // Two words are tried first so that "board check" wins over "board" with an argument. "board
    // foo" falls back to "board" with one word taken, and readCommandLine then refuses "foo" as an
    // unexpected argument because board takes none.
    if (words.size() >= 2)
        if (const CommandEntry* c = findCommand(words[0] + QLatin1Char(' ') + words[1]))
            return {c, 2};
    return {words.isEmpty() ? nullptr : findCommand(words.first()), 1};
}

QString overview() {
    QString text = QStringLiteral("Commands:\n");
    // "  name  text" with the text's lines aligned: the manual page makes a list of it
    const QString indent(13, QLatin1Char(' '));
    for (const CommandEntry& c : commands()) {
        // A synopsis gets its own first line, and the description starts on the next.
        QString body = c.synopsis.isEmpty() ? c.description : c.synopsis + QLatin1Char('\n') + c.description;
        // a name too long for the column ("board install") has its text on the lines below
        const QString name = c.name.size() < indent.size() - 2 ? c.name.leftJustified(indent.size() - 2)
                                                               : c.name + QLatin1Char('\n') + indent;
        // Names shorter than 11 characters are padded to 11, so after the two leading spaces the
        // text starts in column 14: "signature" (9) gets two blanks. "board check" (11) is not
        // shorter, so its text starts on the next line after 13 spaces. Every newline in the body
        // is followed by the same 13 spaces, so continuation lines align.
        text += QStringLiteral("  %1%2\n").arg(name, body.replace(QLatin1Char('\n'), QLatin1Char('\n') + indent));
    }
    // Fixed text after the command list, shown in both --help and the application description.
    text +=
        QStringLiteral("\nEvery board command first checks the board (\"GC\") and, except board and board install,\n"
                       "reads the chip's signature, which sets the chip's size.\n"
                       "\nExit status: 0 success (the chip holds what was asked); 1 the board or the chip failed\n"
                       "(no answer, a refused command, a verification difference, a port that does not open);\n"
                       "2 a usage error; 3 a file that cannot be read, parsed or written (also a full standard\n"
                       "output), or an image that does not fit the chip; 130 (SIGINT), 143 (SIGTERM), 129 (SIGHUP)\n"
                       "or 141 (standard output or error closed) cancelled. With several boards: 0 when every board\n"
                       "succeeded, else the highest of the boards' statuses.\n");
    return text;
}

// --json asked for, read from the words themselves: a command line the parser refuses still
// ends with an object
bool jsonAsked(const QStringList& arguments) {
    // The program path is skipped. Words after "--" are positional and so cannot ask for JSON.
    // Only the exact word "--json" counts.
    for (const QString& a : arguments.mid(1)) {
        if (a == QLatin1String("--"))
            return false;
        if (a == QLatin1String("--json"))
            return true;
    }
    return false;
}

// The tool's options, global and commands' own, as the parser knows them.
struct CliOptions {
    CliOptions();
    // An option missing from this list is unknown to the parser, which then refuses any command
    // line that uses it.
    void addTo(QCommandLineParser& parser) const {
        // in the order --help lists them
        parser.addOptions({help,    version,   port,    baud,     quiet,    force,   json,           output,
                           chip,    format,    noErase, noVerify, truncate, lenient, connectTimeout, trace,
                           verbose, lockAfter, classic, log,      count,    serial,  serialState,    autoWait,
                           record,  station,   since,   csv,      vpp});
    }

    // Members are constructed in this declaration order, not in the order the constructor lists
    // them; none of them reads another during construction.
    QCommandLineOption help, version, port, baud, quiet, force, json, output, chip, noErase, noVerify, truncate, format,
        lenient, connectTimeout, trace, verbose, lockAfter, classic, log, count, serial, serialState, autoWait, record,
        station, since, csv, vpp;
};

// record, serialState, since and station each have a single long name, which the empty-value
// message in readCommandLine prints with "--" in front.
CliOptions::CliOptions()
    : // the tool's own help option: Qt's would add --help-all, which lists Qt's options
      help({QStringLiteral("h"), QStringLiteral("help")},
           QStringLiteral("show this help; COMMAND --help shows one command's")),
      // -v is the trace on standard error, so the version is asked for by its long name only
      version(QStringLiteral("version"), QStringLiteral("show the version")),
      port({QStringLiteral("p"), QStringLiteral("port")},
           QStringLiteral("a device path; \"auto\" (the one port with a known USB adapter, the "
                          "default when the window saved no port); \"all\" (every such port: "
                          "the command runs on all at once); usb:VID:PID[:SERIAL]; or \"sim\" / "
                          "\"sim:4051\" (the built-in simulated board with an AT89C2051 / "
                          "AT89C4051; \":1051\", \":s2051\", \":s4051\" the others of the "
                          "family; add \":optiboot\" for one that resets as an Uno does). "
                          "May be repeated"),
           QStringLiteral("PORT")),
      baud({QStringLiteral("b"), QStringLiteral("baud")},
           QStringLiteral("one of the rates of the window's chooser (default: the window's saved rate, "
                          "else 9600)"),
           QStringLiteral("RATE")),
      quiet({QStringLiteral("q"), QStringLiteral("quiet")},
            QStringLiteral("no progress bar and no status lines, only errors")),
      force(QStringLiteral("force"),
            QStringLiteral("go on with a chip whose device code is unknown, as an AT89C2051; board install: "
                           "write the sketch also to a board that runs its version already")),
      json(QStringLiteral("json"), QStringLiteral("print one JSON object per board and command on standard output")),
      output({QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("read: the file to save the chip to"),
             QStringLiteral("OUT")),
      chip(QStringLiteral("chip"), QStringLiteral("dump: the chip's size (2051 or 4051)"), QStringLiteral("C")),
      noErase(QStringLiteral("no-erase"), QStringLiteral("write: skip the erase")),
      noVerify(QStringLiteral("no-verify"), QStringLiteral("write: skip the read-back")),
      truncate(QStringLiteral("truncate"), QStringLiteral("write, verify: leave out the bytes past the chip's end")),
      format(QStringLiteral("format"),
             QStringLiteral("write, verify: the file's format, hex (Intel HEX) or bin (raw bytes from address 0); "
                            "default: bin for a name ending in .bin, else hex"),
             QStringLiteral("FORMAT")),
      lenient(QStringLiteral("lenient"),
              QStringLiteral("write, verify: read the HEX file as the window does (no checksums, data records only)")),
      connectTimeout(
          QStringLiteral("connect-timeout"),
          QStringLiteral("how long to keep asking the board after the port opens (default 3): an Arduino resets on "
                         "the open and its bootloader keeps it silent for a while"),
          QStringLiteral("SECONDS")),
      trace(QStringLiteral("trace"),
            QStringLiteral("append every byte on the line, both ways, with a time stamp, to FILE"),
            QStringLiteral("FILE")),
      verbose({QStringLiteral("v"), QStringLiteral("verbose")}, QStringLiteral("the same trace on standard error")),
      lockAfter(QStringLiteral("lock"),
                QStringLiteral("write, batch: set the lock bits (1 or 2) after the chip verified"),
                QStringLiteral("LEVEL")),
      classic(QStringLiteral("classic"), QStringLiteral("write one row at a time with the pause before its bytes, and "
                                                        "read each row as hexadecimal digits, also to a board that "
                                                        "can do more")),
      log(QStringLiteral("log"),
          QStringLiteral("append one line per board and command to FILE (time, port, chip, "
                         "command, file, SHA-256, exit status, result, seconds)"),
          QStringLiteral("FILE")),
      count(QStringLiteral("count"), QStringLiteral("batch: end once N chips passed"), QStringLiteral("N")),
      serial(
          QStringLiteral("serial"),
          QStringLiteral("batch: write each chip's serial number into WIDTH bytes (default 2, le: little-endian, the "
                         "default, or be) at ADDR, counting up from START; numbers decimal or 0x hexadecimal"),
          QStringLiteral("ADDR:START[:WIDTH[:le|be]]")),
      serialState(
          QStringLiteral("serial-state"),
          QStringLiteral("batch: keep the serial numbers in FILE across runs, an SQLite record as --record makes "
                         "(START counts only while it holds no number); a text state of earlier versions is converted "
                         "once and kept as FILE.text"),
          QStringLiteral("FILE")),
      autoWait(QStringLiteral("auto"),
               QStringLiteral("batch: wait for each chip by asking the socket: taken out, then the next one put in")),
      record(
          QStringLiteral("record"),
          QStringLiteral("batch, write, lock, history: the production record, an SQLite FILE (made on first use) or a "
                         "postgresql://USER@HOST/DATABASE URL that several benches share: the serial numbers and one "
                         "row per chip"),
          QStringLiteral("TARGET")),
      station(QStringLiteral("station"),
              QStringLiteral("batch, write, lock: this bench's name in the record (default: the "
                             "host name); history: only its chips"),
              QStringLiteral("NAME")),
      since(QStringLiteral("since"),
            QStringLiteral("history: only the chips from TIME on (2026-12-15 or "
                           "2026-12-15T08:00, local time unless it says otherwise)"),
            QStringLiteral("TIME")),
      csv(QStringLiteral("csv"), QStringLiteral("history: comma-separated values with a header line")),
      vpp(QStringLiteral("vpp"), QStringLiteral("board calibrate: the 12 V rail as a meter reads it, e.g. 12.02"),
          QStringLiteral("VOLTS")) {}

// The command line against its command's table row: the options read into `o`, or the problem
// that makes it a usage error. Nothing here looks at a port.
std::optional<QString> readCommandLine(const QCommandLineParser& parser, const CliOptions& opt,
                                       const CommandEntry& entry, const QStringList& args, Options& o) {
    // args are the positional words after the one or two command words.
    o.command = entry.name;
    o.args = args;
    // The message names the synopsis's first word: write without a file gives "write needs FILE",
    // lock without a level gives "lock needs 1|2".
    if (o.args.size() < entry.minArgs)
        return QStringLiteral("%1 needs %2").arg(entry.name, entry.synopsis.section(QLatin1Char(' '), 0, 0));
    // value(maxArgs) is the first word past the limit, so "signature x" gives "signature:
    // unexpected argument 'x'".
    if (o.args.size() > entry.maxArgs)
        return QStringLiteral("%1: unexpected argument '%2'").arg(entry.name, o.args.value(entry.maxArgs));
    // a command's own options belong to it alone
    for (const QString& name : parser.optionNames()) {
        const QString longName = longOptionName(name);
        // A global option is never command-owned, so it always passes. For example, "verify
        // --no-erase" fails here, since no-erase appears only in write's synopsis.
        if (commandOwned(longName) && !ownOptions(entry).contains(longName))
            return QStringLiteral("%1: unknown option '--%2'").arg(entry.name, longName);
    }
    // an unset shell variable ("--record $RECORD") must not become a record that lasts one run
    for (const QCommandLineOption* named : {&opt.record, &opt.serialState, &opt.since, &opt.station})
        if (parser.isSet(*named) && parser.value(*named).isEmpty())
            return QStringLiteral("--%1 needs a value, not an empty text").arg(named->names().constFirst());
    // These are still the raw -p values, possibly empty, or naming "auto" or "all"; for board
    // commands choosePortsFor replaces them.
    o.ports = parser.values(opt.port);
    if (parser.isSet(opt.baud)) {
        const QString rate = parser.value(opt.baud);
        // The name is accepted in any letter case, provided it is one of baudRateNames().
        if (!baudRateNames().contains(rate, Qt::CaseInsensitive))
            return QStringLiteral("unknown baud rate '%1'; the rates are %2")
                .arg(rate, baudRateNames().join(QStringLiteral(", ")));
        o.baud = StrToBaudRate(rate);
        o.baudName = QString::number(o.baud); // "Custom" is 9600
    }
    if (parser.isSet(opt.connectTimeout)) {
        bool ok = false;
        const double seconds = parser.value(opt.connectTimeout).toDouble(&ok);
        // For example, "--connect-timeout 2.5" becomes 2500 ms; "0", "601" and "abc" are refused.
        if (!ok || seconds <= 0 || seconds > 600)
            return QStringLiteral("--connect-timeout needs seconds between 0 and 600, not '%1'")
                .arg(parser.value(opt.connectTimeout));
        o.connectTimeout = std::chrono::milliseconds(qRound64(seconds * 1000));
    }
    // Empty when --trace is absent; BoardProbe::connect opens a trace only when this is non-empty
    // or -v is set.
    o.traceFile = parser.value(opt.trace);
    o.traceToStderr = parser.isSet(opt.verbose);
    o.quiet = parser.isSet(opt.quiet);
    o.force = parser.isSet(opt.force);
    o.json = parser.isSet(opt.json);
    o.output = parser.value(opt.output);
    o.chipName = parser.value(opt.chip);
    // --chip is checked only when given, so its absence leaves the default that dumpFile picks.
    if (parser.isSet(opt.chip) && !chipFromShortName(o.chipName))
        return QStringLiteral("unknown chip '%1' (%2)").arg(o.chipName, chipShortNames());
    // Erase and verify are on unless switched off.
    o.erase = !parser.isSet(opt.noErase);
    o.verify = !parser.isSet(opt.noVerify);
    o.truncate = parser.isSet(opt.truncate);
    o.lenient = parser.isSet(opt.lenient);
    o.format = parser.value(opt.format);
    // The format stays empty when not given; only "hex" and "bin" are accepted when it is.
    if (parser.isSet(opt.format) && o.format != QLatin1String("hex") && o.format != QLatin1String("bin"))
        return QStringLiteral("unknown format '%1' (hex or bin)").arg(o.format);
    o.logFile = parser.value(opt.log);
    o.count = parser.value(opt.count);
    o.serial = parser.value(opt.serial);
    o.serialState = parser.value(opt.serialState);
    o.record = parser.value(opt.record);
    o.station = parser.value(opt.station);
    o.since = parser.value(opt.since);
    o.csv = parser.isSet(opt.csv);
    o.autoWait = parser.isSet(opt.autoWait);
    // Read only for board calibrate; any other command given --vpp was already refused by the
    // ownership check, since only calibrate's synopsis names it.
    if (entry.name == QLatin1String("board calibrate")) {
        o.vpp = parser.value(opt.vpp);
        if (!meterCentivolts(o.vpp))
            return QStringLiteral("board calibrate needs --vpp VOLTS, the 12 V rail as a meter reads it (e.g. "
                                  "12.02), not '%1'")
                .arg(o.vpp);
    }
    o.classic = parser.isSet(opt.classic);
    // lock LEVEL, or write --lock LEVEL
    const bool lockCommand = entry.name == QLatin1String("lock");
    // The lock command takes its level from its argument; write and batch take it from --lock. The
    // lock command cannot also be given --lock, because its synopsis does not name it.
    if (lockCommand || parser.isSet(opt.lockAfter)) {
        const QString level = lockCommand ? o.args.value(0) : parser.value(opt.lockAfter);
        if (level != QLatin1String("1") && level != QLatin1String("2"))
            return QStringLiteral("the lock level is 1 or 2, not '%1'").arg(level);
        // Only write can reach this, since batch's synopsis lacks --no-verify and the ownership
        // check already refused it there. For example, "write f.hex --lock 2 --no-verify" is a
        // usage error.
        if (!lockCommand && !o.verify)
            return QStringLiteral("write: --lock needs the verification; leave out --no-verify");
        o.lockLevel = level.toInt();
    }
    // No problem: `o` holds every option read.
    return std::nullopt;
}

// The ports and the rate of a command that needs a board: -p and -b, else those the window saved,
// else the board found. An exit status when none can be chosen.
std::optional<int> choosePortsFor(Options& o, const QCommandLineParser& parser, const CliOptions& opt, bool jsonOut,
                                  QString& portName, const QString& commandName) {
    // without -p and -b, the port and rate the window saved; without those, the board found
    const SavedConnection saved = savedConnection();
    // An explicit -b always wins over the saved rate.
    if (!parser.isSet(opt.baud) && !saved.baudRate.isEmpty()) {
        // a saved text that names no rate is 9600, as in the window
        o.baud = StrToBaudRate(saved.baudRate);
        o.baudName = QString::number(o.baud);
    }
    // Gets the raw -p values and the saved port, and returns the ports to use or an exit status
    // with an error kind and message.
    const PortChoice choice = choosePorts(parser.values(opt.port), saved.port);
    // main has already set portName from -p; it is filled from the choice only when -p was absent,
    // so a failure's object still names a port.
    if (portName.isEmpty())
        portName = choice.asked;
    // endWithoutBoard's return value becomes main's exit status.
    if (choice.exit != ExitOk)
        return endWithoutBoard(jsonOut, portName, commandName, choice.exit, choice.kind, choice.message);
    // A message that comes with success is printed as a note, and -q silences it.
    if (!choice.message.isEmpty() && !o.quiet)
        std::fprintf(stderr, "%s\n", qPrintable(choice.message));
    o.ports = choice.ports;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    claimStandardStreams();
    // a closed pipe is noticed as a failed write, which every command turns into its status
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    useToolVoiceForQt("tarnwick-cli");

    // A first guess from the raw words, so that a command line the parser refuses still gets its
    // JSON object; it is replaced by the parser's answer at 1241 once parsing succeeds.
    bool jsonOut = jsonAsked(app.arguments());
    QString commandName, portName;
    // Captures commandName and portName by reference, so a usage error reports whatever has been
    // found up to that point: both are empty when parsing itself fails.
    const auto usage = [&](const QString& problem) {
        endWithoutBoard(jsonOut, portName, commandName, ExitUsage, QStringLiteral("usage"), problem);
        std::fprintf(stderr, "Try 'tarnwick-cli --help' for its usage.\n");
        return int(ExitUsage);
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Programs AT89C2051 and AT89C4051 chips (and, with our "
                                                    "sketch, the AT89C1051, AT89S2051 and AT89S4051) through a "
                                                    "Tarnwick programmer board.\n\n") +
                                     overview());
    const CliOptions opt;
    opt.addTo(parser);

    // parse() rather than process(), which would print its own error and exit, bypassing the JSON
    // object and the exit status 2.
    if (!parser.parse(app.arguments()))
        return usage(parserProblem(parser.errorText()));
    jsonOut = parser.isSet(opt.json);
    // Several -p values appear comma-joined, for example "a,b", in error objects.
    portName = parser.values(opt.port).join(QLatin1Char(','));
    const QStringList positional = parser.positionalArguments();
    const auto [entry, commandWords] = commandOf(positional);
    if (entry)
        commandName = entry->name;
    // --version is checked before --help and before the command is validated, so it works
    // alongside any other words.
    if (parser.isSet(opt.version)) {
        std::fprintf(stdout, "tarnwick-cli %s\n", TARNWICK_VERSION);
        return ExitOk;
    }
    // help is a plain option, not Qt's built-in one, so it is handled here by hand: the whole help
    // when no command is named, otherwise one command's usage line and description ("board check
    // --help").
    if (parser.isSet(opt.help)) {
        if (!entry) {
            // the usage line names the program, not the path it was started by
            QString text = parser.helpText();
            // Replaces everything before the first newline, which is Qt's usage line, holding the
            // path the program was started by.
            text.replace(0, text.indexOf(QLatin1Char('\n')),
                         QStringLiteral("Usage: tarnwick-cli [options] COMMAND [ARGS...]"));
            std::fputs(qPrintable(text), stdout);
            return ExitOk;
        }
        std::fprintf(stdout, "usage: tarnwick-cli [-p PORT] [-b RATE] [-q] [--json] %s %s\n%s\n",
                     qPrintable(entry->name), qPrintable(entry->synopsis), qPrintable(entry->description));
        return ExitOk;
    }
    if (positional.isEmpty())
        return usage(QStringLiteral("no command given"));
    if (!entry)
        return usage(QStringLiteral("unknown command '%1'").arg(positional.first()));

    Options o;
    // mid(commandWords) drops the one or two command words; for example, "board calibrate --vpp
    // 12.02" leaves no arguments.
    if (const auto problem = readCommandLine(parser, opt, *entry, positional.mid(commandWords), o))
        return usage(*problem);
    // Commands that need no board ignore -p, the saved connection and port detection entirely.
    if (entry->needsBoard)
        if (const auto exit = choosePortsFor(o, parser, opt, jsonOut, portName, commandName))
            return *exit;
    // several boards: each runs in a child process of its own with one -p (Gang.cpp)
    if (entry->needsBoard && isGang(o)) {
        // Each board's child gets these arguments with its own -p in front; the program path is
        // left out.
        const QStringList each = withoutPortOptions(app.arguments().mid(1));
        // The re-parse catches a port that withoutPortOptions keeps, one inside a cluster such as
        // "-qp X": if the parser still sees a port, the command line is refused.
        if (!parser.parse(QStringList{app.arguments().first()} + each) || parser.isSet(opt.port))
            return usage(QStringLiteral("with several boards, give each -p PORT as an argument of its own"));
        // A batch on several boards has a runner of its own; every other board command goes to
        // runGang.
        return withOutputChecked(o.command == QLatin1String("batch") ? runBatchGang(o, each) : runGang(o, each));
    }
    // Only the single-board path installs the handlers here; Gang::run installs its own and passes
    // signals on to the children.
    if (entry->needsBoard)
        installInterruptHandlers();
    return withOutputChecked(entry->run(o));
}
