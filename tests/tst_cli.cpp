// tarnwick-cli run as a process: against the built-in "sim" and against tarnwick-sim.
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using testsupport::Run;

Run cli(const QStringList& args) {
    return testsupport::run(QStringLiteral("tarnwick-cli"), args);
}

bool is4051(const QString& stem) {
    return testsupport::meta(stem).value(QStringLiteral("chip")) == QLatin1String("4051");
}

QString hex(const QString& stem) {
    return testsupport::fixture(stem + QStringLiteral(".hex"));
}

// the dump text of a whole reference image, as an export writes it
QByteArray referenceDumpText(const QByteArray& bin) {
    return testsupport::referenceDump(bin, int(bin.size())).join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void writeEachFixtureToSim_data();
    void writeEachFixtureToSim();
    void signatureAndPower();
    void failures_data();
    void failures();
    void unknownDevice();
    void savedPortAndRate();
    void noEraseAndBlank();
    void readFormats();
    void flashKeptAcrossRuns();
    void boardSilentMidWrite();
    void roundTripAt115200();
    void classicBoardHasNoIdentityNorLock();
    void plusLedAnswerConnects();
    void ourBoard();
};

void TestCli::writeEachFixtureToSim_data() {
    testsupport::addFixtureRows();
}

void TestCli::writeEachFixtureToSim() {
    QFETCH(QString, stem);
    const Run r = cli({QStringLiteral("-p"), is4051(stem) ? QStringLiteral("sim:4051") : QStringLiteral("sim"),
                       QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("write"), hex(stem)});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("\nerased\n")));
    QVERIFY(r.err.contains(QStringLiteral("\nwrote ")));
    QVERIFY(r.err.contains(QStringLiteral("\nverified: the chip holds the ")));
}

