// The chip model on its own: the datasheet's sequence passes, and each way out of it is caught.
#include "At89Chip.h"

#include <QtTest>

namespace {

using board::At89Chip;
using board::ChipInputs;
using board::Rst;

// Runs a script of steps on a powered chip: "+N" lets N microseconds pass, the others set pins:
// rst=L|H|V, prog=0|1, xtal=0|1, mode=write|read|erase|sig|lock1|lock2, data=XX (driven) or
// data=- (released); rail=V sets the 12 V rail. Returns the time after the last step.
int64_t play(At89Chip& chip, const QString& script) {
    ChipInputs in;
    int64_t now = 20'000'000; // past the power-up wait
    chip.setInputs(in, now);
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step.startsWith(QLatin1Char('+'))) {
            now += int64_t(step.mid(1).toDouble() * 1000);
            continue;
        }
        const QString key = step.section(QLatin1Char('='), 0, 0);
        const QString value = step.section(QLatin1Char('='), 1);
        if (key == QLatin1String("rail")) {
            chip.setVppRail(value.toDouble());
            continue;
        }
        if (key == QLatin1String("rst")) {
            in.rst = value == QLatin1String("V") ? Rst::Vpp : value == QLatin1String("H") ? Rst::High : Rst::Low;
        } else if (key == QLatin1String("prog")) {
            in.prog = value == QLatin1String("1");
        } else if (key == QLatin1String("xtal")) {
            in.xtal1 = value == QLatin1String("1");
        } else if (key == QLatin1String("data")) {
            in.dataDriven = value == QLatin1String("-") ? 0x00 : 0xFF;
            in.data = uint8_t(value.toUInt(nullptr, 16));
        } else if (key == QLatin1String("mode")) {
            // P3.3 P3.4 P3.5 P3.7 from the table of programming modes
            const QString pins = value == QLatin1String("write")   ? QStringLiteral("0111")
                                 : value == QLatin1String("read")  ? QStringLiteral("0011")
                                 : value == QLatin1String("erase") ? QStringLiteral("1000")
                                 : value == QLatin1String("lock1") ? QStringLiteral("1111")
                                 : value == QLatin1String("lock2") ? QStringLiteral("1100")
                                                                   : QStringLiteral("0000");
            in.p33 = pins[0] == QLatin1Char('1');
            in.p34 = pins[1] == QLatin1Char('1');
            in.p35 = pins[2] == QLatin1Char('1');
            in.p37 = pins[3] == QLatin1Char('1');
        }
        chip.setInputs(in, now);
    }
    return now;
}

// A byte write by the algorithm: RST to 5 V, write mode, data, 12 V, PROG pulse, wait for RDY.
const QString kWrite = QStringLiteral("rst=H prog=1 +10 mode=write data=5A +2 rst=V +15 prog=0 +5 prog=1 +15");
// A lock bit by the same algorithm, then the self-timed write and RST back to 5 V.
QString lockBit(int n) {
    return QStringLiteral(" rst=H prog=1 +10 data=- mode=lock%1 +2 rst=V +15 prog=0 +5 prog=1 +15 rst=H +1300").arg(n);
}
const QString kErase = QStringLiteral(" mode=erase +2 rst=V +15 prog=0 +10500 prog=1 +15 rst=H");
// An AT89S part driven over its serial interface as the sketch drives it: XTAL1 at 4 MHz (the sketch: 3.2) in
// bursts, SCK held `half` clocks on each level, MOSI on P1.5, SCK on P1.7, MISO read from P1.6.
struct SerialDriver {
    At89Chip& chip;
    int half = 10;
    ChipInputs in;
    int64_t now = 20'000'000;

