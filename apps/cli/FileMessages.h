#pragma once

// A file that could not be read or written, in the tool's own voice: what failed, on which file,
// and the system's reason, as every other line of the tool says it.
#include "image/ImageFiles.h"

namespace tarnwick::cli {

inline QString fileProblemText(const FileProblem& p) {
    QString reason = p.reason;
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    if (!reason.isEmpty())
        reason[0] = reason[0].toLower();
    switch (p.kind) {
    case FileProblem::Kind::NotRegular:
        return p.toWrite ? QStringLiteral("cannot write '%1': it exists and is not a regular file").arg(p.path)
                         : QStringLiteral("cannot read '%1': it is not a regular file").arg(p.path);
    case FileProblem::Kind::TooLarge:
        return QStringLiteral("cannot read '%1': it is larger than 16 MB, and a HEX image for these chips is a few "
                              "kilobytes")
            .arg(p.path);
    case FileProblem::Kind::CannotWrite:
        return QStringLiteral("cannot write '%1': %2").arg(p.path, reason);
    case FileProblem::Kind::CannotOpen:
    case FileProblem::Kind::CannotRead:
        break;
    }
    return QStringLiteral("cannot read '%1': %2").arg(p.path, reason);
}

} // namespace tarnwick::cli
