#include "SerialNumbers.h"

#include "core/FileWrite.h"

#include <QFile>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

// Another board's run holds the lock for one read and one write of a small file; a lock held
// longer than this belongs to a run that is stuck, and waiting on would never end.
constexpr int kLockWaitMs = 5000;
constexpr int kLockRetryMs = 10;

// decimal, or hexadecimal after 0x (a leading 0 is not octal here)
std::optional<quint64> number(const QString& text) {
    bool ok = false;
    quint64 value = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toULongLong(&ok, 16);
    else if (!text.isEmpty() && text.front().isDigit())
        value = text.toULongLong(&ok, 10);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

bool alive(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// an exclusive lock on FILE.lock for as long as it lives
class StateLock {
public:
    explicit StateLock(const QString& stateFile) : path_(stateFile + QStringLiteral(".lock")) {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            problem_ = QStringLiteral("cannot open the lock %1: %2").arg(path_, systemReason());
            return;
        }
        for (int waited = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += kLockRetryMs) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs) {
                problem_ = errno == EWOULDBLOCK
                               ? QStringLiteral("the serial state %1 stayed locked by another run for %2 s")
                                     .arg(stateFile)
                                     .arg(kLockWaitMs / 1000)
                               : QStringLiteral("cannot lock %1: %2").arg(path_, systemReason());
                return;
            }
            QThread::msleep(kLockRetryMs);
        }
    }
    ~StateLock() {
        if (fd_ >= 0)
            ::close(fd_); // the lock goes with the descriptor
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    const QString& problem() const { return problem_; }

private:
    QString path_;
    int fd_ = -1;
    QString problem_;
};

} // namespace

Result<SerialField, QString> parseSerialField(const QString& text) {
    const QStringList f = text.split(QLatin1Char(':'));
    if (f.size() < 2 || f.size() > 4)
        return QStringLiteral("--serial needs ADDR:START[:WIDTH[:le|be]], not '%1'").arg(text);
    SerialField s;
    const auto address = number(f[0]);
    const auto start = number(f[1]);
    const auto width = f.size() > 2 ? number(f[2]) : std::optional<quint64>(2);
    if (!address || *address >= 4096)
        return QStringLiteral("--serial: the address '%1' is not one of the chip's (0 to 0xFFF)").arg(f[0]);
    if (!start)
        return QStringLiteral("--serial: the start '%1' is not a number").arg(f[1]);
    if (!width || *width < 1 || *width > 4)
        return QStringLiteral("--serial: the width '%1' is not 1 to 4 bytes").arg(f.value(2));
    s.address = int(*address);
    s.start = *start;
    s.width = int(*width);
    if (f.size() == 4) {
        if (f[3] != QLatin1String("le") && f[3] != QLatin1String("be"))
            return QStringLiteral("--serial: the byte order '%1' is not le or be").arg(f[3]);
        s.bigEndian = f[3] == QLatin1String("be");
    }
    if (s.end() > 4096)
        return QStringLiteral("--serial: %1 bytes at 0x%2 go past the largest chip's end")
            .arg(s.width)
            .arg(s.address, 3, 16, QLatin1Char('0'));
    if (s.start > s.largest())
        return QStringLiteral("--serial: %1 does not fit in %2 bytes").arg(s.start).arg(s.width);
    return s;
}

void patchSerial(Image& image, const SerialField& field, quint64 number) {
    for (int k = 0; k < field.width; ++k) {
        const int shift = 8 * (field.bigEndian ? field.width - 1 - k : k);
        image[std::size_t(field.address + k)] = std::uint8_t(number >> shift);
    }
}

QByteArray SerialState::text() const {
    QByteArray t = "next " + QByteArray::number(next) + '\n';
    for (quint64 n : free)
        t += "free " + QByteArray::number(n) + '\n';
    for (auto it = held.begin(); it != held.end(); ++it)
        t += "held " + QByteArray::number(it.key()) + ' ' + QByteArray::number(it.value()) + '\n';
    return t;
}

