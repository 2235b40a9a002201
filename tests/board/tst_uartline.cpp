// The serial line of the virtual board on its own: a byte sent at one rate and sampled at
// another comes in as a UART would take it.
#include "sim/UartLine.h"

#include <QtTest>

using board::UartLine;

class TestUartLine : public QObject {
    Q_OBJECT
private slots:
    void sampledAtTheReceiversRate_data();
    void sampledAtTheReceiversRate();
    void levelsFollowTheFrame();
};

void TestUartLine::sampledAtTheReceiversRate_data() {
    QTest::addColumn<int>("sent");     // the sender's rate
    QTest::addColumn<int>("received"); // the receiver's rate
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");      // what the receiver takes
    QTest::addColumn<QByteArray>("framingErrors"); // per byte taken: 1 with a framing error

    QTest::newRow("same rate") << 9600 << 9600 << QByteArray("GC") << QByteArray("GC") << QByteArray("\0\0", 2);
    // the AVR's 115200 is 117647, 2.1 % off: still every bit in its place
    QTest::newRow("115200 into 117647") << 115200 << 117647 << QByteArray("G+-") << QByteArray("G+-")
                                        << QByteArray("\0\0\0", 3);
    // a slow start bit covers the whole fast frame: a break, 0 with its stop bit low; so do the
    // three low data bits and the last one, each after a rising edge
    QTest::newRow("9600 into 115200") << 9600 << 115200 << QByteArray("G") << QByteArray(3, '\0')
                                      << QByteArray(3, '\1');
    // a fast frame is over before the slow receiver's second sample: FF, and a good stop bit
    QTest::newRow("115200 into 9600") << 115200 << 9600 << QByteArray("G") << QByteArray(1, '\xFF')
                                      << QByteArray(1, '\0');
}

void TestUartLine::sampledAtTheReceiversRate() {
    QFETCH(int, sent);
    QFETCH(int, received);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, framingErrors);
    UartLine line;
    for (char b : bytes)
        line.send(uint8_t(b), 1000, 1e9 / sent);
    std::vector<UartLine::Event> events;
    line.advance(1'000'000'000, 1e9 / received, true, events);
    QByteArray got, errors;
    for (const UartLine::Event& e : events) {
        if (e.kind == UartLine::Event::Byte) {
            got.append(char(e.value));
            errors.append(char(e.framingError ? 1 : 0));
        }
    }
    QCOMPARE(got, expected);
    QCOMPARE(errors, framingErrors);
}

// The levels on the wire, for the RXD pin: "G" (0x47) is start 0, then 1 1 1 0 0 0 1 0, stop 1.
void TestUartLine::levelsFollowTheFrame() {
    UartLine line;
    const double bit = 1e9 / 9600;
    line.send('G', 0, bit);
    std::vector<UartLine::Event> events;
    line.advance(int64_t(20 * bit), bit, false, events);
    QList<QPair<int, bool>> levels; // (bit index, level)
    for (const UartLine::Event& e : events)
        if (e.kind == UartLine::Event::Level)
            levels.append({int(std::lround(double(e.at) / bit)), e.level});
    const QList<QPair<int, bool>> expected{{0, false}, {1, true}, {4, false}, {7, true}, {8, false}, {9, true}};
    QCOMPARE(levels, expected);
    QVERIFY(line.level());
}

QTEST_GUILESS_MAIN(TestUartLine)
#include "tst_uartline.moc"
