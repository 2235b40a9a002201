#include "ProductionRecord.h"

#include "TextStateConversion.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

constexpr int kSchemaVersion = 1;
// An SQLite record shared by two runs on one bench: a run waits this long for the other's
// transaction (a few rows) before it calls the record stuck.
constexpr int kBusyTimeoutMs = 10000;

// A run's life is a lock that ends with it: in PostgreSQL an advisory lock of its session, in
// SQLite a lock on one byte of the database file far past anything SQLite itself locks.
constexpr qint64 kAdvisoryBase = qint64(0x54574B) << 40;
constexpr off_t kLiveByteBase = off_t(1) << 40;

QAtomicInt connections;

QString reason(const QSqlError& e) {
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    // libpq ends its messages with a line end and may run over two lines
    text.replace(QLatin1Char('\n'), QLatin1String("; "));
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

QString utcText(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QVariant text(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

QVariant serialValue(std::optional<quint64> n) {
    return n ? QVariant(qint64(*n)) : QVariant(QMetaType(QMetaType::LongLong));
}

} // namespace

QJsonObject ChipRow::toJson() const {
    auto orNull = [](const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); };
    return QJsonObject{{QStringLiteral("time"), utcText(time)},
                       {QStringLiteral("station"), station},
                       {QStringLiteral("port"), orNull(port)},
                       {QStringLiteral("board"), orNull(board)},
                       {QStringLiteral("chip"), orNull(chip)},
                       {QStringLiteral("file"), orNull(file)},
                       {QStringLiteral("size"), size >= 0 ? QJsonValue(size) : QJsonValue()},
                       {QStringLiteral("sha256"), orNull(sha256)},
                       {QStringLiteral("serial"), serial ? QJsonValue(qint64(*serial)) : QJsonValue()},
                       {QStringLiteral("result"), result},
                       {QStringLiteral("error"), errorKind.isEmpty()
                                                     ? QJsonValue()
                                                     : QJsonValue(QJsonObject{{QStringLiteral("kind"), errorKind},
                                                                              {QStringLiteral("message"), error}})},
                       {QStringLiteral("seconds"), qRound(seconds * 1000) / 1000.0}};
}

struct ProductionRecord::Private {
    QString connection;
    bool postgres = false;
    int liveFd = -1; // SQLite: the file on which this run's byte is locked
    qint64 run = -1;
    QString station;

    ~Private() {
        if (liveFd >= 0)
            ::close(liveFd);
        if (!connection.isEmpty()) {
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
    }

    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

    // runs one statement; the query for its rows, or the database's reason
    Result<std::shared_ptr<QSqlQuery>, QString> exec(const QString& sql, const QVariantList& binds = {}) {
        auto q = std::make_shared<QSqlQuery>(db());
        // PostgreSQL prepares no BEGIN or COMMIT: a statement without values goes as it is
        if (binds.isEmpty()) {
            if (!q->exec(sql))
                return reason(q->lastError());
            return q;
        }
        if (!q->prepare(sql))
            return reason(q->lastError());
        for (const QVariant& v : binds)
            q->addBindValue(v);
        if (!q->exec())
            return reason(q->lastError());
        return q;
    }
    Result<Done, QString> begin() {
        // SQLite: the write lock at once, so two runs never both read the same next number
        const auto r = exec(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
        return r ? Result<Done, QString>(Done{}) : Result<Done, QString>(r.error());
    }
    Result<Done, QString> commit() {
        const auto r = exec(QStringLiteral("COMMIT"));
        return r ? Result<Done, QString>(Done{}) : Result<Done, QString>(r.error());
    }
    void rollback() { exec(QStringLiteral("ROLLBACK")); }

    // runs `body` in a transaction, committed when it returns Done
    template <typename F> Result<Done, QString> transaction(F&& body) {
        if (const auto b = begin(); !b)
            return b;
        if (const auto r = body(); !r) {
            rollback();
            return r;
        }
        if (const auto c = commit(); !c) {
            rollback();
            return c;
        }
        return Done{};
    }

    Result<Done, QString> createSchema() {
        return transaction([&]() -> Result<Done, QString> {
            if (postgres)
                // two benches opening a new database at once would race on its tables
                if (const auto r = exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kAdvisoryBase)); !r)
                    return r.error();
            const QString id = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                        : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
            const QStringList statements{
                QStringLiteral("CREATE TABLE IF NOT EXISTS tarnwick_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
                QStringLiteral("CREATE TABLE IF NOT EXISTS runs (id %1, station TEXT NOT NULL, started TEXT NOT NULL)")
                    .arg(id),
                QStringLiteral("CREATE TABLE IF NOT EXISTS serials (number BIGINT PRIMARY KEY, state TEXT NOT NULL, "
                               "run BIGINT, station TEXT, changed TEXT NOT NULL)"),
                QStringLiteral("CREATE TABLE IF NOT EXISTS chips (id %1, time TEXT NOT NULL, station TEXT NOT NULL, "
                               "port TEXT, board TEXT, chip TEXT, file TEXT, size BIGINT, sha256 TEXT, serial BIGINT, "
                               "result TEXT NOT NULL, error_kind TEXT, error TEXT, seconds DOUBLE PRECISION)")
                    .arg(id),
                QStringLiteral("CREATE INDEX IF NOT EXISTS chips_serial ON chips (serial)"),
                QStringLiteral("INSERT INTO tarnwick_meta (key, value) VALUES ('schema_version', '%1') "
                               "ON CONFLICT (key) DO NOTHING")
                    .arg(kSchemaVersion)};
            for (const QString& s : statements)
                if (const auto r = exec(s); !r)
                    return r.error();
            const auto v = exec(QStringLiteral("SELECT value FROM tarnwick_meta WHERE key = 'schema_version'"));
            if (!v)
                return v.error();
            const QString version = (*v)->next() ? (*v)->value(0).toString() : QString();
            if (version != QString::number(kSchemaVersion))
                return QStringLiteral("it holds the record's version %1; this tool keeps version %2")
                    .arg(version, QString::number(kSchemaVersion));
            return Done{};
        });
    }

    Result<Done, QString> addRow(const ChipRow& row) {
        const auto r =
            exec(QStringLiteral("INSERT INTO chips (time, station, port, board, chip, file, size, sha256, "
                                "serial, result, error_kind, error, seconds) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {utcText(row.time), row.station, text(row.port), text(row.board), text(row.chip), text(row.file),
                  row.size >= 0 ? QVariant(row.size) : QVariant(QMetaType(QMetaType::LongLong)), text(row.sha256),
                  serialValue(row.serial), row.result, text(row.errorKind), text(row.error), row.seconds});
        return r ? Result<Done, QString>(Done{}) : Result<Done, QString>(r.error());
    }

    // whether the run `id` still holds its lock
    Result<bool, QString> alive(qint64 id) {
        if (id == run)
            return true;
        if (postgres) {
            const qint64 key = kAdvisoryBase + id;
            const auto r = exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(key));
            if (!r)
                return r.error();
            if (!(*r)->next() || !(*r)->value(0).toBool())
                return true;
            exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(key));
            return false;
        }
        struct flock l = liveByte(id);
        if (::fcntl(liveFd, F_OFD_GETLK, &l) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return l.l_type != F_UNLCK;
    }

    // the byte of the database file whose lock says that run `id` lives
    static struct flock liveByte(qint64 id) {
        struct flock l = {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = off_t(kLiveByteBase + id);
        l.l_len = 1;
        return l;
    }

    Result<Done, QString> holdRun() {
        if (postgres) {
            const auto r = exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kAdvisoryBase + run));
            return r ? Result<Done, QString>(Done{}) : Result<Done, QString>(r.error());
        }
        struct flock l = liveByte(run);
        if (::fcntl(liveFd, F_OFD_SETLK, &l) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return Done{};
    }
};

ProductionRecord::ProductionRecord() : d_(std::make_unique<Private>()) {}
ProductionRecord::~ProductionRecord() = default;

Result<Done, QString> ProductionRecord::open(const QString& target, bool stateFile) {
    RecordTarget t;
    if (target.isEmpty()) {
        t.path = QStringLiteral(":memory:");
        t.shown = QStringLiteral("the run's serial numbers");
    } else {
        const auto parsed = parseRecordTarget(target);
        if (!parsed)
            return parsed.error();
        t = *parsed;
    }
    shown_ = t.shown;
    const auto failed = [&](const QString& why) { return QStringLiteral("the record %1: %2").arg(shown_, why); };
    d_->postgres = t.kind == RecordTarget::Kind::PostgreSQL;
    const QString driver = d_->postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return failed(d_->postgres
                          ? QStringLiteral("Qt's PostgreSQL driver QPSQL is not installed (Debian: libqt6sql6-psql)")
                          : QStringLiteral("Qt's SQLite driver QSQLITE is not installed (Debian: libqt6sql6-sqlite)"));
    if (!d_->postgres && !target.isEmpty()) {
        QByteArray head;
        if (const QString refused = refusedRecordFile(t.path, &head); !refused.isEmpty())
            return failed(refused);
        if (!head.isEmpty() && !head.startsWith(QByteArray(kSqliteHeader))) {
            if (!stateFile)
                return failed(QStringLiteral("it is no record (not an SQLite database)"));
            if (const auto converted = convertTextState(t.path); !converted)
                return failed(converted.error());
        }
    }
    if (!d_->postgres && !target.isEmpty()) {
        // SQLite is handed the file a symbolic link names (a link to a record not made yet
        // included), and the file is made here, so every run that names it any way opens one file
        for (int hops = 0; QFileInfo(t.path).isSymLink() && hops < 40; ++hops) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(t.path).constData(), target, sizeof target - 1);
            if (n <= 0)
                break;
            const QString named = QFile::decodeName(QByteArray(target, n));
            t.path = QDir::isAbsolutePath(named) ? named : QFileInfo(t.path).dir().filePath(named);
        }
        d_->liveFd = ::open(QFile::encodeName(t.path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (d_->liveFd < 0)
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
    }
    d_->connection = QStringLiteral("tarnwick-record-%1").arg(connections.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, d_->connection);
    if (d_->postgres) {
        db.setHostName(t.host);
        if (t.port > 0)
            db.setPort(t.port);
        db.setDatabaseName(t.database);
        db.setUserName(t.user);
        db.setPassword(t.password);
        db.setConnectOptions(t.options);
    } else {
        db.setDatabaseName(t.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    }
    if (!db.open())
        return failed(QStringLiteral("cannot open it: %1").arg(reason(db.lastError())));
    // the server's notices ("relation already exists, skipping") are no news to the operator
    if (d_->postgres)
        if (const auto quiet = d_->exec(QStringLiteral("SET client_min_messages TO warning")); !quiet)
            return failed(quiet.error());
    if (!d_->postgres) {
        // a file with SQLite's header can still be damaged inside
        const auto check = d_->exec(QStringLiteral("PRAGMA quick_check"));
        if (!check)
            return failed(check.error());
        const QString verdict = (*check)->next() ? (*check)->value(0).toString() : QString();
        if (verdict != QLatin1String("ok"))
            return failed(QStringLiteral("it is damaged: %1").arg(verdict));
    }
    if (const auto schema = d_->createSchema(); !schema)
        return failed(schema.error());
    return Done{};
}

Result<QList<VoidedSerial>, QString> ProductionRecord::beginRun(const QString& station) {
    d_->station = station;
    const auto failed = [&](const QString& why) { return QStringLiteral("the record %1: %2").arg(shown_, why); };
    const auto r = d_->exec(QStringLiteral("INSERT INTO runs (station, started) VALUES (?, ?) RETURNING id"),
                            {station, utcText(QDateTime::currentDateTimeUtc())});
    if (!r)
        return failed(r.error());
    if (!(*r)->next())
        return failed(QStringLiteral("no run number came back"));
    d_->run = (*r)->value(0).toLongLong();
    (*r)->finish(); // its statement would hold the insert's transaction open
    if (d_->liveFd >= 0 || d_->postgres)
        if (const auto held = d_->holdRun(); !held)
            return failed(held.error());
    if (d_->liveFd < 0 && !d_->postgres)
        return QList<VoidedSerial>{}; // in memory: no other run
    QList<VoidedSerial> voided;
    const auto settled = d_->transaction([&]() -> Result<Done, QString> {
        const auto taken =
            d_->exec(QStringLiteral("SELECT number, run, station FROM serials WHERE state = 'taken' ORDER BY number"));
        if (!taken)
            return taken.error();
        QList<std::tuple<quint64, qint64, QString>> rows;
        while ((*taken)->next())
            rows.append({quint64((*taken)->value(0).toLongLong()), (*taken)->value(1).toLongLong(),
                         (*taken)->value(2).toString()});
        for (const auto& [number, run, holder] : rows) {
            const auto alive = d_->alive(run);
            if (!alive)
                return alive.error();
            if (*alive)
                continue;
            const auto now = QDateTime::currentDateTimeUtc();
            if (const auto u = d_->exec(QStringLiteral("UPDATE serials SET state = 'void', changed = ? "
                                                       "WHERE number = ? AND state = 'taken'"),
                                        {utcText(now), qint64(number)});
                !u)
                return u.error();
            else if ((*u)->numRowsAffected() != 1)
                continue; // another run starting at the same time said it
            ChipRow row;
            row.time = now;
            row.station = holder;
            row.serial = number;
            row.result = QStringLiteral("void");
            row.errorKind = QStringLiteral("unknown");
            row.error = QStringLiteral("the run ended without a word while this chip was programmed; the chip may "
                                       "hold the number");
            if (const auto added = d_->addRow(row); !added)
                return added;
            voided.append({number, holder});
        }
        return Done{};
    });
    if (!settled)
        return failed(settled.error());
    return voided;
}

Result<quint64, QString> ProductionRecord::nextSerial(quint64 start) {
    const auto failed = [&](const QString& why) { return QStringLiteral("the record %1: %2").arg(shown_, why); };
    const auto free = d_->exec(QStringLiteral("SELECT MIN(number) FROM serials WHERE state = 'free'"));
    if (!free)
        return failed(free.error());
    if ((*free)->next() && !(*free)->value(0).isNull())
        return quint64((*free)->value(0).toLongLong());
    const auto next = d_->exec(QStringLiteral("SELECT value FROM tarnwick_meta WHERE key = 'next_serial'"));
    if (!next)
        return failed(next.error());
    return (*next)->next() ? (*next)->value(0).toString().toULongLong() : start;
}

Result<quint64, QString> ProductionRecord::takeSerial(quint64 start, quint64 largest) {
    std::optional<quint64> taken;
    QString tooLarge;
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        if (const auto seeded = d_->exec(QStringLiteral("INSERT INTO tarnwick_meta (key, value) VALUES "
                                                        "('next_serial', ?) ON CONFLICT (key) DO NOTHING"),
                                         {QString::number(start)});
            !seeded)
            return seeded.error();
        // PostgreSQL: one taker at a time, on the counter's row (SQLite's BEGIN IMMEDIATE did so)
        const auto next = d_->exec(QStringLiteral("SELECT value FROM tarnwick_meta WHERE key = 'next_serial'") +
                                   (d_->postgres ? QStringLiteral(" FOR UPDATE") : QString()));
        if (!next)
            return next.error();
        const quint64 counter = (*next)->next() ? (*next)->value(0).toString().toULongLong() : start;
        const auto free = d_->exec(QStringLiteral("SELECT MIN(number) FROM serials WHERE state = 'free'"));
        if (!free)
            return free.error();
        const QString now = utcText(QDateTime::currentDateTimeUtc());
        if ((*free)->next() && !(*free)->value(0).isNull()) {
            const quint64 n = quint64((*free)->value(0).toLongLong());
            if (n > largest) {
                tooLarge = QString::number(n);
                return Done{};
            }
            const auto u = d_->exec(QStringLiteral("UPDATE serials SET state = 'taken', run = ?, station = ?, "
                                                   "changed = ? WHERE number = ? AND state = 'free'"),
                                    {d_->run, d_->station, now, qint64(n)});
            if (!u)
                return u.error();
            taken = n;
            return Done{};
        }
        if (counter > largest) {
            tooLarge = QString::number(counter);
            return Done{};
        }
        if (const auto i = d_->exec(QStringLiteral("INSERT INTO serials (number, state, run, station, changed) "
                                                   "VALUES (?, 'taken', ?, ?, ?)"),
                                    {qint64(counter), d_->run, d_->station, now});
            !i)
            return i.error();
        if (const auto u = d_->exec(QStringLiteral("UPDATE tarnwick_meta SET value = ? WHERE key = 'next_serial'"),
                                    {QString::number(counter + 1)});
            !u)
            return u.error();
        taken = counter;
        return Done{};
    });
    if (!r)
        return QStringLiteral("the record %1: cannot take a serial number: %2").arg(shown_, r.error());
    if (!taken)
        return QStringLiteral("the record's next serial number %1 does not fit").arg(tooLarge);
    return *taken;
}

