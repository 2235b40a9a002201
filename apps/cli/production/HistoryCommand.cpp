/*
 * Runs the history command: it checks the options, turns --station, --serial and --since into a
 * filter, opens the production record only to read it and streams each matching chip row to
 * standard output as tab-separated text, CSV or one JSON object per line. While rows stream,
 * counts are kept per result and per station and printed last, as a JSON totals line or on
 * standard error. A failed write or an interrupt makes the row callback answer false, and the exit
 * status then comes from interruptExitStatus rather than from the record.
 */
#include "cli/production/HistoryCommand.h"

#include "cli/Printable.h"
#include "cli/Report.h"
#include "cli/production/RecordRow.h"
#include "core/Interrupt.h"
#include "production/ProductionRecord.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdio>
#include <map>

namespace tarnwick::cli {

namespace {

// a field of the text line: never the separator, a line end or a byte a terminal acts on, and
// a backslash doubled so that an escape \xNN is one
QString field(const QString& value) {
    // An empty value becomes "-" so no column is blank in the tab-separated line.
    if (value.isEmpty())
        return QStringLiteral("-");
    QString s = value;
    // Backslashes are doubled before printable runs, so a literal text "\x1b" comes out as "\\x1b"
    // and cannot be mistaken for an escape printable made.
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return printable(s).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

// a CSV field: quoted when it holds a comma, a quote or a line end; bytes a terminal acts on escaped
QString csvField(const QString& value) {
    // Control bytes other than a line end become spaces; a line end is kept because the quoting
    // below holds it inside one field.
    QString s = value;
    for (QChar& c : s)
        if (c.unicode() < 0x20 && c != QLatin1Char('\n'))
            c = QLatin1Char(' ');
    // Quotes inside are doubled, so a"b,c becomes "a""b,c".
    if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) || s.contains(QLatin1Char('\n')))
        return QLatin1Char('"') + s.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    return s;
}

int refuse(const Options& o, int exit, const QString& kind, const QString& message) {
    return endWithoutBoard(o.json, QString(), o.command, exit, kind, message);
}

// "2026-12-15", or a date and a time ("2026-12-15T08:00", seconds and milliseconds if wanted, a
// blank for the T), with Z or +HH:MM at its end when it is not local time. Nothing else: a time
// that is none (25:00, 23:00:61) or anything after it is refused, not read as midnight.
std::optional<QDateTime> sinceTime(const QString& text) {
    // Groups 1–3 are the date, 4–5 hour and minute, 6 seconds, 7 the fraction and 8 the zone; the
    // pattern is built once and reused.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?(Z|[+-]\d{2}:\d{2})?)?$)"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QTime time(0, 0);
    if (m.hasCaptured(4))
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                     m.captured(7).leftJustified(3, QLatin1Char('0')).toInt());
    // QDate and QTime refuse values such as 2026-02-30 or 25:00, so the text is rejected rather
    // than moved to another day.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    // Without a zone the time is local.
    if (zone.isEmpty())
        return QDateTime(date, time);
    if (zone == QLatin1String("Z"))
        return QDateTime(date, time, Qt::UTC);
    const int hours = zone.mid(1, 2).toInt(), minutes = zone.mid(4, 2).toInt();
    // Offsets beyond 14 hours or 59 minutes are refused; "+05:30" gives 5*3600+30*60 = 19800
    // seconds and "-01:00" gives -3600.
    if (hours > 14 || minutes > 59)
        return std::nullopt;
    const int offset = (zone.front() == QLatin1Char('-') ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

// Appends the line end; a short fwrite reports the lost output once and answers false so the
// caller stops writing.
bool write(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size())) {
        outputLost();
        return false;
    }
    return true;
}

// The map is ordered by result, so {fail:1, ok:2} gives "3 chips: 1 fail, 2 ok".
QString countsText(const std::map<QString, qint64>& counts) {
    qint64 all = 0;
    QStringList parts;
    for (const auto& [result, n] : counts) {
        all += n;
        parts << QStringLiteral("%1 %2").arg(n).arg(result);
    }
    return QStringLiteral("%1 %2: %3")
        .arg(all)
        .arg(all == 1 ? QStringLiteral("chip") : QStringLiteral("chips"), parts.join(QLatin1String(", ")));
}

QJsonObject countsJson(const std::map<QString, qint64>& counts) {
    QJsonObject o;
    for (const auto& [result, n] : counts)
        o.insert(result, n);
    return o;
}

} // namespace

