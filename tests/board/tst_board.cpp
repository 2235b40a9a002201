// tarnwick-cli, as a process, against the virtual board: the sketch's machine code behind the
// Arduino bootloader, reset at every open of the port, programming the modelled chip.
#include "BoardProcess.h"
#include "RawLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

using testsupport::Run;

// The connect option of newer command-line tools: a board behind its bootloader answers only
// after about 0.7 s, which the six "GC" of the plain handshake just cover.
QStringList connectOptions() {
    static const QStringList options = [] {
        const Run help = testsupport::run(QStringLiteral("tarnwick-cli"), {QStringLiteral("--help")});
        return help.out.contains("--connect-timeout")
                   ? QStringList{QStringLiteral("--connect-timeout"), QStringLiteral("5")}
                   : QStringList{};
    }();
    return options;
}

Run cli(const QString& device, const QStringList& command, int baud = 115200) {
    return testsupport::run(QStringLiteral("tarnwick-cli"),
                            QStringList{QStringLiteral("-p"), device, QStringLiteral("-b"), QString::number(baud)} +
                                connectOptions() + command);
}

// What our sketch answers to "GC".
const QByteArray kIdentity = "+Tarnwick " TARNWICK_FIRMWARE_VERSION " autobaud stream lock guard bulk fast crc family calibrate\r\n";

// "\xHH" in a step as that byte
QByteArray unescape(const QString& text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.mid(i, 2) == QLatin1String("\\x")) {
            bytes.append(char(text.mid(i + 2, 2).toUInt(nullptr, 16)));
            i += 3;
        } else {
            bytes.append(text[i].toLatin1());
        }
    }
    return bytes;
}

// A chip image in write-mode rows: "+" and 16 raw bytes each.
QByteArray framedRows(const QByteArray& image, int rows) {
    QByteArray framed;
    for (int r = 0; r < rows; ++r)
        framed += '+' + image.mid(r * 16, 16);
    return framed;
}

// Write mode with the rows sent back to back, the next ones before the acknowledgements of
// those before, at most `window` unacknowledged; stops sending at the first answer that is
// not "+", then takes the answers of the rows in flight and ends the mode with "-". Returns
// every answer that came.
QByteArray streamRows(RawLine& line, const QByteArray& image, int rows, int window) {
    QByteArray answers;
    int sent = 0;
    while (sent < rows && answers.count('-') == 0) {
        while (sent < rows && sent - answers.size() < window) {
            line.send(framedRows(image.mid(sent * 16), 1));
            ++sent;
        }
        const QByteArray got = line.receive(1, 2000);
        if (got.isEmpty())
            break;
        answers += got;
    }
    while (answers.size() < sent) {
        const QByteArray got = line.receive(sent - int(answers.size()), 2000);
        if (got.isEmpty())
            break;
        answers += got;
    }
    line.send("-");
    return answers;
}

QString chipOf(const QString& stem) {
    return testsupport::meta(stem).value(QStringLiteral("chip"), QStringLiteral("2051"));
}

// Fails the test with the chip model's findings when the sequence left the datasheet.
} // namespace

class TestBoard : public QObject {
    Q_OBJECT
private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void signatureOfBothChips_data();
    void signatureOfBothChips();
    void eraseClearsEveryByte();
    void writeEachFixture_data();
    void writeEachFixture();
    void voltages();
    void everyRunThroughTheBootloader();
    void signatureAtEachRate_data();
    void signatureAtEachRate();
    void rawExchanges_data();
    void rawExchanges();
    void modesEndAfterThreeSeconds_data();
    void modesEndAfterThreeSeconds();
    void nextHostFindsTheBoardMidMode_data();
    void nextHostFindsTheBoardMidMode();
    void stalledRowWithALateRest();
    void streamedRowsBackToBack_data();
    void streamedRowsBackToBack();
    void refusedRowInAStream();
    void identity_data();
    void identity();
    void lockBits_data();
    void lockBits();
    void classicWriteStillWorks();
    void cancelInTheMiddleOfAStream();
    void chipFaultsCaught_data();
    void chipFaultsCaught();
    void cancelInTheMiddleOfABulkRead();
    void transmitterHoldsTwoBytes();
};

void TestBoard::signatureOfBothChips_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("code");
    QTest::newRow("AT89C2051") << "2051"
                               << "21";
    QTest::newRow("AT89C4051") << "4051"
                               << "41";
}