Result<Done, QString> ProductionRecord::settleSerial(const ChipRow& row, quint64 number, bool used) {
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        // only a number this run holds is settled by it
        const auto u = d_->exec(
            QStringLiteral("UPDATE serials SET state = ?, changed = ? WHERE number = ? AND "
                           "run = ? AND state = 'taken'"),
            {used ? QStringLiteral("used") : QStringLiteral("void"), utcText(row.time), qint64(number), d_->run});
        if (!u)
            return u.error();
        if ((*u)->numRowsAffected() != 1)
            return QStringLiteral("serial %1 is no longer held by this run").arg(number);
        return d_->addRow(row);
    });
    if (!r)
        return QStringLiteral("the record %1: %2").arg(shown_, r.error());
    return Done{};
}

Result<Done, QString> ProductionRecord::giveBack(const ChipRow* row, quint64 number) {
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        const auto u = d_->exec(QStringLiteral("UPDATE serials SET state = 'free', run = NULL, changed = ? WHERE "
                                               "number = ? AND run = ? AND state = 'taken'"),
                                {utcText(QDateTime::currentDateTimeUtc()), qint64(number), d_->run});
        if (!u)
            return u.error();
        if ((*u)->numRowsAffected() != 1)
            return QStringLiteral("serial %1 is no longer held by this run").arg(number);
        return row ? d_->addRow(*row) : Result<Done, QString>(Done{});
    });
    if (!r)
        return QStringLiteral("the record %1: %2").arg(shown_, r.error());
    return Done{};
}

