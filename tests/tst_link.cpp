// The serial link, reply capture and the connection handshake, against the simulated board.
#include "LinkFixture.h"
#include "core/Colours.h"
#include "link/BaudRates.h"
#include "link/QtSerialLink.h"

#include <QtTest>

using namespace tarnwick;

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void handshakeFirstAttempt();
    void handshakeSilentBoard();
    void handshakeLateAnswer();
    void handshakeRefusingBoard();
    void portThatDoesNotOpen();
    void splitAnswerKeptWhole();
    void textOnTheWire();
    void waitEndsWhenComplete();
    void unpluggedWhileOpen();
    void strToBaudRate_data();
    void strToBaudRate();
    void chooserLists();
};

void TestLink::handshakeFirstAttempt() {
    LinkFixture f(0x21, 9600);
    QCOMPARE(f.ops.Connect(QStringLiteral("Simulator")), OpResult::Ok);
    QCOMPARE(f.transcript(), (QStringList{"purge", ">> GC", "<< +"}));
    QCOMPARE(f.window.statusText, QStringLiteral("Programmer connected \r\nSimulator to 9600 baud"));
    QCOMPARE(f.window.statusColour, luckCol);
    for (Command c : {Command::Read, Command::Erase, Command::Sign, Command::VControl})
        QVERIFY(f.window.isCommandEnabled(c));
    QVERIFY(!f.window.isCommandEnabled(Command::Write)); // nothing imported
    QVERIFY(!f.window.busy);
}

void TestLink::handshakeSilentBoard() {
    LinkFixture f;
    f.link.board().faults.silent = true;
    QElapsedTimer t;
    t.start();
    QCOMPARE(f.ops.Connect(QStringLiteral("Simulator")), OpResult::NoAnswer);
    QVERIFY(t.elapsed() >= 6 * 200 - 50 && t.elapsed() < 3000);
    QStringList expected;
    for (int i = 0; i < 6; ++i)
        expected << "purge"
                 << ">> GC";
    QCOMPARE(f.transcript(), expected);
    // the GCs go out about 200 ms apart
    QList<qint64> sendTimes;
    for (const auto& e : f.link.traffic)
        if (e.what == QLatin1String(">>"))
            sendTimes.append(e.ms);
    for (int i = 1; i < sendTimes.size(); ++i)
        QVERIFY(sendTimes[i] - sendTimes[i - 1] >= 195 && sendTimes[i] - sendTimes[i - 1] < 400);
    QCOMPARE(f.window.statusText, QStringLiteral("Programmer not responding"));
    QCOMPARE(f.window.statusColour, failCol);
    QVERIFY(!f.window.isCommandEnabled(Command::Read));
}

void TestLink::handshakeLateAnswer() {
    LinkFixture f;
    f.link.board().faults.lateMs = 300; // the first answer arrives during the second attempt
    QCOMPARE(f.ops.Connect(QStringLiteral("Simulator")), OpResult::Ok);
    QCOMPARE(f.link.sentBytes(), QByteArray("GCGC"));
}

void TestLink::handshakeRefusingBoard() {
    LinkFixture f;
    f.link.board().faults.answerWith = "-+"; // an answer that does not begin with "+" counts as none
    QCOMPARE(f.ops.Connect(QStringLiteral("Simulator")), OpResult::NoAnswer);
    QCOMPARE(f.link.sentBytes(), QByteArray("GCGCGCGCGCGC"));
    QCOMPARE(f.window.statusText, QStringLiteral("Programmer not responding"));
}

void TestLink::portThatDoesNotOpen() {
    MainState state;
    HeadlessWindow window;
    QtSerialLink link;
    LinkSession session(link, state, window);
    DeviceOperations ops(session);
    QCOMPARE(ops.Connect(QStringLiteral("/nonexistent/ttyNOPE")), OpResult::NotOpen);
    QCOMPARE(window.statusText, QStringLiteral("Not connected "));
    QCOMPARE(window.statusColour, failCol); // the colour stays as LbClear left it
    QVERIFY(!link.isOpen());
    // an empty name fails the same way
    QCOMPARE(ops.Connect(QString()), OpResult::NotOpen);
    QCOMPARE(window.statusText, QStringLiteral("Not connected "));
}

void TestLink::splitAnswerKeptWhole() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.link.board().faults.splitAfter = 2;
    f.link.board().faults.splitGapMs = 30;
    QCOMPARE(f.ops.btnSignClick(), OpResult::Ok);
    QCOMPARE(f.transcript(), (QStringList{"purge", ">> GS", "<< +1", "<< E21"}));
    QCOMPARE(f.state.Str, QStringLiteral("+1E21"));
    QCOMPARE(f.window.statusText, QStringLiteral("Signature :\r\nAtmel (1Eh)  AT89C2051 (21h)"));
}

void TestLink::textOnTheWire() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.link.writeText(QString());
    QVERIFY(f.link.traffic.isEmpty());
    f.link.writeText(QString(QChar(0x0147)) + QStringLiteral("C")); // only the low 8 bits go out
    QCOMPARE(f.link.sentBytes(), QByteArray("\x47\x43"));
}

void TestLink::waitEndsWhenComplete() {
    LinkFixture f;
    QElapsedTimer t;
    t.start();
    QVERIFY(f.connectBoard());
    QVERIFY2(t.elapsed() < 100, "the handshake waits out its 200 ms although the answer came");
    f.session.Delay(0);
    f.session.Delay(-5);
    t.restart();
    f.session.Delay(50);
    QVERIFY(t.elapsed() >= 49);
}

void TestLink::unpluggedWhileOpen() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.link.unplug();
    QCOMPARE(f.window.statusText, QStringLiteral("Not connected "));
    QElapsedTimer t;
    t.start();
    QCOMPARE(f.ops.btnReadClick(), OpResult::NoAnswer);
    QVERIFY(t.elapsed() < 1000);
    QCOMPARE(f.window.statusText, QStringLiteral("Failed to read"));
    QVERIFY(!f.window.busy);
}

void TestLink::strToBaudRate_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rate");
    QTest::newRow("115200") << "115200" << 115200;
    QTest::newRow("110") << "110" << 110;
    QTest::newRow("Custom") << "Custom" << 9600;
    QTest::newRow("cUsToM") << "cUsToM" << 9600;
    QTest::newRow("9601") << "9601" << 9600;
    QTest::newRow("empty") << "" << 9600;
    QTest::newRow("word") << "fast" << 9600;
}

void TestLink::strToBaudRate() {
    QFETCH(QString, text);
    QFETCH(int, rate);
    QCOMPARE(StrToBaudRate(text), rate);
}

void TestLink::chooserLists() {
    QCOMPARE(sortedPortNames({"COM2", "com3", "COM10", "COM1"}), (QStringList{"COM1", "COM10", "COM2", "com3"}));
    QCOMPARE(baudRateNames().size(), 16);
    QCOMPARE(baudRateNames().first(), QStringLiteral("Custom"));
    QCOMPARE(baudRateNames().at(7), QStringLiteral("9600"));
    QCOMPARE(baudRateNames().last(), QStringLiteral("256000"));
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