void TestBoard::signatureOfBothChips() {
    QFETCH(QString, chip);
    QFETCH(QString, code);
    BoardProcess board({QStringLiteral("--chip"), chip});
    QVERIFY(board.running());
    const Run r = cli(board.device(), {QStringLiteral("signature")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // the maker and device codes as the board read them from the chip
    QVERIFY2(r.out.contains("1E") && r.out.contains(code.toLatin1()), r.out.constData());
    VERIFY_NO_VIOLATIONS(board.state());
    QCOMPARE(board.stop(), 0);
}

void TestBoard::eraseClearsEveryByte() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    QFile f(flash);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, '\0'));
    f.close();
    BoardProcess board({QStringLiteral("--flash"), flash});
    const Run r = cli(board.device(), {QStringLiteral("erase")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["erases"], 1.0);
    QCOMPARE(testsupport::readAll(flash), QByteArray(2048, char(0xFF)));
}

void TestBoard::writeEachFixture_data() {
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("adapter");
    // each USB adapter model in turn, so every one carries several fixtures and every fixture one
    const char* const adapters[] = {"none", "ftdi16", "u2", "ftdi1", "ch340"};
    const QStringList stems = testsupport::imageFixtures();
    for (qsizetype i = 0; i < stems.size(); ++i) {
        const QString adapter = QString::fromLatin1(adapters[i % std::size(adapters)]);
        QTest::newRow(qPrintable(stems[i] + QStringLiteral(" via ") + adapter)) << stems[i] << adapter;
    }
}

// Erase, write (streamed: the board names the feature), read back on the faster line and
// verify, through a USB adapter's packets and frames; the chip must then hold the fixture's image.
void TestBoard::writeEachFixture() {
    QFETCH(QString, stem);
    QFETCH(QString, adapter);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--chip"), chipOf(stem), QStringLiteral("--flash"), flash,
                        QStringLiteral("--adapter"), adapter});
    const BoardProcess::State before = board.state();
    const QString trace = dir.filePath(QStringLiteral("wire.txt"));
    const Run r = cli(board.device(), {QStringLiteral("--trace"), trace, QStringLiteral("write"),
                                       testsupport::fixture(stem + QStringLiteral(".hex"))});
    const BoardProcess::State after = board.state();
    QVERIFY2(r.exitCode == 0,
             qPrintable(r.err + QStringLiteral(" (the board lagged up to %1 ms)").arg(after["max_lag_ms"])));
    VERIFY_NO_VIOLATIONS(after);
    // the verification read the rows framed ("#" and an address) on the faster line ("GF3"),
    // none as hex digits; a machine that stalls the host past the board's 100 ms for the first
    // request at the new rate sends it back to the connect rate, and the host then reads framed
    // there ("GR"): correct, but said, as it is the slower way
    const QByteArray wire = testsupport::readAll(trace);
    QVERIFY(wire.contains(">>  47 46 33"));
    const QByteArray readBack = wire.mid(wire.indexOf(">>  47 46 33"));
    QVERIFY2(readBack.contains(">>  23 00 10 23 00 20"), readBack.left(400).constData());
    QVERIFY(!readBack.contains(">>  2B"));
    if (readBack.contains(">>  47 52"))
        qInfo("the faster line was not confirmed in time (the board lagged up to %.0f ms): read at the connect rate",
              after["max_lag_ms"]);
    QCOMPARE(testsupport::readAll(flash), testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin"))));
    qInfo("%s: %.3f s simulated in %.3f s, %d bytes programmed", qPrintable(stem), after["sim_s"] - before["sim_s"],
          after["real_s"] - before["real_s"], int(after["programmed"]));
}

