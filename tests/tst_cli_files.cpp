// The files tarnwick-cli takes: HEX files as toolchains and old tools leave them, read strictly,
// and raw binary images.
#include "SimProcess.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

using testsupport::Run;

Run cli(const QStringList& args) {
    return testsupport::run(QStringLiteral("tarnwick-cli"), args);
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

class TestCliFiles : public QObject {
    Q_OBJECT
private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void strictReading_data();
    void strictReading();
    void rawImages();
    void familyInTheSimulator_data();
    void familyInTheSimulator();
};

void TestCliFiles::strictReading_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // after "x.hex: "; empty: none
    const QByteArray eof = ":00000001FF\r\n";
    const QByteArray two = ":0200000011FFEE\r\n"; // 11 FF at 0000
    QTest::newRow("cut short") << QByteArray(two + ":0100020022DB\r\n") << 3
                               << "line 2: the file ends here without an end-of-file record: it may be cut short";
    QTest::newRow("overlap that disagrees")
        << QByteArray(two + ":0100010022DC\r\n" + eof) << 3
        << "line 2: the record stores other bytes than line 1 at 0x0001 (22 here, FF there)";
    QTest::newRow("eof with data") << QByteArray(two + ":01000001AA54\r\n") << 3
                                   << "line 2: the end-of-file record carries data (1 bytes)";
    QTest::newRow("Ctrl-Z and blank lines after eof") << QByteArray(two + eof + "\x1A\r\n\r\n\x1A") << 0 << QString();
    QTest::newRow("overlap that agrees") << QByteArray(two + ":01000100FFFF\r\n" + eof) << 0 << QString();
}

void TestCliFiles::strictReading() {
    QFETCH(QByteArray, text);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = write(dir, QStringLiteral("x.hex"), text);
    const Run r = cli({QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("write"), path});
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    if (!message.isEmpty())
        QVERIFY2(r.err.contains(path + QStringLiteral(": ") + message), qPrintable(r.err));
    else
        QVERIFY2(r.err.contains(QStringLiteral("verified: ")), qPrintable(r.err));
}

// A .bin is the chip's bytes from address 0, written and verified as a HEX image is.
void TestCliFiles::rawImages() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    SimProcess sim({QStringLiteral("--flash"), flash});
    const QStringList port{QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200")};
    const QString blink = testsupport::fixture(QStringLiteral("blink.bin"));
    Run r = cli(port + QStringList{QStringLiteral("write"), blink});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("verified: the chip holds the 2048 bytes of blink.bin")), qPrintable(r.err));
    QCOMPARE(testsupport::readAll(flash), testsupport::readAll(blink));

    // a name that does not say: --format
    const QString img = write(dir, QStringLiteral("blink.img"), testsupport::readAll(blink));
    r = cli(port + QStringList{QStringLiteral("verify"), QStringLiteral("--format"), QStringLiteral("bin"), img});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    r = cli(port + QStringList{QStringLiteral("verify"), img}); // read as HEX: not one
    QCOMPARE(r.exitCode, 3);
    r = cli(port + QStringList{QStringLiteral("verify"), testsupport::fixture(QStringLiteral("uart_echo.bin"))});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("verification failed at 0x")), qPrintable(r.err));

    // a raw image larger than the chip is refused before the chip is touched; --truncate writes its start
    const QString big = testsupport::fixture(QStringLiteral("full4k_pattern.bin"));
    r = cli(port + QStringList{QStringLiteral("write"), big});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("past the AT89C2051's last address 0x07FF")), qPrintable(r.err));
    QCOMPARE(testsupport::readAll(flash), testsupport::readAll(blink));
    r = cli(port + QStringList{QStringLiteral("write"), QStringLiteral("--truncate"), big});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(testsupport::readAll(flash), testsupport::readAll(big).left(2048));

    r = cli(port + QStringList{QStringLiteral("write"), write(dir, QStringLiteral("empty.bin"), {})});
    QCOMPARE(r.exitCode, 3);
    r = cli(port + QStringList{QStringLiteral("verify"), QStringLiteral("--format"), QStringLiteral("srec"), img});
    QCOMPARE(r.exitCode, 2);
}

// tarnwick-sim knows the family: the 1 KB part refuses a 2 KB image before it is touched, and
// an S part (which answers only our sketch, the simulator's default for it) takes a full 4 KB
// image and names itself.
void TestCliFiles::familyInTheSimulator_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("AT89C1051, 2 KB") << "1051"
                                     << "blink.bin" << 3 << "past the AT89C1051's last address 0x03FF";
    QTest::newRow("AT89S4051, 4 KB") << "s4051"
                                     << "full4k_pattern.bin" << 0 << "chip: Atmel AT89S4051 (signature 1E 43)";
    QTest::newRow("AT89S2051, 4 KB") << "s2051"
                                     << "full4k_pattern.bin" << 3 << "past the AT89S2051's last address 0x07FF";
}

void TestCliFiles::familyInTheSimulator() {
    QFETCH(QString, chip);
    QFETCH(QString, image);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    SimProcess sim({QStringLiteral("--chip"), chip, QStringLiteral("--fast"), QStringLiteral("--flash"), flash});
    const Run r = cli({QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                       QStringLiteral("write"), testsupport::fixture(image)});
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    if (exitCode == 0)
        QCOMPARE(testsupport::readAll(flash), testsupport::readAll(testsupport::fixture(image)));
    else
        QVERIFY2(!r.err.contains(QStringLiteral("erased")), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestCliFiles)
#include "tst_cli_files.moc"
