#pragma once

#include "link/LinkSession.h"

#include <QFile>

namespace tarnwick::cli {

// Every byte on the line, both ways, for people debugging a real board: one line per burst with
// the time since the port opened, the direction, the bytes in hex and as text.
//   "    12.345 ms  >>  47 43                                            GC"
class WireTrace {
public:
    // `path` empty: standard error. A file must be a regular file or a terminal: a FIFO is
    // refused at once rather than waited on.
    bool open(const QString& path, QString& error);
    void attach(LinkSession& session, const QString& port);

private:
    void write(LinkSession::Direction direction, const QByteArray& bytes, Nanos at);

    QFile file_;
    bool toStderr_ = false;
    QString path_;
    bool lost_ = false; // the trace file could not be written: tracing stopped
    Nanos origin_{-1};
    QString prefix_;
};

// "47 43" and "GC" for one burst; bytes that are not printable show as "."
QString traceLine(double ms, bool toBoard, const QByteArray& bytes);

} // namespace tarnwick::cli
