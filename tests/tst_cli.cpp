// tarnwick-cli run as a process: against the built-in "sim" and against tarnwick-sim.
#include "SimProcess.h"
#include "protocol/FirmwareVersion.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <sys/stat.h>

namespace {

using testsupport::Run;

// Runs the built tarnwick-cli with these arguments and returns its exit code, standard output and
// standard error as one Run, so each test checks all three after a single call.
Run cli(const QStringList& args) {
    return testsupport::run(QStringLiteral("tarnwick-cli"), args);
}

// Reads the "chip" field of the fixture's metadata; only a fixture marked "4051" needs the larger
// chip, and every other fixture is taken to fit the plain sim's chip.
bool is4051(const QString& stem) {
    return testsupport::meta(stem).value(QStringLiteral("chip")) == QLatin1String("4051");
}

// Gives the path of the fixture's Intel HEX image, e.g. "blink" becomes the fixture path of
// "blink.hex".
QString hex(const QString& stem) {
    return testsupport::fixture(stem + QStringLiteral(".hex"));
}

// the figure of a status line, e.g. "wrote (\\d+) bytes" -> its first number; -1 when missing
double figure(const QString& text, const QString& pattern) {
    // The first capture group is read as a number; when the pattern does not match, -1 comes back,
    // and no status line reports a negative count or time, so -1 can only mean the line is
    // missing.
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// the dump text of a whole reference image, as an export writes it
QByteArray referenceDumpText(const QByteArray& bin) {
    // The second argument dumps the whole image; lines are joined with CRLF and one more CRLF ends
    // the last line, so the result matches a file export byte for byte.
    return testsupport::referenceDump(bin, int(bin.size())).join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
}

} // namespace

// Each private slot is one Qt Test case; a slot ending in _data fills the table of rows that its
// namesake reads with QFETCH.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void writeEachFixtureToSim_data();
    void writeEachFixtureToSim();
    void signatureAndPower();
    void failures_data();
    void failures();
    void unknownDevice();
    void savedPortAndRate_data();
    void savedPortAndRate();
    void jsonOnStdoutAlone_data();
    void jsonOnStdoutAlone();
    void gangBoardKilled();
    void chipTimes_data();
    void chipTimes();
    void portsHeader();
    void noEraseAndBlank();
    void readFormats();
    void flashKeptAcrossRuns();
    void boardSilentMidWrite();
    void roundTripAt115200();
    void readOnFullDisk_data();
    void readOnFullDisk();
    void logAndTraceOnlyRegular_data();
    void logAndTraceOnlyRegular();
    void outputClosedMidWrite();
    void simFlashOnlyRegular_data();
    void simFlashOnlyRegular();
    void classicBoardHasNoIdentityNorLock();
    void classicBoardWire();
    void checkNamesAnOlderSketch();
    void plusLedAnswerConnects();
    void ourBoard();
    void emptySocket_data();
    void emptySocket();
};

void TestCli::writeEachFixtureToSim_data() {
    // One row per fixture image, each carrying the column "stem" that the test fetches.
    testsupport::addFixtureRows();
}

void TestCli::writeEachFixtureToSim() {
    QFETCH(QString, stem);
    // The built-in board is picked by its port name: "sim:4051" for fixtures marked 4051, plain
    // "sim" for the rest, which the signature test shows to be an AT89C2051.
    const Run r = cli({QStringLiteral("-p"), is4051(stem) ? QStringLiteral("sim:4051") : QStringLiteral("sim"),
                       QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("write"), hex(stem)});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // The newlines on both sides make this match only a status line that is exactly "erased", not
    // some other line that merely contains the word.
    QVERIFY(r.err.contains(QStringLiteral("\nerased\n")));
    // the write and the verification count the same bytes, the image's; the rows apart
    const double written = figure(r.err, QStringLiteral("\nwrote (\\d+) bytes \\(\\d+ rows\\)"));
    const double rows = figure(r.err, QStringLiteral("\nwrote \\d+ bytes \\((\\d+) rows\\)"));
    QVERIFY2(written > 0, qPrintable(r.err));
    QCOMPARE(figure(r.err, QStringLiteral("\nverified: the chip holds the (\\d+) bytes")), written);
    // Rows hold 16 bytes and a partial last row counts as a row; e.g. 166 bytes give ceil(10.375)
    // = 11 rows.
    QCOMPARE(rows, std::ceil(written / 16));
}

