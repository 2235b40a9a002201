/*
 * Turns a finished command's report and the tool's settings into what the production record works
 * with: a row for one chip, a record failure in the tool's wording, a callback that tells standard
 * error the database server has gone quiet, the station's name and the default record path. The
 * functions share no state. chipRow stamps the row with the current UTC time, so the row's time is
 * the moment it is built, not when the command started.
 */
#include "cli/production/RecordRow.h"

#include "cli/Printable.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <cstdio>

namespace tarnwick::cli {

// Fields the report leaves empty stay at ChipRow's defaults, and the serial number is never
// touched here.
ChipRow chipRow(const CommandReport& r, const QString& station) {
    ChipRow row;
    row.time = QDateTime::currentDateTimeUtc();
    row.station = station;
    row.port = r.port;
    // trimmed() drops the trailing space left when the features list is empty, e.g. firmware "fw",
    // version "1.2" and no features give "fw 1.2". A board that connected without naming itself is
    // "classic"; with no connection the board column stays empty.
    if (r.board)
        row.board = QStringLiteral("%1 %2 %3")
                        .arg(r.board->firmware, r.board->version, r.board->features.join(QLatin1Char(' ')))
                        .trimmed();
    else if (r.connected)
        row.board = QStringLiteral("classic");
    // The chip column is filled only when the signature gave a maker or device code; an
    // unrecognised chip shows as "unknown (maker device)", both codes passed through printable().
    if (!r.maker.isEmpty() || !r.device.isEmpty())
        row.chip =
            QStringLiteral("%1 (%2 %3)")
                .arg(r.chip ? chipName(*r.chip) : QStringLiteral("unknown"), printable(r.maker), printable(r.device));
    // A relative image path is made absolute against the current directory, so the row still names
    // the file when read from elsewhere.
    if (!r.file.isEmpty())
        row.file = QFileInfo(r.file).absoluteFilePath();
    row.sha256 = r.fileSha256;
    row.size = r.bytesWritten;
    // Only the error kind "cancelled" is told apart from other failures. The error fields are
    // copied only for runs that did not succeed, so a pass row carries no message.
    row.result = r.ok()                                      ? QStringLiteral("pass")
                 : r.errorKind == QLatin1String("cancelled") ? QStringLiteral("cancelled")
                                                             : QStringLiteral("fail");
    if (!r.ok()) {
        row.errorKind = r.errorKind;
        row.error = r.message;
    }
    row.seconds = r.seconds;
    return row;
}

// Target errors already carry the whole sentence and pass through unchanged; the kinds that break
// out of the switch get the generic form below.
QString recordText(const RecordError& e) {
    switch (e.kind) {
    case RecordError::Kind::Target:
        return e.reason;
    case RecordError::Kind::TakeSerial:
        return QStringLiteral("the record %1: cannot take a serial number: %2").arg(e.record, e.reason);
    case RecordError::Kind::SerialTooLarge:
        return QStringLiteral("the record's next serial number %1 does not fit").arg(e.number);
    case RecordError::Kind::Missing:
    case RecordError::Kind::NotARecord:
    case RecordError::Kind::SecondName:
    case RecordError::Kind::Open:
    case RecordError::Kind::Database:
        break;
    }
    // e.g. record "serials.record" and reason "locked" give "the record serials.record: locked".
    return QStringLiteral("the record %1: %2").arg(e.record, e.reason);
}

ProductionRecord::SilenceNotice silenceNotice() {
    // The lambda captures nothing, so the callback can be copied and kept freely; the flush puts
    // the notice out before the wait goes on.
    return [](const QString& record, std::chrono::seconds silent, std::chrono::seconds bound) {
        const QByteArray said = QStringLiteral("the record %1: the database server has not answered for %2 s; the run "
                                               "waits up to %3 s (Ctrl-C ends the wait)\n")
                                    .arg(record)
                                    .arg(silent.count())
                                    .arg(bound.count())
                                    .toLocal8Bit();
        std::fputs(said.constData(), stderr);
        std::fflush(stderr);
    };
}

// An empty --station counts as unset and falls back to the host name.
QString stationName(const Options& o) {
    return o.station.isEmpty() ? QSysInfo::machineHostName() : o.station;
}

QString defaultRecordPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tarnwick/serials.record");
}

} // namespace tarnwick::cli
