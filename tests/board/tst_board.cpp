// tarnwick-cli, as a process, against the virtual board: the sketch's machine code behind the
// Arduino bootloader, reset at every open of the port, programming the modelled chip.
#include "BoardProcess.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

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

Run cli(const QString& device, const QStringList& command) {
    return testsupport::run(QStringLiteral("tarnwick-cli"),
                            QStringList{QStringLiteral("-p"), device, QStringLiteral("-b"), QStringLiteral("115200")} +
                                connectOptions() + command);
}

QString chipOf(const QString& stem) {
    return testsupport::meta(stem).value(QStringLiteral("chip"), QStringLiteral("2051"));
}

// Fails the test with the chip model's findings when the sequence left the datasheet.
#define VERIFY_NO_VIOLATIONS(state) QVERIFY2((state).violations.isEmpty(), qPrintable((state).violations.join('\n')))

} // namespace

class TestBoard : public QObject {
    Q_OBJECT
private slots:
    void signatureOfBothChips_data();
    void signatureOfBothChips();
    void eraseClearsEveryByte();
    void writeEachFixture_data();
    void writeEachFixture();
    void voltages();
    void everyRunThroughTheBootloader();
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
    testsupport::addFixtureRows();
}

// Erase, write, read back and verify; the chip must then hold the fixture's image.
void TestBoard::writeEachFixture() {
    QFETCH(QString, stem);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--chip"), chipOf(stem), QStringLiteral("--flash"), flash});
    const BoardProcess::State before = board.state();
    const Run r = cli(board.device(), {QStringLiteral("write"), testsupport::fixture(stem + QStringLiteral(".hex"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const BoardProcess::State after = board.state();
    VERIFY_NO_VIOLATIONS(after);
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

QTEST_GUILESS_MAIN(TestBoard)
#include "tst_board.moc"