void TestCli::signatureAndPower() {
    Run r = cli({QStringLiteral("-p"), QStringLiteral("sim:4051"), QStringLiteral("signature")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("AT89C4051 (maker 1E, device 41)\n"));
    r = cli({QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("power")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("programming 12.05 V, reading 5.01 V\n"));
    QCOMPARE(r.err, QString()); // quiet: nothing but errors
    // with --json the result is the object's; quiet still says nothing but errors
    r = cli({QStringLiteral("-q"), QStringLiteral("--json"), QStringLiteral("-p"), QStringLiteral("sim"),
             QStringLiteral("power")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("{"));
    QCOMPARE(r.err, QString());
}

void TestCli::failures_data() {
    // A non-empty simArgs starts tarnwick-sim with those options, and the test puts its port and
    // rate in front of the row's arguments.
    QTest::addColumn<QStringList>("simArgs"); // empty: no tarnwick-sim
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QStringList none;
    // Exit codes in these rows: 1 for a board or port that fails, 2 for a usage error, 3 for a
    // file that cannot be read or written.
    QTest::newRow("no such device") << none << QStringList{"-p", "/nonexistent/tty", "erase"} << 1
                                    << "no such device /nonexistent/tty; ";
    QTest::newRow("a directory") << none << QStringList{"-p", "/tmp", "erase"} << 1
                                 << "/tmp is not a serial port (a directory)";
    QTest::newRow("silent board") << QStringList{"--silent"} << QStringList{"--connect-timeout", "0.5", "erase"} << 1
                                  << "within 0.5 s: nothing arrived";
    QTest::newRow("auto, no board plugged in")
        << none << QStringList{"-p", "auto", "erase"} << 1 << "no port with a known USB adapter";
    QTest::newRow("usb id not present") << none << QStringList{"-p", "usb:dead:beef", "erase"} << 1
                                        << "no port with the USB adapter dead:beef";
    QTest::newRow("usb id malformed") << none << QStringList{"-p", "usb:12", "erase"} << 2
                                      << "is not usb:VID:PID[:SERIAL]";
    QTest::newRow("bad timeout") << none << QStringList{"--connect-timeout", "x", "erase"} << 2
                                 << "--connect-timeout needs seconds";
    QTest::newRow("refused row")
        << QStringList{"--refuse-row", "2"} << QStringList{"write", hex("lut_table")} << 1
        << "the board refused write row 2 of 37 (address 0x0020): it answered '-'; the chip is "
           "partly written";
    // A read covers 128 rows of 16 bytes, which is 2048 bytes, and row 3 starts at 0x0030.
    QTest::newRow("garbled read") << QStringList{"--garble-row", "3"} << QStringList{"read"} << 1
                                  << "bad answer to read row 3 of 128 (address 0x0030): '";
    QTest::newRow("short read row") << QStringList{"--short-row", "7"} << QStringList{"blank"} << 1
                                    << "is not 32 hexadecimal digits";
    // With "bulk" in the identity the board sends rows as raw bytes with a check byte, so the same
    // short row gets a different complaint than in the previous row of the table.
    QTest::newRow("short row of a bulk read")
        << QStringList{"--identity", "Tarnwick 2.0 autobaud stream lock bulk", "--short-row", "7"}
        << QStringList{"blank"} << 1
        << "bad answer to read row 7 of 128 (address 0x0070): "
           "'\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff"
           "\\xff\\xff\\xff\\xff\\xff' is not 16 bytes and their check byte";
    QTest::newRow("no command") << none << QStringList{} << 2 << "usage";
    QTest::newRow("unknown command") << none << QStringList{"flash"} << 2 << "unknown command";
    // The message lists every rate the tool accepts, so any change to that list must be made here
    // as well.
    QTest::newRow("bad rate") << none << QStringList{"-b", "9601", "erase"} << 2
                              << "unknown baud rate '9601'; the rates are Custom, 110, 300, 600, 1200, 2400, 4800, "
                                 "9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000";
    QTest::newRow("write without file") << none << QStringList{"-p", "sim", "write"} << 2 << "write needs FILE";
    QTest::newRow("missing file") << none << QStringList{"-p", "sim", "write", "/nonexistent.hex"} << 3
                                  << "tarnwick-cli: cannot read '/nonexistent.hex': no such file or directory\n";
    QTest::newRow("a folder for a file") << none << QStringList{"-p", "sim", "verify", "/tmp"} << 3
                                         << "tarnwick-cli: cannot read '/tmp': it is not a regular file\n";
    QTest::newRow("a folder for the read's output")
        << none << QStringList{"-p", "sim", "read", "-o", "/tmp"} << 3
        << "tarnwick-cli: cannot write '/tmp': it exists and is not a regular file\n";
    // A Windows name such as COM3 gets advice about Linux port names rather than a bare "no such
    // device".
    QTest::newRow("a Windows port name")
        << none << QStringList{"-p", "COM3", "erase"} << 1
        << "tarnwick-cli: COM3 is a Windows port name: Linux names serial ports /dev/ttyUSB0, /dev/ttyACM0 and so "
           "on; 'tarnwick-cli ports' lists them, -p auto takes the one board plugged in";
    // the option parser's complaints in the tool's words, not Qt's
    QTest::newRow("unknown option") << none << QStringList{"--foo", "erase"} << 2
                                    << "tarnwick-cli: unknown option '--foo'\nTry 'tarnwick-cli --help'";
    // Qt's own --help-all is refused as an unknown option, so Qt's option parser never prints its
    // own help.
    QTest::newRow("Qt's help of its own options")
        << none << QStringList{"--help-all"} << 2 << "tarnwick-cli: unknown option '--help-all'";
    QTest::newRow("option without its value")
        << none << QStringList{"erase", "-p"} << 2 << "tarnwick-cli: option '-p' needs a value";
    QTest::newRow("value for a flag") << none << QStringList{"--json=yes", "erase"} << 2
                                      << "tarnwick-cli: option '--json' takes no value";
}

void TestCli::failures() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The sim is held in a unique_ptr so that it is made only for rows that need it and is stopped
    // when the test returns.
    std::unique_ptr<SimProcess> sim;
    if (!simArgs.isEmpty()) {
        sim = std::make_unique<SimProcess>(simArgs);
        // Port and rate go in front of the row's arguments, so the row's own options still parse
        // after them.
        args = QStringList{QStringLiteral("-p"), sim->device(), QStringLiteral("-b"), QStringLiteral("115200")} + args;
    }
    const Run r = cli(args);
    QCOMPARE(r.exitCode, exitCode);
    // The message only has to appear somewhere in standard error; the text before and after it is
    // left free.
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

void TestCli::unknownDevice() {
    // The sim reports device code 51h, which the tool does not know.
    SimProcess sim({QStringLiteral("--device"), QStringLiteral("51")});
    Run r = cli({QStringLiteral("-p"), sim.device(), QStringLiteral("erase")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("unknown device code 51h (maker 1Eh)")), qPrintable(r.err));
    // Without --force the tool stops before the erase, so no "erased" line may appear.
    QVERIFY(!r.err.contains(QStringLiteral("erased")));
    r = cli({QStringLiteral("--force"), QStringLiteral("-p"), sim.device(), QStringLiteral("erase")});
    QCOMPARE(r.exitCode, 0);
    r = cli({QStringLiteral("--force"), QStringLiteral("-p"), sim.device(), QStringLiteral("signature")});
    // With --force the unknown code is treated as an AT89C2051, and the signature line says so.
    QCOMPARE(r.out, QByteArray("unknown chip, taken as an AT89C2051 (maker 1E, device 51)\n"));
}

// Without -p and -b the tool takes what the window saved: but not a Windows port name (the
// window's first start saves "Com1"), and a rate the window would not know is 9600 as there.
void TestCli::savedPortAndRate_data() {
    // The bytes go into the [Connect] section of the ini file written below.
    QTest::addColumn<QByteArray>("connect");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("port and rate") << QByteArray("ComPort=sim:4051\r\nBaudRate=115200") << 0
                                   << "on sim:4051 at 115200 baud";
    // BaudRate=-1 falls back to 9600, as the comment above this test's data describes.
    QTest::newRow("no rate") << QByteArray("ComPort=sim:4051\r\nBaudRate=-1") << 0 << "on sim:4051 at 9600 baud";
    QTest::newRow("a word for a rate") << QByteArray("ComPort=sim:4051\r\nBaudRate=fast") << 0
                                       << "on sim:4051 at 9600 baud";
    QTest::newRow("the first start's Com1")
        << QByteArray("ComPort=Com1\r\nBaudRate=9600") << 1 << "tarnwick-cli: no port with a known USB adapter";
}

void TestCli::savedPortAndRate() {
    QFETCH(QByteArray, connect);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir config;
    // The file sits in a temporary directory that the run below gets as XDG_CONFIG_HOME, so the
    // user's real settings are neither read nor changed.
    QFile ini(config.filePath(QStringLiteral("Tarnwick.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // A [Main] section comes first, so the tool has to find [Connect] by its name and not by its
    // position; CRLF line ends are used, as the window writes them.
    ini.write("[Main]\r\nTop=100\r\n[Connect]\r\n" + connect + "\r\n");
    ini.close();
    // No -p and no -b are passed, so the port and the rate can only come from the ini file.
    const Run r = testsupport::run(QStringLiteral("tarnwick-cli"), {QStringLiteral("signature")},
                                   {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Com1 must not appear even in an error message, whatever the row.
    QVERIFY(!r.err.contains(QStringLiteral("Com1")));
    if (exitCode == 0)
        QCOMPARE(r.out, QByteArray("AT89C4051 (maker 1E, device 41)\n"));
}

// With --json standard output holds one JSON object per board and command, whatever the command
// and wherever it ends; the human lines (the signature, a dump, the voltages) go to standard error.
void TestCli::jsonOnStdoutAlone_data() {
    // Each row has its own exit code, expected error kind, number of JSON objects on standard
    // output and a text that must be on standard error.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("kind"); // the error's; empty: ok
    QTest::addColumn<int>("objects");
    QTest::addColumn<QString>("onStderr");
    const QString blink = hex(QStringLiteral("blink"));
    // The "ports" command needs no board, so its object is the only one; the "PORT" header line
    // goes to standard error.
    QTest::newRow("ports") << QStringList{"ports"} << 0 << "" << 1 << "PORT";
    QTest::newRow("dump") << QStringList{"dump", blink} << 0 << "" << 1 << " 0000 ";
    QTest::newRow("signature") << QStringList{"-p", "sim", "signature"} << 0 << "" << 1
                               << "AT89C2051 (maker 1E, device 21)";
    QTest::newRow("power") << QStringList{"-p", "sim", "power"} << 0 << "" << 1 << "programming 12.05 V";
    // The dump of a read without -o goes to standard error under --json; " 07F0 " is the address
    // of the last row of a 2048-byte chip.
    QTest::newRow("read to the dump") << QStringList{"-p", "sim", "read"} << 0 << "" << 1 << " 07F0 ";
    QTest::newRow("erase") << QStringList{"-p", "sim", "erase"} << 0 << "" << 1 << "erased";
    QTest::newRow("blank") << QStringList{"-p", "sim", "blank"} << 0 << "" << 1 << "chip is blank";
    QTest::newRow("write") << QStringList{"-p", "sim", "write", blink} << 0 << "" << 1 << "verified";
    // The plain sim's chip does not hold blink, so verify exits 1 with kind "verify".
    QTest::newRow("verify, differs") << QStringList{"-p", "sim", "verify", blink} << 1 << "verify" << 1
                                     << "verification failed";
    // Two -p options make two boards and so two objects, one line each; human lines carry the port
    // in brackets.
    QTest::newRow("two boards") << QStringList{"-p", "sim", "-p", "sim:4051", "signature"} << 0 << "" << 2
                                << "[sim:4051] AT89C4051 (maker 1E, device 41)";
    // early ends
    QTest::newRow("auto finds no board") << QStringList{"-p", "auto", "erase"} << 1 << "no-board" << 1 << "";
    QTest::newRow("all finds no board") << QStringList{"-p", "all", "erase"} << 1 << "no-board" << 1 << "";
    QTest::newRow("usb id not present") << QStringList{"-p", "usb:dead:beef", "erase"} << 1 << "no-board" << 1 << "";
    QTest::newRow("a Windows port name") << QStringList{"-p", "COM1", "erase"} << 1 << "not-open" << 1 << "";
    QTest::newRow("a port that does not open")
        << QStringList{"-p", "/nonexistent/tty", "erase"} << 1 << "not-open" << 1 << "";
    QTest::newRow("missing file") << QStringList{"-p", "sim", "write", "/nonexistent.hex"} << 3 << "file" << 1 << "";
    QTest::newRow("dump of a missing file") << QStringList{"dump", "/nonexistent.hex"} << 3 << "file" << 1 << "";
    QTest::newRow("unknown option") << QStringList{"--foo", "erase"} << 2 << "usage" << 1 << "";
    QTest::newRow("unknown command") << QStringList{"flash"} << 2 << "usage" << 1 << "";
    QTest::newRow("no command") << QStringList{} << 2 << "usage" << 1 << "";
    // A single -o file cannot take the reads of two boards, so this is a usage error (2) before
    // any board is opened.
    QTest::newRow("read -o on two boards")
        << QStringList{"-p", "sim", "-p", "sim:4051", "read", "-o", "/tmp/x.bin"} << 2 << "usage" << 1 << "";
}

void TestCli::jsonOnStdoutAlone() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, kind);
    QFETCH(int, objects);
    QFETCH(QString, onStderr);
    // --json is put first, so it also applies to rows that fail while the options are being
    // parsed.
    const Run r = cli(QStringList{QStringLiteral("--json")} + args);
    QCOMPARE(r.exitCode, exitCode);
    const QList<QByteArray> lines = r.out.split('\n');
    // Standard output ends in a newline, so splitting it gives one more part than there are
    // objects; e.g. two objects "{…}\n{…}\n" split into three parts, the last one empty.
    QCOMPARE(lines.size(), objects + 1);
    QVERIFY(lines.last().isEmpty());
    for (const QByteArray& line : lines.mid(0, objects)) {
        QJsonParseError e{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &e);
        QVERIFY2(doc.isObject(), line.constData());
        const QJsonObject o = doc.object();
        // toInt(-1) makes a missing "exit" field fail the comparison even when the expected code
        // is 0.
        QCOMPARE(o.value(QStringLiteral("exit")).toInt(-1), exitCode);
        QCOMPARE(o.value(QStringLiteral("ok")).toBool(), exitCode == 0);
        // On success there is no "error" object; the empty object then yields an empty kind, which
        // matches the row's empty kind.
        QCOMPARE(o.value(QStringLiteral("error")).toObject().value(QStringLiteral("kind")).toString(), kind);
        if (!kind.isEmpty())
            QVERIFY2(r.err.contains(o.value(QStringLiteral("error"))
                                        .toObject()
                                        .value(QStringLiteral("message"))
                                        .toString()
                                        .section(QLatin1Char('\n'), 0, 0)),
                     qPrintable(r.err));
        // Only rows that run the "ports" command must carry a "ports" array in their object.
        if (args.contains(QStringLiteral("ports")))
            QVERIFY(o.value(QStringLiteral("ports")).isArray());
    }
    QVERIFY2(r.err.contains(onStderr), qPrintable(r.err));
}

// A board's process killed in a gang has no object of its own: the gang's says so.
void TestCli::gangBoardKilled() {
    // Both boards stay silent, so the tool's two board processes wait for a connect that never
    // comes.
    SimProcess first({QStringLiteral("--silent")}), second({QStringLiteral("--silent")});
    QProcess tool;
    // The tool is started directly rather than through cli(), because the test has to act on it
    // while it is still running.
    tool.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
               {QStringLiteral("--json"), QStringLiteral("-p"), first.device(), QStringLiteral("-p"), second.device(),
                QStringLiteral("--connect-timeout"), QStringLiteral("2"), QStringLiteral("erase")});
    QVERIFY(tool.waitForStarted());
    // On Linux this /proc file lists, separated by spaces, the process ids of the children of the
    // tool's main thread.
    const QString childList = QStringLiteral("/proc/%1/task/%1/children").arg(tool.processId());
    QStringList children;
    QElapsedTimer started;
    started.start();
    // Polls every 20 ms, for at most 5 s, until both board processes exist; the --connect-timeout
    // of 2 s keeps them alive long enough to be seen.
    while (children.size() < 2 && started.elapsed() < 5000) {
        QTest::qWait(20);
        children = QString::fromLatin1(testsupport::readAll(childList)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    QCOMPARE(children.size(), 2);
    ::kill(pid_t(children.first().toInt()), SIGKILL);
    QVERIFY(tool.waitForFinished(15000));
    // The tool exits as a process killed by SIGKILL would report it: 128 + 9 = 137.
    QCOMPARE(tool.exitCode(), 128 + SIGKILL);
    QStringList kinds;
    const QList<QByteArray> lines = tool.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        // Empty parts, such as the one after the final newline, were skipped above, so each
        // remaining line is one object.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString kind = o.value(QStringLiteral("error")).toObject().value(QStringLiteral("kind")).toString();
        kinds.append(kind);
        // The gang's object for the killed board carries the same 137 as the tool's exit code.
        if (kind == QLatin1String("no-report"))
            QCOMPARE(o.value(QStringLiteral("exit")).toInt(), 128 + SIGKILL);
    }
    // Sorting makes the check independent of which board's object is printed first: the live board
    // times out with "no-answer", and the killed one gets the gang's "no-report".
    kinds.sort();
    QCOMPARE(kinds, (QStringList{QStringLiteral("no-answer"), QStringLiteral("no-report")}));
}

// The simulated boards take a chip's programming time, on the built-in board's virtual clock or
// on tarnwick-sim's line; tarnwick-sim --fast does not. The built-in board's JSON tells its time
// on the same clock as its status lines.
void TestCli::chipTimes_data() {
    // The second argument to SimProcess is true only for board 1 and false for board 2, the row
    // marked --fast.
    QTest::addColumn<int>("board"); // 0: built-in, 1: tarnwick-sim, 2: tarnwick-sim --fast
    QTest::addColumn<bool>("chipTime");
    QTest::newRow("built-in sim") << 0 << true;
    QTest::newRow("tarnwick-sim") << 1 << true;
    QTest::newRow("tarnwick-sim --fast") << 2 << false;
}

void TestCli::chipTimes() {
    QFETCH(int, board);
    QFETCH(bool, chipTime);
    std::unique_ptr<SimProcess> sim;
    if (board > 0)
        sim = std::make_unique<SimProcess>(QStringList{}, board == 1);
    const Run r =
        cli({QStringLiteral("--json"), QStringLiteral("-p"), sim ? sim->device() : QStringLiteral("sim"),
             QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("write"), hex(QStringLiteral("blink"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // 11 rows of 16 bytes, 1.2 ms each byte
    const double wrote = figure(r.err, QStringLiteral("wrote 166 bytes \\(11 rows\\) in ([0-9.]+) s"));
    // 11 × 16 × 1.2 ms = 0.2112 s, the least time a board that keeps the chip's pace can take for
    // the write.
    const double chipSeconds = 11 * 16 * 1.2e-3;
    // A board that keeps the chip's time must take at least 0.2112 s; the --fast one must report
    // some time, but less than that.
    QVERIFY2(chipTime ? wrote >= chipSeconds : (wrote >= 0 && wrote < chipSeconds), qPrintable(r.err));
    if (board == 0) {
        // The write's verification reads the whole 2048 bytes back, and that read has a time of
        // its own.
        const double read = figure(r.err, QStringLiteral("read 2048 bytes \\(128 rows\\) in ([0-9.]+) s"));
        const double seconds = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("seconds")).toDouble();
        // The JSON seconds must cover the write and the read: no less than their sum minus 10 ms,
        // and less than their sum plus 200 ms.
        QVERIFY2(seconds >= wrote + read - 0.01 && seconds < wrote + read + 0.2, r.out.constData());
    }
}

void TestCli::portsHeader() {
    const Run r = cli({QStringLiteral("ports")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("PORT "), r.out.constData());
    QVERIFY(r.out.left(r.out.indexOf('\n')).contains("ADAPTER"));
}

void TestCli::noEraseAndBlank() {
    // A sim without --identity is a classic board, and the state of its chip carries over from one
    // command here to the next.
    SimProcess sim;
    const QStringList port{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    // A classic board cannot set lock bit 2, so its blank check gives no such warning.
    QVERIFY(!cli(port + QStringList{QStringLiteral("blank")}).err.contains(QStringLiteral("lock bit 2")));
    // a board that can set lock bit 2 says that such a chip reads all FF too
    SimProcess ours({QStringLiteral("--identity"), QStringLiteral("Tarnwick 2.0 lock")});
    const Run locked = cli(
        {QStringLiteral("-p"), ours.device(), QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("blank")});
    QCOMPARE(locked.exitCode, 0);
    QVERIFY2(locked.err.contains(QStringLiteral("chip is blank: all 2048 bytes are 0xFF (a chip with lock bit 2 set "
                                                "reads all 0xFF too; only an erase clears it)")),
             qPrintable(locked.err));
    // so do a read and a verification of such a chip, and the read's JSON
    const QStringList oursPort{QStringLiteral("-p"), ours.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    const QString mayHide = QStringLiteral("the chip reads all 0xFF: lock bit 2 may hide its content");
    // --json after the command word still works, and the read's object carries "lock_may_hide".
    Run r = cli(oursPort + QStringList{QStringLiteral("read"), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(mayHide), qPrintable(r.err));
    QVERIFY(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("lock_may_hide")).toBool());
    // The all-FF chip differs from blink at its first byte, so the verification fails at 0x0000
    // and also warns that lock bit 2 may hide the content.
    r = cli(oursPort + QStringList{QStringLiteral("verify"), hex(QStringLiteral("blink"))});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("verification failed at 0x0000")) && r.err.contains(mayHide),
             qPrintable(r.err));
    QVERIFY(!cli(port + QStringList{QStringLiteral("read")}).err.contains(QStringLiteral("lock bit 2")));
    // Writing blink to the classic board is what makes the following blank check fail at byte
    // 0x0000, which holds 0x02.
    QCOMPARE(cli(port + QStringList{QStringLiteral("write"), hex(QStringLiteral("blink"))}).exitCode, 0);
    r = cli(port + QStringList{QStringLiteral("blank")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("chip is not blank: first byte 0x0000 is 0x02")), qPrintable(r.err));
    // a write over a programmed chip: the first row that would need a bit set back to 1 does not
    // read back as sent, and is refused; the message names its address and the erase
    r = cli(port +
            QStringList{QStringLiteral("write"), QStringLiteral("--no-erase"), hex(QStringLiteral("uart_echo"))});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("(address 0x0000)")) && r.err.contains(QStringLiteral("needs an erase")),
             qPrintable(r.err));
    // The erase returns the chip to all FF, and the blank check that follows passes again.
    QCOMPARE(cli(port + QStringList{QStringLiteral("erase")}).exitCode, 0);
    QCOMPARE(cli(port + QStringList{QStringLiteral("blank")}).exitCode, 0);
}

void TestCli::readFormats() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    // The sim works on a copy of lut_table.bin, so the fixture itself is never written.
    QVERIFY(QFile::copy(testsupport::fixture(QStringLiteral("lut_table.bin")), flash));
    // Gives the copy owner read and write permission, since the sim uses it as the chip's flash.
    QFile::setPermissions(flash, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray ref = testsupport::readAll(flash);
    SimProcess sim({QStringLiteral("--flash"), flash});
    const QStringList port{QStringLiteral("-q"), QStringLiteral("-p"), sim.device(), QStringLiteral("-b"),
                           QStringLiteral("115200")};
    const QString bin = dir.filePath(QStringLiteral("x.bin")), hexOut = dir.filePath(QStringLiteral("x.hex")),
                  txt = dir.filePath(QStringLiteral("x.txt"));
    // The output format follows the file name: .bin gets the raw bytes, .txt the dump text with
    // CRLF line ends, .hex an Intel HEX file.
    QCOMPARE(cli(port + QStringList{QStringLiteral("read"), QStringLiteral("-o"), bin}).exitCode, 0);
    QCOMPARE(testsupport::readAll(bin), ref);
    QCOMPARE(cli(port + QStringList{QStringLiteral("read"), QStringLiteral("-o"), txt}).exitCode, 0);
    QCOMPARE(testsupport::readAll(txt), referenceDumpText(ref));
    QCOMPARE(cli(port + QStringList{QStringLiteral("read"), QStringLiteral("-o"), hexOut}).exitCode, 0);
    // the HEX file verifies against the same chip, and dumps to the reference
    QCOMPARE(cli(port + QStringList{QStringLiteral("verify"), hexOut}).exitCode, 0);
    const Run dump = cli({QStringLiteral("dump"), hexOut});
    // The dump command prints LF line ends, so the reference has its CRLF line ends turned into LF
    // before the comparison.
    QCOMPARE(dump.out, referenceDumpText(ref).replace("\r\n", "\n"));
    // without -o the dump goes to standard output
    QCOMPARE(cli(port + QStringList{QStringLiteral("read")}).out, dump.out);
}

void TestCli::flashKeptAcrossRuns() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    {
        // This sim exists only inside the block, so it is stopped before the flash file is checked
        // and before a second sim opens that file.
        SimProcess sim({QStringLiteral("--flash"), flash, QStringLiteral("--chip"), QStringLiteral("4051")});
        const Run r =
            cli({QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                 QStringLiteral("write"), QStringLiteral("--no-verify"), hex(QStringLiteral("full4k_pattern"))});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // stop() returning 0 means the sim ended cleanly, which is needed for the flash file to be
        // checked next.
        QCOMPARE(sim.stop(), 0);
    }
    // The file now holds the written image byte for byte, as the fixture's .bin counterpart.
    QCOMPARE(testsupport::readAll(flash),
             testsupport::readAll(testsupport::fixture(QStringLiteral("full4k_pattern.bin"))));
    // A fresh sim on the same file must serve the written contents, so the verification passes
    // without any write in this run.
    SimProcess sim({QStringLiteral("--flash"), flash, QStringLiteral("--chip"), QStringLiteral("4051")});
    const Run r = cli({QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                       QStringLiteral("verify"), hex(QStringLiteral("full4k_pattern"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("verified: the chip holds the 4096 bytes of full4k_pattern.hex")));
}

void TestCli::boardSilentMidWrite() {
    SimProcess sim({QStringLiteral("--silent-after-rows"), QStringLiteral("5")});
    const Run r = cli({QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                       QStringLiteral("write"), QStringLiteral("--no-erase"), hex(QStringLiteral("lut_table"))});
    QCOMPARE(r.exitCode, 1);
    // Row 5 starts at 5 × 16 = 0x0050 and is the first row to get no answer; lut_table has 37 rows
    // in all.
    QVERIFY2(r.err.contains(QStringLiteral("tarnwick-cli: no answer from the board to write row 5 of 37 (address "
                                           "0x0050); the chip is partly written")),
             qPrintable(r.err));
    // Counting the "tarnwick-cli:" prefix checks that the failure is reported once, not once per
    // layer that saw it.
    QCOMPARE(r.err.count(QStringLiteral("tarnwick-cli:")), 1); // said once
}

// Every fixture written through a pseudo-terminal at 115200 baud and read back as raw bytes,
// each on a board of its own; the boards run side by side, as the line time is real here.
void TestCli::roundTripAt115200() {
    const QStringList stems = testsupport::imageFixtures();
    QTemporaryDir dir;
    // One sim per fixture, each with the chip its fixture needs, so all the writes can run side by
    // side.
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (const QString& stem : stems)
        sims.push_back(std::make_unique<SimProcess>(
            QStringList{QStringLiteral("--chip"), is4051(stem) ? QStringLiteral("4051") : QStringLiteral("2051")}));
    // runs one command on every board at once, each with its own arguments
    auto onEveryBoard = [&](const std::function<QStringList(int)>& args) {
        // Every process is started before any is waited for, so the boards run at once and the
        // whole run takes about as long as the slowest board.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < stems.size(); ++i) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
                               QStringList{QStringLiteral("-q"), QStringLiteral("-p"), sims[i]->device(),
                                           QStringLiteral("-b"), QStringLiteral("115200")} +
                                   args(i));
        }
        QStringList failures;
        // Each process gets up to 60 s; a timeout or a nonzero exit adds the stem and its standard
        // error to the list of failures.
        for (int i = 0; i < stems.size(); ++i)
            if (!runs[i]->waitForFinished(60000) || runs[i]->exitCode() != 0)
                failures.append(stems[i] + QStringLiteral(": ") +
                                QString::fromLocal8Bit(runs[i]->readAllStandardError()));
        return failures;
    };
    QStringList failures = onEveryBoard([&](int i) {
        // --no-verify leaves the check to the raw read that follows and its byte comparison.
        return QStringList{QStringLiteral("write"), QStringLiteral("--no-verify"), hex(stems[i])};
    });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    failures = onEveryBoard([&](int i) {
        return QStringList{QStringLiteral("read"), QStringLiteral("-o"),
                           dir.filePath(stems[i] + QStringLiteral(".bin"))};
    });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    // Each read-back file must equal the fixture's .bin, byte for byte.
    for (const QString& stem : stems)
        QCOMPARE(testsupport::readAll(dir.filePath(stem + QStringLiteral(".bin"))),
                 testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin"))));
}

void TestCli::readOnFullDisk_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("room"); // bytes a file may take
    // Room 0 fails the first write of the HEX file; 1000 bytes take part of the 2048-byte raw
    // image, so the failure comes partway through.
    QTest::newRow("HEX, no room at all") << "chip.hex" << 0;
    QTest::newRow("raw bytes, room for part of them") << "chip.bin" << 1000;
}

// `read -o` onto a full disk: exit 3 with the reason, the old file whole, no temporary file left.
void TestCli::readOnFullDisk() {
    QFETCH(QString, name);
    QFETCH(int, room);
    QTemporaryDir dir;
    const QString out = dir.filePath(name);
    {
        // The old file is closed when f leaves this block, before the tool starts and tries to
        // replace it.
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old contents\n");
    }
    QProcess p;
    // The modifier runs in the child process before the tool starts, so the size limit applies to
    // the tool and not to the test.
    p.setChildProcessModifier([room] { testsupport::FileSizeLimit::apply(rlim_t(room)); });
    p.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
            {QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("--json"), QStringLiteral("read"),
             QStringLiteral("-o"), out});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 3);
    // The failure must say "file too large" and must never claim the file was saved.
    QVERIFY2(err.contains(QStringLiteral("tarnwick-cli: cannot write '%1': file too large\n").arg(out)) &&
                 !err.contains(QStringLiteral("saved")),
             qPrintable(err));
    // With --json the failure still gives an object, with "ok" false.
    QVERIFY(p.readAllStandardOutput().contains("\"ok\":false"));
    // The old contents survive whole, so the tool did not write over the file in place.
    QCOMPARE(testsupport::readAll(out), QByteArray("old contents\n"));
    // Only the original file is left in the directory, so no temporary file remains after the
    // failure.
    QVERIFY(testsupport::onlyFiles(dir.path(), {name}));
}

void TestCli::logAndTraceOnlyRegular_data() {
    QTest::addColumn<QString>("option");
    // The other targets are device files, and /dev/null checks that a device is refused even when
    // it is not a terminal.
    QTest::addColumn<QString>("target"); // "fifo": a FIFO made for the test
    QTest::addColumn<QString>("message");
    QTest::newRow("log on a FIFO") << "--log"
                                   << "fifo"
                                   << "cannot open the log %1: not a regular file (a FIFO)";
    QTest::newRow("trace on a FIFO") << "--trace"
                                     << "fifo"
                                     << "cannot write the trace to %1: not a regular file (a FIFO)";
    QTest::newRow("log on a device") << "--log"
                                     << "/dev/null"
                                     << "cannot open the log %1: not a regular file (a device)";
    QTest::newRow("trace on a device, not a terminal") << "--trace"
                                                       << "/dev/null"
                                                       << "cannot write the trace to %1: not a regular file (a device)";
}

// A FIFO nobody reads would hold the opening for ever: refused at once, before the board.
void TestCli::logAndTraceOnlyRegular() {
    QFETCH(QString, option);
    QFETCH(QString, target);
    QFETCH(QString, message);
    QTemporaryDir dir;
    if (target == QLatin1String("fifo")) {
        target = dir.filePath(QStringLiteral("fifo"));
        // Mode 0600 makes a FIFO that only the test's user can open; no process reads it.
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    }
    const Run r = cli({QStringLiteral("-p"), QStringLiteral("sim"), option, target, QStringLiteral("erase")});
    // Exit 3 is the code for a file error, and the refusal comes before the erase is attempted, as
    // the next check shows.
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(message.arg(target)), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QStringLiteral("erased")), qPrintable(r.err));
}

// Standard error a pipe that closes in the middle of a write (`... 2>&1 | head`): the write
// stops at a row, the board is taken back to idle, and the next command works.
void TestCli::outputClosedMidWrite() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    SimProcess sim({QStringLiteral("--flash"), flash, QStringLiteral("--program-us"), QStringLiteral("2000")});
    QVERIFY(sim.running());
    const QString image = hex(QStringLiteral("lut_table"));
    QProcess shell;
    // bash gets the tool as $0, the port as $1 and the image as $2; head exits after 30 lines,
    // which closes the pipe the tool writes to, and PIPESTATUS[0] returns the tool's own exit code
    // and not head's.
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                         QStringLiteral("\"$0\" -v -p \"$1\" -b 115200 write \"$2\" 2>&1 | head -n 30 "
                                                        ">/dev/null; exit \"${PIPESTATUS[0]}\""),
                                         testsupport::binDir() + QStringLiteral("/tarnwick-cli"), sim.device(), image});
    QVERIFY(shell.waitForFinished(60000));
    // 141 is 128 + 13, the status of a process ended by SIGPIPE.
    QCOMPARE(shell.exitCode(), 141);
    const QByteArray chip = testsupport::readAll(flash);
    const QByteArray fixture = testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin")));
    // The first row must be on the chip while the whole image is not: the write began and stopped
    // partway through.
    QVERIFY2(chip.left(16) == fixture.left(16) && chip.left(fixture.size()) != fixture, "not stopped mid-write");
    // A signature right after the broken write must work, which shows the board was taken back to
    // idle.
    const Run next = cli({QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                          QStringLiteral("signature")});
    QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    // a dump that cannot be written to standard output is no success
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("\"$0\" -p sim read >/dev/full"),
                                         testsupport::binDir() + QStringLiteral("/tarnwick-cli")});
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.exitCode(), 3);
    QVERIFY(shell.readAllStandardError().contains("the dump could not be written to standard output"));
}

