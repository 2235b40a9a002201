// The serial link, reply capture and the connection handshake, against the simulated board.
#include "LinkFixture.h"
#include "TestSupport.h"
#include "core/Colours.h"
#include "link/KnownAdapters.h"
#include "link/LinkFactory.h"
#include "link/QtSerialLink.h"
#include "messages/PortMessages.h"
#include "protocol/BaudRates.h"
#include "sim/UsbAdapter.h"
#include "window/presenter/WindowPresenter.h"

#include <QtTest>

using namespace tarnwick;

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void handshakeFirstAttempt();
    void handshakeSilentBoard();
    void handshakeLateAnswer();
    void handshakeRefusingBoard_data();
    void handshakeRefusingBoard();
    void handshakeAnyPlusAnswer_data();
    void handshakeAnyPlusAnswer();
    void handshakePlusNotConfirmed();
    void portThatDoesNotOpen();
    void simulatedResets_data();
    void simulatedResets();
    void simulatorNames_data();
    void simulatorNames();
    void simulatorOfAnotherChip();
    void splitAnswerKeptWhole();
    void usbAdapterPackets_data();
    void usbAdapterPackets();
    void textOnTheWire();
    void waitEndsWhenComplete();
    void unpluggedWhileOpen();
    void strToBaudRate_data();
    void strToBaudRate();
    void chooserLists();
    void knownAdaptersMatchThePackage();
};

void TestLink::usbAdapterPackets_data() {
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<int>("bytes");        // sent by the board back to back at 115200 baud from 0.1 ms
    QTest::addColumn<QList<int>>("sizes"); // the packets the host gets
    QTest::addColumn<QList<int>>("atUs");  // and when, in microseconds
    // an FTDI holds a short answer until its latency timer runs out, at the next frame
    QTest::newRow("ftdi16, one byte") << "ftdi16" << 1 << QList<int>{1} << QList<int>{17000};
    QTest::newRow("ftdi1, one byte") << "ftdi1" << 1 << QList<int>{1} << QList<int>{2000};
    // a full packet goes at once: 62 bytes take 5.4 ms at 115200, the rest waits its timer
    QTest::newRow("ftdi16, 70 bytes") << "ftdi16" << 70 << QList<int>{62, 8} << QList<int>{6000, 22000};
    // a CH340 or a 16U2 hands on each frame what has come: 11 or 12 bytes a millisecond
    QTest::newRow("ch340, 20 bytes") << "ch340" << 20 << QList<int>{10, 10} << QList<int>{1000, 2000};
    QTest::newRow("u2, 20 bytes") << "u2" << 20 << QList<int>{10, 10} << QList<int>{1000, 2000};
    QTest::newRow("none, 2 bytes") << "none" << 2 << QList<int>{1, 1} << QList<int>{186, 273};
}

// The adapters of the simulators deliver as the real ones do (the board's bytes in USB packets,
// the host's at frame boundaries), so the host's waits meet what a real line does.
void TestLink::usbAdapterPackets() {
    QFETCH(QString, adapter);
    QFETCH(int, bytes);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, atUs);
    const auto kind = UsbAdapter::parse(adapter.toStdString());
    QVERIFY(kind);
    UsbAdapter a(*kind);
    const int64_t byteNs = 10'000'000'000LL / 115200;
    for (int k = 0; k < bytes; ++k)
        a.fromBoard(uint8_t(k), 100'000 + (k + 1) * byteNs);
    QList<int> gotSizes, gotAt;
    int next = 0;
    while (const auto due = a.nextDeliveryNs()) {
        const std::vector<uint8_t> packet = a.toHost(*due);
        for (uint8_t b : packet)
            QCOMPARE(int(b), next++); // in order, nothing lost
        gotSizes.append(int(packet.size()));
        gotAt.append(int(*due / 1000));
    }
    QCOMPARE(gotSizes, sizes);
    QCOMPARE(gotAt, atUs);
    QCOMPARE(a.toBoardAt(1'500'000), *kind == UsbAdapter::Kind::None ? 1'500'000 : 2'000'000);
    QVERIFY(!UsbAdapter::parse("ftdi"));
}

