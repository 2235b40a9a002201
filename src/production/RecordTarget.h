#pragma once

#include "core/Result.h"

#include <QString>

namespace tarnwick {

// What --record TARGET names: an SQLite file (one bench), or a PostgreSQL URL
// "postgresql://[USER@][HOST][:PORT]/DATABASE[?host=/socket/folder&...]" that several benches share.
// A password is best left to libpq's own means (PGPASSWORD, ~/.pgpass); one in the URL is used
// but never shown.
struct RecordTarget {
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString path; // SQLite: the file; ":memory:" for a record that lasts one run
    // PostgreSQL
    QString host, database, user, password;
    int port = -1;
    QString options; // libpq's other keywords, "key=value;key=value"
    QString shown;   // what messages name: the path, or the URL without any password
};

Result<RecordTarget, QString> parseRecordTarget(const QString& text);

// The reason an SQLite record cannot be the file at `path`, checked before anything opens it
// (a FIFO would block the open, a device has no end); empty when it may be. `contents` gets
// its first bytes, to tell an SQLite file from anything else.
QString refusedRecordFile(const QString& path, QByteArray* head);

// An SQLite file starts with these 16 bytes.
inline constexpr char kSqliteHeader[] = "SQLite format 3";

} // namespace tarnwick
