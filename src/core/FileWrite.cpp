#include "core/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString notRegular(mode_t mode) {
    return QStringLiteral("not a regular file (%1)").arg(kindOf(mode));
}

// every byte, through interruptions and partial writes; false with errno set otherwise
bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// A new file beside `target` that no one else has opened.
int createTemporary(const QByteArray& target, QByteArray& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

QString specialFileKind(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return kindOf(st.st_mode);
}

Result<Done, WriteFailure> writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QByteArray target = QFile::encodeName(path);
    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return WriteFailure{notRegular(existing.st_mode)};
    if (exists && QFileInfo(path).isSymLink())
        target = QFile::encodeName(QFileInfo(path).canonicalFilePath());

    QByteArray temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0)
        return WriteFailure{systemReason(errno)};
    bool written = writeAll(fd, bytes.constData(), bytes.size());
    // a file system that cannot sync (EINVAL) has nothing more to lose
    written =
        written && (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) && (::fsync(fd) == 0 || errno == EINVAL);
    const int failure = errno;
    // the close can report a delayed write error (NFS), so it counts too
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        const int error = !written ? failure : errno;
        ::unlink(temporary.constData());
        return WriteFailure{systemReason(error)};
    }
    // the new name itself survives a power cut once the folder is synced; not all can be
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(target)).absolutePath());
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Done{};
}

Result<int, WriteFailure> openForAppending(const QString& path, AppendTarget target) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO without a reader would hold the open for ever
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return WriteFailure{notRegular(st.st_mode)};
        return WriteFailure{systemReason(error)};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return WriteFailure{systemReason(error)};
    }
    const bool terminal = target == AppendTarget::RegularFileOrTerminal && ::isatty(fd);
    if (!S_ISREG(st.st_mode) && !terminal) {
        ::close(fd);
        return WriteFailure{notRegular(st.st_mode)};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<Done, WriteFailure> appendWhole(int fd, const QByteArray& bytes) {
    ssize_t n;
    do
        n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(bytes.size()))
        return Done{};
    if (n < 0)
        return WriteFailure{systemReason(errno)};
    // part of a line is no line: cut the file back to where this write began (the offset is
    // the end of what it wrote), so the next line does not run on from half of this one
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    const bool cut = end >= n && ::ftruncate(fd, end - n) == 0;
    return WriteFailure{QStringLiteral("only %1 of %2 bytes written%3")
                            .arg(n)
                            .arg(bytes.size())
                            .arg(cut ? QStringLiteral(" (taken back)")
                                     : QStringLiteral(", and the part stays: ") + systemReason(errno))};
}

} // namespace tarnwick