void TestCli::simFlashOnlyRegular_data() {
    QTest::addColumn<QString>("target"); // "fifo": a FIFO made for the test
    QTest::addColumn<QString>("kind");
    QTest::newRow("a device") << "/dev/zero"
                              << "a device";
    QTest::newRow("a FIFO") << "fifo"
                            << "a FIFO";
}

void TestCli::simFlashOnlyRegular() {
    QFETCH(QString, target);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    if (target == QLatin1String("fifo")) {
        target = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    }
    // tarnwick-sim must refuse the flash target and exit 3 before serving any board.
    const Run r = testsupport::run(QStringLiteral("tarnwick-sim"), {QStringLiteral("--flash"), target});
    QCOMPARE(r.exitCode, 3);
    // The %2 is the row's kind, "a device" or "a FIFO".
    QVERIFY2(r.err.contains(
                 QStringLiteral("--flash %1 is %2; the chip's contents go into a regular file").arg(target, kind)),
             qPrintable(r.err));
    QVERIFY(r.out.isEmpty()); // no board was served
}

// A classic board: `board` says so, `lock` refuses without a lock command on the wire.
void TestCli::classicBoardHasNoIdentityNorLock() {
    SimProcess sim;
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("wire.txt"));
    const QStringList port{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    Run r = cli(port + QStringList{QStringLiteral("board")});
    QCOMPARE(r.exitCode, 0);
    // With no --identity the sim is a classic board.
    QCOMPARE(r.out, QByteArray("classic board: it speaks the classic protocol only\n"));
    r = cli(port + QStringList{QStringLiteral("--json"), QStringLiteral("board")});
    QCOMPARE(r.exitCode, 0);
    // The JSON uses an empty features list and nulls for firmware and version, rather than leaving
    // the fields out.
    QVERIFY2(r.out.contains(R"("board":{"features":[],"firmware":null,"version":null})"), r.out.constData());
    r = cli(port + QStringList{QStringLiteral("--json"), QStringLiteral("--trace"), trace, QStringLiteral("lock"),
                               QStringLiteral("1")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("tarnwick-cli: the board cannot set lock bits: it speaks the classic "
                                           "protocol only")),
             qPrintable(r.err));
    // The refusal is reported in JSON with kind "unsupported".
    QVERIFY(r.out.contains(R"("kind":"unsupported")"));
    const QByteArray wire = testsupport::readAll(trace);
    // The trace shows sent bytes as hex after ">>  "; the signature request was sent, but no lock
    // command followed it.
    QVERIFY2(wire.contains(">>  47 53"), wire.constData()); // the signature request went out
    QVERIFY(!wire.contains(">>  47 4C"));                   // "GL" did not
    // a write that is to end locked is refused before the chip is touched
    r = cli(port + QStringList{QStringLiteral("write"), QStringLiteral("--lock"), QStringLiteral("2"),
                               hex(QStringLiteral("blink"))});
    // The write with --lock fails before any erase, so the chip is left as it was.
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.err.contains(QStringLiteral("erased")));
}