    void set() { chip.setInputs(in, now); }
    void clocks(int n) {
        for (int i = 0; i < n; ++i) {
            in.xtal1 = true;
            now += 62;
            set();
            in.xtal1 = false;
            now += 188;
            set();
        }
    }
    void wait(double us) { now += int64_t(us * 1000); }
    void begin(int clocksFirst = 100, double waitMs = 11) {
        in.dataDriven = 0xA0; // MOSI and SCK, both low
        in.data = 0x00;
        set();
        in.rst = Rst::High;
        set();
        clocks(clocksFirst);
        wait(waitMs * 1000);
        clocks(clocksFirst);
    }
    uint8_t transfer(uint8_t out) {
        uint8_t got = 0;
        for (int bit = 7; bit >= 0; --bit) {
            in.data = uint8_t((in.data & ~0x20) | (((out >> bit) & 1) << 5));
            set();
            clocks(half);
            in.data |= 0x80;
            set();
            clocks(half);
            got = uint8_t((got << 1) | ((chip.dataOut(now).value_or(0xFF) >> 6) & 1));
            in.data &= uint8_t(~0x80);
            set();
        }
        return got;
    }
    uint8_t instruction(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        transfer(a);
        transfer(b);
        transfer(c);
        return transfer(d);
    }
};

// Back to the read of address 0: RST low and high again clears the counter.
const QString kReadBack = QStringLiteral(" data=- rst=L +20 rst=H prog=1 mode=read +2");

} // namespace

class TestAt89Chip : public QObject {
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void readsBackAndSignature();
    void serialInterface_data();
    void serialInterface();
    void smallChipWraps();
};

void TestAt89Chip::sequences_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("violation"); // empty: none expected
    QTest::addColumn<int>("byte0");         // flash at 0 afterwards
    QTest::addColumn<int>("read");          // what a read of address 0 gives at the end; -1: not read

    QTest::newRow("byte write") << kWrite + " +1300 rst=H"
                                << "" << 0x5A << -1;
    QTest::newRow("chip erase") << "rst=H prog=1 mode=erase +2 rst=V +15 prog=0 +10500 prog=1 +15 rst=H"
                                << "" << 0xFF << -1;
    QTest::newRow("PROG pulse at 5 V") << "rst=H prog=1 mode=write data=5A +15 prog=0 +5 prog=1"
                                       << "RST at 5 V" << 0xFF << -1;
    QTest::newRow("mode pins change during the pulse")
        << "rst=H prog=1 mode=write data=5A +2 rst=V +15 prog=0 +2 mode=erase +3 prog=1"
        << "during a PROG pulse" << 0x5A << -1;
    QTest::newRow("12 V straight from 0 V") << "mode=write data=5A +2 rst=V"
                                            << "straight from 0 V" << 0xFF << -1;
    QTest::newRow("12 V too soon before PROG") << "rst=H prog=1 mode=write data=5A +2 rst=V +3 prog=0 +5 prog=1"
                                               << "tSHGL" << 0x5A << -1;
    // outside 11.5 to 12.5 V on RST/VPP nothing is programmed or erased: a rail set wrong, or
    // RST/VPP still on its way up from 5 V (it rises with a time constant of about 1 us)
    QTest::newRow("byte at a 9.4 V rail") << "rail=9.4 " + kWrite + " +1300 rst=H"
                                          << "RST/VPP at 9.40 V" << 0xFF << -1;
    QTest::newRow("PROG before RST/VPP has risen")
        << "rst=H prog=1 +10 mode=write data=5A +2 rst=V +0.3 prog=0 +5 prog=1 +15 rst=H"
        << "11.5 to 12.5 V" << 0xFF << -1;
    QTest::newRow("erase at a 13 V rail")
        << kWrite + " +1300 rst=H rail=13" + kErase << "RST/VPP at 13.00 V" << 0x5A << -1;
    QTest::newRow("PROG pulse too long") << "rst=H prog=1 mode=write data=5A +2 rst=V +15 prog=0 +200 prog=1"
                                         << "tGLGH" << 0x5A << -1;
    QTest::newRow("erase pulse too short") << "rst=H prog=1 mode=erase +2 rst=V +15 prog=0 +5000 prog=1"
                                           << "it takes 10 ms" << 0xFF << -1;
    QTest::newRow("XTAL1 while RST is low") << "xtal=1 +1 xtal=0"
                                            << "would run its program" << 0xFF << -1;
    QTest::newRow("XTAL1 before RDY") << kWrite + " xtal=1 +1 xtal=0"
                                      << "during a byte write" << 0x5A << -1;
    QTest::newRow("XTAL1 pulse too short") << "rst=H prog=1 mode=read +2 xtal=1 +0.1 xtal=0"
                                           << "tIHIL" << 0xFF << -1;
    QTest::newRow("board and chip both drive P1") << "rst=H prog=1 mode=read data=00"
                                                  << "at once" << 0xFF << -1;
    QTest::newRow("12 V off too soon after PROG")
        << "rst=H prog=1 mode=write data=5A +2 rst=V +15 prog=0 +5 prog=1 +2 rst=H"
        << "tGHSL" << 0x5A << -1;

    // lock bit 1: programming ignored, reading still allowed; lock bit 2: verify disabled too,
    // P1 left to the pull-ups; the chip erase clears both
    const QString written = kWrite + " +1300 rst=H";
    QTest::newRow("lock bit 1 voids a write") << lockBit(1) + " " + written + kReadBack << "" << 0xFF << 0xFF;
    QTest::newRow("lock bit 1 still reads") << written + lockBit(1) + kReadBack << "" << 0x5A << 0x5A;
    QTest::newRow("lock bit 2 hides the code") << written + lockBit(1) + lockBit(2) + kReadBack << "" << 0x5A << 0xFF;
    QTest::newRow("erase clears the lock bits")
        << lockBit(1) + lockBit(2) + kErase + " " + written + kReadBack << "" << 0x5A << 0x5A;
    QTest::newRow("lock pulse too long") << " rst=H prog=1 +10 mode=lock1 +2 rst=V +15 prog=0 +200 prog=1"
                                         << "tGLGH" << 0xFF << -1;
}