int runHistory(const Options& o) {
    if (o.record.isEmpty())
        return refuse(o, ExitUsage, QStringLiteral("usage"), QStringLiteral("history needs --record TARGET"));
    if (o.csv && o.json)
        return refuse(o, ExitUsage, QStringLiteral("usage"), QStringLiteral("history: --csv or --json, not both"));
    HistoryFilter filter;
    filter.station = o.station;
    if (!o.serial.isEmpty()) {
        bool ok = false;
        // "0x1F" reads as hexadecimal 31; "0x" alone or any non-digit leaves ok false and is
        // refused.
        const quint64 n = o.serial.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                              ? o.serial.mid(2).toULongLong(&ok, 16)
                              : o.serial.toULongLong(&ok, 10);
        if (!ok)
            return refuse(o, ExitUsage, QStringLiteral("usage"),
                          QStringLiteral("history: --serial needs a serial number, not '%1'").arg(o.serial));
        filter.serial = n;
    }
    if (!o.since.isEmpty()) {
        const auto since = sinceTime(o.since);
        if (!since)
            return refuse(o, ExitUsage, QStringLiteral("usage"),
                          QStringLiteral("history: --since needs a date or a date and time such as 2026-12-15 or "
                                         "2026-12-15T08:00 (Z or +01:00 at its end for other than local time), not "
                                         "'%1'")
                              .arg(printable(o.since)));
        // The filter gets the time in UTC with milliseconds, so "2026-12-15T08:00+01:00" becomes
        // "2026-12-15T07:00:00.000Z".
        filter.since = since->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    }
    // history only reads: nothing is made, locked for writing or changed
    ProductionRecord record;
    record.setSilenceNotice(silenceNotice());
    if (const auto opened = record.openToRead(o.record); !opened)
        return refuse(o, ExitFile, QStringLiteral("record"), recordText(opened.error()));
    // results counts rows per result; stations counts them per station, then per result within it.
    std::map<QString, qint64> results;
    std::map<QString, std::map<QString, qint64>> stations;
    // written starts true so rows are written even when no CSV header was printed.
    bool first = true, written = true;
    if (o.csv)
        written = write(QStringLiteral("time,station,port,board,chip,file,size,sha256,serial,result,error_kind,"
                                       "error,seconds"));
    // Each row is counted first, then written in the chosen form; the callback answers false once
    // a write has failed or an interrupt arrived.
    const auto shown = record.history(filter, [&](const ChipRow& row) {
        if (!written || interruptSignal())
            return false;
        ++results[row.result];
        ++stations[row.station][row.result];
        if (o.json)
            written = printJsonLine(row.toJson());
        else if (o.csv)
            written =
                write(QStringList{row.toJson().value(QStringLiteral("time")).toString(), csvField(row.station),
                                  csvField(row.port), csvField(row.board), csvField(row.chip), csvField(row.file),
                                  row.size >= 0 ? QString::number(row.size) : QString(), row.sha256,
                                  row.serial ? QString::number(*row.serial) : QString(), row.result,
                                  csvField(row.errorKind), csvField(row.error), QString::number(row.seconds, 'f', 1)}
                          .join(QLatin1Char(',')));
        else
            written = write(QStringList{
                row.toJson().value(QStringLiteral("time")).toString(), field(row.station), field(row.port),
                field(row.board), field(row.chip), field(row.file),
                row.size >= 0 ? QString::number(row.size) : QStringLiteral("-"), field(row.sha256),
                row.serial ? QString::number(*row.serial) : QStringLiteral("-"), row.result,
                row.errorKind.isEmpty() ? QStringLiteral("-") : field(row.errorKind + QStringLiteral(": ") + row.error),
                QString::number(row.seconds, 'f', 1)}
                                .join(QLatin1Char('\t')));
        // the first line at once: a reader (head -1, a pager) need not wait for the rest
        if (first && written && !o.json)
            written = std::fflush(stdout) == 0 || (outputLost(), false);
        // Only the first row is flushed at once; later rows wait for the flush after the walk.
        first = false;
        return written;
    });
    // Text and CSV output get a final flush here, and a failure counts as lost output.
    if (written && !o.json && std::fflush(stdout) != 0) {
        outputLost();
        written = false;
    }
    // A lost write or an interrupt is reported before any record error, since the walk was cut
    // short.
    if (!written || interruptSignal())
        return interruptExitStatus();
    // A record that failed while being read ends with ExitDevice, not ExitFile as an open failure
    // does.
    if (!shown)
        return refuse(o, ExitDevice, QStringLiteral("record"), recordText(shown.error()));
    // the totals: per result and per station
    if (o.json) {
        // Per-station counts are nested under each station name, next to the overall result
        // counts.
        QJsonObject byStation;
        for (const auto& [station, counts] : stations)
            byStation.insert(station, countsJson(counts));
        if (!printJsonLine(
                QJsonObject{{QStringLiteral("totals"), QJsonObject{{QStringLiteral("results"), countsJson(results)},
                                                                   {QStringLiteral("stations"), byStation}}}}))
            return interruptExitStatus();
    } else if (!o.quiet) {
        // Totals go to standard error so standard output holds only rows; --quiet leaves them out,
        // and an empty history says "no chips".
        std::fprintf(stderr, "totals: %s\n",
                     qPrintable(results.empty() ? QStringLiteral("no chips") : countsText(results)));
        for (const auto& [station, counts] : stations)
            std::fprintf(stderr, "station %s: %s\n", qPrintable(field(station)), qPrintable(countsText(counts)));
    }
    return ExitOk;
}

} // namespace tarnwick::cli
