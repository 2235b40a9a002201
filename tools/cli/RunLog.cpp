#include "RunLog.h"

#include <QDateTime>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

// a field never holds the separator or a line end
QString field(const QString& value) {
    if (value.isEmpty())
        return QStringLiteral("-");
    QString s = value;
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return s;
}

QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

void failWith(CommandReport& report, Console& console, const QString& message) {
    report.exit = ExitFile;
    report.errorKind = QStringLiteral("log");
    report.message = message;
    console.error(message);
}

} // namespace

RunLog::~RunLog() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RunLog::open(const QString& path, CommandReport& report, Console& console) {
    if (path.isEmpty())
        return true;
    path_ = path;
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0)
        return true;
    failWith(report, console, QStringLiteral("cannot open the log %1: %2").arg(path, systemReason()));
    return false;
}
QByteArray RunLog::line(const CommandReport& r, const QDateTime& at) {
    const QString file = r.file.isEmpty() ? QString() : QFileInfo(r.file).absoluteFilePath();
    const QStringList fields{at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate),
                             field(r.port),
                             field(r.chip ? chipName(*r.chip) : QString()),
                             field(r.command),
                             field(file),
                             field(r.fileSha256),
                             QString::number(r.exit),
                             r.ok() ? QStringLiteral("ok") : field(r.errorKind),
                             QString::number(r.seconds, 'f', 3)};
    // a batch's line also carries the chip's serial number
    const QStringList serial{r.serial ? QString::number(*r.serial) : QStringLiteral("-")};
    return (r.command == QLatin1String("batch") ? fields + serial : fields).join(QLatin1Char('\t')).toUtf8() + '\n';
}

void RunLog::append(CommandReport& report, Console& console) {
    if (fd_ < 0)
        return;
    const QByteArray text = line(report, QDateTime::currentDateTime());
    // one write: with O_APPEND the line lands whole at the file's end whatever other boards add
    const ssize_t n = ::write(fd_, text.constData(), size_t(text.size()));
    if (n == ssize_t(text.size()))
        return;
    const QString message = QStringLiteral("cannot append to the log %1: %2")
                                .arg(path_, n < 0 ? systemReason() : QStringLiteral("short write"));
    if (report.ok())
        failWith(report, console, message);
    else
        console.error(message);
}

} // namespace tarnwick::cli
