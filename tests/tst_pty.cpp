// The real serial port implementation against tarnwick-sim over a pseudo-terminal.
#include "ImagesOperations.h"
#include "SimProcess.h"
#include "device/DeviceOperations.h"
#include "image/ImageFiles.h"
#include "link/LinkFactory.h"
#include "link/LinkSession.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// opens `device` and runs the handshake
bool connectTo(LinkSession& session, Images& images, const QString& device) {
    session.attach(makeLink(device, 115200));
    session.link()->open();
    return ImagesOperations(session, images).connect().ok();
}

} // namespace

class TestPty : public QObject {
    Q_OBJECT
private slots:
    void writeReadVerify();
    void fixturesThroughEachAdapter_data();
    void fixturesThroughEachAdapter();
    void boardGoesAway();
    void nextHostFindsTheBoardMidMode();
};

void TestPty::writeReadVerify() {
    SimProcess sim({QStringLiteral("--chip"), QStringLiteral("4051")});
    QVERIFY(sim.running());
    Images images;
    LinkSession session;
    QVERIFY(connectTo(session, images, sim.device()));
    ImagesOperations ops(session, images);
    const auto sig = ops.readSignature();
    QVERIFY(sig);
    QCOMPARE(sig->chip, Chip::AT89C4051);
    QVERIFY(sig->wellFormed());
    for (int i = 0; i < 4096; ++i)
        images.writeData[std::size_t(i)] = std::uint8_t(i ^ (i >> 8));
    images.writeEnd = 4096;
    const auto w = ops.write();
    QVERIFY(w);
    QCOMPARE(w->rows, 256);
    QCOMPARE(w->bytes, 4096);
    const auto r = ops.read();
    QVERIFY(r);
    QCOMPARE(r->bytes, 4096);
    QVERIFY(!firstDifference(images));
    QCOMPARE(sim.stop(), 0); // ends cleanly on SIGTERM
}

void TestPty::fixturesThroughEachAdapter_data() {
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("adapter");
    for (const char* adapter : {"none", "ftdi16", "ftdi1", "ch340", "u2"})
        for (const QString& stem : testsupport::imageFixtures())
            QTest::newRow(qPrintable(stem + QStringLiteral(" via ") + QLatin1String(adapter)))
                << stem << QString::fromLatin1(adapter);
}

// A board of ours behind each USB adapter: its identity, which spans several USB packets at
// 115200 baud (and may wait out an FTDI's latency timer), is taken whole, so the signature's
// answer is clean; each fixture is written (streamed), read back (in bulk, on the faster line) and
// matches.
void TestPty::fixturesThroughEachAdapter() {
    QFETCH(QString, stem);
    QFETCH(QString, adapter);
    const QByteArray identity = "Tarnwick 2.1 autobaud stream lock guard bulk fast";
    const QString chip = testsupport::meta(stem).value(QStringLiteral("chip"), QStringLiteral("2051"));
    SimProcess sim({QStringLiteral("--adapter"), adapter, QStringLiteral("--chip"), chip, QStringLiteral("--identity"),
                    QString::fromLatin1(identity)});
    QVERIFY2(sim.running(), qPrintable(sim.errorOutput()));
    Images images;
    LinkSession session;
    session.attach(makeLink(sim.device(), 115200));
    session.link()->open();
    ImagesOperations ops(session, images);
    const auto c = ops.connect();
    QVERIFY2(c, qPrintable(QString::fromLatin1(c ? QByteArray() : c.error().received)));
    QCOMPARE(c->answer, "+" + identity + "\r\n");
    QVERIFY(c->board && c->board->has(feature::kFast));
    const auto sig = ops.readSignature();
    QVERIFY2(sig && sig->wellFormed(), qPrintable(sig ? sig->answer : QString::fromLatin1(sig.error().received)));
    const QByteArray bin = testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin")));
    for (qsizetype i = 0; i < bin.size(); ++i)
        images.writeData[std::size_t(i)] = std::uint8_t(bin[i]);
    images.writeEnd = int(bin.size());
    const auto w = ops.write();
    QVERIFY2(w, qPrintable(QString::fromLatin1(w ? QByteArray() : w.error().received)));
    const auto r = ops.read();
    QVERIFY2(r, qPrintable(QString::fromLatin1(r ? QByteArray() : r.error().received)));
    const auto difference = firstDifference(images);
    QVERIFY2(!difference, qPrintable(QString::number(difference ? difference->address : -1)));
    QCOMPARE(sim.stop(), 0);
}

void TestPty::boardGoesAway() {
    SimProcess sim;
    Images images;
    LinkSession session;
    QVERIFY(connectTo(session, images, sim.device()));
    ImagesOperations ops(session, images);
    sim.kill();
    QVERIFY(!ops.read());
    QVERIFY(!ops.readSignature());
    // a new board on a new terminal connects again
    SimProcess again;
    QVERIFY(connectTo(session, images, again.device()));
}

// A board without auto-reset (the reset model played only at the first open) is left in read mode
// by a host that was killed; the next host's connect is foreign to the mode, ends it, and connects.
void TestPty::nextHostFindsTheBoardMidMode() {
    SimProcess sim({QStringLiteral("--reset"), QStringLiteral("optiboot"), QStringLiteral("--autoreset"),
                    QStringLiteral("no"), QStringLiteral("--adapter"), QStringLiteral("u2"),
                    QStringLiteral("--identity"), QStringLiteral("Tarnwick 2.1 autobaud stream lock guard bulk fast")});
    QVERIFY(sim.running());
    Images images;
    {
        LinkSession killed;
        QVERIFY(connectTo(killed, images, sim.device()));
        killed.send(QStringLiteral("GR"));
        killed.Delay(std::chrono::milliseconds(50));
    } // closed with no "-"
    LinkSession next;
    QVERIFY(connectTo(next, images, sim.device()));
    const auto sig = DeviceOperations(next).readSignature();
    QVERIFY(sig && sig->wellFormed());
}

QTEST_GUILESS_MAIN(TestPty)
#include "tst_pty.moc"