void TestCli::signatureAndPower() {
    Run r = cli({QStringLiteral("-p"), QStringLiteral("sim:4051"), QStringLiteral("signature")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("AT89C4051 (maker 1E, device 41)\n"));
    r = cli({QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("power")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("programming 12.05 V, reading 5.01 V\n"));
    QCOMPARE(r.err, QString()); // quiet: nothing but errors
}

void TestCli::failures_data() {
    QTest::addColumn<QStringList>("simArgs"); // empty: no tarnwick-sim
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QStringList none;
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
    QTest::newRow("garbled read") << QStringList{"--garble-row", "3"} << QStringList{"read"} << 1
                                  << "bad answer to read row 3 of 128 (address 0x0030): '";
    QTest::newRow("short read row") << QStringList{"--short-row", "7"} << QStringList{"blank"} << 1
                                    << "is not 32 hexadecimal digits";
    QTest::newRow("no command") << none << QStringList{} << 2 << "usage";
    QTest::newRow("unknown command") << none << QStringList{"flash"} << 2 << "unknown command";
    QTest::newRow("bad rate") << none << QStringList{"-b", "9601", "erase"} << 2 << "unknown baud rate";
    QTest::newRow("write without file") << none << QStringList{"-p", "sim", "write"} << 2 << "write needs FILE";
    QTest::newRow("missing file") << none << QStringList{"-p", "sim", "write", "/nonexistent.hex"} << 3
                                  << "Cannot open file";
}

void TestCli::failures() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    std::unique_ptr<SimProcess> sim;
    if (!simArgs.isEmpty()) {
        sim = std::make_unique<SimProcess>(simArgs);
        args = QStringList{QStringLiteral("-p"), sim->device(), QStringLiteral("-b"), QStringLiteral("115200")} + args;
    }
    const Run r = cli(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

void TestCli::unknownDevice() {
    SimProcess sim({QStringLiteral("--device"), QStringLiteral("51")});
    Run r = cli({QStringLiteral("-p"), sim.device(), QStringLiteral("erase")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("unknown device code 51h (maker 1Eh)")), qPrintable(r.err));
    QVERIFY(!r.err.contains(QStringLiteral("erased")));
    r = cli({QStringLiteral("--force"), QStringLiteral("-p"), sim.device(), QStringLiteral("erase")});
    QCOMPARE(r.exitCode, 0);
    r = cli({QStringLiteral("--force"), QStringLiteral("-p"), sim.device(), QStringLiteral("signature")});
    QCOMPARE(r.out, QByteArray("unknown chip, taken as an AT89C2051 (maker 1E, device 51)\n"));
}

// Without -p and -b the tool takes what the window saved.
void TestCli::savedPortAndRate() {
    QTemporaryDir config;
    QFile ini(config.filePath(QStringLiteral("Tarnwick.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Main]\r\nTop=100\r\n[Connect]\r\nComPort=sim:4051\r\nBaudRate=115200\r\n");
    ini.close();
    const Run r = testsupport::run(QStringLiteral("tarnwick-cli"), {QStringLiteral("signature")},
                                   {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("AT89C4051 (maker 1E, device 41)\n"));
    QVERIFY2(r.err.contains(QStringLiteral("on sim:4051 at 115200 baud")), qPrintable(r.err));
}

void TestCli::noEraseAndBlank() {
    SimProcess sim;
    const QStringList port{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    QCOMPARE(cli(port + QStringList{QStringLiteral("blank")}).exitCode, 0);
    QCOMPARE(cli(port + QStringList{QStringLiteral("write"), hex(QStringLiteral("blink"))}).exitCode, 0);
    Run r = cli(port + QStringList{QStringLiteral("blank")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("chip is not blank: first byte 0x0000 is 0x02")), qPrintable(r.err));
    // a write over a programmed chip gives the AND of both: the verification says so
    r = cli(port +
            QStringList{QStringLiteral("write"), QStringLiteral("--no-erase"), hex(QStringLiteral("uart_echo"))});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("verification failed at 0x")), qPrintable(r.err));
    QCOMPARE(cli(port + QStringList{QStringLiteral("erase")}).exitCode, 0);
    QCOMPARE(cli(port + QStringList{QStringLiteral("blank")}).exitCode, 0);
}

void TestCli::readFormats() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    QVERIFY(QFile::copy(testsupport::fixture(QStringLiteral("lut_table.bin")), flash));
    QFile::setPermissions(flash, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray ref = testsupport::readAll(flash);
    SimProcess sim({QStringLiteral("--flash"), flash});
    const QStringList port{QStringLiteral("-q"), QStringLiteral("-p"), sim.device(), QStringLiteral("-b"),
                           QStringLiteral("115200")};
    const QString bin = dir.filePath(QStringLiteral("x.bin")), hexOut = dir.filePath(QStringLiteral("x.hex")),
                  txt = dir.filePath(QStringLiteral("x.txt"));
    QCOMPARE(cli(port + QStringList{QStringLiteral("read"), QStringLiteral("-o"), bin}).exitCode, 0);
    QCOMPARE(testsupport::readAll(bin), ref);
    QCOMPARE(cli(port + QStringList{QStringLiteral("read"), QStringLiteral("-o"), txt}).exitCode, 0);
    QCOMPARE(testsupport::readAll(txt), referenceDumpText(ref));
    QCOMPARE(cli(port + QStringList{QStringLiteral("read"), QStringLiteral("-o"), hexOut}).exitCode, 0);
    // the HEX file verifies against the same chip, and dumps to the reference
    QCOMPARE(cli(port + QStringList{QStringLiteral("verify"), hexOut}).exitCode, 0);
    const Run dump = cli({QStringLiteral("dump"), hexOut});
    QCOMPARE(dump.out, referenceDumpText(ref).replace("\r\n", "\n"));
    // without -o the dump goes to standard output
    QCOMPARE(cli(port + QStringList{QStringLiteral("read")}).out, dump.out);
}

void TestCli::flashKeptAcrossRuns() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    {
        SimProcess sim({QStringLiteral("--flash"), flash, QStringLiteral("--chip"), QStringLiteral("4051")});
        const Run r =
            cli({QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                 QStringLiteral("write"), QStringLiteral("--no-verify"), hex(QStringLiteral("full4k_pattern"))});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(sim.stop(), 0);
    }
    QCOMPARE(testsupport::readAll(flash),
             testsupport::readAll(testsupport::fixture(QStringLiteral("full4k_pattern.bin"))));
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
    QVERIFY2(r.err.contains(QStringLiteral("tarnwick-cli: no answer from the board to write row 5 of 37 (address "
                                           "0x0050); the chip is partly written")),
             qPrintable(r.err));
    QCOMPARE(r.err.count(QStringLiteral("tarnwick-cli:")), 1); // said once
}

// Every fixture written through a pseudo-terminal at 115200 baud and read back as raw bytes,
// each on a board of its own; the boards run side by side, as the line time is real here.
void TestCli::roundTripAt115200() {
    const QStringList stems = testsupport::imageFixtures();
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (const QString& stem : stems)
        sims.push_back(std::make_unique<SimProcess>(
            QStringList{QStringLiteral("--chip"), is4051(stem) ? QStringLiteral("4051") : QStringLiteral("2051")}));
    // runs one command on every board at once, each with its own arguments
    auto onEveryBoard = [&](const std::function<QStringList(int)>& args) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < stems.size(); ++i) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
                               QStringList{QStringLiteral("-q"), QStringLiteral("-p"), sims[i]->device(),
                                           QStringLiteral("-b"), QStringLiteral("115200")} +
                                   args(i));
        }
        QStringList failures;
        for (int i = 0; i < stems.size(); ++i)
            if (!runs[i]->waitForFinished(60000) || runs[i]->exitCode() != 0)
                failures.append(stems[i] + QStringLiteral(": ") +
                                QString::fromLocal8Bit(runs[i]->readAllStandardError()));
        return failures;
    };
    QStringList failures = onEveryBoard([&](int i) {
        return QStringList{QStringLiteral("write"), QStringLiteral("--no-verify"), hex(stems[i])};
    });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    failures = onEveryBoard([&](int i) {
        return QStringList{QStringLiteral("read"), QStringLiteral("-o"),
                           dir.filePath(stems[i] + QStringLiteral(".bin"))};
    });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    for (const QString& stem : stems)
        QCOMPARE(testsupport::readAll(dir.filePath(stem + QStringLiteral(".bin"))),
                 testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin"))));
}

// A classic board: `board` says so, `lock` refuses without a lock command on the wire.
void TestCli::classicBoardHasNoIdentityNorLock() {
    SimProcess sim;
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("wire.txt"));
    const QStringList port{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    Run r = cli(port + QStringList{QStringLiteral("board")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("classic board: it speaks the classic protocol only\n"));
    r = cli(port + QStringList{QStringLiteral("--json"), QStringLiteral("board")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(R"("board":{"features":[],"firmware":null,"version":null})"), r.out.constData());
    r = cli(port + QStringList{QStringLiteral("--json"), QStringLiteral("--trace"), trace, QStringLiteral("lock"),
                               QStringLiteral("1")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("tarnwick-cli: the board cannot set lock bits: it speaks the classic "
                                           "protocol only")),
             qPrintable(r.err));
    QVERIFY(r.out.contains(R"("kind":"unsupported")"));
    const QByteArray wire = testsupport::readAll(trace);
    QVERIFY2(wire.contains(">>  47 53"), wire.constData()); // the signature request went out
    QVERIFY(!wire.contains(">>  47 4C"));                   // "GL" did not
    // a write that is to end locked is refused before the chip is touched
    r = cli(port + QStringList{QStringLiteral("write"), QStringLiteral("--lock"), QStringLiteral("2"),
                               hex(QStringLiteral("blink"))});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.err.contains(QStringLiteral("erased")));
}

// A board whose answer to "GC" is "+" and more connects; the text is no identity.
void TestCli::plusLedAnswerConnects() {
    SimProcess sim({QStringLiteral("--identity"), QStringLiteral("OK")});
    const QStringList port{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    Run r = cli(port + QStringList{QStringLiteral("signature")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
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
    const QByteArray board =
        R"("board":{"features":["autobaud","stream","lock"],"firmware":"Tarnwick","version":"2.0"})";
    // the rows streamed, and one at a time with --classic: the pause before each row shows
    auto writeSeconds = [&](const QStringList& extra) {
        const Run w = cli(port + extra + QStringList{QStringLiteral("write"), hex(QStringLiteral("lut_table"))});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("wrote 592 bytes \\(37 rows\\) in ([0-9.]+) s")).match(w.err);
        return w.exitCode == 0 && m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    const double streamed = writeSeconds({});
    const double classic = writeSeconds({QStringLiteral("--classic")});
    QVERIFY2(streamed >= 0 && classic >= 0.37 && streamed < classic / 2,
             qPrintable(QStringLiteral("%1 s streamed, %2 s classic").arg(streamed).arg(classic)));
    r = cli(port + QStringList{QStringLiteral("--json"), QStringLiteral("write"), QStringLiteral("--lock"),
                               QStringLiteral("2"), hex(QStringLiteral("lut_table"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(board) && r.out.contains(R"("lock":2)"), r.out.constData());
    QVERIFY(r.err.contains(QStringLiteral("\nlocked: LB1 and LB2 set")));
    // a locked chip gives no reading: the verification fails, until an erase clears the bits
    r = cli(port + QStringList{QStringLiteral("verify"), hex(QStringLiteral("lut_table"))});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(cli(port + QStringList{QStringLiteral("erase")}).exitCode, 0);
    QCOMPARE(cli(port + QStringList{QStringLiteral("lock"), QStringLiteral("1")}).exitCode, 0);
    r = cli(port + QStringList{QStringLiteral("--json"), QStringLiteral("write"), QStringLiteral("--no-erase"),
                               hex(QStringLiteral("blink"))});
    QCOMPARE(r.exitCode, 1); // LB1: the rows are taken, the chip stays erased
    QVERIFY2(r.out.contains(board) && r.out.contains(R"("kind":"verify")"), r.out.constData());
    QCOMPARE(cli(port + QStringList{QStringLiteral("erase")}).exitCode, 0);
    QCOMPARE(cli(port + QStringList{QStringLiteral("write"), hex(QStringLiteral("blink"))}).exitCode, 0);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
