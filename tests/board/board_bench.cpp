// tarnwick-board-bench: a full 2 KB write with read-back through the virtual board at 115200
// baud, and where its time goes: the chip's programming, the line, the host, the board.
#include "BoardProcess.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// 2048 bytes that are all programmed (none is FF), as Intel HEX
QByteArray fullImageHex() {
    QByteArray hex;
    for (int row = 0; row < 128; ++row) {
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("full2k.hex"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || f.write(fullImageHex()) < 0)
        return 1;
    f.close();

    BoardProcess board({QStringLiteral("--flash"), dir.filePath(QStringLiteral("chip.bin"))});
    if (!board.running()) {
        std::fprintf(stderr, "tarnwick-board-bench: the virtual board did not start\n");
        return 1;
    }
    const BoardProcess::State before = board.state();
    QElapsedTimer wall;
    wall.start();
    const testsupport::Run r =
        testsupport::run(QStringLiteral("tarnwick-cli"),
                         {QStringLiteral("-q"), QStringLiteral("-p"), board.device(), QStringLiteral("-b"),
                          QStringLiteral("115200"), QStringLiteral("write"), image});
    const double total = double(wall.nsecsElapsed()) / 1e9;
    const BoardProcess::State after = board.state();
    if (r.exitCode != 0 || !after.violations.isEmpty()) {
        std::fprintf(stderr, "tarnwick-board-bench: the write failed: %s%s\n", qPrintable(r.err),
                     qPrintable(after.violations.join('\n')));
        return 1;
    }
    const auto delta = [&](const char* key) { return after[key] - before[key]; };
    const double sim = delta("sim_s"), real = delta("real_s");
    const double chip = delta("write_cycle_s") + delta("erase_s");
    const double line = delta("line_s"), host = delta("host_s");
    const double boardRest = sim - chip - line - host;
    std::printf("Virtual board, AT89C2051, 2048 bytes at 115200 baud: erase, write, read back, verify "
                "(one tarnwick-cli run, connect through the bootloader included)\n");
    std::printf("  wall %.3f s; simulated %.3f s in %.3f s of wall clock (pacing %.4f), max lag %.3f ms\n", total, sim,
                real, sim / real, after["max_lag_ms"]);
    const struct {
        const char* what;
        double seconds;
    } shares[] = {{"chip programming (byte writes 1.2 ms each, the 10 ms erase)", chip},
                  {"line (bytes both ways at 10 bits each)", line},
                  {"host (the line idle waiting for the host: its 10 ms row pause, connect, start-up)", host},
                  {"board (sketch and bootloader: reset waits, reading, the rest)", boardRest}};
    for (const auto& p : shares)
        std::printf("  %-84s %7.3f s %5.1f %%\n", p.what, p.seconds, 100 * p.seconds / sim);
    return 0;
}
