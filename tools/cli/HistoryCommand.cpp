#include "HistoryCommand.h"

#include "Console.h"
#include "Interrupt.h"
#include "Printable.h"
#include "ProductionRecord.h"
#include "Report.h"

#include <QDateTime>

namespace tarnwick::cli {

namespace {

// a field of the line: never the separator, a line end or a byte a terminal acts on
QString field(const QString& value) {
    return value.isEmpty() ? QStringLiteral("-")
                           : printable(value.toUtf8()).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

int refuse(const Options& o, int exit, const QString& kind, const QString& message) {
    return endWithoutBoard(o.json, QString(), o.command, exit, kind, message);
}

} // namespace

int runHistory(const Options& o) {
    if (o.record.isEmpty())
        return refuse(o, ExitUsage, QStringLiteral("usage"), QStringLiteral("history needs --record TARGET"));
    HistoryFilter filter;
    filter.station = o.station;
    if (!o.serial.isEmpty()) {
        bool ok = false;
        const quint64 n = o.serial.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                              ? o.serial.mid(2).toULongLong(&ok, 16)
                              : o.serial.toULongLong(&ok, 10);
        if (!ok)
            return refuse(o, ExitUsage, QStringLiteral("usage"),
                          QStringLiteral("history: --serial needs a serial number, not '%1'").arg(o.serial));
        filter.serial = n;
    }
    if (!o.since.isEmpty()) {
        // a date, or a date and time; without an offset it is local time
        QDateTime since = QDateTime::fromString(o.since, Qt::ISODateWithMs);
        if (!since.isValid())
            since = QDateTime(QDate::fromString(o.since, Qt::ISODate), QTime(0, 0));
        if (!since.isValid())
            return refuse(o, ExitUsage, QStringLiteral("usage"),
                          QStringLiteral("history: --since needs a time such as 2026-12-15 or 2026-12-15T08:00, not "
                                         "'%1'")
                              .arg(o.since));
        filter.since = since.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    }
    ProductionRecord record;
    if (const auto opened = record.open(o.record); !opened)
        return refuse(o, ExitFile, QStringLiteral("record"), opened.error());
    const auto rows = record.history(filter);
    if (!rows)
        return refuse(o, ExitDevice, QStringLiteral("record"), rows.error());
    Console console(o.quiet);
    for (const ChipRow& row : *rows) {
        if (o.json) {
            if (!printJsonLine(row.toJson()))
                return interruptExitStatus();
            continue;
        }
        console.out(QStringList{row.toJson().value(QStringLiteral("time")).toString(), field(row.station),
                                field(row.port), field(row.board), field(row.chip), field(row.file),
                                row.size >= 0 ? QString::number(row.size) : QStringLiteral("-"), field(row.sha256),
                                row.serial ? QString::number(*row.serial) : QStringLiteral("-"), row.result,
                                row.errorKind.isEmpty() ? QStringLiteral("-")
                                                        : field(row.errorKind + QStringLiteral(": ") + row.error),
                                QString::number(row.seconds, 'f', 1)}
                        .join(QLatin1Char('\t')));
    }
    if (!console.flushOut())
        outputLost();
    return interruptSignal() ? interruptExitStatus() : ExitOk;
}

} // namespace tarnwick::cli
