// Signature, erase, power measurement, write and read against the simulated board, byte-exact.
#include "LinkFixture.h"
#include "core/Colours.h"
#include "image/HexParser.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// An image of `end` bytes, byte i = (i * 7 + 3) & 0xFF, imported into the fixture.
void importPattern(LinkFixture& f, int end) {
    QStringList lines;
    for (int a = 0; a < end; a += 16) {
        const int n = std::min(16, end - a);
        QString rec = QStringLiteral(":%1%2 00").arg(n, 2, 16, QLatin1Char('0')).arg(a, 4, 16, QLatin1Char('0'));
        rec.remove(QLatin1Char(' '));
        for (int k = 0; k < n; ++k)
            rec += QStringLiteral("%1").arg(((a + k) * 7 + 3) & 0xFF, 2, 16, QLatin1Char('0'));
        lines.append(rec.toUpper() + QStringLiteral("00"));
    }
    f.window.setInputLines(lines);
    f.presenter.ParseDataW();
}

QByteArray patternBytes(int from, int count) {
    QByteArray b;
    for (int i = from; i < from + count; ++i)
        b += char((i * 7 + 3) & 0xFF);
    return b;
}

} // namespace

class TestDevice : public QObject {
    Q_OBJECT
private slots:
    void signature_data();
    void signature();
    void erase();
    void eraseLateAnswer();
    void powerControl();
    void writeTraffic();
    void writeRefusedRow();
    void writeLearnsChipSize_data();
    void writeLearnsChipSize();
    void writeWithoutSize();
    void writeShortImage();
    void writeGaugeAfterLargeRead();
    void smallReadAfterLargeRead();
    void readRecords_data();
    void readRecords();
    void writeReadVerify();
    void writeWithoutErase_data();
    void writeWithoutErase();
    void silentBoardEndsWithinBound_data();
    void silentBoardEndsWithinBound();
    void badReadRows_data();
    void badReadRows();
    void slowAndSplitAnswers();
    void elapsedFigure();
};

void TestDevice::signature_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("signBefore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("signAfter");
    QTest::addColumn<QString>("tip"); // the status line's tooltip
    QTest::newRow("2051") << QByteArray("+1E21") << 41 << "Signature :\r\nAtmel (1Eh)  AT89C2051 (21h)" << 21 << "";
    QTest::newRow("4051") << QByteArray("+1E41") << 21 << "Signature :\r\nAtmel (1Eh)  AT89C4051 (41h)" << 41 << "";
    // the rest of the family in the same form, the full name in the tooltip
    QTest::newRow("1051") << QByteArray("+1E11") << 41 << "Signature :\r\nAtmel (1Eh)  AT89C1051 (11h)" << 11
                          << "Atmel AT89C1051: 1 KB flash, programmed in parallel with 12 V on RST/VPP";
    QTest::newRow("S2051") << QByteArray("+1E23") << 41 << "Signature :\r\nAtmel (1Eh)  AT89S2051 (23h)" << 23
                           << "Atmel AT89S2051: 2 KB flash, programmed over its serial interface at 5 V, no 12 V";
    QTest::newRow("S4051") << QByteArray("+1E43") << 21 << "Signature :\r\nAtmel (1Eh)  AT89S4051 (43h)" << 43
                           << "Atmel AT89S4051: 4 KB flash, programmed over its serial interface at 5 V, no 12 V";
    QTest::newRow("lower-case maker") << QByteArray("+1e21") << 21 << "Signature :\r\nFirm ? (1eh)  AT89C2051 (21h)"
                                      << 21 << "";
    QTest::newRow("unknown device") << QByteArray("+1E51") << 41 << "Signature :\r\nAtmel (1Eh)  Device ? (51h)" << 21
                                    << "";
    QTest::newRow("bare ack") << QByteArray("+") << 41 << "Signature :\r\nFirm ? (h)  Device ? (h)" << 21 << "";
    QTest::newRow("no ack") << QByteArray("x+1E21") << 41 << "Failed to read" << 41 << "*";
    QTest::newRow("silent") << QByteArray() << 41 << "Failed to read" << 41 << "*";
}

