// Batch benchmark: the time per chip of a production run (`tarnwick-cli batch`, one connect for
// all chips) against one `tarnwick-cli write` per chip, each a full 2 KB erase, write, read-back
// and verify on a tarnwick-sim board at 115200 baud. Played on a classic board that answers at
// once on its port's open, on one that resets as an Uno does (optiboot), which every single run
// pays, and on our own board (rows streamed) behind optiboot.
#include "Figures.h"
#include "ToolPaths.h"
#include "link/LinkFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

constexpr int kChips = 5;

// runs the tool to its end with `input` on its standard input; wall milliseconds, or -1 on a failure
double runTool(const QString& cli, const QStringList& args, const QByteArray& input = {}) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer wall;
    wall.start();
    tool.start(cli, args);
    tool.write(input);
    tool.closeWriteChannel();
    const bool ended = tool.waitForFinished(300000);
    const double ms = double(wall.nsecsElapsed()) / 1e6;
    return ended && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0 ? ms : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto [cli, simPath] = toolPaths(argc, argv);
    QTemporaryDir temp;
    // the last two bytes stay erased: the serial number goes there
    const QString image = fullImage(temp, 2);
    if (image.isEmpty())
        return 1;

    std::printf("full 2 KB erase, write, read-back and verify at 115200 baud, %d chips, tarnwick-sim\n", kChips);
    std::fflush(stdout);
    bool ok = true;
    struct Board {
        const char* name;
        QStringList simArgs;
    };
    const QStringList ours{QStringLiteral("--identity"), QString::fromLatin1(simulatedIdentity().trimmed())};
    const Board boards[] = {
        {"classic, no reset", {QStringLiteral("--reset"), QStringLiteral("none")}},
        {"classic, optiboot", {QStringLiteral("--reset"), QStringLiteral("optiboot")}},
        {"ours, optiboot", QStringList{QStringLiteral("--reset"), QStringLiteral("optiboot")} + ours},
    };
    for (const Board& board : boards) {
        QProcess sim;
        sim.start(simPath, board.simArgs);
        if (!sim.waitForReadyRead(5000)) {
            std::fprintf(stderr, "tarnwick-sim did not start\n");
            return 1;
        }
        const QStringList port{QStringLiteral("-q"), QStringLiteral("-p"),
                               QString::fromLocal8Bit(sim.readLine()).trimmed(), QStringLiteral("-b"),
                               QStringLiteral("115200")};
        std::vector<Figure> singles;
        for (int chip = 0; chip < kChips; ++chip) {
            const double ms = runTool(cli, port + QStringList{QStringLiteral("write"), image});
            singles.push_back({ms, 0, ms >= 0});
            ok = ok && ms >= 0;
        }
        // a record of the bench's own, not the user's default one
        const QTemporaryDir recordDir;
        const double batchMs = runTool(cli,
                                       port + QStringList{QStringLiteral("batch"), image, QStringLiteral("--serial"),
                                                          QStringLiteral("0x7FE:1000"), QStringLiteral("--record"),
                                                          recordDir.filePath(QStringLiteral("bench.record"))},
                                       QByteArray(kChips, '\n'));
        ok = ok && batchMs >= 0;
        const double single = median(singles).wallMs;
        const double perChip = batchMs / kChips;
        std::printf("%-18s  write per chip %7.1f ms (median)   batch per chip %7.1f ms   saved %6.1f ms a chip "
                    "(%.0f %%)\n",
                    board.name, single, perChip, single - perChip, 100.0 * (single - perChip) / single);
        std::fflush(stdout);
        sim.terminate();
        sim.waitForFinished(3000);
    }
    if (!ok)
        std::printf("a run FAILED\n");
    return ok ? 0 : 1;
}