void TestAt89Chip::sequences() {
    QFETCH(QString, script);
    QFETCH(QString, violation);
    QFETCH(int, byte0);
    QFETCH(int, read);
    At89Chip chip(2048);
    const int64_t end = play(chip, script);
    const QStringList found = [&] {
        QStringList l;
        for (const std::string& v : chip.violations())
            l.append(QString::fromStdString(v));
        return l;
    }();
    if (violation.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    else
        QVERIFY2(found.size() >= 1 && found.join('\n').contains(violation), qPrintable(found.join('\n')));
    QCOMPARE(int(chip.flash()[0]), byte0);
    if (read >= 0)
        QCOMPARE(int(chip.dataOut(end).value_or(0xFF)), read); // undriven lines read high
}

// Read mode drives P1 once the data is valid; the counter resets on RST and steps on XTAL1.
void TestAt89Chip::readsBackAndSignature() {
    At89Chip chip(4096);
    chip.flash()[0] = 0x12;
    chip.flash()[1] = 0x34;
    ChipInputs in;
    chip.setInputs(in, 20'000'000);
    in.rst = Rst::High;
    in.p33 = in.p34 = false; // read code data: L L H H
    chip.setInputs(in, 20'010'000);
    QVERIFY(!chip.dataOut(20'010'100));                    // RST still below a logic high: P1 floats
    QCOMPARE(int(chip.dataOut(20'010'300).value()), 0xED); // before tELQV: not the data
    QCOMPARE(int(chip.dataOut(20'012'000).value()), 0x12);
    in.xtal1 = true;
    chip.setInputs(in, 20'013'000);
    in.xtal1 = false;
    chip.setInputs(in, 20'014'000);
    QCOMPARE(int(chip.dataOut(20'016'000).value()), 0x34);
    in.p35 = in.p37 = false; // read signature: L L L L, still at address 1
    chip.setInputs(in, 20'017'000);
    QCOMPARE(int(chip.dataOut(20'019'000).value()), 0x41);
    in.rst = Rst::Low;
    chip.setInputs(in, 20'020'000);
    QVERIFY(!chip.dataOut(20'021'000));
    in.rst = Rst::High; // the rising edge: back to 000H
    chip.setInputs(in, 20'022'000);
    QCOMPARE(int(chip.dataOut(20'024'000).value()), 0x1E);
    QVERIFY(chip.violations().empty());
}

void TestAt89Chip::serialInterface_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("violation"); // empty: none
    QTest::newRow("by the datasheet") << "ok"
                                      << "";
    QTest::newRow("SCK faster than 8 clocks a level") << "fast"
                                                      << "XTAL1 clocks; tSLSH is 8";
    QTest::newRow("no power-up wait") << "early"
                                      << "10 ms first";
    QTest::newRow("an instruction during the write cycle") << "busy"
                                                           << "during a byte write";
    QTest::newRow("an instruction before Programming Enable") << "noenable"
                                                              << "before Programming Enable";
    QTest::newRow("12 V on RST") << "vpp"
                                 << "12 V on RST/VPP";
    QTest::newRow("lock bit 2 before lock bit 1") << "lockorder"
                                                  << "before mode 2";
}

