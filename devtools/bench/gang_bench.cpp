// Gang benchmark: a full 2 KB write with its read-back (tarnwick-cli `write` of a 2 KB image) on
// one tarnwick-sim board, then on four at once, at 115200 baud. Prints both wall times, their
// ratio, and the tool's processor time (its board processes included) per wall time.
#include "Figures.h"
#include "ToolPaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

constexpr int kBoards = 4;
constexpr int kRuns = 5;

// processor time of the children this process has waited for: the tool and, through it, its
// board processes; the simulators still run and are not counted
double childCpuSeconds() {
    return cpuSeconds(RUSAGE_CHILDREN);
}

Figure runTool(const QString& cli, const QStringList& args) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double cpu0 = childCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    tool.start(cli, args);
    const bool ended = tool.waitForFinished(120000);
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    return {wallMs, (childCpuSeconds() - cpu0) * 1000.0 / wallMs,
            ended && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto [cli, simPath] = toolPaths(argc, argv);
    QTemporaryDir temp;
    const QString image = fullImage(temp);
    if (image.isEmpty())
        return 1;

    std::vector<std::unique_ptr<QProcess>> sims;
    QStringList ports;
    for (int i = 0; i < kBoards; ++i) {
        sims.push_back(std::make_unique<QProcess>());
        sims.back()->start(simPath, {QStringLiteral("--fast")});
        if (!sims.back()->waitForReadyRead(5000)) {
            std::fprintf(stderr, "tarnwick-sim did not start\n");
            return 1;
        }
        ports << QStringLiteral("-p") << QString::fromLocal8Bit(sims.back()->readLine()).trimmed();
    }
    const QStringList command{QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("115200"),
                              QStringLiteral("write"), image};

    // one and four alternate, so a change in the machine's load touches both alike
    std::vector<Figure> one, four;
    for (int run = 0; run < kRuns; ++run) {
        one.push_back(runTool(cli, ports.mid(0, 2) + command));
        four.push_back(runTool(cli, ports + command));
    }
    const Figure a = median(one), b = median(four);
    std::printf("full 2 KB write with read-back at 115200 baud, tarnwick-cli, median of %d runs\n", kRuns);
    std::printf("%-14s wall %8.1f ms   cpu %5.1f %%\n", "one board", a.wallMs, a.cpuShare * 100.0);
    std::printf("%-14s wall %8.1f ms   cpu %5.1f %%\n", "four boards", b.wallMs, b.cpuShare * 100.0);
    std::printf("%-14s %5.3f (goal <= 1.15)   cpu of four boards %.1f %% of wall (goal <= 10 %%)\n", "ratio",
                b.wallMs / a.wallMs, b.cpuShare * 100.0);
    const bool ok = std::all_of(one.begin(), one.end(), [](const Figure& f) { return f.ok; }) &&
                    std::all_of(four.begin(), four.end(), [](const Figure& f) { return f.ok; });
    if (!ok)
        std::printf("a run FAILED\n");
    for (auto& s : sims) {
        s->terminate();
        s->waitForFinished(3000);
    }
    return ok ? 0 : 1;
}
