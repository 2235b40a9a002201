/*
 * Writes each burst that a link session reports as lines of hex and printable text, to standard
 * error or appended to a file. open picks the destination, attach installs the session's trace
 * callback with the port as a line prefix, and write formats and flushes each burst. Times count
 * from the first burst traced. A failed write to a file stops tracing for good, while a failed
 * write to standard error counts as the tool's output being lost.
 */
#include "cli/WireTrace.h"

#include "core/FileWrite.h"
#include "core/Interrupt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tarnwick::cli {

QString traceLine(double ms, bool toBoard, const QByteArray& bytes) {
    QString hex, text;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Two uppercase digits and a space per byte; the chop below removes the last space, so
        // 0x47, 0x43 give "47 43".
        hex += QStringLiteral("%1 ").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        text += (u >= 0x20 && u < 0x7F) ? QChar(QLatin1Char(c)) : QLatin1Char('.');
    }
    hex.chop(1);
    // 16 bytes to a line, so a row of a write stays readable
    return QStringLiteral("%1 ms  %2  %3  %4")
        .arg(ms, 10, 'f', 3)
        .arg(toBoard ? QStringLiteral(">>") : QStringLiteral("<<"))
        .arg(hex.leftJustified(47))
        .arg(text);
}

bool WireTrace::open(const QString& path, QString& error) {
    toStderr_ = path.isEmpty();
    path_ = path;
    if (toStderr_)
        return file_.open(stderr, QIODevice::WriteOnly);
    // Anything that is neither a regular file nor a terminal is refused here, before anything
    // waits on it.
    const auto fd = openForAppending(path, AppendTarget::RegularFileOrTerminal);
    if (!fd) {
        error = QStringLiteral("cannot write the trace to %1: %2").arg(path, fd.error().reason);
        return false;
    }
    // When QFile fails to open the descriptor, it is closed here so it does not leak.
    if (!file_.open(*fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        error = QStringLiteral("cannot write the trace to %1: %2").arg(path, file_.errorString());
        return false;
    }
    return true;
}

void WireTrace::attach(LinkSession& session, const QString& port) {
    prefix_ = port + QStringLiteral("  ");
    // The callback holds this, so the WireTrace must outlive every burst the session traces.
    session.trace = [this](LinkSession::Direction d, const QByteArray& bytes, Nanos at) { write(d, bytes, at); };
}

void WireTrace::write(LinkSession::Direction direction, const QByteArray& bytes, Nanos at) {
    // The origin of -1 ns means unset: the first burst sets it and shows as 0.000 ms.
    if (origin_ < Nanos::zero())
        origin_ = at;
    const double ms = std::chrono::duration<double, std::milli>(at - origin_).count();
    if (lost_)
        return;
    bool written = true;
    // A 40-byte burst gives three lines of 16, 16 and 8 bytes, all with the same time.
    for (qsizetype i = 0; i < bytes.size(); i += 16) {
        const QByteArray line =
            (prefix_ + traceLine(ms, direction == LinkSession::Direction::ToBoard, bytes.mid(i, 16))).toUtf8() + '\n';
        // After the first short write the && skips the rest of the writes, and the flush below is
        // skipped too.
        written = written && file_.write(line) == line.size();
    }
    if (written && file_.flush())
        return;
    // errno is saved before fprintf can change it.
    const int error = errno;
    // standard error gone (a closed pipe, a hung-up terminal): nobody hears the tool any more
    if (toStderr_) {
        outputLost();
        return;
    }
    // a full disk under the trace file: said once; the command itself goes on, its result untouched
    lost_ = true;
    std::fprintf(stderr, "tarnwick-cli: cannot write the trace to %s: %s; tracing stopped\n", qPrintable(path_),
                 std::strerror(error));
}

} // namespace tarnwick::cli
