// tarnwick-board-bench [BIN_DIR]: a full 2 KB erase, write and verify through the virtual board
// at 115200 baud, and where its time goes: the connect, the erase, the write, the read-back and
// the rest; set against what it cannot go below: the chip's programming time and one connect.
// Then a batch chip against its chip time, a full AT89S4051 (over its serial interface) against
// the time its datasheet gives for the erase and every byte, and the cycle behind the USB adapter
// models ftdi16 and u2. BIN_DIR (default: this build) holds the tarnwick-cli and
// tarnwick-virtual-board to measure, so another build's figure comes out the same way.
#include "BoardProcess.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBaud = 115200;
constexpr int kRows = 128;

// `bytes` bytes from address 0 that are all programmed (none is FF), as Intel HEX
QByteArray fullImageHex(int bytes) {
    QByteArray hex;
    for (int row = 0; row < bytes / 16; ++row) {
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
    QByteArray out;
};

Timed cli(const QString& binDir, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    QElapsedTimer wall;
    wall.start();
    p.start(binDir + QStringLiteral("/tarnwick-cli"), args);
    p.waitForStarted(10000);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, double(wall.nsecsElapsed()) / 1e9,
            QString::fromLocal8Bit(p.readAllStandardError()), p.readAllStandardOutput()};
}

// The times (seconds from the first byte) at which the host sent each command of a wire trace,
// and the time of its last line.
struct Phases {
    QMap<QByteArray, double> sent; // "GE" -> the first time it was sent
    double last = 0;
};

Phases phases(const QByteArray& trace) {
    Phases p;
    const QRegularExpression line(QStringLiteral("^\\S+\\s+([0-9.]+) ms  (>>|<<)  ([0-9A-F ]+)"));
    for (const QByteArray& text : trace.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(text));
        if (!m.hasMatch())
            continue;
        const double at = m.captured(1).toDouble() / 1000;
        p.last = at;
        const QByteArray bytes = QByteArray::fromHex(m.captured(3).toLatin1());
        // a command's two letters ("GF3" counts as "GF")
        if (m.captured(2) == QLatin1String(">>") && (bytes.size() == 2 || bytes.size() == 3) && bytes.startsWith('G') &&
            !p.sent.contains(bytes.left(2)))
            p.sent.insert(bytes.left(2), at);
    }
    return p;
}

// One signature run (the connect) and then one write of `image`, on a fresh virtual board of its own,
// with the board's figures before and after the write.
struct BoardWrite {
    Timed connect, write;
    BoardProcess::State before, after;
    bool running = false;
    // the chip's own busy time during the write: its byte writes and its erase
    double chipSeconds() {
        return after["write_cycle_s"] + after["erase_s"] - before["write_cycle_s"] - before["erase_s"];
    }
};

BoardWrite writeOnAFreshBoard(const QString& binDir, const QStringList& boardArgs, const QString& image) {
    BoardProcess board(boardArgs, binDir);
    const QStringList port{QStringLiteral("-q"), QStringLiteral("-p"), board.device(), QStringLiteral("-b"),
                           QString::number(kBaud)};
    BoardWrite w;
    w.connect = cli(binDir, port + QStringList{QStringLiteral("signature")});
    w.before = board.state();
    w.write = cli(binDir, port + QStringList{QStringLiteral("write"), image});
    w.after = board.state();
    w.running = board.running();
    return w;
}

// The verified 2 KB cycle on a fresh board behind a USB adapter model: its wall time against the
// chip's time plus one connect through the same adapter. False when a run failed.
bool throughAdapter(const QString& binDir, const QString& image, const QString& adapter, const QString& flash) {
    BoardWrite w =
        writeOnAFreshBoard(binDir, {QStringLiteral("--flash"), flash, QStringLiteral("--adapter"), adapter}, image);
    const Timed &connect = w.connect, &write = w.write;
    if (!w.running || connect.exitCode != 0 || write.exitCode != 0) {
        std::fprintf(stderr, "tarnwick-board-bench: through %s: %s%s\n", qPrintable(adapter), qPrintable(connect.err),
                     qPrintable(write.err));
        return false;
    }
    const double chip = w.chipSeconds();
    std::printf(
        "  through %-7s wall %.3f s; chip %.3f s + one connect %.3f s = %.3f s; ratio %.2fx (max lag %.1f ms)\n",
        qPrintable(adapter), write.seconds, chip, connect.seconds, chip + connect.seconds,
        write.seconds / (chip + connect.seconds), w.after["max_lag_ms"]);
    return true;
}

void share(const char* what, double seconds, double whole) {
    std::printf("  %-78s %7.3f s %5.1f %%\n", what, seconds, 100 * seconds / whole);
}