void TestLink::handshakeFirstAttempt() {
    LinkFixture f(0x21, 9600);
    f.presenter.Connect(QStringLiteral("Simulator"));
    // the acknowledgement, then one more clean exchange to confirm it
    QCOMPARE(f.transcript(), (QStringList{"purge", ">> GC", "<< +", "purge", ">> GC", "<< +"}));
    QCOMPARE(f.window.statusText, QStringLiteral("Programmer connected \r\nSimulator to 9600 baud"));
    QCOMPARE(f.window.statusColour, luckCol);
    for (Command c : {Command::Read, Command::Erase, Command::Sign, Command::VControl})
        QVERIFY(f.window.isCommandEnabled(c));
    QVERIFY(!f.window.isCommandEnabled(Command::Write)); // nothing imported
    QVERIFY(!f.window.busy);
    QVERIFY(f.nowMs() < 50); // a board that answers at once costs two round trips and a short settle
}

void TestLink::handshakeSilentBoard() {
    LinkFixture f;
    f.link->board().faults.silent = true;
    f.presenter.Connect(QStringLiteral("Simulator"));
    QCOMPARE(f.nowMs(), 3000); // the connect deadline
    QStringList expected;
    for (int i = 0; i < 15; ++i)
        expected << "purge"
                 << ">> GC";
    QCOMPARE(f.transcript(), expected);
    // the GCs go out 200 ms apart
    QList<qint64> sendTimes;
    for (const auto& e : f.link->traffic)
        if (e.what == QLatin1String(">>"))
            sendTimes.append(e.ms);
    for (int i = 1; i < sendTimes.size(); ++i)
        QCOMPARE(sendTimes[i] - sendTimes[i - 1], 200);
    QCOMPARE(f.window.statusText, QStringLiteral("Programmer not responding"));
    QCOMPARE(f.window.statusColour, failCol);
    QVERIFY(f.window.panels[1].isEmpty()); // the status bar is the import's
    QCOMPARE(f.window.statusTip,
             QStringLiteral("no board answered on Simulator within 3.0 s: nothing arrived (is the board powered and "
                            "its sketch loaded? A board with Tarnwick's own sketch answers at 1200, 2400, 4800, 9600, "
                            "14400, 19200, 38400, 56000, 57600, 115200, 128000 and 256000; any other board only at "
                            "its sketch's rate: try another rate than 115200)"));
    // at a rate our board cannot take, the message says which one it can
    DeviceError silent{DeviceErrorKind::NoAnswer, Exchange::Connect, -1, 0, {}, {}};
    silent.waited = std::chrono::seconds(3);
    QVERIFY(noBoardMessage(QStringLiteral("/dev/ttyUSB0"), silent, 600)
                .endsWith(QLatin1String("not even a board with Tarnwick's own sketch answers: it takes 1200, 2400, "
                                        "4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000 and 256000; "
                                        "try 115200)")));
    QVERIFY(!f.window.isCommandEnabled(Command::Read));
}

void TestLink::handshakeLateAnswer() {
    LinkFixture f;
    f.link->board().faults.lateMs = 300; // the first answer arrives during the second attempt
    QVERIFY(f.connectBoard());
    QVERIFY(f.nowMs() < 1000);
}

void TestLink::handshakeRefusingBoard_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("minus first") << QByteArray("-+");
    QTest::newRow("noise then plus") << QByteArray("\xff+");
}

