// tarnwick-sim as a real board looks from the host's side: each open of its terminal resets
// it, it may vanish mid-transfer, it keeps its flash through a kill, and its command line.
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The host's side of the terminal, opened as a serial program opens a port.
class Host {
public:
    explicit Host(const QString& device) {
        fd_ = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            cfsetspeed(&t, B115200);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Host() { close(); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool send(const QByteArray& bytes) { return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size(); }

    // What arrives until it ends with `want`, the other side hangs up, or `boundMs` passes.
    QByteArray readUntil(const QByteArray& want, int boundMs = 3000) {
        QByteArray got;
        const QDeadlineTimer deadline(boundMs);
        while (!got.endsWith(want) && !gone_) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, int(deadline.remainingTime())) <= 0)
                break;
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            else if (n == 0 || errno != EAGAIN)
                gone_ = true;
        }
        return got;
    }

    // Whether the device went away (a hang-up, end of file or an I/O error) within `boundMs`.
    bool goneWithin(int boundMs) {
        readUntil(QByteArray("\n\x01 never sent"), boundMs);
        return gone_;
    }

private:
    int fd_ = -1;
    bool gone_ = false;
};

// "+", then 16 bytes: one row of a write
QByteArray row(int n) {
    QByteArray bytes(1, '+');
    for (int k = 0; k < 16; ++k)
        bytes += char(n * 16 + k);
    return bytes;
}

} // namespace

class TestSimReset : public QObject {
    Q_OBJECT
private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void openResets_data();
    void openResets();
    void noiseAndBanner_data();
    void noiseAndBanner();
    void vanishes();
    void linkOfAnotherKept();
    void flashKeepsRowsThroughKill();
    void commandLine_data();
    void commandLine();

private:
    QTemporaryDir dir_;
};

// A write mode is left open when the host closes the port. After the next open, a board that
// resets has forgotten it and takes "GC"; one that does not reset still takes a row.
void TestSimReset::openResets_data() {
    QTest::addColumn<QString>("reset");
    QTest::addColumn<QByteArray>("probe");
    QTest::newRow("fixed:0 resets") << "fixed:0" << QByteArray("GC");
    QTest::newRow("none keeps the mode") << "none" << row(0);
}

void TestSimReset::openResets() {
    QFETCH(QString, reset);
    QFETCH(QByteArray, probe);
    SimProcess sim({QStringLiteral("--reset"), reset});
    QVERIFY(sim.running());
    {
        Host host(sim.device());
        QVERIFY(host.isOpen());
        QVERIFY(host.send("GC"));
        QCOMPARE(host.readUntil("+"), QByteArray("+"));
        QVERIFY(host.send("GW"));
        QCOMPARE(host.readUntil("+"), QByteArray("+"));
    }
    Host host(sim.device());
    QVERIFY(host.send(probe));
    QCOMPARE(host.readUntil("+"), QByteArray("+"));
}

// A "GC" sent right at the open falls into the bootloader's deaf time: nothing answers it, and
// the host sees only the glitch and then the banner, at every open.
void TestSimReset::noiseAndBanner_data() {
    QTest::addColumn<QString>("reset");
    QTest::addColumn<int>("opens");
    QTest::newRow("fixed:100") << "fixed:100" << 2;
    QTest::newRow("optiboot") << "optiboot" << 1;
}

void TestSimReset::noiseAndBanner() {
    QFETCH(QString, reset);
    QFETCH(int, opens);
    SimProcess sim({QStringLiteral("--reset"), reset, QStringLiteral("--noise"), QStringLiteral("\\x07~"),
                    QStringLiteral("--banner"), QStringLiteral("Tarnwick board\\r\\n")});
    QVERIFY(sim.running());
    for (int i = 0; i < opens; ++i) {
        Host host(sim.device());
        QVERIFY(host.send("GC"));
        QCOMPARE(host.readUntil("\r\n"), QByteArray("\x07~Tarnwick board\r\n"));
        QVERIFY(host.send("GC"));
        QCOMPARE(host.readUntil("+"), QByteArray("+"));
    }
}

