// tarnwick-sim: a simulated programmer board with a chip of the AT89C2051 family, served on a
// pseudo-terminal, for trying the program and for tests without hardware.
#include "PtyServer.h"
#include "SimOptions.h"
#include "core/FileWrite.h"
#include "messages/ToolVoice.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace tarnwick;

namespace {

bool saveFlash(const QString& path, const QByteArray& flash, bool report = true) {
    const auto written = writeFileAtomically(path, flash);
    if (!written && report)
        std::fprintf(stderr, "tarnwick-sim: cannot save the chip to %s: %s\n", qPrintable(path),
                     qPrintable(written.error().reason));
    return bool(written);
}

// Reads the chip's contents from `path` when it exists, then writes them back, so a place
// that cannot be written is found now rather than after the first row. Only a regular file
// holds a chip: a device would be read without end, a FIFO would wait for a writer.
bool loadFlash(const QString& path, SimulatedBoard& board) {
    if (const QString kind = specialFileKind(path); !kind.isEmpty()) {
        std::fprintf(stderr, "tarnwick-sim: --flash %s is %s; the chip's contents go into a regular file\n",
                     qPrintable(path), qPrintable(kind));
        return false;
    }
    QFile f(path);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tarnwick-sim: cannot read %s: %s\n", qPrintable(path), qPrintable(f.errorString()));
            return false;
        }
        const QByteArray bytes = f.read(board.flash().size() + 1);
        if (bytes.size() != board.flash().size()) {
            std::fprintf(stderr, "tarnwick-sim: %s holds %lld bytes, the chip has %lld\n", qPrintable(path),
                         qint64(bytes.size()), qint64(board.flash().size()));
            return false;
        }
        board.flash() = bytes;
    }
    return saveFlash(path, board.flash());
}

bool makeLink(const QString& linkPath, const QString& target) {
    const QByteArray link = QFile::encodeName(linkPath);
    if (QFileInfo(linkPath).isSymLink())
        ::unlink(link.constData());
    if (::symlink(QFile::encodeName(target).constData(), link.constData()) != 0) {
        std::fprintf(stderr, "tarnwick-sim: cannot make the link %s: %s\n", link.constData(), strerror(errno));
        return false;
    }
    return true;
}

// Another simulator may have taken the name over since: its link stays.
void removeOwnLink(const QString& linkPath, const QString& target) {
    if (QFileInfo(linkPath).symLinkTarget() == QFileInfo(target).absoluteFilePath())
        ::unlink(QFile::encodeName(linkPath).constData());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    useToolVoiceForQt("tarnwick-sim");
    int exitCode = 0;
    const std::optional<SimOptions> options = parseSimOptions(app.arguments(), exitCode);
    if (!options)
        return exitCode;

    SimulatedBoard board(options->deviceCode);
    board.programNsPerByte = options->programNsPerByte;
    board.eraseNs = options->eraseNs;
    board.lockNs = options->lockNs;
    board.setIdentity(options->identity);
    board.faults = options->faults;
    if (options->noChip)
        board.removeChip();
    BoardStartup startup(options->startup);
    PtyServer server(board, startup);
    server.setFixedBaudRate(options->baud);
    server.setAdapter(options->adapter);
    server.setAutoReset(options->autoReset);

    const QString& flashPath = options->flashPath;
    bool flashSaved = true; // a failing save is reported once, not at every row
    auto save = [&] { flashSaved = saveFlash(flashPath, board.flash(), flashSaved); };
    if (!flashPath.isEmpty()) {
        if (!loadFlash(flashPath, board))
            return 3;
        board.onFlashChanged = save;
    }
    // Each written row is saved at once, so a simulator killed mid-write keeps the rows that
    // the host saw acknowledged, as the chip would.
    board.onRowDone = [&](SimulatedBoard::Mode mode, int rowsDone) {
        if (mode == SimulatedBoard::Mode::Write && !flashPath.isEmpty())
            save();
        if (options->vanishAfterRows >= 0 && rowsDone >= options->vanishAfterRows)
            server.vanish();
    };

    QString error;
    if (!server.open(error)) {
        std::fprintf(stderr, "tarnwick-sim: cannot open a pseudo-terminal: %s\n", qPrintable(error));
        return 1;
    }
    if (!options->linkPath.isEmpty() && !makeLink(options->linkPath, server.devicePath()))
        return 1;
    std::printf("%s\n", qPrintable(server.devicePath()));
    std::fflush(stdout);

    int rc = server.run();
    server.close();
    if (server.vanished())
        std::fprintf(stderr, "tarnwick-sim: the board vanished after %d rows\n", options->vanishAfterRows);
    if (!flashPath.isEmpty() && !saveFlash(flashPath, board.flash()))
        rc = 3;
    if (!options->linkPath.isEmpty())
        removeOwnLink(options->linkPath, server.devicePath());
    return rc;
}