void TestLink::handshakeRefusingBoard() {
    QFETCH(QByteArray, answer);
    LinkFixture f;
    f.link->board().faults.answerWith = answer; // only an answer that starts with "+" counts
    f.link->open();
    const auto r = f.ops.connect();
    QCOMPARE(r.error().kind, DeviceErrorKind::NoAnswer);
    QCOMPARE(r.error().bytesSeen, 15 * answer.size());
    QCOMPARE(f.link->sentBytes(), QByteArray("GC").repeated(15));
    QCOMPARE(f.nowMs(), 3000);
    const QString message = noBoardMessage(QStringLiteral("Simulator"), r.error(), 115200);
    QVERIFY2(message.contains(QStringLiteral("no answer started with \"+\"")), qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("wrong baud rate"))); // 30 or 45 bytes of it
}

namespace {

// When each "GC" went out, in ms on the virtual clock.
QList<qint64> connectTimes(const SimLink& link) {
    QList<qint64> times;
    for (const auto& e : link.traffic)
        if (e.what == QLatin1String(">>") && e.bytes == "GC")
            times.append(e.ms);
    return times;
}

} // namespace

void TestLink::handshakeAnyPlusAnswer_data() {
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QByteArray>("answer"); // "%1" stands for a counter, one up at each "GC"
    const QByteArray seventy = "+" + QByteArray(67, 'x') + "\r\n";
    QTest::newRow("+OK and a counter") << 115200 << QByteArray("+OK %1\r\n");
    QTest::newRow("+OK and a counter, 9600") << 9600 << QByteArray("+OK %1\r\n");
    QTest::newRow("70 characters at 9600") << 9600 << seventy;
    QTest::newRow("70 characters at 9600, no line end") << 9600 << seventy.chopped(2);
    QTest::newRow("+BOARD, no line end") << 115200 << QByteArray("+BOARD");
    QTest::newRow("+BOARD, no line end, 9600") << 9600 << QByteArray("+BOARD");
    // the simulated board hands on an answer when its last byte has come: 200 at 19200 take 104 ms
    QTest::newRow("200 characters at 19200, no line end") << 19200 << "+" + QByteArray(199, 'y');
}

// Whatever follows its "+", an answer connects at the first attempt and its confirmation, which
// waits until the answer is whole; nothing of it is left to spoil the next command.
void TestLink::handshakeAnyPlusAnswer() {
    QFETCH(qint32, baud);
    QFETCH(QByteArray, answer);
    LinkFixture f(0x21, baud);
    int count = 0;
    f.link->board().connectAnswer = [&] {
        QByteArray a = answer;
        return a.replace("%1", QByteArray::number(++count));
    };
    f.link->open();
    const auto c = f.ops.connect();
    QVERIFY(c);
    QCOMPARE(f.link->sentBytes(), QByteArray("GCGC"));
    QCOMPARE(c->answer, QByteArray(answer).replace("%1", "1")); // the first answer, whole
    QVERIFY(!c->board);
    // the first answer had come whole before the confirming "GC" went out
    qsizetype before = 0;
    int sent = 0;
    for (const auto& e : f.link->traffic) {
        if (e.what == QLatin1String(">>") && ++sent == 2)
            break;
        if (e.what == QLatin1String("<<"))
            before += e.bytes.size();
    }
    QCOMPARE(before, c->answer.size());
    const auto sig = f.ops.readSignature();
    QVERIFY(sig && sig->wellFormed());
}

// An answer that starts with "+" once and is never confirmed: the next attempt waits its 200 ms
// like any other, and the failure says what came.
void TestLink::handshakePlusNotConfirmed() {
    LinkFixture f(0x21, 9600);
    int count = 0;
    f.link->board().connectAnswer = [&] { return ++count == 1 ? QByteArray("+ready\r\n") : QByteArray(); };
    f.link->open();
    const auto r = f.ops.connect();
    QVERIFY(!r);
    QCOMPARE(r.error().unconfirmed, 1);
    const QList<qint64> times = connectTimes(*f.link);
    QVERIFY(times.size() <= 16);
    for (int i = 2; i < times.size(); ++i) // the second is the confirmation
        QVERIFY2(times[i] - times[i - 1] >= 200, qPrintable(QString::number(times[i] - times[i - 1])));
    const QString message = noBoardMessage(QStringLiteral("Simulator"), r.error(), 9600);
    QVERIFY2(message.contains(QStringLiteral(": 8 bytes arrived; 1 answer(s) started with \"+\"")),
             qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("\"+ready\\x0d\\x0a\"")));
    QVERIFY(!message.contains(QStringLiteral("baud rate")));
}