void TestDevice::signature() {
    QFETCH(QByteArray, answer);
    QFETCH(int, signBefore);
    QFETCH(QString, text);
    QFETCH(int, signAfter);
    QFETCH(QString, tip);
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.images.Sign = signBefore == 41 ? Chip::AT89C4051 : Chip::AT89C2051;
    if (answer.isEmpty())
        f.link->board().faults.silent = true;
    else
        f.link->board().faults.answerWith = answer;
    f.presenter.btnSignClick();
    QCOMPARE(f.transcript().mid(0, 2), (QStringList{"purge", ">> GS"}));
    QCOMPARE(f.window.statusText, text);
    QCOMPARE(f.window.statusColour, text.startsWith(QLatin1String("Failed")) ? failCol : luckCol);
    QCOMPARE(QString::fromLatin1(chipFacts(f.images.Sign).device).toInt(), signAfter);
    if (tip != QLatin1String("*")) // a failure explains itself there
        QCOMPARE(f.window.statusTip, tip);
    QVERIFY(!f.window.busy);
}

void TestDevice::erase() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.link->board().flash().fill(0x12);
    QVERIFY(f.presenter.btnEraseClick());
    QCOMPARE(f.transcript(), (QStringList{"purge", ">> GE", "<< +"}));
    QCOMPARE(f.window.statusText, QStringLiteral("Erased successfully"));
    QCOMPARE(f.window.statusColour, luckCol);
    QCOMPARE(f.link->board().flash(), QByteArray(2048, char(0xFF)));
}

void TestDevice::eraseLateAnswer() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.link->board().eraseNs = 600'000'000;
    QVERIFY(!f.presenter.btnEraseClick());
    QCOMPARE(f.window.statusText, QStringLiteral("Failed to erase"));
    QCOMPARE(f.window.statusColour, failCol);
}

void TestDevice::powerControl() {
    LinkFixture f;
    importPattern(f, 40);
    QVERIFY(f.connectBoard());
    f.link->board().voltages = "12.055.01XYZ"; // only 9 characters are shown
    f.window.setCommandEnabled(Command::Verify, true);
    f.presenter.btnVControlClick(true);
    QCOMPARE(f.window.statusText, QStringLiteral("Programming voltage : 12.05V\r\nReading voltage : 5.01V"));
    QCOMPARE(f.window.statusColour, luckCol);
    QCOMPARE(f.window.powerCaption, QStringLiteral("Measurement"));
    QVERIFY(f.window.busy);
    for (Command c : {Command::Read, Command::Erase, Command::Sign, Command::Verify})
        QVERIFY(!f.window.isCommandEnabled(c));
    QVERIFY(f.window.isCommandEnabled(Command::VControl));
    QVERIFY(f.window.isCommandEnabled(Command::Write)); // nothing ever disables Write
    // what came is shown as it is; the tooltip says it was not the answer expected
    QCOMPARE(f.window.statusTip, QStringLiteral("Bad answer to the voltage request (\"GV\"): \"12.055.01XYZ\"."));

    f.presenter.btnVControlClick(false);
    f.session.Delay(Millis(20));
    QCOMPARE(f.link->sentBytes(), QByteArray("GV+"));
    QCOMPARE(f.window.powerCaption, QStringLiteral("Power control"));
    QVERIFY(!f.window.busy);
    QVERIFY(f.window.isCommandEnabled(Command::Read));
    QVERIFY(!f.window.isCommandEnabled(Command::Verify)); // only a read brings it back
    QCOMPARE(f.link->board().mode(), SimulatedBoard::Mode::Idle);
    QVERIFY(f.window.statusText.startsWith(QLatin1String("Programmer connected \r\n")));
    QVERIFY(f.window.statusTip.isEmpty());
    // nine characters that hold no figures are no voltages
    for (const QByteArray& noise : {QByteArray("12.0x5.01"), QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"),
                                    QByteArray("1.2.35.01"), QByteArray("     5.01")}) {
        f.link->board().voltages = noise;
        QCOMPARE(f.ops.measureVoltages().error().kind, DeviceErrorKind::BadAnswer);
        f.ops.endMeasurement();
    }
}