Result<SerialState, QString> SerialState::parse(const QByteArray& text) {
    SerialState s;
    bool hasNext = false;
    int lineNumber = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++lineNumber;
        const QList<QByteArray> f = raw.simplified().split(' ');
        if (f.size() == 1 && f[0].isEmpty())
            continue;
        bool ok1 = false, ok2 = true;
        quint64 n = 0;
        qint64 pid = 0;
        if (f.size() == 1 && lineNumber == 1) {
            s.next = f[0].toULongLong(&ok1);
            hasNext = ok1;
        } else if (f.size() == 2 && f[0] == "next") {
            s.next = f[1].toULongLong(&ok1);
            hasNext = ok1;
        } else if (f.size() == 2 && f[0] == "free") {
            n = f[1].toULongLong(&ok1);
            s.free.insert(n);
        } else if (f.size() == 3 && f[0] == "held") {
            n = f[1].toULongLong(&ok1);
            pid = f[2].toLongLong(&ok2);
            s.held.insert(n, pid);
        }
        if (!ok1 || !ok2)
            return QStringLiteral("line %1 is not \"next N\", \"free N\" or \"held N PID\"").arg(lineNumber);
    }
    if (!hasNext)
        return QStringLiteral("it holds no \"next N\" line");
    return s;
}

SerialPool::SerialPool(const SerialField& field, const QString& stateFile) : field_(field), file_(stateFile) {
    memory_.next = field.start;
}

Result<Done, QString> SerialPool::update(const std::function<bool(SerialState&)>& change) {
    if (file_.isEmpty()) {
        change(memory_);
        return Done{};
    }
    const StateLock lock(file_);
    if (!lock.problem().isEmpty())
        return lock.problem();
    SerialState state;
    state.next = field_.start; // a file that does not exist yet starts at START
    QFile f(file_);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read the serial state %1: %2").arg(file_, f.errorString());
        const auto parsed = SerialState::parse(f.readAll());
        if (!parsed)
            return QStringLiteral("the serial state %1 is not one: %2").arg(file_, parsed.error());
        state = *parsed;
    }
    // the numbers of runs that ended without a word (killed) are free again
    for (auto it = state.held.begin(); it != state.held.end();) {
        if (alive(it.value())) {
            ++it;
            continue;
        }
        state.free.insert(it.key());
        it = state.held.erase(it);
    }
    if (!change(state))
        return Done{};
    if (const auto written = writeFileAtomically(file_, state.text()); !written)
        return QStringLiteral("cannot save the serial state: %1").arg(written.error().reason);
    return Done{};
}

Result<quint64, QString> SerialPool::take() {
    std::optional<quint64> taken;
    const auto r = update([&](SerialState& s) {
        if (!s.free.empty()) {
            taken = *s.free.begin();
            s.free.erase(s.free.begin());
        } else {
            if (s.next > field_.largest())
                return false;
            taken = s.next++;
        }
        s.held.insert(*taken, qint64(::getpid()));
        return true;
    });
    if (!r)
        return r.error();
    if (!taken)
        return QStringLiteral("the next serial number does not fit in %1 bytes").arg(field_.width);
    return *taken;
}

Result<Done, QString> SerialPool::used(quint64 number) {
    return update([&](SerialState& s) {
        s.held.remove(number);
        return true;
    });
}

Result<Done, QString> SerialPool::giveBack(quint64 number) {
    return update([&](SerialState& s) {
        s.held.remove(number);
        s.free.insert(number);
        return true;
    });
}

Result<quint64, QString> SerialPool::peek() {
    quint64 next = 0;
    const auto r = update([&](SerialState& s) {
        next = s.free.empty() ? s.next : *s.free.begin();
        return false;
    });
    if (!r)
        return r.error();
    return next;
}

} // namespace tarnwick::cli