void TestLink::simulatedResets_data() {
    QTest::addColumn<QString>("loader");
    QTest::addColumn<QByteArray>("banner");
    QTest::newRow("optiboot") << "optiboot" << QByteArray();
    QTest::newRow("oldboot") << "oldboot" << QByteArray();
    QTest::newRow("slow, 2.5 s") << "fixed:2500" << QByteArray();
    QTest::newRow("banner holding +") << "optiboot" << QByteArray("+ Tarnwick +\r\n");
}

// The in-process board resetting like an Arduino, on the virtual clock: each connects, with the
// signature asked soon after the sketch starts, and the noise and banner do no harm.
void TestLink::simulatedResets() {
    QFETCH(QString, loader);
    QFETCH(QByteArray, banner);
    LinkFixture f;
    BoardStartup::Config config;
    QVERIFY(BoardStartup::parseLoader(loader, config));
    config.noise = "\xff\x00";
    config.banner = banner;
    f.link->setStartup(config);
    f.link->open();
    const auto c = f.ops.connect();
    QVERIFY(c);
    QVERIFY(f.ops.readSignature());
    // the sketch's start is the last event of the bootloader; the signature follows within
    // one 200 ms attempt and its confirmation
    QVERIFY(f.nowMs() < 3000);
    QVERIFY(c->bytesSeen >= 2 + banner.size());
}

void TestLink::simulatorNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("simulator");
    QTest::newRow("sim") << "sim" << true;
    QTest::newRow("4 KB") << "sim:4051" << true;
    QTest::newRow("resetting") << "sim:4051:optiboot" << true;
    QTest::newRow("window entry") << "Simulator" << true;
    QTest::newRow("a device called simple") << "simple" << false;
    QTest::newRow("unknown option") << "sim:8051" << false;
    QTest::newRow("device path") << "/dev/ttyUSB0" << false;
}

void TestLink::simulatorNames() {
    QFETCH(QString, name);
    QFETCH(bool, simulator);
    QCOMPARE(isSimulatorName(name), simulator);
    QCOMPARE(dynamic_cast<SimLink*>(makeLink(name, 9600).get()) != nullptr, simulator);
}

// Connecting to another simulated chip gives that chip, not the board of the last connection.
void TestLink::simulatorOfAnotherChip() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.presenter.Connect(QStringLiteral("sim:4051"));
    QVERIFY(f.presenter.btnSignClick());
    QCOMPARE(f.images.Sign, Chip::AT89C4051);
}

void TestLink::portThatDoesNotOpen() {
    Images images;
    HeadlessWindow window;
    LinkSession session;
    WindowPresenter presenter(window, session, images);
    presenter.Connect(QStringLiteral("/nonexistent/ttyNOPE"));
    QCOMPARE(window.statusText, QStringLiteral("Not connected "));
    QCOMPARE(window.statusColour, failCol); // the colour stays as LbClear left it
    QVERIFY(!session.isOpen());
    QCOMPARE(DeviceOperations(session).connect().error().kind, DeviceErrorKind::NotOpen);
    // an empty name fails the same way
    window.statusText.clear();
    presenter.Connect(QString());
    QCOMPARE(window.statusText, QStringLiteral("Not connected "));
}

