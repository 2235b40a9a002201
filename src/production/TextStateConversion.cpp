#include "production/TextStateConversion.h"

#include "production/ProductionRecord.h"
#include "production/SerialNumbers.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// an old state is a few lines; anything much larger is something else
constexpr qint64 kLargestState = 1 << 20;
constexpr int kLockWaitMs = 5000;

QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

Result<Done, QString> convertTextState(const QString& path) {
    // the file a symbolic link names is the one converted
    const QString file = QFileInfo(path).canonicalFilePath();
    const QByteArray name = QFile::encodeName(file);
    // the lock is the state file's own, whatever name reaches it
    const int lock = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (lock < 0)
        return QStringLiteral("cannot read it: %1").arg(systemReason());
    const auto unlock = qScopeGuard([lock] { ::close(lock); });
    for (int waited = 0; ::flock(lock, LOCK_EX | LOCK_NB) != 0; waited += 10) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs)
            return QStringLiteral("the old serial state stayed locked by another run");
        QThread::msleep(10);
    }
    struct stat held = {}, named = {};
    if (::fstat(lock, &held) != 0)
        return QStringLiteral("cannot read it: %1").arg(systemReason());
    // another run converted it while this one waited: the name reaches the record now
    if (::stat(name.constData(), &named) == 0 && (named.st_dev != held.st_dev || named.st_ino != held.st_ino))
        return Done{};
    // a second name would still reach the text once this one is the record: converted twice
    if (held.st_nlink > 1)
        return QStringLiteral("the old serial state has %1 names (hard links); it is converted under one: remove "
                              "the others")
            .arg(qulonglong(held.st_nlink));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read it: %1").arg(f.errorString());
    const QByteArray text = f.read(kLargestState + 1);
    f.close();
    // another run converted it while this one waited for the lock
    if (text.startsWith(QByteArray(kSqliteHeader)))
        return Done{};
    if (text.size() > kLargestState)
        return QStringLiteral("it is neither a record nor an old serial state");
    const auto state = SerialState::parse(text);
    if (!state)
        return QStringLiteral("it is neither a record nor an old serial state: %1").arg(state.error());

    const QString kept = file + QStringLiteral(".text");
    if (QFileInfo::exists(kept))
        return QStringLiteral("cannot keep the old serial state as %1: that file exists").arg(kept);
    const QString building = file + QStringLiteral(".converting");
    QFile::remove(building); // what a run killed while converting left
    {
        ProductionRecord record;
        // the outer record's failure names the record
        if (const auto opened = record.open(building); !opened)
            return opened.error().reason;
        if (const auto imported = record.importState(state->next, state->free, state->held.keys()); !imported)
            return imported.error().reason;
    }
    if (::link(QFile::encodeName(file).constData(), QFile::encodeName(kept).constData()) != 0)
        return QStringLiteral("cannot keep the old serial state as %1: %2").arg(kept, systemReason());
    if (::rename(QFile::encodeName(building).constData(), QFile::encodeName(file).constData()) != 0)
        return QStringLiteral("cannot put the record in its place: %1").arg(systemReason());
    return Done{};
}

} // namespace tarnwick
