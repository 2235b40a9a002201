/*
 * Turns a FileProblem into the one-sentence message the error box shows. The wording is chosen by
 * the problem's kind, and for a file that is not regular, by whether it was being written.
 */
#include "window/presenter/FileMessages.h"

namespace tarnwick {

QString fileProblemMessage(const FileProblem& p) {
    switch (p.kind) {
    case FileProblem::Kind::NotRegular:
        return p.toWrite ? QStringLiteral("Cannot create file \"%1\". It exists and is not a regular file").arg(p.path)
                         : QStringLiteral("Cannot open file \"%1\". It is not a regular file").arg(p.path);
    case FileProblem::Kind::TooLarge:
        // A negative sizeMb leaves the size figure out of the message.
        if (p.sizeMb < 0)
            return QStringLiteral("Cannot open file \"%1\". Files over 16 MB are refused").arg(p.path);
        return QStringLiteral("Cannot open file \"%1\". It is %2 MB; a HEX image for these chips is a few kilobytes, "
                              "and files over 16 MB are refused")
            .arg(p.path)
            .arg(p.sizeMb);
    case FileProblem::Kind::CannotRead:
        return QStringLiteral("Cannot read file \"%1\". %2").arg(p.path, p.reason);
    case FileProblem::Kind::CannotWrite:
        return QStringLiteral("Cannot write file \"%1\". %2").arg(p.path, p.reason);
    // CannotOpen, and any value outside the named cases, ends in the generic open message with the
    // system's reason.
    case FileProblem::Kind::CannotOpen:
        break;
    }
    return QStringLiteral("Cannot open file \"%1\". %2").arg(p.path, p.reason);
}

} // namespace tarnwick
