// The real serial port implementation against tarnwick-sim over a pseudo-terminal.
#include "SimProcess.h"
#include "image/ImageFiles.h"
#include "link/DeviceOperations.h"
#include "link/LinkFactory.h"
#include "link/LinkSession.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// opens `device` and runs the handshake
bool connectTo(LinkSession& session, Images& images, const QString& device) {
    session.attach(makeLink(device, 115200));
    session.link()->open();
    return DeviceOperations(session, images).connect().ok();
}

} // namespace

class TestPty : public QObject {
    Q_OBJECT
private slots:
    void writeReadVerify();
    void boardGoesAway();
};

void TestPty::writeReadVerify() {
    SimProcess sim({QStringLiteral("--chip"), QStringLiteral("4051")});
    QVERIFY(sim.running());
    Images images;
    LinkSession session;
    QVERIFY(connectTo(session, images, sim.device()));
    DeviceOperations ops(session, images);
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

void TestPty::boardGoesAway() {
    SimProcess sim;
    Images images;
    LinkSession session;
    QVERIFY(connectTo(session, images, sim.device()));
    DeviceOperations ops(session, images);
    sim.kill();
    QVERIFY(!ops.read());
    QVERIFY(!ops.readSignature());
    // a new board on a new terminal connects again
    SimProcess again;
    QVERIFY(connectTo(session, images, again.device()));
}

QTEST_GUILESS_MAIN(TestPty)
#include "tst_pty.moc"
