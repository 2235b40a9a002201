// The serial line of the virtual board on its own: a byte sent at one rate and sampled at
// another comes in as a UART would take it, and reaches the host as its terminal gives it; the
// terminal's rate and opens as the board sees them.
#include "PtyPort.h"
#include "TtyInput.h"
#include "UartLine.h"
#include "link/LineBaud.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using board::UartLine;

class TestUartLine : public QObject {
    Q_OBJECT
private slots:
    void sampledAtTheReceiversRate_data();
    void sampledAtTheReceiversRate();
    void levelsFollowTheFrame();
    void framingErrorsReachTheHost_data();
    void framingErrorsReachTheHost();
    void hostRateServed_data();
    void hostRateServed();
    void everyOpenSeen();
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

void TestUartLine::framingErrorsReachTheHost_data() {
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("inputFlags"); // the host's c_iflag
    QTest::addColumn<QByteArray>("delivered");

    // "G" at 4800 into 9600: 7E with its stop bit low, then FE; a terminal as it is opened
    // (INPCK off) passes the first on as it came
    QTest::newRow("framing error, flags cleared") << 4800 << 9600 << 0 << QByteArray("\x7E\xFE");
    QTest::newRow("framing error, input checked") << 4800 << 9600 << int(INPCK) << QByteArray("\0\xFE", 2);
    QTest::newRow("framing error, marked") << 4800 << 9600 << int(INPCK | PARMRK) << QByteArray("\xFF\0\x7E\xFE", 4);
    QTest::newRow("framing error, ignored") << 4800 << 9600 << int(INPCK | IGNPAR) << QByteArray("\xFE");
    // "G" at 9600 into 115200: three breaks, each a NUL
    QTest::newRow("breaks") << 9600 << 115200 << 0 << QByteArray(3, '\0');
    QTest::newRow("breaks ignored") << 9600 << 115200 << int(IGNBRK) << QByteArray();
}

// What the host reads of frames its UART took: nothing is dropped that a Linux terminal passes on.
void TestUartLine::framingErrorsReachTheHost() {
    QFETCH(int, sent);
    QFETCH(int, received);
    QFETCH(int, inputFlags);
    QFETCH(QByteArray, delivered);
    UartLine line;
    line.send('G', 1000, 1e9 / sent);
    std::vector<UartLine::Event> events;
    line.advance(1'000'000'000, 1e9 / received, true, events);
    QByteArray got;
    for (const UartLine::Event& e : events)
        if (e.kind == UartLine::Event::Byte)
            for (uint8_t b : board::ttyReceives(e.value, e.framingError, tcflag_t(inputFlags)))
                got.append(char(b));
    QCOMPARE(got, delivered);
}

void TestUartLine::hostRateServed_data() {
    QTest::addColumn<int>("baud");
    for (int baud : {1200, 9600, 14400, 56000, 115200, 128000, 256000})
        QTest::newRow(qPrintable(QString::number(baud))) << baud;
}

// The rate a host sets on the board's terminal, also one without a speed code of its own (a
// serial library sets those as a number: termios2, BOTHER), is the rate the board's line runs at.
void TestUartLine::hostRateServed() {
    QFETCH(int, baud);
    board::PtyPort port;
    std::string error;
    QVERIFY2(port.open({}, error), error.c_str());
    const int host = ::open(port.path().c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(host >= 0);
    QVERIFY(tarnwick::setRawLine(host, baud));
    QCOMPARE(port.baud(), baud);
    ::close(host);
}

// Each open of the terminal is a reset of the board, also one that follows a close at once.
void TestUartLine::everyOpenSeen() {
    board::PtyPort port;
    std::string error;
    QVERIFY2(port.open({}, error), error.c_str());
    QCOMPARE(port.poll(), board::PtyPort::Change::None);
    int host = ::open(port.path().c_str(), O_RDWR | O_NOCTTY);
    QCOMPARE(port.poll(), board::PtyPort::Change::Opened);
    QCOMPARE(port.poll(), board::PtyPort::Change::None);
    // closed and opened again before the board looks
    ::close(host);
    host = ::open(port.path().c_str(), O_RDWR | O_NOCTTY);
    QCOMPARE(port.poll(), board::PtyPort::Change::Opened);
    QVERIFY(port.hostPresent());
    ::close(host);
    QCOMPARE(port.poll(), board::PtyPort::Change::Closed);
    // opened and closed again between two looks: the board was reset, and nobody is there
    ::close(::open(port.path().c_str(), O_RDWR | O_NOCTTY));
    QCOMPARE(port.poll(), board::PtyPort::Change::Opened);
    QCOMPARE(port.poll(), board::PtyPort::Change::Closed);
}

QTEST_GUILESS_MAIN(TestUartLine)
#include "tst_uartline.moc"