void TestDevice::writeTraffic() {
    LinkFixture f;
    importPattern(f, 40); // nSt 2: rows 0, 1, 2
    QVERIFY(f.connectBoard());
    QVERIFY(f.presenter.btnWriteClick());
    QStringList expected{"purge", ">> GW", "<< +"};
    for (int row = 0; row < 3; ++row) {
        QByteArray bytes = patternBytes(row * 16, 16);
        if (row == 2)
            bytes = patternBytes(32, 8) + QByteArray(8, char(0xFF));
        expected << ">> +"
                 << ">> " + QString::fromLatin1(bytes) << "<< +";
    }
    expected << ">> -";
    QCOMPARE(f.transcript(), expected);
    // at least 10 ms between a row's "+" and its bytes
    const auto& t = f.link->traffic;
    for (int i = 3; i + 1 < t.size(); i += 3)
        QVERIFY(t[i + 1].ms - t[i].ms >= 10);
    QCOMPARE(f.window.gaugeProgress, 127);
    QVERIFY(QRegularExpression(QStringLiteral("^Device successfully Write\r\nElapsed time : \\d+\\.\\d{3} Sec$"))
                .match(f.window.statusText)
                .hasMatch());
    QCOMPARE(f.link->board().flash().left(40), patternBytes(0, 40));
}

void TestDevice::writeRefusedRow() {
    LinkFixture f;
    importPattern(f, 80);
    QVERIFY(f.connectBoard());
    f.link->board().faults.refuseWriteRow = 1;
    const auto r = f.ops.write();
    QCOMPARE(r.error().kind, DeviceErrorKind::Refused);
    QCOMPARE(r.error().row, 1);
    QCOMPARE(r.error().received, QByteArray("-"));
    // "-" takes the board back to idle, so the next command finds it listening
    QCOMPARE(f.link->sentBytes(), "GW+" + patternBytes(0, 16) + "+" + patternBytes(16, 16) + "-");
    f.session.Delay(Millis(20));
    QCOMPARE(f.link->board().mode(), SimulatedBoard::Mode::Idle);
    f.link->board().faults.refuseWriteRow = 1;
    f.presenter.btnWriteClick();
    QCOMPARE(f.window.statusText, QStringLiteral("Write"));
    QCOMPARE(f.window.statusColour, failCol);
    QCOMPARE(f.window.gaugeProgress, 0);
    QVERIFY(!f.window.busy);
    // the status line keeps its word; its tooltip says why, and what the chip now holds
    QVERIFY2(f.window.statusTip.startsWith(
                 QStringLiteral("The board refused write row 1 of 6 (address 0010): it answered \"-\".")),
             qPrintable(f.window.statusTip));
    QVERIFY(f.window.statusTip.endsWith(QStringLiteral("Rows 0 to 0 are written: the chip is partly written.")));
    // the next command that succeeds leaves no reason behind
    QVERIFY(f.presenter.btnEraseClick());
    QVERIFY(f.window.statusTip.isEmpty());
}

// No signature read: an image past the assumed 2 KB makes the write ask the chip's size first
// ("GS"), then write what fits. The whole image on a 4 KB chip; on a 2 KB chip the rows that fit,
// nothing wrapped onto row 0, and the "big" text, never success over the bytes left out.
void TestDevice::writeLearnsChipSize_data() {
    QTest::addColumn<int>("deviceCode");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("signFirst"); // the operator read the signature before
    QTest::addColumn<bool>("asks");      // the write sends "GS"
    QTest::addColumn<int>("written");
    QTest::newRow("4 KB chip, 3 KB image") << 0x41 << 3072 << false << true << 3072;
    QTest::newRow("2 KB chip, 3 KB image") << 0x21 << 3072 << false << true << 2048;
    QTest::newRow("2 KB chip, one row past") << 0x21 << 2048 + 32 << false << true << 2048;
    QTest::newRow("4 KB chip, 2 KB image") << 0x41 << 2048 << false << false << 2048;
    QTest::newRow("4 KB chip read before") << 0x41 << 3072 << true << false << 3072;
    QTest::newRow("2 KB chip read before") << 0x21 << 3072 << true << false << 2048;
}

