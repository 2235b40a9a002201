// Transfer benchmark: writes and reads a full 2 KB and a full 4 KB image through the real serial
// link to tarnwick-sim over a pseudo-terminal at 115200 baud, and prints for each the wall time,
// the protocol's floor (the 10 ms pause before each written row plus the line time of every byte,
// the chip's own times set to 0 with --fast), their ratio, and the processor time used per wall time.
#include "Figures.h"
#include "device/DeviceOperations.h"
#include "link/LinkFactory.h"
#include "link/LinkSession.h"
#include "protocol/Protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

constexpr qint32 kBaud = 115200;

template <typename F> Figure measure(F&& operation) {
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    wall.start();
    operation();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    return {wallMs, (cpuSeconds(RUSAGE_SELF) - cpu0) * 1000.0 / wallMs};
}

constexpr int kRuns = 5;

void report(const char* what, const Figure& f, double floorMs) {
    std::printf("%-14s wall %8.1f ms   floor %8.1f ms   ratio %5.3f   cpu %5.1f %%\n", what, f.wallMs, floorMs,
                f.wallMs / floorMs, f.cpuShare * 100.0);
}

int benchChip(const QString& simPath, const char* chip) {
    QProcess sim;
    // the host and the line alone: the chip's own times would only add a constant
    sim.start(simPath, {QStringLiteral("--fast"), QStringLiteral("--chip"), QString::fromLatin1(chip)});
    if (!sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "tarnwick-sim did not start\n");
        return 1;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();

    LinkSession session;
    session.attach(makeLink(device, kBaud));
    session.link()->open();
    DeviceOperations ops(session);
    const bool connected = ops.connect().ok();
    const auto signature = ops.readSignature();
    if (!connected || !signature) {
        std::fprintf(stderr, "no answer from tarnwick-sim on %s\n", qPrintable(device));
        return 1;
    }
    const Chip chipType = signature->chip;
    const int size = chipSize(chipType);
    const int rows = size / 16;
    Image image = erasedImage();
    for (int i = 0; i < size; ++i)
        image[std::size_t(i)] = std::uint8_t(i * 7 + 1);
    QByteArray readBack;

    const double byteMs = std::chrono::duration<double, std::milli>(protocol::lineTime(kBaud, 1)).count();
    const double rowPauseMs = std::chrono::duration<double, std::milli>(protocol::kRowPause).count();
    const double writeFloor = rows * (rowPauseMs + (1 + 16 + 1) * byteMs) + (2 + 1 + 1) * byteMs;
    const double readFloor = rows * (1 + 32) * byteMs + (2 + 1 + 1) * byteMs;

    std::printf("AT89C%s (%d bytes, %d rows) at %d baud via %s, median of %d runs\n", chip, size, rows, kBaud,
                qPrintable(device), kRuns);
    // the median of a few runs, so one scheduling hiccup of a busy machine does not decide it
    bool w = true, r = true;
    std::vector<Figure> writes, reads;
    for (int run = 0; run < kRuns; ++run) {
        // the write stops at the chip's last row
        writes.push_back(measure([&] { w = w && ops.write(image, size, chipType).ok(); }));
        reads.push_back(measure([&] {
            const auto back = ops.read(chipType);
            r = r && back.ok();
            if (back)
                readBack = back->data;
        }));
    }
    report("write", median(writes), writeFloor);
    report("read", median(reads), readFloor);
    const bool same =
        readBack.size() == size && std::equal(image.begin(), image.begin() + size, readBack.begin(),
                                              [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
    std::printf("%-14s %s\n\n", "read back", w && r && same ? "equal" : "DIFFERENT");
    session.link()->close();
    sim.terminate();
    sim.waitForFinished(3000);
    return same ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString simPath =
        argc > 1
            ? QString::fromLocal8Bit(argv[1])
            : QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../tarnwick-sim")).absoluteFilePath();
    int rc = benchChip(simPath, "2051");
    rc |= benchChip(simPath, "4051");
    return rc;
}