// After the second row the board is gone: the host sees the device hang up, the simulator
// ends by itself and takes its link with it.
void TestSimReset::vanishes() {
    const QString link = dir_.filePath(QStringLiteral("vanishing"));
    SimProcess sim({QStringLiteral("--vanish-after-rows"), QStringLiteral("2"), QStringLiteral("--link"), link});
    QVERIFY(sim.running());
    Host host(link);
    QVERIFY(host.send("GW"));
    QCOMPARE(host.readUntil("+"), QByteArray("+"));
    QVERIFY(host.send(row(0)));
    QCOMPARE(host.readUntil("+"), QByteArray("+"));
    QVERIFY(host.send(row(1)));
    QCOMPARE(host.readUntil("+"), QByteArray("+")); // the last answer still arrives
    QVERIFY(host.goneWithin(3000));
    QVERIFY(sim.waitForExit(3000));
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(sim.errorOutput().contains(QLatin1String("vanished")));
    QVERIFY(!QFileInfo(link).isSymLink());
}

// A link that another simulator took over since is not removed at the end.
void TestSimReset::linkOfAnotherKept() {
    const QString link = dir_.filePath(QStringLiteral("taken"));
    SimProcess sim({QStringLiteral("--link"), link});
    QVERIFY(sim.running());
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QCOMPARE(sim.stop(), 0);
    QCOMPARE(QFileInfo(link).symLinkTarget(), QStringLiteral("/dev/null"));
}

// Rows acknowledged before a SIGKILL are in the flash file, as they would be in the chip.
void TestSimReset::flashKeepsRowsThroughKill() {
    const QString flash = dir_.filePath(QStringLiteral("killed.bin"));
    SimProcess sim({QStringLiteral("--flash"), flash});
    QVERIFY(sim.running());
    Host host(sim.device());
    QVERIFY(host.send("GW"));
    QCOMPARE(host.readUntil("+"), QByteArray("+"));
    QByteArray written;
    for (int n = 0; n < 3; ++n) {
        QVERIFY(host.send(row(n)));
        QCOMPARE(host.readUntil("+"), QByteArray("+"));
        written += row(n).mid(1);
    }
    sim.kill(); // no "-", no clean end
    const QByteArray saved = testsupport::readAll(flash);
    QCOMPARE(saved.size(), 2048);
    QCOMPARE(saved.left(48), written);
    QCOMPARE(saved.mid(48), QByteArray(2048 - 48, char(0xFF)));
}

void TestSimReset::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a piece of standard output
    QTest::addColumn<QString>("err"); // a piece of standard error

    QVERIFY(dir_.isValid());
    const QString file = dir_.filePath(QStringLiteral("plain"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    QTest::newRow("version") << QStringList{"--version"} << 0 << QString("tarnwick-sim 1.") << QString();
    QTest::newRow("help names the reset models") << QStringList{"--help"} << 0 << QString("fixed:MS") << QString();
    QTest::newRow("unknown reset model") << QStringList{"--reset", "sometimes"} << 2 << QString()
                                         << QString("unknown reset model 'sometimes'");
    QTest::newRow("unknown escape") << QStringList{"--banner", "a\\qb"} << 2 << QString() << QString("--banner");
    QTest::newRow("not a number") << QStringList{"--late-ms", "soon"} << 2 << QString() << QString("--late-ms");
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << QString()
                                    << QString("tarnwick-sim: unknown option '--colour'");
    QTest::newRow("Qt's help of its own options")
        << QStringList{"--help-all"} << 2 << QString() << QString("tarnwick-sim: unknown option '--help-all'");
    QTest::newRow("help names --fast") << QStringList{"--help"} << 0 << QString("--fast") << QString();
    QTest::newRow("flash in a missing folder")
        << QStringList{"--flash", dir_.filePath("missing/chip.bin")} << 3 << QString() << dir_.filePath("missing");
    QTest::newRow("flash under a plain file")
        << QStringList{"--flash", file + "/chip.bin"} << 3 << QString() << file + "/chip.bin";
    QTest::newRow("flash is a folder") << QStringList{"--flash", dir_.path()} << 3 << QString() << dir_.path();
}

void TestSimReset::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const testsupport::Run r = testsupport::run(QStringLiteral("tarnwick-sim"), args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(QString::fromLocal8Bit(r.out).contains(out), r.out.constData());
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestSimReset)
#include "tst_sim_reset.moc"