void TestDevice::writeLearnsChipSize() {
    QFETCH(int, deviceCode);
    QFETCH(int, end);
    QFETCH(bool, signFirst);
    QFETCH(bool, asks);
    QFETCH(int, written);
    LinkFixture f(deviceCode);
    importPattern(f, end);
    QVERIFY(f.connectBoard());
    if (signFirst) {
        QVERIFY(f.presenter.btnSignClick());
        f.link->traffic.clear();
    }
    const bool whole = written >= end;
    QCOMPARE(f.presenter.btnWriteClick(), whole);
    QCOMPARE(f.transcript().contains(QStringLiteral(">> GS")), asks);
    const QByteArray flash = f.link->board().flash();
    QCOMPARE(flash.left(written), patternBytes(0, written)); // row 0 keeps its own bytes
    // past the image, only the row after its end (rows 0 to nSt are sent) may hold anything
    const int untouched = std::min<int>(flash.size(), written + kRowBytes);
    QCOMPARE(flash.mid(untouched), QByteArray(flash.size() - untouched, char(0xFF)));
    QCOMPARE(f.window.gaugeProgress, 127);
    QVERIFY(!f.window.busy);
    if (whole) {
        QVERIFY2(f.window.statusText.startsWith(QLatin1String("Device successfully Write\r\n")),
                 qPrintable(f.window.statusText));
        QVERIFY(f.window.statusTip.isEmpty());
        return;
    }
    QCOMPARE(f.window.statusText,
             QStringLiteral("File import successful. However, it's big!!\r\nand will be truncated on recording!"));
    QCOMPARE(f.window.statusColour, errCol);
    QVERIFY2(f.window.statusTip.endsWith(QStringLiteral("those from 0800h on are not.")),
             qPrintable(f.window.statusTip));
}

// A signature that does not come is the write's failure: nothing is written.
void TestDevice::writeWithoutSize() {
    LinkFixture f(0x41);
    importPattern(f, 3072);
    QVERIFY(f.connectBoard());
    f.link->board().faults.silent = true;
    QVERIFY(!f.presenter.btnWriteClick());
    QCOMPARE(f.transcript().first(), QStringLiteral("purge"));
    QVERIFY(!f.transcript().contains(QStringLiteral(">> GW")));
    QCOMPARE(f.window.statusText, QStringLiteral("Write"));
    QCOMPARE(f.window.statusColour, failCol);
    QVERIFY(!f.window.busy);
    QVERIFY2(f.window.statusTip.contains(QStringLiteral("Nothing was written. No answer from the board to the "
                                                        "signature request")),
             qPrintable(f.window.statusTip));
    QCOMPARE(f.link->board().flash(), QByteArray(4096, char(0xFF)));
}

void TestDevice::writeShortImage() {
    LinkFixture f;
    importPattern(f, 5); // nSt 0
    QVERIFY(f.connectBoard());
    QVERIFY(!f.window.isCommandEnabled(Command::Write)); // a connection wants a whole row
    // an import while connected enables Write for any image, and less than a row is written
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("short.hex")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(":05000000030A11181FA4\r\n:00000001FF\r\n");
    file.close();
    QVERIFY(f.presenter.importFile(file.fileName()));
    QVERIFY(f.window.isCommandEnabled(Command::Write));
    QVERIFY(f.presenter.btnWriteClick());
    QCOMPARE(f.window.gaugeProgress, 127);
    QCOMPARE(f.link->board().flash().left(6), patternBytes(0, 5) + char(0xFF));
}

// A read of the 4 KB chip widens the gauge to 255; a following write sets the range it needs,
// so its last row still fills the gauge.
void TestDevice::writeGaugeAfterLargeRead() {
    LinkFixture f(0x41);
    QVERIFY(f.connectBoard());
    QVERIFY(f.presenter.btnSignClick());
    QVERIFY(f.presenter.btnReadClick());
    QCOMPARE(f.window.gaugeMax, 255);
    importPattern(f, 5); // nSt 0
    QVERIFY(f.presenter.btnWriteClick());
    QCOMPARE(f.window.gaugeProgress, f.window.gaugeMax);
}