void TestBoard::voltages() {
    BoardProcess board;
    const Run r = cli(board.device(), {QStringLiteral("-q"), QStringLiteral("power")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // the two figures, whatever the words around them: 12.05 V and 5.01 V through the dividers
    QList<double> volts;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("\\d+\\.\\d\\d")).globalMatch(QString::fromLatin1(r.out));
    while (it.hasNext())
        volts.append(it.next().captured().toDouble());
    QCOMPARE(volts.size(), 2);
    QVERIFY2(qAbs(volts[0] - 12.05) < 0.1, r.out.constData());
    QVERIFY2(qAbs(volts[1] - 5.01) < 0.1, r.out.constData());
    VERIFY_NO_VIOLATIONS(board.state());
}

// Each command a process of its own: each open resets the AVR, the bootloader waits for an
// upload, gives way to the sketch, and the host's connect sequence still finds the board.
void TestBoard::everyRunThroughTheBootloader() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    const QString image = testsupport::fixture(QStringLiteral("lut_table.hex"));
    const QString readBack = dir.filePath(QStringLiteral("read.bin"));
    BoardProcess board({QStringLiteral("--flash"), flash});
    const struct {
        QStringList command;
        int exitCode;
    } runs[] = {
        {{QStringLiteral("signature")}, 0},     {{QStringLiteral("erase")}, 0},
        {{QStringLiteral("blank")}, 0},         {{QStringLiteral("write"), QStringLiteral("--no-verify"), image}, 0},
        {{QStringLiteral("verify"), image}, 0}, {{QStringLiteral("read"), QStringLiteral("-o"), readBack}, 0},
        {{QStringLiteral("blank")}, 1}, // written, so not blank: the board's data reached the host
        {{QStringLiteral("power")}, 0},
    };
    for (const auto& run : runs) {
        const Run r = cli(board.device(), run.command);
        QVERIFY2(r.exitCode == run.exitCode, qPrintable(run.command.join(' ') + QStringLiteral(": ") + r.err));
    }
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    const double opens = double(std::size(runs));
    QCOMPARE(s["opens"], opens);
    // every open: the external reset into the bootloader, then its watchdog reset into the sketch
    QVERIFY2(s["resets"] >= 2 * opens, qPrintable(QString::number(s["resets"])));
    const QByteArray expected = testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin")));
    QCOMPARE(testsupport::readAll(flash), expected);
    QCOMPARE(testsupport::readAll(readBack), expected);
}

void TestBoard::signatureAtEachRate_data() {
    QTest::addColumn<int>("baud");
    // every rate of the window's chooser that the board makes, those without a speed code of
    // their own (14400, 56000, 128000, 256000) included
    for (int baud : {1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000})
        QTest::newRow(qPrintable(QString::number(baud))) << baud;
}

// The sketch takes the host's rate from its first bytes, behind the bootloader at 115200.
void TestBoard::signatureAtEachRate() {
    QFETCH(int, baud);
    BoardProcess board;
    const Run r = cli(board.device(), {QStringLiteral("signature")}, baud);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains("1E") && r.out.contains("21"), r.out.constData());
    VERIFY_NO_VIOLATIONS(board.state());
}