void TestLink::splitAnswerKeptWhole() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.link->board().faults.splitAfter = 2;
    f.link->board().faults.splitGapMs = 30;
    QVERIFY(f.presenter.btnSignClick());
    QCOMPARE(f.transcript(), (QStringList{"purge", ">> GS", "<< +1", "<< E21"}));
    QCOMPARE(f.session.Str, QStringLiteral("+1E21"));
    QCOMPARE(f.window.statusText, QStringLiteral("Signature :\r\nAtmel (1Eh)  AT89C2051 (21h)"));
}

void TestLink::textOnTheWire() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.session.send(QString());
    QVERIFY(f.link->traffic.isEmpty());
    f.session.send(QString(QChar(0x0147)) + QStringLiteral("C")); // only the low 8 bits go out
    QCOMPARE(f.link->sentBytes(), QByteArray("\x47\x43"));
}

void TestLink::waitEndsWhenComplete() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    QVERIFY2(f.nowMs() < 50, "the connect sequence waits out its 200 ms although the answer came");
    const qint64 before = f.nowMs();
    f.session.Delay(Millis(0));
    f.session.Delay(Millis(-5));
    QCOMPARE(f.nowMs(), before);
    f.session.Delay(Millis(50));
    QCOMPARE(f.nowMs(), before + 50);
}

void TestLink::unpluggedWhileOpen() {
    LinkFixture f;
    QVERIFY(f.connectBoard());
    f.link->unplug();
    QCOMPARE(f.window.statusText, QStringLiteral("Not connected "));
    const auto r = f.ops.read();
    QCOMPARE(r.error().kind, DeviceErrorKind::PortGone);
    QVERIFY(!f.presenter.btnReadClick());
    // the status line says so and its tooltip gives the reason, without a box; the device
    // commands stay as they were
    QVERIFY(f.window.errors.isEmpty());
    QVERIFY(f.window.panels[1].isEmpty());
    QCOMPARE(f.window.statusTip,
             QStringLiteral("The board is gone (Simulator: the device was removed) during the read request (\"GR\"). "
                            "Connect it again and click \"Open ComPort\"."));
    QCOMPARE(f.window.statusText, QStringLiteral("Not connected "));
    QVERIFY(f.window.isCommandEnabled(Command::Read));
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

// The udev rule and the AppStream metainfo name the same USB adapters as the program's own list:
// a board the program finds is one the seat's user may open, and the other way round.
void TestLink::knownAdaptersMatchThePackage() {
    QSet<QString> known;
    for (const KnownAdapter& a : knownAdapters())
        known.insert(
            QStringLiteral("%1:%2").arg(a.vendorId, 4, 16, QLatin1Char('0')).arg(a.productId, 4, 16, QLatin1Char('0')));

    QSet<QString> rule;
    const QString rules =
        QString::fromLatin1(testsupport::readAll(QStringLiteral(TARNWICK_SOURCE_DIR "/packaging/60-tarnwick.rules")));
    const QRegularExpression ruleLine(
        QStringLiteral(R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f|]+)")re"));
    for (auto m = ruleLine.globalMatch(rules); m.hasNext();) {
        const QRegularExpressionMatch line = m.next();
        for (const QString& product : line.captured(2).split(QLatin1Char('|')))
            rule.insert(line.captured(1) + QLatin1Char(':') + product);
    }
    QCOMPARE(rule, known);

    QSet<QString> metainfo;
    const QString xml = QString::fromLatin1(testsupport::readAll(
        QStringLiteral(TARNWICK_SOURCE_DIR "/packaging/io.github.tarnwick.tarnwick.metainfo.xml.in")));
    const QRegularExpression modalias(QStringLiteral("<modalias>usb:v([0-9A-F]{4})p([0-9A-F]{4})d\\*</modalias>"));
    for (auto m = modalias.globalMatch(xml); m.hasNext();) {
        const QRegularExpressionMatch line = m.next();
        metainfo.insert(line.captured(1).toLower() + QLatin1Char(':') + line.captured(2).toLower());
    }
    QCOMPARE(metainfo, known);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
