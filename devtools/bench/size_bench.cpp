// Measures what the largest file the programs accept costs: for files of exactly the size
// limit, each in a shape that makes one part of the reading work hardest, the wall time and the
// peak memory (resident set) of
//   - tarnwick-cli write FILE on the built-in simulated board (the strict reading, and --lenient),
//   - the window's import of FILE (this program again, as a child that imports it into a window).
// "seconds" is the wall time, "cpu s" the processor time the run took (on a busy machine the
// wall time also holds the waits for a processor). Usage: tarnwick-size-bench TARNWICK-CLI
#include "image/ImageFiles.h"
#include "window/TfrmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Cost {
    double seconds = 0;
    double cpuSeconds = 0; // what it costs on a machine of its own
    double peakMB = 0;
    int exit = -1;
};

// Runs a program to its end; its wall time and its peak resident set.
Cost measure(const QStringList& command) {
    std::vector<QByteArray> args;
    for (const QString& a : command)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return {};
    Cost c;
    c.seconds = double(clock.nsecsElapsed()) / 1e9;
    c.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    c.peakMB = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    c.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return c;
}

// A file of exactly `size` bytes: `body` repeated, newlines to fill, then `tail`.
bool makeFile(const QString& path, const QByteArray& body, const QByteArray& tail, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const qint64 room = size - tail.size();
    const qint64 copies = room / body.size();
    // short bodies are written 4096 at a time
    const int perBlock = body.size() < 4096 ? 4096 : 1;
    const QByteArray block = body.repeated(perBlock);
    qint64 left = copies;
    while (left >= perBlock) {
        f.write(block);
        left -= perBlock;
    }
    for (qint64 i = 0; i < left; ++i)
        f.write(body);
    f.write(QByteArray(room - copies * body.size(), '\n'));
    f.write(tail);
    return f.size() == size;
}

// The child: imports the file into a window, as Import does, and ends.
int importInWindow(const QString& path) {
    tarnwick::TfrmMain::Dialogs dialogs;
    QString error;
    dialogs.error = [&error](const QString& text) { error = text; };
    tarnwick::TfrmMain window(dialogs);
    window.presenter().pause = tarnwick::Millis(0);
    const bool ok = window.presenter().importFile(path);
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--import") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QTemporaryDir config; // never touch the user's own settings
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QApplication app(argc, argv);
        return importInWindow(QString::fromLocal8Bit(argv[2]));
    }
    if (argc != 2) {
        std::fputs("usage: tarnwick-size-bench TARNWICK-CLI\n", stderr);
        return 2;
    }
    const QString cli = QString::fromLocal8Bit(argv[1]);
    const QString self = QString::fromLocal8Bit(argv[0]);
    QTemporaryDir dir;
    const qint64 size = tarnwick::kMaxInputFileBytes;
    const QByteArray record = ":10000000000102030405060708090A0B0C0D0E0F78\n";
    const QByteArray ending = ":0100000000FF\n:00000001FF\n"; // agrees with the records' first byte
    struct Shape {
        const char* name;
        QByteArray body;
        QByteArray tail;
    };
    const Shape shapes[] = {
        {"blank lines", "\n", ending},                                 // the most lines
        {"16-byte records", record, ending},                           // the most records
        {"lines of ':'", ":\n", ending},                               // the most lines that are not blank
        {"one long line", ':' + QByteArray(int(size - 2), 'F'), "\n"}, // the longest line
    };
    std::printf("%s bytes per file (the size limit)\n", qPrintable(QString::number(size)));
    std::printf("%-17s %-30s %9s %9s %9s %5s\n", "file", "program", "seconds", "cpu s", "peak MB", "exit");
    for (const Shape& s : shapes) {
        const QString path = dir.filePath(QStringLiteral("input.hex"));
        if (!makeFile(path, s.body, s.tail, size)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        const struct {
            const char* name;
            QStringList command;
        } runs[] = {
            {"tarnwick-cli write",
             {cli, QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("write"), path}},
            {"tarnwick-cli write --lenient",
             {cli, QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("write"),
              QStringLiteral("--lenient"), path}},
            {"window import", {self, QStringLiteral("--import"), path}},
        };
        for (const auto& r : runs) {
            const Cost c = measure(r.command);
            std::printf("%-17s %-30s %9.2f %9.2f %9.1f %5d\n", s.name, r.name, c.seconds, c.cpuSeconds, c.peakMB,
                        c.exit);
            std::fflush(stdout);
        }
    }
    return 0;
}