Result<Done, QString> ProductionRecord::addChip(const ChipRow& row) {
    if (const auto r = d_->addRow(row); !r)
        return QStringLiteral("the record %1: %2").arg(shown_, r.error());
    return Done{};
}

Result<Done, QString> ProductionRecord::importState(quint64 next, const std::set<quint64>& free,
                                                    const QList<quint64>& held) {
    const QString now = utcText(QDateTime::currentDateTimeUtc());
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        if (const auto n = d_->exec(QStringLiteral("INSERT INTO tarnwick_meta (key, value) VALUES ('next_serial', ?)"),
                                    {QString::number(next)});
            !n)
            return n.error();
        for (quint64 number : free)
            if (const auto f = d_->exec(QStringLiteral("INSERT INTO serials (number, state, changed) VALUES (?, "
                                                       "'free', ?)"),
                                        {qint64(number), now});
                !f)
                return f.error();
        for (quint64 number : held) {
            if (const auto h = d_->exec(QStringLiteral("INSERT INTO serials (number, state, changed) VALUES (?, "
                                                       "'void', ?)"),
                                        {qint64(number), now});
                !h)
                return h.error();
            ChipRow row;
            row.time = QDateTime::currentDateTimeUtc();
            row.station = QStringLiteral("-");
            row.serial = number;
            row.result = QStringLiteral("void");
            row.errorKind = QStringLiteral("unknown");
            row.error = QStringLiteral("held by a run of the old serial state; the chip may hold the number");
            if (const auto added = d_->addRow(row); !added)
                return added;
        }
        return Done{};
    });
    if (!r)
        return QStringLiteral("the record %1: %2").arg(shown_, r.error());
    return Done{};
}