// The gauge keeps the range a read of the 4 KB chip gave it: a read of the 2 KB chip after it
// ends at half the gauge.
void TestDevice::smallReadAfterLargeRead() {
    LinkFixture f(0x41);
    QVERIFY(f.connectBoard());
    QVERIFY(f.presenter.btnSignClick());
    QVERIFY(f.presenter.btnReadClick());
    QCOMPARE(f.window.gaugeMax, 255);
    f.link->board().setDeviceCode(0x21);
    QVERIFY(f.presenter.btnSignClick());
    QVERIFY(f.presenter.btnReadClick());
    QCOMPARE(f.window.gaugeMax, 255);
    QCOMPARE(f.window.gaugeProgress, 127);
}

void TestDevice::readRecords_data() {
    QTest::addColumn<int>("deviceCode");
    QTest::addColumn<int>("rows");
    QTest::newRow("2051") << 0x21 << 128;
    QTest::newRow("4051") << 0x41 << 256;
    QTest::newRow("1051") << 0x11 << 64;
}

void TestDevice::readRecords() {
    QFETCH(int, deviceCode);
    QFETCH(int, rows);
    LinkFixture f(deviceCode);
    QVERIFY(f.connectBoard());
    QVERIFY(f.presenter.btnSignClick());
    for (int i = 0; i < f.link->board().flash().size(); ++i)
        f.link->board().flash()[i] = char(i * 13);
    f.window.setInputLines(QStringList{QStringLiteral("garbage left by an import")});
    f.link->traffic.clear();
    QVERIFY(f.presenter.btnReadClick());
    const QStringList t = f.transcript();
    QCOMPARE(t.mid(0, 3), (QStringList{"purge", ">> GR", "<< +"}));
    QCOMPARE(t.mid(3, 2), (QStringList{"purge", ">> +"}));
    QCOMPARE(t.count(QStringLiteral(">> +")), rows);
    QCOMPARE(t.last(), QStringLiteral(">> -"));
    QCOMPARE(f.window.input.size(), rows + 1); // the read's own records only
    QCOMPARE(f.window.input[rows - 1].left(9).toString(),
             QStringLiteral(":10%1000").arg((rows - 1) * 16, 4, 16, QLatin1Char('0')).toUpper());
    QCOMPARE(f.window.input[rows].toString(), QStringLiteral(":00000001FF"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.images.readData.data()), rows * 16), f.link->board().flash());
    QCOMPARE(f.window.dumpLines().size(), rows);
    QVERIFY(f.window.dumpEnabled);
    QCOMPARE(f.window.gaugeMax, rows - 1);
    QCOMPARE(f.window.gaugeProgress, rows - 1);
    QVERIFY(f.window.statusText.startsWith(QLatin1String("Device successfully read\r\nElapsed time : ")));
    QVERIFY(!f.window.isCommandEnabled(Command::Verify)); // nothing imported
    // a classic board sets no lock bits: an erased chip's FF is said plainly
    f.link->board().flash().fill(char(0xFF));
    QVERIFY(f.presenter.btnReadClick());
    QCOMPARE(f.window.statusTip, QString());
}

void TestDevice::writeReadVerify() {
    LinkFixture f;
    importPattern(f, 300);
    f.images.flagI = true;
    QVERIFY(f.connectBoard());
    QVERIFY(f.presenter.btnEraseClick());
    QVERIFY(f.presenter.btnWriteClick());
    QVERIFY(f.presenter.btnReadClick());
    QVERIFY(f.window.isCommandEnabled(Command::Verify));
    QVERIFY(f.presenter.btnVerifyClick());
    QCOMPARE(f.window.statusText, QStringLiteral("Verification successful"));
}

void TestDevice::writeWithoutErase_data() {
    QTest::addColumn<int>("setBits");   // bits the chip holds at 1 over the image's bytes
    QTest::addColumn<int>("clearBits"); // bits the chip holds at 0 that the image has at 1
    QTest::newRow("only clears bits") << 0x81 << 0x00;
    QTest::newRow("a 0 back to 1") << 0x81 << 0x02;
}

