// tarnwick-sim: a simulated programmer board with an AT89C2051 or AT89C4051, served on a
// pseudo-terminal, for trying the program and for tests without hardware.
#include "PtyServer.h"
#include "core/ConversionError.h"
#include "image/TextFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace tarnwick;

namespace {

const char* const kHelp =
    "usage: tarnwick-sim [--chip 2051|4051] [--link PATH] [--flash FILE] [options]\n"
    "\n"
    "Serves a simulated programmer board on a pseudo-terminal and prints its device path.\n"
    "\n"
    "  --chip 2051|4051     the chip in the board (default 2051), erased unless --flash holds it\n"
    "  --device HH          answer the signature with device code HH (hexadecimal), as an\n"
    "                       unknown 2 KB chip would\n"
    "  --link PATH          also make a symbolic link PATH to the device\n"
    "  --flash FILE         keep the chip's contents in FILE (raw bytes) across runs\n"
    "  --baud RATE          fix the line speed (default: the rate the host sets)\n"
    "  --program-us N       programming time per byte, microseconds (default 0)\n"
    "  --erase-ms N         erase time, milliseconds (default 0)\n"
    "  --late-ms N          every answer comes N ms late\n"
    "  --split N            answers arrive in two pieces, the first of N bytes\n"
    "  --silent             the board never answers\n"
    "  --silent-after-rows N  the board falls silent after N rows of a write or read\n"
    "  --refuse-row N       write row N is answered \"-\"\n"
    "  --garble-row N       read row N carries a non-hex digit\n"
    "  --short-row N        read row N has 30 digits only\n"
    "\n"
    "Ends cleanly on SIGINT or SIGTERM.\n";

bool saveFlash(const QString& path, const QByteArray& flash) {
    try {
        writeFileAtomically(path, flash);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-sim: %s\n", e.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    SimulatedBoard board(0x21);
    QString linkPath, flashPath;
    qint32 baud = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        auto number = [&](int& target) {
            bool ok = false;
            target = hasValue ? args[++i].toInt(&ok) : 0;
            if (!ok) {
                std::fprintf(stderr, "tarnwick-sim: %s needs a number\n", qPrintable(a));
                std::exit(2);
            }
        };
        int n = 0;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == QLatin1String("--chip") && hasValue) {
            const QString chip = args[++i];
            if (chip != QLatin1String("2051") && chip != QLatin1String("4051")) {
                std::fprintf(stderr, "tarnwick-sim: unknown chip '%s' (2051 or 4051)\n", qPrintable(chip));
                return 2;
            }
            board.setDeviceCode(chip == QLatin1String("4051") ? 0x41 : 0x21);
        } else if (a == QLatin1String("--device") && hasValue) {
            bool ok = false;
            const int code = args[++i].toInt(&ok, 16);
            if (!ok || code < 0 || code > 0xFF) {
                std::fprintf(stderr, "tarnwick-sim: --device needs a hexadecimal byte\n");
                return 2;
            }
            board.setDeviceCode(code);
        } else if (a == QLatin1String("--link") && hasValue) {
            linkPath = args[++i];
        } else if (a == QLatin1String("--flash") && hasValue) {
            flashPath = args[++i];
        } else if (a == QLatin1String("--baud")) {
            number(n);
            baud = n;
        } else if (a == QLatin1String("--program-us")) {
            number(n);
            board.programNsPerByte = qint64(n) * 1000;
        } else if (a == QLatin1String("--erase-ms")) {
            number(n);
            board.eraseNs = qint64(n) * 1'000'000;
        } else if (a == QLatin1String("--late-ms")) {
            number(board.faults.lateMs);
        } else if (a == QLatin1String("--split")) {
            number(board.faults.splitAfter);
        } else if (a == QLatin1String("--silent")) {
            board.faults.silent = true;
        } else if (a == QLatin1String("--silent-after-rows")) {
            number(board.faults.silentAfterRows);
        } else if (a == QLatin1String("--refuse-row")) {
            number(board.faults.refuseWriteRow);
        } else if (a == QLatin1String("--garble-row")) {
            number(board.faults.garbleReadRow);
        } else if (a == QLatin1String("--short-row")) {
            number(board.faults.shortReadRow);
        } else {
            std::fprintf(stderr, "tarnwick-sim: unknown argument '%s'\n%s", qPrintable(a), kHelp);
            return 2;
        }
    }

    if (!flashPath.isEmpty()) {
        QFile f(flashPath);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "tarnwick-sim: cannot read %s: %s\n", qPrintable(flashPath),
                             qPrintable(f.errorString()));
                return 3;
            }
            const QByteArray bytes = f.readAll();
            if (bytes.size() != board.flash().size()) {
                std::fprintf(stderr, "tarnwick-sim: %s holds %lld bytes, the chip has %lld\n", qPrintable(flashPath),
                             qint64(bytes.size()), qint64(board.flash().size()));
                return 3;
            }
            board.flash() = bytes;
        }
        board.onFlashChanged = [&] { saveFlash(flashPath, board.flash()); };
    }

    PtyServer server(board);
    server.setFixedBaudRate(baud);
    QString error;
    if (!server.open(error)) {
        std::fprintf(stderr, "tarnwick-sim: cannot open a pseudo-terminal: %s\n", qPrintable(error));
        return 1;
    }
    if (!linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(linkPath);
        if (QFileInfo(linkPath).isSymLink())
            ::unlink(link.constData());
        if (::symlink(QFile::encodeName(server.devicePath()).constData(), link.constData()) != 0) {
            std::fprintf(stderr, "tarnwick-sim: cannot make the link %s: %s\n", link.constData(), strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(server.devicePath()));
    std::fflush(stdout);

    const int rc = server.run();
    if (!flashPath.isEmpty() && !saveFlash(flashPath, board.flash()))
        return 3;
    if (!linkPath.isEmpty())
        ::unlink(QFile::encodeName(linkPath).constData());
    return rc;
}