Result<QList<ChipRow>, QString> ProductionRecord::history(const HistoryFilter& filter) {
    QString sql = QStringLiteral("SELECT time, station, port, board, chip, file, size, sha256, serial, result, "
                                 "error_kind, error, seconds FROM chips WHERE 1 = 1");
    QVariantList binds;
    if (filter.serial) {
        sql += QStringLiteral(" AND serial = ?");
        binds << qint64(*filter.serial);
    }
    if (!filter.station.isEmpty()) {
        sql += QStringLiteral(" AND station = ?");
        binds << filter.station;
    }
    if (!filter.since.isEmpty()) {
        sql += QStringLiteral(" AND time >= ?");
        binds << filter.since;
    }
    sql += QStringLiteral(" ORDER BY time, id");
    const auto q = d_->exec(sql, binds);
    if (!q)
        return QStringLiteral("the record %1: %2").arg(shown_, q.error());
    QList<ChipRow> rows;
    while ((*q)->next()) {
        const QSqlQuery& s = **q;
        ChipRow row;
        row.time = QDateTime::fromString(s.value(0).toString(), Qt::ISODateWithMs);
        row.station = s.value(1).toString();
        row.port = s.value(2).toString();
        row.board = s.value(3).toString();
        row.chip = s.value(4).toString();
        row.file = s.value(5).toString();
        row.size = s.value(6).isNull() ? -1 : s.value(6).toLongLong();
        row.sha256 = s.value(7).toString();
        if (!s.value(8).isNull())
            row.serial = quint64(s.value(8).toLongLong());
        row.result = s.value(9).toString();
        row.errorKind = s.value(10).toString();
        row.error = s.value(11).toString();
        row.seconds = s.value(12).toDouble();
        rows.append(row);
    }
    return rows;
}

} // namespace tarnwick::cli
