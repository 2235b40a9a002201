// tarnwick-cli against the virtual board through a line with one fault on it (FaultRelay): a
// glitch, a lost byte, a stall. Framed rows cost a retry, never the chip; no data byte runs as a
// command; the watchdog holds through long reads; a new host is heard by a board in a mode.
#include "BoardProcess.h"
#include "FaultRelay.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

using testsupport::Run;
using Fault = FaultRelay::Fault;
using Kind = FaultRelay::Kind;
using Way = FaultRelay::Way;

Run cli(const QString& device, const QStringList& command, int baud = 115200) {
    return testsupport::run(QStringLiteral("tarnwick-cli"),
                            QStringList{QStringLiteral("-p"), device, QStringLiteral("-b"), QString::number(baud),
                                        QStringLiteral("--connect-timeout"), QStringLiteral("5")} +
                                command);
}

// In the middle of a row: byte 10 of the sixth frame after the first.
constexpr int kMidRow = 5 * 21 + 10;

Fault toBoard(Kind kind, int at = kMidRow, int stallMs = 0) {
    Fault f;
    f.kind = kind;
    f.at = at;
    f.stall = std::chrono::milliseconds(stallMs);
    return f;
}

// The fixture's image and its HEX file.
struct Image {
    QByteArray bytes;
    QString hex;
};

Image pattern(const QTemporaryDir& dir, int size = 2048) {
    Image image;
    for (int i = 0; i < size; ++i)
        image.bytes += char((i * 37 + 11) % 251);
    image.hex = dir.filePath(QStringLiteral("pattern.hex"));
    writeHex(image.hex, image.bytes, false);
    return image;
}

} // namespace

Q_DECLARE_METATYPE(FaultRelay::Fault)

class TestLineFaults : public QObject {
    Q_OBJECT
private slots:
    void writeThroughAFault_data();
    void writeThroughAFault();
    void stalledCommandBytes();
    void readAtSlowRates_data();
    void readAtSlowRates();
    void glitchInAFastRead_data();
    void glitchInAFastRead();
    void newHostAfterAKilledOne();
};

void TestLineFaults::writeThroughAFault_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("mustSucceed"); // else: exit 0 only over a chip that holds the file
    QTest::newRow("glitch") << toBoard(Kind::Glitch) << true << true;
    QTest::newRow("lost byte") << toBoard(Kind::Lose) << true << true;
    QTest::newRow("lost byte in the last row") << toBoard(Kind::Lose, 127 * 21 + 5) << true << true;
    QTest::newRow("stall 0.4 s") << toBoard(Kind::Stall, kMidRow, 400) << true << true;
    QTest::newRow("stall 1.3 s") << toBoard(Kind::Stall, kMidRow, 1300) << true << true;
    QTest::newRow("glitch, --no-verify") << toBoard(Kind::Glitch) << false << false;
    QTest::newRow("glitch in a row's check, --no-verify") << toBoard(Kind::Glitch, 5 * 21 + 19) << false << false;
}

// A fault mid-row costs that row's time: the write ends with exit 0 and the chip holds the file.
// Without the read-back, exit 0 still means the chip holds the file.
void TestLineFaults::writeThroughAFault() {
    QFETCH(Fault, fault);
    QFETCH(bool, verify);
    QFETCH(bool, mustSucceed);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--flash"), flash});
    FaultRelay relay(board.device());
    QVERIFY(relay.running());
    const Image image = pattern(dir);
    relay.setFault(fault);
    QStringList command{QStringLiteral("write")};
    if (!verify)
        command << QStringLiteral("--no-verify");
    const Run r = cli(relay.device(), command << image.hex);
    QVERIFY(relay.done());
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    if (mustSucceed)
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    if (r.exitCode == 0)
        QCOMPARE(testsupport::readAll(flash), image.bytes);
    QCOMPARE(s["resets"], 2.0); // the relay's open only: the bootloader, then the sketch
}