void TestBoard::rawExchanges_data() {
    QTest::addColumn<int>("baud");
    // "> bytes" sends, "< bytes" expects exactly that answer, "! line" goes to the board's control,
    // "+ ms" waits (a chip put in powers up: 10 ms before it may be driven), "@ rate" changes
    // the host's rate on the open port, "c" connects again (GC every 200 ms, for 3 s at most)
    // and expects the identity
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("lock"); // the chip's lock level at the end

    QTest::newRow("identity at 9600") << 9600 << QStringList{} << 0;
    QTest::newRow("lock 1") << 115200 << QStringList{"> GL1", "< +"} << 1;
    QTest::newRow("lock 2 at 19200") << 19200 << QStringList{"> GL2", "< +"} << 2;
    QTest::newRow("lock, another digit") << 115200 << QStringList{"> GL3", "< -", "> GS", "< +1E21"} << 0;
    QTest::newRow("erase clears the lock bits") << 57600 << QStringList{"> GL2", "< +", "> GE", "< +"} << 0;
    // rows of the erased chip asked ahead in bulk, "-" right behind them: the rows come, each 16
    // bytes FF and its check byte, then the board is idle
    QTest::newRow("bulk read ended early")
        << 115200
        << QStringList{"> GE",
                       "< +",
                       "> GR",
                       "< +",
                       "> ***-",
                       "< " + QString(QStringLiteral("\\xff")).repeated(16) + "\\x0f" +
                           QString(QStringLiteral("\\xff")).repeated(16) + "\\x0e" +
                           QString(QStringLiteral("\\xff")).repeated(16) + "\\x0d",
                       "> GS",
                       "< +1E21"}
        << 0;
    // a fast read: "+" at the connect rate, rows at 1000000 baud, the "-" answered "+" there,
    // then the board is idle at the connect rate; as a cancel ends it, rows asked still come
    const QString ffRow = QString(QStringLiteral("\\xff")).repeated(16);
    QTest::newRow("fast read ended early") << 115200 << QStringList{"> GE",
                                                                    "< +",
                                                                    "> GF3",
                                                                    "< +",
                                                                    "@ 1000000",
                                                                    "> **-",
                                                                    "< " + ffRow + "\\x0f" + ffRow + "\\x0e+",
                                                                    "@ 115200",
                                                                    "> GS",
                                                                    "< +1E21"}
                                           << 0;
    QTest::newRow("fast read at 250000")
        << 9600 << QStringList{"> GE",   "< +",  "> GF1",  "< +", "@ 250000", "> *-", "< " + ffRow + "\\x0f+",
                               "@ 9600", "> GS", "< +1E21"}
        << 0;
    // no request at the new rate within 100 ms: the board is back at the connect rate
    QTest::newRow("fast read not confirmed") << 115200 << QStringList{"> GF3", "< +", "+ 200", "> GS", "< +1E21"} << 0;
    QTest::newRow("fast read, another digit") << 115200 << QStringList{"> GF4", "< -", "> GS", "< +1E21"} << 0;
    QTest::newRow("empty socket, then the chip again")
        << 115200 << QStringList{"! remove", "> GS", "< +FFFF", "> GE", "< +", "! insert", "+ 50", "> GS", "< +1E21"}
        << 0;
    // a command after more than a second of silence, at the rate in use, is not lost
    QTest::newRow("a command after silence") << 9600 << QStringList{"+ 1500", "> GS", "< +1E21"} << 0;
    // the host changes its rate without a reset; garbage at a third rate in between
    QTest::newRow("another rate, garbage, another rate")
        << 115200
        << QStringList{"@ 19200", "c", "> GS", "< +1E21", "@ 2400", "> \\x01\\x80GSGC\\xfe", "+ 100", "@ 57600", "c"}
        << 0;
    // low pulses while the board measures (it does after each second of silence) that fit a
    // slow rate: none leaves it deaf to a host that connects at another rate on the same open
    QTest::newRow("a stray 0x00 at 9600, then 115200")
        << 9600 << QStringList{"+ 1600", "> \\x00", "+ 20", "@ 115200", "c", "> GS", "< +1E21"} << 0;
    QTest::newRow("a break of 0.5 ms, then 115200")
        << 115200 << QStringList{"+ 1600", "@ 19200", "> \\x00", "+ 20", "@ 115200", "c", "> GS", "< +1E21"} << 0;
    QTest::newRow("a break of 7.5 ms, then 115200")
        << 115200 << QStringList{"+ 1600", "@ 1200", "> \\x00", "+ 20", "@ 115200", "c", "> GS", "< +1E21"} << 0;
    QTest::newRow("from 1200 to 115200") << 1200 << QStringList{"@ 115200", "c", "> GS", "< +1E21"} << 0;
    QTest::newRow("from 256000 to 1200") << 256000 << QStringList{"@ 1200", "c", "> GS", "< +1E21"} << 0;
}

// Exchanges that the command-line tool does not make, straight on the board's port.
void TestBoard::rawExchanges() {
    QFETCH(int, baud);
    QFETCH(QStringList, steps);
    QFETCH(int, lock);
    BoardProcess board;
    RawLine line;
    QVERIFY(line.open(board.device(), baud));
    QCOMPARE(line.connect(), kIdentity);
    for (const QString& step : steps) {
        const QByteArray bytes = unescape(step.mid(2));
        if (step.startsWith(QLatin1Char('>'))) {
            line.discard();
            line.send(bytes);
        } else if (step.startsWith(QLatin1Char('<'))) {
            QCOMPARE(line.receive(int(bytes.size()), 3000), bytes);
        } else if (step.startsWith(QLatin1Char('!'))) {
            board.control(bytes);
        } else if (step.startsWith(QLatin1Char('@'))) {
            QVERIFY(line.setBaud(bytes.toInt()));
        } else if (step == QLatin1String("c")) {
            QCOMPARE(line.connect(3000), kIdentity);
        } else {
            QTest::qWait(bytes.toInt());
        }
    }
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["lock"], double(lock));
}

void TestBoard::modesEndAfterThreeSeconds_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("answer"); // its length
    QTest::newRow("write") << QByteArray("GW") << 1;
    QTest::newRow("read") << QByteArray("GR") << 1;
    QTest::newRow("measurement") << QByteArray("GV") << 9;
}