// What a classic board is sent for a verified write, byte for byte: the connect, the
// signature, the erase, the rows with their "+", the end of write mode, then each row asked for
// with "+" and the end of read mode. Nothing else, so an older board never sees a new command.
void TestCli::classicBoardWire() {
    SimProcess sim;
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("wire.txt"));
    const Run r = cli({QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                       QStringLiteral("--trace"), trace, QStringLiteral("write"), hex(QStringLiteral("blink"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QByteArray sent;
    // Each ">>" line of the trace gives its hex bytes, and all of them joined in order are the
    // exact bytes sent.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral(">>  ([0-9A-F]{2}(?: [0-9A-F]{2})*)"))
                                             .globalMatch(QString::fromLatin1(testsupport::readAll(trace)));
    while (it.hasNext())
        sent += QByteArray::fromHex(it.next().captured(1).toLatin1());
    const QByteArray image = testsupport::readAll(testsupport::fixture(QStringLiteral("blink.bin")));
    QByteArray expected = "GCGCGSGEGW";
    // Rows of 16 bytes up to byte 166 give rows 0 to 10, 11 rows, each sent as '+' followed by its
    // part of the image.
    for (int row = 0; row * 16 < 166; ++row) // blink ends at 166
        expected += '+' + image.mid(row * 16, 16);
    // After the end of write mode the read asks for 128 rows, one '+' each, which is the whole
    // 2048-byte chip, and then ends read mode.
    expected += "-GR" + QByteArray(128, '+') + '-';
    QCOMPARE(sent, expected);
}

// A board of ours that runs a sketch before this program's: "board check" says so and names the
// command that updates it; the board is not fit.
void TestCli::checkNamesAnOlderSketch() {
    // The identity names version 2.1, which the check expects to be older than the firmware this
    // program ships.
    SimProcess sim({QStringLiteral("--identity"), QStringLiteral("Tarnwick 2.1 autobaud stream lock guard bulk fast")});
    const Run r = cli({QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                       QStringLiteral("board"), QStringLiteral("check")});
    QCOMPARE(r.exitCode, 1);
    // Check lines may go to standard output or to standard error, so both are searched as one
    // text.
    const QString said = QString::fromLatin1(r.out) + r.err;
    // The expected line is built from shippedFirmwareVersion(), so it follows the shipped version
    // without the test being edited.
    QVERIFY2(said.contains(QStringLiteral("FAIL firmware: Tarnwick 2.1 is older than ") +
                           tarnwick::shippedFirmwareVersion()),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("board install")), qPrintable(said));
}

// A board whose answer to "GC" is "+" and more connects; the text is no identity.
void TestCli::plusLedAnswerConnects() {
    SimProcess sim({QStringLiteral("--identity"), QStringLiteral("OK")});
    const QStringList port{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    Run r = cli(port + QStringList{QStringLiteral("signature")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // The answer "+OK" still connects, and the chip reads as the plain sim's AT89C2051.
    QCOMPARE(r.out, QByteArray("AT89C2051 (maker 1E, device 21)\n"));
    r = cli(port + QStringList{QStringLiteral("board")});
    QCOMPARE(r.out, QByteArray("classic board: it speaks the classic protocol only (it answered '+OK', which names no "
                               "firmware)\n"));
}

// A board with our sketch: its identity, a streamed write, the lock bits, the erase that
// clears them; every JSON object names the board.
void TestCli::ourBoard() {
    SimProcess sim({QStringLiteral("--identity"), QStringLiteral("Tarnwick 2.0 autobaud stream lock")});
    const QStringList port{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    Run r = cli(port + QStringList{QStringLiteral("board")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("Tarnwick 2.0 (features: autobaud, stream, lock)\n"));
    // Every JSON object on this board must contain this exact fragment, with the features in the
    // order the identity lists them.
    const QByteArray board =
        R"("board":{"features":["autobaud","stream","lock"],"firmware":"Tarnwick","version":"2.0"})";
    // the rows streamed, and one at a time with --classic: the pause before each row shows
    auto writeSeconds = [&](const QStringList& extra) {
        const Run w = cli(port + extra + QStringList{QStringLiteral("write"), hex(QStringLiteral("lut_table"))});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("wrote [0-9]+ bytes \\(37 rows\\) in ([0-9.]+) s")).match(w.err);
        // -1 is returned when the write fails or its status line is missing, so both of the checks
        // that follow fail.
        return w.exitCode == 0 && m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    const double streamed = writeSeconds({});
    const double classic = writeSeconds({QStringLiteral("--classic")});
    // 37 rows in 0.37 s or more is at least 10 ms per row one at a time; streaming has to take
    // less than half of that time.
    QVERIFY2(streamed >= 0 && classic >= 0.37 && streamed < classic / 2,
             qPrintable(QStringLiteral("%1 s streamed, %2 s classic").arg(streamed).arg(classic)));
    r = cli(port + QStringList{QStringLiteral("--json"), QStringLiteral("write"), QStringLiteral("--lock"),
                               QStringLiteral("2"), hex(QStringLiteral("lut_table"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(board) && r.out.contains(R"("lock":2)"), r.out.constData());
    // Lock mode 2 sets both LB1 and LB2.
    QVERIFY(r.err.contains(QStringLiteral("\nlocked: LB1 and LB2 set")));
    // a locked chip gives no reading: the verification fails, until an erase clears the bits
    r = cli(port + QStringList{QStringLiteral("verify"), hex(QStringLiteral("lut_table"))});
    // The locked chip cannot be read, so the verification fails until the erase on the next line
    // clears the bits.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(cli(port + QStringList{QStringLiteral("erase")}).exitCode, 0);
    // Lock 1 on the erased chip makes the following --no-erase write fail at its first row,
    // address 0.
    QCOMPARE(cli(port + QStringList{QStringLiteral("lock"), QStringLiteral("1")}).exitCode, 0);
    r = cli(port + QStringList{QStringLiteral("--json"), QStringLiteral("write"), QStringLiteral("--no-erase"),
                               hex(QStringLiteral("blink"))});
    QCOMPARE(r.exitCode, 1); // LB1: the chip stays erased, so the first row does not read back
    // The failed write's object still names the board, with kind "refused" and address 0.
    QVERIFY2(r.out.contains(board) && r.out.contains(R"("kind":"refused")") && r.out.contains(R"("address":0,)"),
             r.out.constData());
    QCOMPARE(cli(port + QStringList{QStringLiteral("erase")}).exitCode, 0);
    // A write with its erase clears LB1 first, so blink writes and verifies.
    QCOMPARE(cli(port + QStringList{QStringLiteral("write"), hex(QStringLiteral("blink"))}).exitCode, 0);
}

// Every command that needs a chip meets an empty socket with the same words and touches nothing:
// our board reads an empty socket as FF FF and nothing else, so it says so; a classic board's FF
// FF may also be a chip it does not know. Nothing advises --force.
void TestCli::emptySocket_data() {
    QTest::addColumn<bool>("ours");
    QTest::addColumn<QStringList>("args");
    const QString image = hex(QStringLiteral("blink"));
    // Nine commands, each run on our board and on a classic board, give 18 rows, e.g. "our board,
    // write --no-erase".
    const QList<std::pair<const char*, QStringList>> commands{
        {"signature", {"signature"}},  {"erase", {"erase"}},
        {"blank", {"blank"}},          {"read", {"read"}},
        {"write", {"write", image}},   {"write --no-erase", {"write", "--no-erase", image}},
        {"verify", {"verify", image}}, {"power", {"power"}},
        {"lock", {"lock", "1"}}};
    for (bool ours : {true, false})
        for (const auto& [name, args] : commands)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(ours ? "our board" : "classic board", name)))
                << ours << args;
}

void TestCli::emptySocket() {
    QFETCH(bool, ours);
    QFETCH(QStringList, args);
    // --no-chip makes the sim read FF FF for the signature; our board also gets an identity, so
    // the tool knows it can tell an empty socket apart.
    SimProcess sim(ours ? QStringList{QStringLiteral("--no-chip"), QStringLiteral("--identity"),
                                      QStringLiteral("Tarnwick 2.0 autobaud stream lock")}
                        : QStringList{QStringLiteral("--no-chip")});
    QVERIFY(sim.running());
    const Run r =
        cli(QStringList{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")} + args);
    QCOMPARE(r.exitCode, 1);
    const QString said = ours ? QStringLiteral("tarnwick-cli: no chip in the socket (the signature reads FF FF)\n")
                              : QStringLiteral("tarnwick-cli: no chip, or a chip this program does not know (the "
                                               "signature reads FF FF)\n");
    // The error must be the last thing on standard error, so nothing is printed after it.
    QVERIFY2(r.err.endsWith(said), qPrintable(r.err));
    // Neither message may point the user to --force.
    QVERIFY(!r.err.contains(QStringLiteral("--force")));
    // No command may get as far as erasing the chip.
    QVERIFY(!r.err.contains(QStringLiteral("erased")));
}

// Runs the tests without a GUI application; the included moc file provides the meta-object code
// that Q_OBJECT requires for the slots.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
