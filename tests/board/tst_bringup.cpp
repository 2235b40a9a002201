// Bringing a board up, against the virtual board: an Arduino that runs another sketch is found
// out by board check, gets our sketch through its bootloader from board install (avrdude), and
// then passes board check at the window's default rate; the rails and the socket are judged.
#include "BoardProcess.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

using testsupport::Run;

const QString kShipped = QStringLiteral(TARNWICK_FIRMWARE_VERSION);

// At 9600 baud, the window's default; the board answers only after its bootloader's wait.
Run cli(const QString& device, const QStringList& command, const QMap<QString, QString>& env = {}) {
    return testsupport::run(QStringLiteral("tarnwick-cli"),
                            QStringList{QStringLiteral("-p"), device, QStringLiteral("-b"), QStringLiteral("9600"),
                                        QStringLiteral("--connect-timeout"), QStringLiteral("5")} +
                                command,
                            env);
}

// everything the tool said, both streams
QString said(const Run& r) {
    return QString::fromLocal8Bit(r.out) + r.err;
}

QJsonObject jsonOf(const Run& r) {
    return QJsonDocument::fromJson(r.out.trimmed()).object();
}

// The figure of a rail's line ("ok   VPP: 12.03 V ..."); -1 when there is none.
double railVolts(const QByteArray& text, const char* rail) {
    const QRegularExpression line(QStringLiteral("(ok  |FAIL) %1: (\\d+\\.\\d\\d) V").arg(QLatin1String(rail)));
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(2).toDouble() : -1;
}

bool haveAvrdude() {
    return !QStandardPaths::findExecutable(QStringLiteral("avrdude")).isEmpty();
}

} // namespace

class TestBringUp : public QObject {
    Q_OBJECT
private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void fromAnotherSketchToAFitBoard();
    void checkVerdict_data();
    void checkVerdict();
    void calibration();
    void installRefusals_data();
    void installRefusals();
    void silentBootloader();
};