// A mode the host leaves without a word ends after 3 s, on the board's own clock: from the end
// of the command's last byte to the socket's return to its safe state. The board then drops the
// next burst the line brings and takes the command after it.
void TestBoard::modesEndAfterThreeSeconds() {
    QFETCH(QByteArray, command);
    QFETCH(int, answer);
    BoardProcess board;
    RawLine line;
    QVERIFY(line.open(board.device(), 115200));
    QCOMPARE(line.connect(), kIdentity);
    line.send(command);
    QCOMPARE(line.receive(answer, 3000).size(), answer);
    BoardProcess::State s = board.state();
    QElapsedTimer clock;
    clock.start();
    while (s["portc_s"] - s["host_end_s"] < 1 && clock.elapsed() < 8000) {
        QTest::qWait(200);
        s = board.state();
    }
    const double mode = s["portc_s"] - s["host_end_s"];
    QVERIFY2(mode > 2.7 && mode < 3.3, qPrintable(QString::number(mode)));
    // the first burst after a silent end is dropped whole: it may be the rest of a stalled row
    line.send("GS");
    QCOMPARE(line.receive(5, 300), QByteArray());
    line.send("GS");
    QCOMPARE(line.receive(5, 2000), QByteArray("+1E21"));
    VERIFY_NO_VIOLATIONS(board.state());
}

void TestBoard::nextHostFindsTheBoardMidMode_data() {
    QTest::addColumn<QByteArray>("left"); // what the killed host sent last
    QTest::newRow("read mode") << QByteArray("GR");
    QTest::newRow("half a write row") << QByteArray("GW+\x01\x02\x03");
    QTest::newRow("measurement") << QByteArray("GV");
}

// A board without auto-reset is not reset by the next host's open: a host killed in the middle
// of a mode leaves the board in it, and the next host still reaches it (the connect's bytes are
// foreign to the mode and end it) well within its connect time.
void TestBoard::nextHostFindsTheBoardMidMode() {
    QFETCH(QByteArray, left);
    BoardProcess board(
        {QStringLiteral("--autoreset"), QStringLiteral("no"), QStringLiteral("--adapter"), QStringLiteral("u2")});
    {
        RawLine killed;
        QVERIFY(killed.open(board.device(), 115200));
        QCOMPARE(killed.connect(), kIdentity);
        killed.send(left);
        QTest::qWait(50);
    } // closed with no "-": as a killed host's port
    const double resets = board.state()["resets"];
    const Run r = cli(board.device(), {QStringLiteral("signature")});
    const BoardProcess::State s = board.state();
    QVERIFY2(r.exitCode == 0,
             qPrintable(r.err + QStringLiteral(" (the board lagged up to %1 ms)").arg(s["max_lag_ms"])));
    QCOMPARE(s["opens"], 2.0);
    QCOMPARE(s["resets"], resets); // the second open reset nothing
    VERIFY_NO_VIOLATIONS(s);
}

// A row whose bytes stop half-way is refused once the byte wait is over; the rest that comes
// late (all "+" here, each of which could start a row) is dropped, the host's "-" ends write
// mode and its next command is answered at once.
void TestBoard::stalledRowWithALateRest() {
    BoardProcess board;
    RawLine line;
    QVERIFY(line.open(board.device(), 115200));
    QCOMPARE(line.connect(), kIdentity);
    line.send("GW");
    QCOMPARE(line.receive(1, 3000), QByteArray("+"));
    line.send('+' + QByteArray::fromHex("0102030405060708"));
    QCOMPARE(line.receive(1, 3000), QByteArray("-"));
    // refused once the byte wait was over: 250 ms after the eighth byte, on the board's clock
    const BoardProcess::State refused = board.state();
    const double wait = refused["portc_s"] - refused["host_end_s"];
    QVERIFY2(wait > 0.225 && wait < 0.275, qPrintable(QString::number(wait)));
    line.send(QByteArray(8, '+'));
    line.send("-");
    line.send("GS");
    QCOMPARE(line.receive(5, 2000), QByteArray("+1E21")); // well before the mode's 3 s
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["programmed"], 0.0);
}

void TestBoard::streamedRowsBackToBack_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("window");
    QTest::newRow("115200, two rows in flight") << 115200 << 2;
    QTest::newRow("19200, two rows in flight") << 19200 << 2;
}

