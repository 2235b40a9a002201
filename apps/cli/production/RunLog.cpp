/*
 * Keeps the --log file. open takes an append-mode descriptor once, line formats one report as a
 * tab-separated line, and append writes that line with a single call. open must come before
 * append: while no file is open, append does nothing, and the destructor closes the descriptor.
 * Both failure paths go through failWith, which gives the report the file exit status, the error
 * kind "log" and the message, and says it on the console.
 */
#include "cli/production/RunLog.h"

#include "core/FileWrite.h"

#include <QDateTime>
#include <QFileInfo>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

// a field never holds the separator or a line end
QString field(const QString& value) {
    // An empty value becomes "-", so every line keeps its column count. The backslash is escaped
    // first, so the escapes added for tab and line ends stay unambiguous, e.g. a port holding a
    // tab is written as a backslash followed by "t".
    if (value.isEmpty())
        return QStringLiteral("-");
    QString s = value;
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return s;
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

// An empty path means no log and counts as success; path_ is kept only so a later append failure
// can name the file.
bool RunLog::open(const QString& path, CommandReport& report, Console& console) {
    if (path.isEmpty())
        return true;
    path_ = path;
    const auto fd = openForAppending(path, AppendTarget::RegularFile);
    if (fd) {
        fd_ = *fd;
        return true;
    }
    failWith(report, console, QStringLiteral("cannot open the log %1: %2").arg(path, fd.error().reason));
    return false;
}
// The time is written with its own UTC offset, and seconds with three decimals. The exit status
// and "ok" never pass through field, since they are never empty.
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
    // Only the batch command gets the tenth column, so lines from the other commands keep nine
    // fields.
    return (r.command == QLatin1String("batch") ? fields + serial : fields).join(QLatin1Char('\t')).toUtf8() + '\n';
}

void RunLog::append(CommandReport& report, Console& console) {
    if (fd_ < 0)
        return;
    // one write: with O_APPEND the line lands whole at the file's end whatever other boards add
    const auto written = appendWhole(fd_, line(report, QDateTime::currentDateTime()));
    if (written)
        return;
    // When the command has already failed, the log failure is only said on the console, so the
    // report keeps its first error and exit status.
    const QString message = QStringLiteral("cannot append to the log %1: %2").arg(path_, written.error().reason);
    if (report.ok())
        failWith(report, console, message);
    else
        console.error(message);
}

} // namespace tarnwick::cli