// An Uno with a fixed-rate echo sketch on it: board check says it is not ours and names board
// install; board install puts our sketch on it through the bootloader and connects; a second
// install leaves it alone; board check then passes at 9600 with both rails and the version.
void TestBringUp::fromAnotherSketchToAFitBoard() {
    if (!haveAvrdude())
        QSKIP("avrdude is not installed (scripts/setup installs it)");
    BoardProcess board({QStringLiteral("--sketch"), QStringLiteral(TARNWICK_ECHO_HEX)});
    QVERIFY2(board.running(), qPrintable(board.errors()));
    const QString install = QStringLiteral("tarnwick-cli board install -p ") + board.device();

    Run r = cli(board.device(), {QStringLiteral("board"), QStringLiteral("check")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(said(r).contains(QStringLiteral("not as a board of ours")), qPrintable(said(r)));
    QVERIFY2(said(r).contains(QStringLiteral("'GC'")), qPrintable(said(r))); // what it found: the echo
    QVERIFY2(said(r).contains(install), qPrintable(said(r)));

    r = cli(board.device(), {QStringLiteral("board"), QStringLiteral("install"), QStringLiteral("--json")});
    QVERIFY2(r.exitCode == 0, qPrintable(said(r)));
    const QJsonObject o = jsonOf(r);
    QCOMPARE(o.value(QStringLiteral("command")).toString(), QStringLiteral("board install"));
    QVERIFY(o.value(QStringLiteral("written")).toBool());
    QCOMPARE(o.value(QStringLiteral("bootloader_baud")).toInt(), 115200);
    QCOMPARE(o.value(QStringLiteral("previous")).toString(), QStringLiteral("none"));
    QCOMPARE(o.value(QStringLiteral("board")).toObject().value(QStringLiteral("version")).toString(), kShipped);
    QVERIFY2(r.err.contains(QStringLiteral("Tarnwick ") + kShipped), qPrintable(r.err)); // the identity, printed

    r = cli(board.device(), {QStringLiteral("board"), QStringLiteral("install")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(said(r).contains(QStringLiteral("left alone")), qPrintable(said(r)));

    r = cli(board.device(), {QStringLiteral("board"), QStringLiteral("check")});
    QVERIFY2(r.exitCode == 0, qPrintable(said(r)));
    QVERIFY2(r.out.contains("ok   firmware: Tarnwick " + kShipped.toLatin1() + ", the version this program ships"),
             qPrintable(said(r)));
    QVERIFY2(r.out.contains("the board is fit to program chips"), qPrintable(said(r)));
    // both rails as the board measures them: 12.05 V and 5.01 V through its dividers
    QVERIFY2(qAbs(railVolts(r.out, "VPP") - 12.05) < 0.1, qPrintable(said(r)));
    QVERIFY2(qAbs(railVolts(r.out, "VCC") - 5.01) < 0.1, qPrintable(said(r)));
    const BoardProcess::State s = board.state();
    QVERIFY2(s.violations.isEmpty(), qPrintable(s.violations.join(QLatin1Char('\n'))));
}

void TestBringUp::checkVerdict_data() {
    QTest::addColumn<QStringList>("boardArgs");
    QTest::addColumn<QByteArray>("control"); // to the board before the check
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("failing"); // the rail named as out of range
    QTest::addColumn<double>("volts");    // and its figure
    QTest::addColumn<QString>("line");    // a line that must be said
    QTest::newRow("fit, a chip in the socket")
        << QStringList{} << QByteArray() << 0 << "" << 0.0 << "ok   socket: Atmel AT89C2051 (signature 1E 21)";
    QTest::newRow("socket empty") << QStringList{} << QByteArray("remove") << 0 << "" << 0.0
                                  << "ok   socket: empty (a chip may go in)";
    QTest::newRow("VPP low") << QStringList{"--vpp", "9.4"} << QByteArray() << 1 << "VPP" << 9.4
                             << "set the boost module to 12.0 V";
    // uncalibrated, a rail is out of range when it is so whatever the board's reference
    QTest::newRow("VCC high") << QStringList{"--vcc", "6.0"} << QByteArray() << 1 << "VCC" << 6.0
                              << "check the board's 5 V supply";
}

// Each rail against its range, an out-of-range one named with its figure; the socket empty or
// holding a chip, both fit.
void TestBringUp::checkVerdict() {
    QFETCH(QStringList, boardArgs);
    QFETCH(QByteArray, control);
    QFETCH(int, exit);
    QFETCH(QString, failing);
    QFETCH(double, volts);
    QFETCH(QString, line);
    BoardProcess board(boardArgs);
    QVERIFY2(board.running(), qPrintable(board.errors()));
    if (!control.isEmpty())
        board.control(control);
    const Run r = cli(board.device(), {QStringLiteral("board"), QStringLiteral("check"), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, exit);
    // with --json the lines go to standard error
    QVERIFY2(r.err.contains(line), qPrintable(r.err));
    QCOMPARE(r.err.contains(QStringLiteral("the board is fit to program chips")), exit == 0);
    if (!failing.isEmpty()) {
        const QRegularExpression named(QStringLiteral("FAIL %1: (\\d+\\.\\d\\d) V \\(\\w+\\) is outside").arg(failing));
        const QRegularExpressionMatch m = named.match(r.err);
        QVERIFY2(m.hasMatch() && qAbs(m.captured(1).toDouble() - volts) < 0.1, qPrintable(r.err));
        QVERIFY2(
            r.err.contains(QStringLiteral("tarnwick-cli: the board is not fit to program chips: %1: ").arg(failing)),
            qPrintable(r.err));
    }
    const QJsonObject o = jsonOf(r);
    QCOMPARE(o.value(QStringLiteral("fit")).toBool(), exit == 0);
    QCOMPARE(o.value(QStringLiteral("shipped_version")).toString(), kShipped);
    // firmware, calibration, VPP, VCC, socket
    QCOMPARE(o.value(QStringLiteral("checks")).toArray().size(), 5);
    QCOMPARE(o.value(QStringLiteral("socket")).toString(),
             control == "remove" ? QStringLiteral("empty") : QStringLiteral("chip"));
}

// A part whose reference is 5 % low reads both rails 5 % high. Uncalibrated, board check says so
// and how to calibrate, and a good 12 V still programs; a meter's figure that no reference of the
// part explains is refused; the right one is kept in the EEPROM across resets, and the board
// reads its rails as the meter does.
void TestBringUp::calibration() {
    BoardProcess board({QStringLiteral("--reference"), QStringLiteral("1045")});
    QVERIFY2(board.running(), qPrintable(board.errors()));
    const QStringList check{QStringLiteral("board"), QStringLiteral("check")};
    Run r = cli(board.device(), check);
    QVERIFY2(r.exitCode == 0, qPrintable(said(r)));
    QVERIFY2(r.out.contains("ok   calibration: uncalibrated"), qPrintable(said(r)));
    QVERIFY2(said(r).contains(QStringLiteral("tarnwick-cli board calibrate -p %1 --vpp VOLTS").arg(board.device())),
             qPrintable(said(r)));
    QVERIFY2(qAbs(railVolts(r.out, "VPP") - 12.05 * 1100 / 1045) < 0.05, qPrintable(said(r)));
    r = cli(board.device(), {QStringLiteral("erase")});
    QVERIFY2(r.exitCode == 0, qPrintable(said(r)));

    const QStringList calibrate{QStringLiteral("board"), QStringLiteral("calibrate"), QStringLiteral("--vpp")};
    r = cli(board.device(), calibrate + QStringList{QStringLiteral("9.00")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("the board refused the calibration")) &&
                 r.err.contains(QStringLiteral("outside the 1.000 to 1.200 V")) &&
                 r.err.contains(QStringLiteral("the board keeps no calibration")),
             qPrintable(r.err));

    r = cli(board.device(), calibrate + QStringList{QStringLiteral("12.05"), QStringLiteral("--json")});
    QVERIFY2(r.exitCode == 0, qPrintable(said(r)));
    const QJsonObject o = jsonOf(r);
    QCOMPARE(o.value(QStringLiteral("previous_reference_mv")).toInt(), 0);
    QVERIFY2(qAbs(o.value(QStringLiteral("reference_mv")).toInt() - 1045) <= 2, r.out.constData());

    r = cli(board.device(), check); // a new connection: the board was reset
    QVERIFY2(r.exitCode == 0, qPrintable(said(r)));
    QVERIFY2(r.out.contains("ok   calibration: the reference is 1.04"), qPrintable(said(r)));
    QVERIFY2(qAbs(railVolts(r.out, "VPP") - 12.05) < 0.03, qPrintable(said(r)));
    QVERIFY2(qAbs(railVolts(r.out, "VCC") - 5.01) < 0.03, qPrintable(said(r)));
    const BoardProcess::State s = board.state();
    QVERIFY2(s.violations.isEmpty(), qPrintable(s.violations.join(QLatin1Char('\n'))));
}

void TestBringUp::installRefusals_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path"); // PATH for the tool; empty: the test's own
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("message");
    QTest::newRow("no avrdude") << "/dev/tarnwick-no-such-port"
                                << "/nonexistent" << 1
                                << "avrdude is not installed; it writes the sketch through the board's bootloader: "
                                   "sudo apt install avrdude";
    QTest::newRow("port does not open") << "/dev/tarnwick-no-such-port"
                                        << "" << 1 << "nothing was written";
    QTest::newRow("the built-in board") << "sim"
                                        << "" << 2 << "has no bootloader to write to";
}

// Nothing is written where it cannot be, and each refusal names the next step.
void TestBringUp::installRefusals() {
    QFETCH(QString, port);
    QFETCH(QString, path);
    QFETCH(int, exit);
    QFETCH(QString, message);
    if (path.isEmpty() && !haveAvrdude())
        QSKIP("avrdude is not installed (scripts/setup installs it)");
    QMap<QString, QString> env;
    if (!path.isEmpty())
        env.insert(QStringLiteral("PATH"), path);
    const Run r = cli(port, {QStringLiteral("board"), QStringLiteral("install"), QStringLiteral("--json")}, env);
    QCOMPARE(r.exitCode, exit);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    const QJsonObject o = jsonOf(r);
    QVERIFY(!o.value(QStringLiteral("written")).toBool());
    QCOMPARE(o.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
             r.err.section(QStringLiteral("tarnwick-cli: "), -1).trimmed());
}

// A port with a board that has no bootloader (the simple simulated board answers as a classic
// board, and nothing in sync): both rates are tried, and the error says what to look at.
void TestBringUp::silentBootloader() {
    if (!haveAvrdude())
        QSKIP("avrdude is not installed (scripts/setup installs it)");
    SimProcess sim;
    QVERIFY(sim.running());
    const Run r = cli(sim.device(), {QStringLiteral("board"), QStringLiteral("install")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("at 115200 baud (avrdude)")) &&
                 r.err.contains(QStringLiteral("at 57600 baud (avrdude)")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("no bootloader answered on ") + sim.device()), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("ISP programmer")), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestBringUp)
#include "tst_bringup.moc"