// Rows with no pause, the next before the acknowledgement: the board's receive buffer holds
// them while the chip programs, and the chip ends up with the image.
void TestBoard::streamedRowsBackToBack() {
    QFETCH(int, baud);
    QFETCH(int, window);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--flash"), flash});
    const QByteArray image = testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin")));
    RawLine line;
    QVERIFY(line.open(board.device(), baud));
    QCOMPARE(line.connect(), kIdentity);
    line.send("GE");
    QCOMPARE(line.receive(1, 3000), QByteArray("+"));
    line.send("GW");
    QCOMPARE(line.receive(1, 3000), QByteArray("+"));
    // (the bootloader, which reads nothing while it waits for its watchdog, may have overrun)
    const double overruns = board.state()["overruns"];
    const int rows = int(image.size() / 16);
    QCOMPARE(streamRows(line, image, rows, window), QByteArray(rows, '+'));
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["overruns"], overruns);
    QCOMPARE(testsupport::readAll(flash), image);
}

// A refused row in the middle of a stream: the row after it, already sent, is refused too
// without being programmed, the closing "-" ends write mode, and the board takes commands.
// Lock bit 1 makes the chip ignore programming, so rows of zeros over the image read back wrong.
void TestBoard::refusedRowInAStream() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--flash"), flash});
    const QByteArray image = testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin")));
    RawLine line;
    QVERIFY(line.open(board.device(), 115200));
    QCOMPARE(line.connect(), kIdentity);
    const auto command = [&](const QByteArray& c) {
        line.discard();
        line.send(c);
        return line.receive(1, 3000);
    };
    QCOMPARE(command("GE"), QByteArray("+"));
    QCOMPARE(command("GW"), QByteArray("+"));
    QCOMPARE(streamRows(line, image, 4, 2), QByteArray("++++"));
    QCOMPARE(command("GL1"), QByteArray("+"));
    QCOMPARE(command("GW"), QByteArray("+"));
    QCOMPARE(streamRows(line, QByteArray(128, '\0'), 8, 2), QByteArray("--"));
    line.discard();
    line.send("GS");
    QCOMPARE(line.receive(5, 3000), QByteArray("+1E21"));
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QVERIFY(s["ignored_writes"] >= 1); // the chip saw the refused row's pulse, and kept its bytes
    QCOMPARE(testsupport::readAll(flash).left(64), image.left(64));
}

void TestBoard::identity_data() {
    QTest::addColumn<int>("baud");
    QTest::newRow("9600") << 9600;
    QTest::newRow("115200") << 115200;
}

// The host learns the firmware from its answer to "GC".
void TestBoard::identity() {
    QFETCH(int, baud);
    BoardProcess board;
    const Run r = cli(board.device(), {QStringLiteral("board"), QStringLiteral("--json")}, baud);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QJsonObject json;
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith('{'))
            json = QJsonDocument::fromJson(line).object();
    const QJsonObject b = json.value(QStringLiteral("board")).toObject();
    QCOMPARE(b.value(QStringLiteral("firmware")).toString(), QStringLiteral("Tarnwick"));
    QCOMPARE(b.value(QStringLiteral("version")).toString(), QStringLiteral(TARNWICK_FIRMWARE_VERSION));
    QCOMPARE(
        b.value(QStringLiteral("features")).toArray(),
        QJsonArray({QStringLiteral("autobaud"), QStringLiteral("stream"), QStringLiteral("lock"),
                    QStringLiteral("guard"), QStringLiteral("bulk"), QStringLiteral("fast"), QStringLiteral("crc"),
                    QStringLiteral("family"), QStringLiteral("calibrate")}));
    VERIFY_NO_VIOLATIONS(board.state());
}

void TestBoard::lockBits_data() {
    // each step: the exit status it must give, then the command ({image}: a fixture, {out}: a
    // file the test reads afterwards)
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("lock");        // the chip's lock level at the end
    QTest::addColumn<QByteArray>("read"); // what {out} holds at the end (empty: not read)

    // a write without erase onto an erased chip succeeds, except with lock bit 1; the refused
    // row leaves the board usable, and the erase clears the lock
    QTest::newRow("lock 1") << QStringList{"0 erase",     "0 lock 1", "1 write --no-erase {image}",
                                           "0 signature", "0 erase",  "0 write --no-erase {image}"}
                            << 0 << QByteArray();
    // the same image again needs no programming; one that differs from row 6 on is refused
    // there, in the middle of the stream, and the board takes the next command
    QTest::newRow("lock 1, refused in the middle")
        << QStringList{"0 write {image}", "0 lock 1", "0 write --no-erase {image}", "1 write --no-erase {changed}",
                       "0 signature"}
        << 1 << QByteArray();
    // with lock bit 2 the chip reads FF (its pull-ups), and the image no longer verifies
    QTest::newRow("lock 2") << QStringList{"0 write {image}", "0 lock 2", "0 read -o {out}", "1 verify {image}"} << 2
                            << QByteArray(2048, char(0xFF));
    // lock bit 1 after a verified write; reading and verifying still work
    QTest::newRow("write --lock 1") << QStringList{"0 write --lock 1 {image}", "0 verify {image}"} << 1 << QByteArray();
}

