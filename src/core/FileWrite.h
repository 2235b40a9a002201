#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QString>

namespace tarnwick {

// Why a file could not be written or opened: the system's words ("No space left on device").
struct WriteFailure {
    QString reason;
};

// What a path that exists but is no regular file is, in words: "a FIFO", "a directory",
// "a device", "a socket"; empty for a regular file or a missing path. Symbolic links are followed.
QString specialFileKind(const QString& path);

// Writes the bytes to a temporary file next to `path`, checks every write, the fsync and the
// close, and only then renames it into place: a full disk or a size limit leaves an existing
// file whole, and the temporary file is removed. The file keeps an existing file's permissions;
// a symbolic link is followed, so the file it names is replaced. A path that exists and is not
// a regular file is refused.
Result<Done, WriteFailure> writeFileAtomically(const QString& path, const QByteArray& bytes);

// What a record or a trace may be opened on.
enum class AppendTarget { RegularFile, RegularFileOrTerminal };

// Opens (or creates) a file for appending without ever blocking: a FIFO, a device or anything
// else that is not a regular file (or a terminal, where allowed) is refused at once. Returns the
// descriptor (close-on-exec, blocking again once opened).
Result<int, WriteFailure> openForAppending(const QString& path, AppendTarget target);

// Appends the bytes with one write, so lines of processes sharing the file never mix; anything
// short of all of them is a failure, and the part that was written is cut off again.
Result<Done, WriteFailure> appendWhole(int fd, const QByteArray& bytes);

} // namespace tarnwick
