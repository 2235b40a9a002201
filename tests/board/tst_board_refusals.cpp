// What the board refuses to program, through tarnwick-cli against the virtual board: a row that
// would not read back as sent, anything at all while the 12 V rail is out of the chip's range,
// and (a test build of the sketch) a PROG pulse before RST/VPP has reached 12 V.
#include "BoardProcess.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using testsupport::Run;

Run cli(const QString& device, const QStringList& command) {
    return testsupport::run(QStringLiteral("tarnwick-cli"),
                            QStringList{QStringLiteral("-p"), device, QStringLiteral("-b"), QStringLiteral("115200"),
                                        QStringLiteral("--connect-timeout"), QStringLiteral("5")} +
                                command);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TestBoardRefusals : public QObject {
    Q_OBJECT
private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void writeWithoutErase_data();
    void writeWithoutErase();
    void railOutOfRange_data();
    void railOutOfRange();
    void pulseBeforeTheRailSettles();
};

void TestBoardRefusals::writeWithoutErase_data() {
    QTest::addColumn<int>("address"); // the byte the new image changes
    QTest::addColumn<int>("value");   // what it holds on the chip before
    QTest::addColumn<int>("wanted");  // what the image wants there
    QTest::addColumn<int>("exitCode");
    // a bit at 0 that the image needs at 1: the row is refused, and the chip keeps its byte
    QTest::newRow("0 back to 1") << 0x25 << 0x0F << 0x3F << 1;
    QTest::newRow("0x00 to 0xFF") << 0x40 << 0x00 << 0xFF << 1;
    // only bits cleared: programming over the old byte gives the new one
    QTest::newRow("bits only cleared") << 0x25 << 0x3F << 0x0F << 0;
}

// A chip that holds the image but one byte; `write --no-erase` with the image.
void TestBoardRefusals::writeWithoutErase() {
    QFETCH(int, address);
    QFETCH(int, value);
    QFETCH(int, wanted);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QByteArray image(128, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 37 + 11);
    image[address] = char(wanted);
    QByteArray chip = image + QByteArray(2048 - image.size(), char(0xFF));
    chip[address] = char(value);
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    writeFile(flash, chip);
    const QString hex = dir.filePath(QStringLiteral("image.hex"));
    writeHex(hex, image, false);

    BoardProcess board({QStringLiteral("--flash"), flash});
    const Run r = cli(board.device(), {QStringLiteral("write"), QStringLiteral("--no-erase"), hex});
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    if (exitCode == 0) {
        QCOMPARE(testsupport::readAll(flash).left(image.size()), image);
        return;
    }
    // the row's address, and what would have let it through
    const QString row =
        QStringLiteral("0x%1").arg(address & ~15, 4, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
    QVERIFY2(r.err.contains(row) && r.err.contains(QLatin1String("erase")), qPrintable(r.err));
    QCOMPARE(int(quint8(testsupport::readAll(flash).at(address))), value);
}

void TestBoardRefusals::railOutOfRange_data() {
    QTest::addColumn<QString>("vpp");
    QTest::addColumn<bool>("calibrated"); // board calibrate with a meter's figure first
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("refused"); // the exchange the board refused
    const QStringList write{QStringLiteral("write"), QStringLiteral("--no-erase"), QStringLiteral("{image}")};
    // out of range whatever the reference: refused calibrated or not
    QTest::newRow("write at 9.4 V") << "9.4" << false << write << "(\"GW\")";
    QTest::newRow("write with erase at 9.4 V")
        << "9.4" << false << QStringList{QStringLiteral("write"), QStringLiteral("{image}")} << "(\"GE\")";
    QTest::newRow("erase at 14 V") << "14" << false << QStringList{QStringLiteral("erase")} << "(\"GE\")";
    // within the reference's spread of the range: only a calibrated board knows
    QTest::newRow("lock at 13 V, calibrated")
        << "13" << true << QStringList{QStringLiteral("lock"), QStringLiteral("1")} << "(\"GL\")";
    QTest::newRow("erase at 11.3 V, calibrated")
        << "11.3" << true << QStringList{QStringLiteral("erase")} << "(\"GE\")";
}

// The sketch measures the rail first and refuses; the host asks why and says so. The chip is
// never touched.
void TestBoardRefusals::railOutOfRange() {
    QFETCH(QString, vpp);
    QFETCH(bool, calibrated);
    QFETCH(QStringList, command);
    QFETCH(QString, refused);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    const QByteArray before(2048, '\x5A');
    writeFile(flash, before);
    BoardProcess board({QStringLiteral("--flash"), flash, QStringLiteral("--vpp"), vpp});
    if (calibrated) {
        const Run c =
            cli(board.device(), {QStringLiteral("board"), QStringLiteral("calibrate"), QStringLiteral("--vpp"), vpp});
        QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    }
    for (QString& word : command)
        word.replace(QLatin1String("{image}"), testsupport::fixture(QStringLiteral("blink.hex")));
    const Run r = cli(board.device(), command);
    QCOMPARE(r.exitCode, 1);
    // the rail as the ADC measured it: within a step or two of the divider's 14 mV
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("refused the .* %1: the programming voltage is (\\d+(\\.\\d+)?) V; "
                                          "the board needs 11.5 to 12.5 V")
                               .arg(QRegularExpression::escape(refused)))
            .match(r.err);
    QVERIFY2(m.hasMatch(), qPrintable(r.err));
    QVERIFY2(qAbs(m.captured(1).toDouble() - vpp.toDouble()) < 0.05, qPrintable(r.err));
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(s["programmed"], 0.0);
    QCOMPARE(s["erases"], 0.0);
    QCOMPARE(s["lock"], 0.0);
    QCOMPARE(testsupport::readAll(flash), before);
}

// The test build of the sketch lowers PROG as soon as it switches 12 V on: the chip sees the
// pulse while RST/VPP is still rising, counts it and programs nothing.
void TestBoardRefusals::pulseBeforeTheRailSettles() {
    BoardProcess board({QStringLiteral("--sketch"), QStringLiteral(TARNWICK_SKETCH_NOSETTLE_HEX)});
    const Run r = cli(board.device(), {QStringLiteral("write"), QStringLiteral("--no-erase"),
                                       testsupport::fixture(QStringLiteral("blink.hex"))});
    QCOMPARE(r.exitCode, 1); // the first byte read back FF
    const BoardProcess::State s = board.state();
    QVERIFY2(s.violations.join('\n').contains(QLatin1String("programming takes 11.5 to 12.5 V")),
             qPrintable(s.violations.join('\n')));
    QCOMPARE(board.stop(), 1);
}

QTEST_GUILESS_MAIN(TestBoardRefusals)
#include "tst_board_refusals.moc"