// Programming only clears bits, and a row is acknowledged only when it reads back as sent: over
// old bytes that need a bit set back to 1 the write fails, and the window does not say it worked.
void TestDevice::writeWithoutErase() {
    QFETCH(int, setBits);
    QFETCH(int, clearBits);
    LinkFixture f;
    importPattern(f, 16);
    QVERIFY(f.connectBoard());
    const QByteArray written = patternBytes(0, 16);
    QByteArray old = written;
    for (char& c : old)
        c = char((c | setBits) & ~clearBits);
    f.link->board().flash().replace(0, 16, old);
    // the first byte the chip cannot take
    qsizetype stuck = 0;
    while (stuck < written.size() && (written.at(stuck) & clearBits) == 0)
        ++stuck;
    const bool needsErase = stuck < written.size();
    QCOMPARE(f.presenter.btnWriteClick(), !needsErase);
    if (!needsErase) {
        QCOMPARE(f.link->board().flash().left(16), written);
        return;
    }
    QCOMPARE(f.link->board().flash().at(stuck), old.at(stuck));
    QCOMPARE(f.window.statusText, QStringLiteral("Write"));
}

void TestDevice::silentBoardEndsWithinBound_data() {
    QTest::addColumn<bool>("write");
    QTest::newRow("write") << true;
    QTest::newRow("read") << false;
}

void TestDevice::silentBoardEndsWithinBound() {
    QFETCH(bool, write);
    LinkFixture f;
    importPattern(f, 200);
    QVERIFY(f.connectBoard());
    f.link->board().faults.silentAfterRows = 3;
    const qint64 start = f.nowMs();
    QVERIFY(!(write ? f.presenter.btnWriteClick() : f.presenter.btnReadClick()));
    QVERIFY(f.nowMs() - start < 1500);
    QCOMPARE(f.window.statusText, QStringLiteral("Programmer not responding"));
    QCOMPARE(f.window.statusColour, errCol);
    QVERIFY(!f.window.busy);
    QCOMPARE(f.transcript().count(QStringLiteral(">> +")), 4); // no row after the silent one
    // "-" ended the mode: the board listens to the next command
    QCOMPARE(f.transcript().last(), QStringLiteral(">> -"));
    f.session.Delay(Millis(20));
    QCOMPARE(f.link->board().mode(), SimulatedBoard::Mode::Idle);
    QVERIFY(f.ops.readSignature());
}

void TestDevice::badReadRows_data() {
    QTest::addColumn<bool>("garbled");
    QTest::newRow("garbled row") << true;
    QTest::newRow("short row") << false;
}

void TestDevice::badReadRows() {
    QFETCH(bool, garbled);
    LinkFixture f;
    QVERIFY(f.connectBoard());
    importPattern(f, 40); // what the dump shows before the read
    const QStringList dumpBefore = f.window.dumpLines();
    f.images.readData.fill(0x5A);
    (garbled ? f.link->board().faults.garbleReadRow : f.link->board().faults.shortReadRow) = 17;
    QCOMPARE(f.ops.read().error().kind, DeviceErrorKind::BadAnswer);
    QVERIFY(!f.presenter.btnReadClick());
    QCOMPARE(f.window.statusText, QStringLiteral("Bad answer from programmer\r\nin row 17"));
    QCOMPARE(f.window.statusColour, errCol);
    QVERIFY2(f.window.statusTip.startsWith(QStringLiteral("Bad answer to read row 17 of 128 (address 0110): \"")),
             qPrintable(f.window.statusTip));
    QCOMPARE(f.window.dumpLines(), dumpBefore);
    QCOMPARE(f.images.readData[0], 0x5A);
    QVERIFY(f.link->sentBytes().endsWith('-'));
    f.session.Delay(Millis(20));
    QCOMPARE(f.link->board().mode(), SimulatedBoard::Mode::Idle);
}

void TestDevice::slowAndSplitAnswers() {
    LinkFixture f;
    importPattern(f, 64);
    QVERIFY(f.connectBoard());
    f.link->board().faults.lateMs = 80; // late, but within every bound
    f.link->board().faults.splitAfter = 10;
    QVERIFY(f.presenter.btnWriteClick());
    f.link->board().faults.lateMs = 5;
    QVERIFY(f.presenter.btnReadClick());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.images.readData.data()), 64), patternBytes(0, 64));
}

void TestDevice::elapsedFigure() {
    QCOMPARE(WindowPresenter::elapsedFigure(3047), QStringLiteral("3.047"));
    QCOMPARE(WindowPresenter::elapsedFigure(1000), QStringLiteral("1.000"));
    QCOMPARE(WindowPresenter::elapsedFigure(59), QStringLiteral("0.059"));
}

QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
