// tarnwick-board-bench [BIN_DIR]: a full 2 KB erase, write and verify through the virtual board
// at 115200 baud, and where its time goes: the chip's programming, the line, the host, the
// board; set against what it cannot go below: the chip's programming time, the read-back's line
// time and one connect. BIN_DIR (default: this build) holds the tarnwick-cli and
// tarnwick-virtual-board to measure, so another build's figure comes out the same way.
#include "BoardProcess.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int kBaud = 115200;
constexpr int kRows = 128;

// 2048 bytes that are all programmed (none is FF), as Intel HEX
QByteArray fullImageHex() {
    QByteArray hex;
    for (int row = 0; row < kRows; ++row) {
        QByteArray record;
        record.append(char(16)).append(char(row * 16 >> 8)).append(char(row * 16 & 0xFF)).append(char(0));
        for (int k = 0; k < 16; ++k)
            record.append(char((row * 16 + k) * 37 % 255));
        quint8 sum = 0;
        for (char c : record)
            sum = quint8(sum + quint8(c));
        record.append(char(quint8(-sum)));
        hex += ':' + record.toHex().toUpper() + "\n";
    }
    return hex + ":00000001FF\n";
}

struct Timed {
    int exitCode = -1;
    double seconds = 0;
    QString err;
};

Timed cli(const QString& binDir, const QStringList& args) {
    QProcess p;
    QElapsedTimer wall;
    wall.start();
    p.start(binDir + QStringLiteral("/tarnwick-cli"), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, double(wall.nsecsElapsed()) / 1e9,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString binDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : testsupport::binDir();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("full2k.hex"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || f.write(fullImageHex()) < 0)
        return 1;
    f.close();

    BoardProcess board({QStringLiteral("--flash"), dir.filePath(QStringLiteral("chip.bin"))}, binDir);
    if (!board.running()) {
        std::fprintf(stderr, "tarnwick-board-bench: the virtual board did not start\n");
        return 1;
    }
    const QStringList port{QStringLiteral("-q"), QStringLiteral("-p"), board.device(), QStringLiteral("-b"),
                           QString::number(kBaud)};
    // one connect: a run that opens the port, waits out the reset and the bootloader, connects
    // and reads the two signature bytes
    const Timed connect = cli(binDir, port + QStringList{QStringLiteral("signature")});
    const BoardProcess::State before = board.state();
    const Timed write = cli(binDir, port + QStringList{QStringLiteral("write"), image});
    const BoardProcess::State after = board.state();
    if (connect.exitCode != 0 || write.exitCode != 0 || !after.violations.isEmpty()) {
        std::fprintf(stderr, "tarnwick-board-bench: the run failed: %s%s%s\n", qPrintable(connect.err),
                     qPrintable(write.err), qPrintable(after.violations.join('\n')));
        return 1;
    }
    const auto delta = [&](const char* key) { return after[key] - before[key]; };
    const double sim = delta("sim_s"), real = delta("real_s");
    const double chip = delta("write_cycle_s") + delta("erase_s");
    const double line = delta("line_s"), host = delta("host_s");
    // rows streamed while the chip programs overlap line, host and chip time; what is left
    // after the chip and the line is everything else (connect, reset waits, turnarounds)
    const double rest = sim - chip - line;
    std::printf("Virtual board (%s), AT89C2051, 2048 bytes at %d baud: erase, write, read back, verify "
                "(one tarnwick-cli run, connect through the bootloader included)\n",
                qPrintable(binDir), kBaud);
    std::printf("  wall %.3f s; simulated %.3f s in %.3f s of wall clock (pacing %.4f), max lag %.3f ms\n",
                write.seconds, sim, real, sim / real, after["max_lag_ms"]);
    const struct {
        const char* what;
        double seconds;
    } shares[] = {{"chip programming (byte writes 1.2 ms each, the 10 ms erase)", chip},
                  {"line (bytes both ways at 10 bits each)", line},
                  {"neither (connect, reset waits, turnarounds, sketch; less what overlaps)", rest},
                  {"  of the whole: the line idle waiting for the host", host}};
    for (const auto& p : shares)
        std::printf("  %-84s %7.3f s %5.1f %%\n", p.what, p.seconds, 100 * p.seconds / sim);
    // the read-back's line time: per row "+" out and 32 hex digits back, 10 bits a byte
    const double readBack = kRows * (1 + 32) * 10.0 / kBaud;
    const double floor = chip + readBack + connect.seconds;
    std::printf("Against the least it could take: chip programming %.3f s + read-back line %.3f s + one connect "
                "%.3f s (a signature run) = %.3f s\n",
                chip, readBack, connect.seconds, floor);
    std::printf("  ratio %.2fx\n", write.seconds / floor);
    return 0;
}