void TestBoard::lockBits() {
    QFETCH(QStringList, steps);
    QFETCH(int, lock);
    QFETCH(QByteArray, read);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("read.bin"));
    // blink's image has no FF row: every row programs something
    const QString image = testsupport::fixture(QStringLiteral("blink.hex"));
    const QString changed = dir.filePath(QStringLiteral("changed.hex"));
    QByteArray changedImage = testsupport::readAll(testsupport::fixture(QStringLiteral("blink.bin")));
    changedImage[6 * 16 + 2] = char(changedImage[6 * 16 + 2] & 0x0F); // clears bits: a plain write would take it
    writeHex(changed, changedImage, true);
    BoardProcess board({QStringLiteral("--flash"), dir.filePath(QStringLiteral("chip.bin"))});
    for (const QString& step : steps) {
        QStringList command = step.mid(2).split(QLatin1Char(' '));
        for (QString& word : command)
            word.replace(QLatin1String("{image}"), image)
                .replace(QLatin1String("{out}"), out)
                .replace(QLatin1String("{changed}"), changed);
        const Run r = cli(board.device(), command);
        QVERIFY2(r.exitCode == step.left(1).toInt(), qPrintable(step + QStringLiteral(": ") + r.err));
        if (step.contains(QLatin1String("{changed}")))
            QVERIFY2(r.err.contains(QLatin1String("row 6 ")), qPrintable(r.err)); // the row that was refused
    }
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["lock"], double(lock));
    if (!read.isEmpty())
        QCOMPARE(testsupport::readAll(out), read);
}

// A host that writes one row at a time with its pause still works with this board.
void TestBoard::classicWriteStillWorks() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--flash"), flash});
    const Run r = cli(board.device(), {QStringLiteral("--classic"), QStringLiteral("write"),
                                       testsupport::fixture(QStringLiteral("lut_table.hex"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    VERIFY_NO_VIOLATIONS(board.state());
    QCOMPARE(testsupport::readAll(flash), testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin"))));
}

// SIGINT while rows stream: the tool stops at a row boundary, ends write mode, and the next
// run finds the board idle.
void TestBoard::cancelInTheMiddleOfAStream() {
    BoardProcess board({QStringLiteral("--chip"), QStringLiteral("4051")});
    QProcess write;
    write.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
                QStringList{QStringLiteral("-p"), board.device(), QStringLiteral("-b"), QStringLiteral("115200")} +
                    connectOptions() +
                    QStringList{QStringLiteral("write"), testsupport::fixture(QStringLiteral("full4k_pattern.hex"))});
    QVERIFY(write.waitForStarted(10000));
    // some rows programmed, most still to come (4096 bytes take 5 s of chip time)
    QElapsedTimer clock;
    clock.start();
    while (board.state()["programmed"] < 200 && clock.elapsed() < 30000)
        QTest::qWait(100);
    QVERIFY(board.state()["programmed"] < 4096);
    ::kill(pid_t(write.processId()), SIGINT);
    QVERIFY(write.waitForFinished(30000));
    QVERIFY2(write.exitCode() != 0, write.readAllStandardError().constData());
    const Run r = cli(board.device(), {QStringLiteral("signature")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    VERIFY_NO_VIOLATIONS(board.state());
}

void TestBoard::chipFaultsCaught_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("address"); // the first wrong one
    // the image's byte i is i * 37 mod 255: 0x123 holds 0x39 (bit 1 clear), 0x40 holds 0x49 and
    // is the first row start with bit 0 set
    for (const QString& command : {QStringLiteral("write"), QStringLiteral("batch")}) {
        QTest::newRow(qPrintable(command + QStringLiteral(", a bit stuck at 1")))
            << QByteArray("fault 0x123 0x02") << command << "0x0123";
        QTest::newRow(qPrintable(command + QStringLiteral(", the row below disturbed")))
            << QByteArray("disturb") << command << "0x0040";
    }
}

// A chip that does not keep what it was given: the write fails, or the batch's chip, naming
// the first wrong address. A disturbed row reads right when it is written; only the read after
// the whole write finds it.
void TestBoard::chipFaultsCaught() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, command);
    QFETCH(QString, address);
    QTemporaryDir dir;
    QByteArray image;
    for (int i = 0; i < 2048; ++i)
        image += char(i * 37 % 255);
    const QString hex = dir.filePath(QStringLiteral("pattern.hex"));
    writeHex(hex, image, true);
    BoardProcess board;
    board.control(fault);
    QProcess tool;
    tool.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
               QStringList{QStringLiteral("-p"), board.device(), QStringLiteral("-b"), QStringLiteral("115200")} +
                   connectOptions() + QStringList{command, hex});
    QVERIFY(tool.waitForStarted(10000));
    tool.write("\n"); // batch: one chip
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == 1, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("at ") + address), qPrintable(err));
    if (command == QLatin1String("batch"))
        QVERIFY2(err.contains(QStringLiteral("chip 1: FAIL")), qPrintable(err));
    VERIFY_NO_VIOLATIONS(board.state());
}

