// Connecting to boards that behave like real Arduinos (a reset on every open, a bootloader,
// noise, a banner), boards that vanish, and ports that cannot be opened: through the real
// serial port class against tarnwick-sim on a pseudo-terminal.
#include "SimProcess.h"
#include "device/DeviceOperations.h"
#include "link/LinkFactory.h"
#include "link/LinkSession.h"
#include "messages/PortMessages.h"

#include <QTemporaryDir>
#include <QtTest>
#include <grp.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// What went over the line during a connection, both ways, in order.
struct Traffic {
    QList<QPair<bool, QByteArray>> bursts; // true: to the board
    // "GC" sent after the first byte of `marker` arrived (-1: it never arrived)
    int connectsAfter(const QByteArray& marker) const {
        QByteArray received;
        int after = -1;
        for (const auto& [toBoard, bytes] : bursts) {
            if (!toBoard) {
                received += bytes;
                if (after < 0 && received.contains(marker.left(1)))
                    after = 0;
            } else if (after >= 0 && bytes == "GC") {
                ++after;
            }
        }
        return after;
    }
};

} // namespace

class TestConnect : public QObject {
    Q_OBJECT
private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void resetModels_data();
    void resetModels();
    void vanishMidWrite();
    void busyPort();
    void permissionAdvice();
};

void TestConnect::resetModels_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("maxConfirmingGc"); // "GC" sent once the sketch has spoken
    const QStringList banner{"--banner", "Tarnwick board +ready\\r\\n", "--noise", "\\xff"};
    QTest::newRow("no reset") << QStringList{"--reset", "none"} << 2;
    QTest::newRow("optiboot") << QStringList{"--reset", "optiboot"} + banner << 3;
    QTest::newRow("old Nano bootloader") << QStringList{"--reset", "oldboot"} + banner << 3;
    QTest::newRow("slow board, 2 s") << QStringList{"--reset", "fixed:2000"} + banner << 3;
}

// Each model connects, and the signature follows within one attempt of the sketch's first words
// (two "GC": the acknowledgement and its confirmation, plus one that the banner spoiled).
void TestConnect::resetModels() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, maxConfirmingGc);
    SimProcess sim(simArgs);
    QVERIFY(sim.running());
    LinkSession session;
    Traffic traffic;
    session.trace = [&](LinkSession::Direction d, const QByteArray& bytes, Nanos) {
        traffic.bursts.append({d == LinkSession::Direction::ToBoard, bytes});
    };
    session.attach(makeLink(sim.device(), 115200));
    session.link()->open();
    DeviceOperations ops(session);
    const auto c = ops.connect();
    QVERIFY2(c, qPrintable(QStringLiteral("%1 bytes seen").arg(c ? 0 : c.error().bytesSeen)));
    const auto sig = ops.readSignature();
    QVERIFY(sig && sig->wellFormed());
    if (simArgs.contains(QStringLiteral("none"))) {
        QCOMPARE(c->attempts, 2);
    } else {
        const int after = traffic.connectsAfter("Tarnwick");
        QVERIFY(after >= 1 && after <= maxConfirmingGc);
    }
}

void TestConnect::vanishMidWrite() {
    SimProcess sim({QStringLiteral("--vanish-after-rows"), QStringLiteral("5")});
    const testsupport::Run r =
        testsupport::run(QStringLiteral("tarnwick-cli"),
                         {QStringLiteral("-p"), sim.device(), QStringLiteral("-b"), QStringLiteral("115200"),
                          QStringLiteral("write"), testsupport::fixture(QStringLiteral("lut_table.hex"))});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err.count(QStringLiteral("tarnwick-cli:")), 1); // one error, no storm
    QVERIFY2(r.err.contains(QStringLiteral("the board is gone")), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("during write row")));
    QVERIFY(r.err.contains(QStringLiteral("the chip may be partly written")));
}

// A port another program holds: the message names the holder (here, this test itself).
void TestConnect::busyPort() {
    SimProcess sim;
    LinkSession first, second;
    first.attach(makeLink(sim.device(), 115200));
    first.link()->open();
    QVERIFY(first.isOpen());
    second.attach(makeLink(sim.device(), 115200));
    second.link()->open();
    QVERIFY(!second.isOpen());
    QCOMPARE(second.link()->failure().kind, PortFailure::Kind::Busy);
    const QString message = openFailureMessage(sim.device(), second.link()->failure());
    QVERIFY2(message.contains(QStringLiteral("is busy: held by process %1").arg(getpid())), qPrintable(message));
}

// The advice names the group that owns the device and the command that joins it.
void TestConnect::permissionAdvice() {
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("ttyUSB7"));
    QFile f(node);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // serial devices belong to "dialout" on Debian; give the stand-in node that group if we may
    if (const group* dialout = getgrnam("dialout"))
        (void)chown(QFile::encodeName(node).constData(), uid_t(-1), dialout->gr_gid);
    const QString group = QFileInfo(node).group();
    const QString message =
        openFailureMessage(node, PortFailure{PortFailure::Kind::Permission, node, QStringLiteral("Permission denied")});
    if (group == QLatin1String("root"))
        QCOMPARE(message, QStringLiteral("no permission to open %1 (Permission denied)").arg(node));
    else
        QVERIFY2(message.contains(QStringLiteral("sudo usermod -aG %1 $USER").arg(group)), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestConnect)
#include "tst_connect.moc"