// Rows whose bytes spell commands ("GL1", "GE"), stalled mid-row for longer than the board keeps
// a mode: the host gives up, and whatever of them reaches the board late runs as nothing.
void TestLineFaults::stalledCommandBytes() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--flash"), flash});
    FaultRelay relay(board.device());
    QVERIFY(relay.running());
    QByteArray rows;
    while (rows.size() < 2048)
        rows += "GL1GEGL2GEGL1GE-";
    rows.truncate(2048);
    const QString hex = dir.filePath(QStringLiteral("commands.hex"));
    writeHex(hex, rows, false);
    relay.setFault(toBoard(Kind::Stall, kMidRow, 3600));
    const Run r = cli(relay.device(), {QStringLiteral("write"), QStringLiteral("--no-erase"), hex});
    QElapsedTimer clock;
    clock.start();
    while (!relay.done() && clock.elapsed() < 10000)
        QTest::qWait(100);
    QVERIFY(relay.done());
    QTest::qWait(500); // the late bytes reach the board
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["lock"], 0.0);
    QCOMPARE(s["erases"], 0.0);
    // the rows the board took are the file's; none elsewhere
    const QByteArray chip = testsupport::readAll(flash);
    for (int row = 0; row < 128; ++row) {
        const QByteArray got = chip.mid(row * 16, 16);
        QVERIFY2(got == rows.mid(row * 16, 16) || got == QByteArray(16, char(0xFF)), qPrintable(QString::number(row)));
    }
    // the board takes the next command
    const Run next = cli(relay.device(), {QStringLiteral("signature")});
    QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    qInfo("the stalled write: exit %d, %s", r.exitCode, qPrintable(r.err.trimmed()));
}

void TestLineFaults::readAtSlowRates_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("baud");
    QTest::newRow("AT89C2051 at 1200") << "2051" << 1200;
    QTest::newRow("AT89C2051 at 9600") << "2051" << 9600;
    QTest::newRow("AT89C4051 at 9600") << "4051" << 9600;
    QTest::newRow("AT89C4051 at 38400") << "4051" << 38400;
}

// An adapter that cannot make the fast rate: the whole read at the connect rate, rows asked
// ahead with no turnaround, for longer than the board's watchdog period, and no reset.
void TestLineFaults::readAtSlowRates() {
    QFETCH(QString, chip);
    QFETCH(int, baud);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    const Image image = pattern(dir, chip == QLatin1String("4051") ? 4096 : 2048);
    {
        QFile f(flash);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image.bytes);
    }
    BoardProcess board({QStringLiteral("--chip"), chip, QStringLiteral("--flash"), flash});
    board.control("top " + QByteArray::number(baud));
    FaultRelay relay(board.device());
    QVERIFY(relay.running());
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    const Run r = cli(relay.device(), {QStringLiteral("read"), QStringLiteral("-o"), out}, baud);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(testsupport::readAll(out), image.bytes);
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["resets"], 2.0);
}

void TestLineFaults::glitchInAFastRead_data() {
    QTest::addColumn<Fault>("fault");
    Fault back;
    back.way = Way::ToHost;
    back.at = 40 * 20 + 7;
    back.kind = Kind::Glitch;
    QTest::newRow("a byte made on the way back") << back;
    back.kind = Kind::Lose;
    QTest::newRow("a byte lost on the way back") << back;
}

// A fault in a read on the faster line: the row is asked again, and the read is whole.
void TestLineFaults::glitchInAFastRead() {
    QFETCH(Fault, fault);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    const Image image = pattern(dir);
    {
        QFile f(flash);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image.bytes);
    }
    BoardProcess board({QStringLiteral("--flash"), flash});
    FaultRelay relay(board.device());
    QVERIFY(relay.running());
    relay.setFault(fault);
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    const Run r = cli(relay.device(), {QStringLiteral("read"), QStringLiteral("-o"), out});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(relay.done());
    QCOMPARE(testsupport::readAll(out), image.bytes);
    VERIFY_NO_VIOLATIONS(board.state());
}

// A host killed in the middle of a read leaves the board in read mode; the next host, on a board
// that nothing resets, connects with its ordinary "GC" every 200 ms.
void TestLineFaults::newHostAfterAKilledOne() {
    BoardProcess board({QStringLiteral("--chip"), QStringLiteral("4051")});
    board.control("top 9600");
    FaultRelay relay(board.device());
    QVERIFY(relay.running());
    QProcess read;
    const QTemporaryDir dir;
    read.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
               {QStringLiteral("-p"), relay.device(), QStringLiteral("-b"), QStringLiteral("9600"),
                QStringLiteral("--connect-timeout"), QStringLiteral("5"), QStringLiteral("read"), QStringLiteral("-o"),
                dir.filePath(QStringLiteral("out.bin"))});
    QVERIFY(read.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    while (board.state()["tx_bytes"] < 1500 && clock.elapsed() < 30000)
        QTest::qWait(50);
    ::kill(pid_t(read.processId()), SIGKILL);
    QVERIFY(read.waitForFinished(10000));
    const Run r = cli(relay.device(), {QStringLiteral("signature")}, 9600);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["resets"], 2.0);
}

QTEST_GUILESS_MAIN(TestLineFaults)
#include "tst_linefaults.moc"
