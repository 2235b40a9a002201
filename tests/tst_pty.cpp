// The real serial port implementation against tarnwick-sim over a pseudo-terminal.
#include "SimProcess.h"
#include "core/HeadlessWindow.h"
#include "image/ImageCommands.h"
#include "link/DeviceOperations.h"
#include "link/LinkSession.h"
#include "link/QtSerialLink.h"

#include <QtTest>

using namespace tarnwick;

class TestPty : public QObject {
    Q_OBJECT
private slots:
    void writeReadVerify();
    void boardGoesAway();
};

void TestPty::writeReadVerify() {
    SimProcess sim({QStringLiteral("--chip"), QStringLiteral("4051")});
    QVERIFY(sim.running());
    MainState state;
    HeadlessWindow window;
    QtSerialLink link;
    link.setBaudRate(115200);
    LinkSession session(link, state, window);
    DeviceOperations ops(session);
    QCOMPARE(ops.Connect(sim.device()), OpResult::Ok);
    QCOMPARE(ops.btnSignClick(), OpResult::Ok);
    QCOMPARE(state.Sign, 41);
    for (int i = 0; i < 4096; ++i)
        state.writeData[std::size_t(i)] = std::uint8_t(i ^ (i >> 8));
    state.writeEnd = 4096;
    state.nSt = 256;
    state.flagI = true;
    QCOMPARE(ops.btnWriteClick(), OpResult::Ok);
    QCOMPARE(ops.btnReadClick(), OpResult::Ok);
    ImageCommands images(state, window);
    images.pauseMs = 0;
    QVERIFY(images.btnVerifyClick());
    QCOMPARE(sim.stop(), 0); // ends cleanly on SIGTERM
}

void TestPty::boardGoesAway() {
    SimProcess sim;
    MainState state;
    HeadlessWindow window;
    QtSerialLink link;
    LinkSession session(link, state, window);
    DeviceOperations ops(session);
    QCOMPARE(ops.Connect(sim.device()), OpResult::Ok);
    sim.kill();
    QElapsedTimer t;
    t.start();
    QVERIFY(ops.btnReadClick() != OpResult::Ok);
    QVERIFY(ops.btnSignClick() != OpResult::Ok);
    QVERIFY(t.elapsed() < 3000);
    QVERIFY(!window.busy);
    // a new board on a new terminal connects again
    SimProcess again;
    QCOMPARE(ops.Connect(again.device()), OpResult::Ok);
}

QTEST_GUILESS_MAIN(TestPty)
#include "tst_pty.moc"