// A full AT89S4051 written and verified, against its datasheet: tERASE (500 ms) and one byte
// write cycle (tSWC: 400 us and 64 XTAL1 clocks, at the board's 3.2 MHz) for each of 4096 bytes.
int serialChip(const QString& binDir, const QString& dirPath) {
    constexpr int kBytes = 4096;
    const double datasheet = 0.5 + kBytes * (400e-6 + 64 / 3.2e6);
    const QString image = dirPath + QStringLiteral("/full4k.hex");
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || f.write(fullImageHex(kBytes)) < 0)
        return 1;
    f.close();
    BoardWrite w = writeOnAFreshBoard(binDir, {QStringLiteral("--chip"), QStringLiteral("s4051")}, image);
    const Timed &connect = w.connect, &write = w.write;
    if (connect.exitCode != 0 || write.exitCode != 0 || !w.after.violations.isEmpty()) {
        std::fprintf(stderr, "tarnwick-board-bench: the AT89S4051 run failed: %s%s%s\n", qPrintable(connect.err),
                     qPrintable(write.err), qPrintable(w.after.violations.join('\n')));
        return 1;
    }
    const double chip = w.chipSeconds();
    std::printf("Virtual board, AT89S4051 over its serial interface, 4096 bytes at %d baud: erase, write, read back, "
                "verify\n",
                kBaud);
    std::printf("  wall %.3f s (one connect %.3f s of it); the chip's own cycles %.3f s\n", write.seconds,
                connect.seconds, chip);
    std::printf("  datasheet: tERASE 0.5 s + 4096 x tSWC = %.3f s; ratio %.2fx (%.2fx without the connect)\n",
                datasheet, write.seconds / datasheet, (write.seconds - connect.seconds) / datasheet);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString binDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : testsupport::binDir();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("full2k.hex"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || f.write(fullImageHex(kRows * 16)) < 0)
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
    // the same once more with a wire trace, which tells the phases apart
    const QString tracePath = dir.filePath(QStringLiteral("wire.txt"));
    const Timed traced =
        cli(binDir, port + QStringList{QStringLiteral("--trace"), tracePath, QStringLiteral("write"), image});
    // a production run: one connect, then chips one after the other
    constexpr int kChips = 3;
    const BoardProcess::State batchBefore = board.state();
    const Timed batch = cli(binDir, port + QStringList{QStringLiteral("--json"), QStringLiteral("batch"), image},
                            QByteArray(kChips, '\n'));
    const BoardProcess::State batchAfter = board.state();
    if (connect.exitCode != 0 || write.exitCode != 0 || traced.exitCode != 0 || batch.exitCode != 0 ||
        !batchAfter.violations.isEmpty()) {
        std::fprintf(stderr, "tarnwick-board-bench: the run failed: %s%s%s%s%s\n", qPrintable(connect.err),
                     qPrintable(write.err), qPrintable(traced.err), qPrintable(batch.err),
                     qPrintable(batchAfter.violations.join('\n')));
        return 1;
    }
    const auto delta = [&](const char* key) { return after[key] - before[key]; };
    const double sim = delta("sim_s"), real = delta("real_s");
    const double chip = delta("write_cycle_s") + delta("erase_s");
    const double full = write.seconds;
    std::printf("Virtual board (%s), AT89C2051, 2048 bytes at %d baud: erase, write, read back, verify "
                "(one tarnwick-cli run, connect through the bootloader included)\n",
                qPrintable(binDir), kBaud);
    std::printf("  wall %.3f s; simulated %.3f s in %.3f s of wall clock (pacing %.4f), max lag %.3f ms\n", full, sim,
                real, sim / real, after["max_lag_ms"]);

    // the shares, from the traced run scaled to the untraced one's whole
    const Phases p = phases(testsupport::readAll(tracePath));
    const double erase = p.sent.value("GW") - p.sent.value("GE");
    // the read-back starts with "GR", or "GF" on a faster line
    const double readFrom = p.sent.contains("GF") ? p.sent.value("GF") : p.sent.value("GR");
    const double writing = readFrom - p.sent.value("GW");
    const double readBack = p.last - readFrom;
    const double rest = full - connect.seconds - erase - writing - readBack;
    share("connect (a signature run: start, open, reset, bootloader, \"GC\", \"GS\")", connect.seconds, full);
    share("erase (\"GE\" to \"GW\"), the chip's pulse included", erase, full);
    share("write (\"GW\" to \"GR\" or \"GF\"), the chip's byte writes included", writing, full);
    share("  of which the chip programs (1.2 ms a byte, the 10 ms erase)", chip, full);
    share("read-back (\"GR\" or \"GF\" to its end: every byte, after the last is programmed)", readBack, full);
    share("the rest (the tool's own start and end beyond a signature run, the verify)", rest, full);
    std::printf("Against the least it could take: chip %.3f s + one connect %.3f s = %.3f s; ratio %.2fx\n", chip,
                connect.seconds, chip + connect.seconds, full / (chip + connect.seconds));

    // each chip of the batch: its seconds as the tool reports them, against the chip's own time
    QList<double> perChip;
    const QRegularExpression seconds(QStringLiteral("\"seconds\":([0-9.]+)"));
    for (const QByteArray& line : batch.out.split('\n'))
        if (line.contains("\"number\""))
            perChip.append(seconds.match(QString::fromLatin1(line)).captured(1).toDouble());
    if (perChip.size() != kChips) {
        std::fprintf(stderr, "tarnwick-board-bench: the batch reported %lld chips\n", qlonglong(perChip.size()));
        return 1;
    }
    const double batchChip =
        (batchAfter["write_cycle_s"] + batchAfter["erase_s"] - batchBefore["write_cycle_s"] - batchBefore["erase_s"]) /
        kChips;
    const double best = *std::min_element(perChip.begin(), perChip.end());
    std::printf("A batch chip (%d chips, one connect for the run): best %.3f s\n", kChips, best);
    share("chip programming", batchChip, best);
    share("everything else (signature, erase, write and read exchanges, verify)", best - batchChip, best);
    std::printf("  ratio %.2fx the chip's time\n", best / batchChip);

    // the same cycle behind the USB adapters users plug in: an FTDI at its default 16 ms latency
    // timer, and the Uno's own ATmega16U2
    std::printf("The 2 KB cycle (erase, write, verify) behind a USB adapter model, each on a board of its own:\n");
    for (const char* adapter : {"ftdi16", "u2"})
        if (!throughAdapter(binDir, image, QString::fromLatin1(adapter),
                            dir.filePath(QStringLiteral("chip-%1.bin").arg(QLatin1String(adapter)))))
            return 1;
    return serialChip(binDir, dir.path());
}