// The AT89S2051's serial interface: enable, signature, write, read and lock by the datasheet
// leave no violation; each step outside its rules is caught.
void TestAt89Chip::serialInterface() {
    QFETCH(QString, how);
    QFETCH(QString, violation);
    At89Chip chip(board::Part::S2051);
    SerialDriver d{chip, 10, ChipInputs{}, 20'000'000};
    d.set();
    if (how == QLatin1String("vpp")) {
        d.in.rst = Rst::Vpp;
        d.set();
    }
    if (how == QLatin1String("early"))
        d.begin(100, 1);
    else
        d.begin();
    if (how == QLatin1String("fast"))
        d.half = 4;
    if (how != QLatin1String("noenable"))
        QCOMPARE(int(d.instruction(0xAC, 0x53, 0, 0)), 0x69);
    QCOMPARE(int(d.instruction(0x28, 0, 0, 0)), how == QLatin1String("noenable") ? 0xFF : 0x1E);
    if (how == QLatin1String("ok")) {
        QCOMPARE(int(d.instruction(0x28, 0, 1, 0)), 0x23);
        d.instruction(0x40, 0x07, 0xFF, 0x5A); // 07FFH, the last byte
        d.clocks(80);
        d.wait(450);
        QCOMPARE(int(d.instruction(0x20, 0x07, 0xFF, 0)), 0x5A);
        QCOMPARE(int(d.instruction(0x20, 0x0F, 0xFF, 0)), 0x5A); // A11 is no address bit of the 2 KB part
        d.instruction(0xAC, 0xE1, 0, 0);                         // lock mode 2: LB1
        d.clocks(80);
        d.wait(450);
        d.instruction(0x40, 0x00, 0x00, 0x00); // ignored: LB1 stops programming
        d.clocks(80);
        d.wait(450);
        QCOMPARE(int(d.instruction(0x24, 0, 0, 0)) & 0x0C, 0x04);
        QCOMPARE(int(chip.flash()[0]), 0xFF);
        QCOMPARE(chip.lockLevel(), 1);
    } else if (how == QLatin1String("busy")) {
        d.instruction(0x40, 0x00, 0x01, 0x00);
        d.instruction(0x20, 0x00, 0x01, 0);
    } else if (how == QLatin1String("lockorder")) {
        d.instruction(0xAC, 0xE2, 0, 0);
    }
    const QString all = QString::fromStdString([&] {
        std::string text;
        for (const std::string& v : chip.violations())
            text += v + "\n";
        return text;
    }());
    if (violation.isEmpty())
        QVERIFY2(chip.violations().empty(), qPrintable(all));
    else
        QVERIFY2(all.contains(violation), qPrintable(all));
}

// The AT89C1051's counter wraps at 1 KB, and its signature names it.
void TestAt89Chip::smallChipWraps() {
    At89Chip chip(board::Part::C1051);
    QCOMPARE(int(chip.flash().size()), 1024);
    chip.flash()[0] = 0x12;
    ChipInputs in;
    chip.setInputs(in, 20'000'000);
    in.rst = Rst::High;
    in.p33 = in.p34 = false; // read code data
    int64_t now = 20'010'000;
    chip.setInputs(in, now);
    for (int i = 0; i < 1024; ++i) {
        in.xtal1 = true;
        chip.setInputs(in, now += 1000);
        in.xtal1 = false;
        chip.setInputs(in, now += 1000);
    }
    QCOMPARE(int(chip.dataOut(now + 2000).value()), 0x12); // 1024 steps: back at 000H
    in.p35 = in.p37 = false;                               // read signature at 000H
    chip.setInputs(in, now += 3000);
    in.xtal1 = true;
    chip.setInputs(in, now += 1000);
    in.xtal1 = false;
    chip.setInputs(in, now += 1000);
    QCOMPARE(int(chip.dataOut(now + 2000).value()), 0x11);
    QVERIFY(chip.violations().empty());
}

QTEST_GUILESS_MAIN(TestAt89Chip)
#include "tst_at89chip.moc"
