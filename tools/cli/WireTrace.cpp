#include "WireTrace.h"

#include <cstdio>

namespace tarnwick::cli {

QString traceLine(double ms, bool toBoard, const QByteArray& bytes) {
    QString hex, text;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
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
    const bool ok = path.isEmpty() ? file_.open(stderr, QIODevice::WriteOnly)
                                   : (file_.setFileName(path), file_.open(QIODevice::WriteOnly | QIODevice::Append));
    if (!ok)
        error = QStringLiteral("cannot write the trace to %1: %2").arg(path, file_.errorString());
    return ok;
}

void WireTrace::attach(LinkSession& session, const QString& port) {
    prefix_ = port + QStringLiteral("  ");
    session.trace = [this](LinkSession::Direction d, const QByteArray& bytes, Nanos at) { write(d, bytes, at); };
}

void WireTrace::write(LinkSession::Direction direction, const QByteArray& bytes, Nanos at) {
    if (origin_ < Nanos::zero())
        origin_ = at;
    const double ms = std::chrono::duration<double, std::milli>(at - origin_).count();
    for (qsizetype i = 0; i < bytes.size(); i += 16) {
        const QString line = prefix_ + traceLine(ms, direction == LinkSession::Direction::ToBoard, bytes.mid(i, 16));
        file_.write(line.toUtf8() + '\n');
    }
    file_.flush();
}

} // namespace tarnwick::cli