// SIGINT while rows come in bulk: the tool takes the rows it asked for, ends read mode, and says
// it was cancelled; the board's line then carries nothing more.
void TestBoard::cancelInTheMiddleOfABulkRead() {
    BoardProcess board({QStringLiteral("--chip"), QStringLiteral("4051")});
    // an adapter that cannot make the faster line: the fast read is not confirmed and the read
    // goes on at the connect rate, as with a board without the feature
    board.control("top 256000");
    const QTemporaryDir dir;
    QProcess read;
    // 4096 bytes at 9600 baud take 4.5 s on the line
    read.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
               QStringList{QStringLiteral("-p"), board.device(), QStringLiteral("-b"), QStringLiteral("9600")} +
                   connectOptions() +
                   QStringList{QStringLiteral("read"), QStringLiteral("-o"), dir.filePath(QStringLiteral("out.bin"))});
    QVERIFY(read.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    while (board.state()["tx_bytes"] < 1000 && clock.elapsed() < 30000)
        QTest::qWait(50);
    ::kill(pid_t(read.processId()), SIGINT);
    QVERIFY(read.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(read.readAllStandardError());
    QVERIFY2(read.exitCode() == 128 + SIGINT, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("cancelled at row")), qPrintable(err));
    const double sent = board.state()["tx_bytes"];
    QVERIFY2(sent < 256 * 17, qPrintable(QString::number(sent))); // cut short
    QTest::qWait(300);
    QCOMPARE(board.state()["tx_bytes"], sent); // nothing more: the board went idle
    const Run r = cli(board.device(), {QStringLiteral("signature")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    VERIFY_NO_VIOLATIONS(board.state());
}

QTEST_GUILESS_MAIN(TestBoard)
// The ATmega328P's transmitter holds two bytes, UDR0 and the shift register: UDR0 is free again as
// soon as an idle shift register takes a byte, and TXC0 rises when the last frame has left the
// line, not one frame after the last write. A sketch of its own reports both, in timer-1 cycles.
void TestBoard::transmitterHoldsTwoBytes() {
    BoardProcess board({QStringLiteral("--sketch"), QStringLiteral(TARNWICK_TXBUFFER_HEX)});
    QVERIFY2(board.running(), qPrintable(board.errors()));
    RawLine line;
    QVERIFY(line.open(board.device(), 9600));
    // the bootloader has the line first; the sketch answers each byte once it runs
    const QRegularExpression report(QStringLiteral("ab([DS]) (\\d{5}) (\\d{5})\n$"));
    QRegularExpressionMatch m;
    QByteArray got;
    for (int tries = 0; tries < 20 && !m.hasMatch(); ++tries) {
        line.send("x");
        got = line.receive(64, 500, '\n');
        m = report.match(QString::fromLatin1(got));
    }
    QVERIFY2(m.hasMatch(), got.toHex(' ').constData());
    constexpr int kFrameCycles = 10 * 16 * (16'000'000 / 16 / 9600); // UBRR0 103: 1664 cycles a bit
    QCOMPARE(m.captured(1), QStringLiteral("D"));
    QVERIFY2(m.captured(2).toInt() < 100, qPrintable(m.captured(2)));
    QVERIFY2(qAbs(m.captured(3).toInt() - 2 * kFrameCycles) < 100, qPrintable(m.captured(3)));
}

#include "tst_board.moc"
