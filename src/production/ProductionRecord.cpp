/*
 * Keeps a production record of serial numbers and programmed chips, in an SQLite file or a
 * PostgreSQL database, through Qt's SQL layer. openTarget checks the record, or makes it where
 * none exists, and every later statement goes through Private::exec; for PostgreSQL, exec puts
 * each wait for the server under a DatabaseWait bound. beginRun registers the run, takes a lock
 * that lasts as long as the run, and voids numbers left taken by runs whose lock is gone.
 * takeSerial then hands out numbers, and settleSerial, giveBack or voidRenumbered close each one
 * while adding a chips row. Each change that touches several rows runs inside
 * Private::transaction, so it is committed whole or rolled back.
 */
#include "production/ProductionRecord.h"

#include "core/Interrupt.h"
#include "production/DatabaseWait.h"
#include "production/TextStateConversion.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// createSchema stores this as text under schema_version, and checkSchema compares it as text, so a
// record with any other number is refused.
constexpr int kSchemaVersion = 1;
// An SQLite record shared by two runs on one bench: a run waits this long for the other's
// transaction (a few rows) before it calls the record stuck.
constexpr int kBusyTimeoutMs = 10000;

// A run's life is a lock that ends with it: in PostgreSQL an advisory lock of its session, in
// SQLite a lock on one byte of the database file far past anything SQLite itself locks.
constexpr qint64 kAdvisoryBase = qint64(0x54574B) << 40;
// For example, run 7's lock sits on byte 2^40 + 7 of the file; an fcntl lock may cover bytes past
// the file's end, so the file never has to be that long.
constexpr off_t kLiveByteBase = off_t(1) << 40;
// a run that began this many runs before another and still lives shares the record with it
constexpr qint64 kRecentRuns = 64;

// PostgreSQL: the server ends a statement or a lock wait after this long, and the tool gives
// up a server that does not answer at all (stopped, or the line cut) a little later
constexpr int kStatementTimeoutS = 10;
// This is twice kStatementTimeoutS, so a server that still answers ends a slow statement itself
// first; only a silent server reaches this bound, after which DatabaseWait shuts the socket.
constexpr auto kServerSilence = std::chrono::milliseconds(20000);

// Numbers the Qt connection names tarnwick-record-N. Qt keeps connections in one process-wide
// table by name, so every ProductionRecord, including the scratch one that fills a new file, needs
// a name no other holds.
QAtomicInt connections;

// SQLite: another run's lock is waited for a moment at a time, up to kBusyTimeoutMs, and a
// signal ends the wait at once (SQLite's own busy timeout sleeps through it)
constexpr int kBusyStepMs = 20;
// SQLite passes the number of earlier calls for the same wait, and a return of 0 ends the wait
// with a busy error. Counts 0 to 499 each sleep 20 ms; at count 500, 500 * 20 = 10000 reaches the
// limit, so the wait gives up after about 10 s. A pending signal gives up at the very next call.
int busyWait(void*, int count) {
    if (interruptSignal() || count * kBusyStepMs >= kBusyTimeoutMs)
        return 0;
    sqlite3_sleep(kBusyStepMs);
    return 1;
}

// The server's own text is preferred, and the driver's is used only when the server gave none. The
// text is trimmed, then newlines become "; " and tabs become spaces, so "a\n\tb" ends as "a;  b"
// on one line.
QString reason(const QSqlError& e) {
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    // libpq ends its messages with a line end, may run over two lines and indents with tabs
    text.replace(QLatin1Char('\n'), QLatin1String("; ")).replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Reads errno as it stands, so it must be called straight after the failing system call, before
// any other call can change errno.
QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Two paths reach one file exactly when they share device and inode; hard links and bind mounts
// do, copies do not.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A counter as the record keeps it: digits only.
std::optional<quint64> counterValue(const QString& text) {
    // Empty text is no number. The ASCII check matters because QChar::isDigit also accepts digits
    // of other scripts. For example, "007" gives 7, while "12a", "-1" and "" give nothing.
    bool ok = !text.isEmpty();
    for (QChar c : text)
        ok = ok && c.isDigit() && c.unicode() < 0x80;
    // toULongLong runs only on text that passed the checks, and its own ok flag turns a value past
    // 2^64 - 1 into no value.
    const quint64 n = ok ? text.toULongLong(&ok) : 0;
    return ok ? std::optional<quint64>(n) : std::nullopt;
}

// The name SQLite is handed for PATH: every symbolic link resolved (the folders' too, a link to
// a record not made yet included), so that every run that names the file that way opens it
// under one name.
QString resolvedName(const QString& path) {
    // The path is made absolute first, so a relative link target below is joined to a real folder.
    QString p = QFileInfo(path).absoluteFilePath();
    // At most 40 links are followed, so a loop of links still ends.
    for (int hops = 0; QFileInfo(p).isSymLink() && hops < 40; ++hops) {
        char target[4096];
        // readlink does not end its text with a zero byte, hence the explicit length n and the
        // buffer's last byte kept spare.
        const ssize_t n = ::readlink(QFile::encodeName(p).constData(), target, sizeof target - 1);
        // A failed or empty readlink ends the walk with the path reached so far.
        if (n <= 0)
            break;
        const QString named = QFile::decodeName(QByteArray(target, n));
        // A relative target counts from the link's own folder: a link /a/rec naming ../b/rec.db
        // gives /a/../b/rec.db, which is cleaned below.
        p = QDir::isAbsolutePath(named) ? named : QFileInfo(p).dir().filePath(named);
    }
    const QFileInfo f(p);
    // An existing file is named by its canonical path, with every folder link resolved. A file not
    // made yet gets its folder's canonical path plus its own name, or the cleaned path if even the
    // folder is missing.
    if (f.exists())
        return f.canonicalFilePath();
    const QString dir = f.dir().canonicalPath();
    return dir.isEmpty() ? QDir::cleanPath(p) : QDir(dir).filePath(f.fileName());
}

// The text is always UTC, with milliseconds and a fixed width for four-digit years, so plain text
// comparison orders these strings as times. history's since filter compares them that way, and
// ISODateWithMs reads them back.
QString utcText(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// An empty string is bound as a NULL of string type, so the column holds NULL rather than ''.
// history reads NULL back as an empty string, so empty stays empty over the round trip.
QVariant text(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

// A missing serial binds a NULL of integer type; a present one is bound as a signed 64-bit value,
// as the BIGINT column keeps it.
QVariant serialValue(std::optional<quint64> n) {
    return n ? QVariant(qint64(*n)) : QVariant(QMetaType(QMetaType::LongLong));
}

} // namespace

// Empty text fields and a size below zero become JSON null, and the error object appears only when
// errorKind is set. seconds is rounded to milliseconds: 1.23456 gives qRound(1234.56) = 1235, then
// 1.235.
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

// The record's state behind the public class: a named Qt connection plus, for each backend, what
// keeps a run's life visible to other runs. run stays -1 until beginRun, and every settle or
// give-back matches serials rows on it.
struct ProductionRecord::Private {
    // The Qt connection name; it is empty until openTarget adds a connection, which is then
    // removed together with this object.
    QString connection;
    bool postgres = false;
    bool readOnly = false;
    int liveFd = -1; // SQLite: the file on which this run's byte is locked
    qint64 run = -1;
    QString station;
    bool othersAtStart = false;         // another run lived when this one began
    std::unique_ptr<DatabaseWait> wait; // PostgreSQL: every statement's bound

    // Closing liveFd drops this run's lock byte, so from then on other runs see the run as ended.
    // The handle on the close line is a temporary that is gone before removeDatabase runs, so no
    // handle of the connection is still in use.
    ~Private() {
        if (liveFd >= 0)
            ::close(liveFd);
        if (!connection.isEmpty()) {
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
    }

    // Looked up by name each time, with open set to false, so a closed connection is never
    // reopened here.
    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

    // runs one statement; the query for its rows, or the database's reason
    Result<std::shared_ptr<QSqlQuery>, QString> exec(const QString& sql, const QVariantList& binds = {},
                                                     bool streamed = false) {
        // a connection given up answers nothing more
        if (wait && !wait->reason().isEmpty())
            return wait->reason();
        // A fresh query is made for each statement, and it is shared so the caller can keep
        // reading its rows after exec returns.
        auto q = std::make_shared<QSqlQuery>(db());
        // streamed: rows are read one by one, never all kept (PostgreSQL: one row at a time)
        q->setForwardOnly(streamed);
        // After a cut, the driver's own error only says that the socket failed, so the watcher's
        // reason is given in its place.
        const auto failed = [&]() -> QString {
            return wait && !wait->reason().isEmpty() ? wait->reason() : reason(q->lastError());
        };
        // PostgreSQL prepares no BEGIN or COMMIT: a statement without values goes as it is
        if (binds.isEmpty()) {
            // Each driver call that can wait (prepare, exec, and next in history) goes through
            // bounded on its own, so each call gets the full bound.
            if (!bounded([&] { return q->exec(sql); }))
                return failed();
            return q;
        }
        if (!bounded([&] { return q->prepare(sql); }))
            return failed();
        for (const QVariant& v : binds)
            q->addBindValue(v);
        if (!bounded([&] { return q->exec(); }))
            return failed();
        return q;
    }
    // a call that may wait for the server, under the bound
    template <typename F> bool bounded(F&& call) {
        // Without a watcher, as with SQLite, the call runs unbounded; SQLite's waits end through
        // busyWait instead.
        if (!wait)
            return call();
        wait->begin();
        const bool ok = call();
        // A call cut by the watcher counts as failed even when the driver reported success. done()
        // also disarms the watcher before the next statement can begin.
        return wait->done() == DatabaseWait::Cut::None && ok;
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
    void rollback() {
        // No ROLLBACK is tried on a connection that was given up, since exec would only return the
        // reason. Its own failure is ignored, because the caller already holds the error it
        // reports.
        if (!wait || wait->reason().isEmpty())
            exec(QStringLiteral("ROLLBACK"));
    }

    // runs `body` in a transaction, committed when it returns Done
    template <typename F> Result<Done, QString> transaction(F&& body) {
        // a record opened to read takes no write lock (it may sit on a read-only disk)
        if (readOnly)
            return body();
        // A failed BEGIN opened nothing, so no rollback follows it.
        if (const auto b = begin(); !b)
            return b;
        // The body's error is the one returned; the rollback's outcome is dropped.
        if (const auto r = body(); !r) {
            rollback();
            return r;
        }
        // A failed COMMIT is followed by a ROLLBACK, so the connection is not left inside an open
        // transaction.
        if (const auto c = commit(); !c) {
            rollback();
            return c;
        }
        return Done{};
    }

    // whether the record's tables are there
    Result<bool, QString> hasTables() {
        // to_regclass gives NULL for a missing table, so the comparison is false; in SQLite the
        // count is 0 or 1.
        const auto r = exec(postgres ? QStringLiteral("SELECT to_regclass('tarnwick_meta') IS NOT NULL")
                                     : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                                      "name = 'tarnwick_meta'"));
        if (!r)
            return r.error();
        // A result with no row at all also counts as no tables.
        return (*r)->next() && (*r)->value(0).toBool();
    }

    // A new record's tables, in one transaction (PostgreSQL: a database of the server's that
    // holds none yet; two benches that start on it at once make them once).
    Result<Done, QString> createSchema(const QString& home) {
        // SQLite passes the record's final name as home, which is stored as path; PostgreSQL
        // passes an empty string, so it gets no path row.
        return transaction([&]() -> Result<Done, QString> {
            if (postgres) {
                // The key is kAdvisoryBase itself, which no run uses because BIGSERIAL ids start
                // at 1, and a transaction-level lock ends with the commit or rollback. A second
                // bench blocks here, then finds the tables the first one made and returns without
                // any change.
                if (const auto r = exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kAdvisoryBase)); !r)
                    return r.error();
                const auto there = hasTables();
                if (!there)
                    return there.error();
                if (*there)
                    return Done{};
            }
            // Only the id column's type differs between the two backends; the rest of the schema
            // is one text for both.
            const QString id = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                        : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
            // IF NOT EXISTS and ON CONFLICT DO NOTHING make every statement harmless to repeat.
            QStringList statements{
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
            for (const QString& st : statements)
                if (const auto r = exec(st); !r)
                    return r.error();
            // For SQLite this runs on the scratch file, so the path stored is the record's final
            // name, not the scratch file's name.
            if (!home.isEmpty())
                if (const auto r = exec(
                        QStringLiteral(
                            "INSERT INTO tarnwick_meta (key, value) VALUES ('path', ?) ON CONFLICT (key) DO NOTHING"),
                        {home});
                    !r)
                    return r.error();
            return Done{};
        });
    }

    // A record that is one: its version, and a counter that is a number.
    Result<Done, QString> checkSchema() {
        // A read-only PostgreSQL opening reaches here without createSchema, so an empty database
        // is reported as holding no record.
        const auto there = hasTables();
        if (!there)
            return there.error();
        if (!*there)
            return QStringLiteral("it holds no record (no table tarnwick_meta)");
        // next_serial may be missing, since takeSerial seeds it; only when present must it be a
        // number. left(40) caps how much of a damaged value reaches the message.
        const auto v = exec(QStringLiteral("SELECT key, value FROM tarnwick_meta WHERE key IN ('schema_version', "
                                           "'next_serial')"));
        if (!v)
            return v.error();
        QString version;
        bool versioned = false;
        while ((*v)->next()) {
            const QString key = (*v)->value(0).toString(), value = (*v)->value(1).toString();
            if (key == QLatin1String("schema_version")) {
                version = value;
                versioned = true;
            } else if (!counterValue(value))
                return QStringLiteral("its next serial number '%1' is not a number; the record is damaged")
                    .arg(value.left(40));
        }
        if (!versioned)
            return QStringLiteral("it names no version (tarnwick_meta has no schema_version); the record is damaged");
        // The version is compared as text: "1" passes, while "01" or "2" do not.
        if (version != QString::number(kSchemaVersion))
            return QStringLiteral("it holds the record's version %1; this tool keeps version %2")
                .arg(version.left(40), QString::number(kSchemaVersion));
        return Done{};
    }

    // The name the record was made under is its only name: a second name that reaches the same
    // file is refused (SQLite would keep a journal under each name); a record moved is taken
    // under its new name.
    Result<Done, QString> checkHome(const QString& name) {
        // This is the identity of the file actually opened, compared below with the file at the
        // stored path.
        struct stat mine = {};
        if (::fstat(liveFd, &mine) != 0)
            return systemReason();
        return transaction([&]() -> Result<Done, QString> {
            const auto h = exec(QStringLiteral("SELECT value FROM tarnwick_meta WHERE key = 'path'"));
            if (!h)
                return h.error();
            const bool stamped = (*h)->next();
            const QString home = stamped ? (*h)->value(0).toString() : QString();
            (*h)->finish();
            // The name matches the stored one, so nothing changes; this is the case on every
            // opening after the first.
            if (home == name)
                return Done{};
            struct stat there = {};
            // If the stored path still reaches this very file, the record is being opened under a
            // second name and is refused. A stored path that is gone, or that now names a
            // different file, falls through and is replaced. For example, a record made as
            // /data/r.db and moved to /new/r.db: stat of /data/r.db fails, so /new/r.db is stored.
            if (!home.isEmpty() && ::stat(QFile::encodeName(home).constData(), &there) == 0 && sameFile(there, mine))
                return QStringLiteral("it is the record %1 under another name (a hard link, a bind mount or a "
                                      "mount elsewhere); give it as %1")
                    .arg(home);
            // A read-only opening accepts the new name but writes nothing.
            if (readOnly)
                return Done{};
            // stamped picks UPDATE or INSERT, because a record made with an empty home has no path
            // row.
            const auto u = exec(stamped ? QStringLiteral("UPDATE tarnwick_meta SET value = ? WHERE key = 'path'")
                                        : QStringLiteral("INSERT INTO tarnwick_meta (key, value) VALUES ('path', ?)"),
                                {name});
            return u ? Result<Done, QString>(Done{}) : Result<Done, QString>(u.error());
        });
    }

    Result<Done, QString> addRow(const ChipRow& row) {
        // Thirteen values go in column order; a size below zero and every empty text are stored as
        // NULL.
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
        // A run is alive to itself. Without this, PostgreSQL's try-lock would succeed again on the
        // session's own key and report the run as dead.
        if (id == run)
            return true;
        if (postgres) {
            const qint64 key = kAdvisoryBase + id;
            // pg_try_advisory_lock does not wait: false means another session holds the key, so
            // that run still lives.
            const auto r = exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(key));
            if (!r)
                return r.error();
            // A missing row counts as alive, so a run in doubt never has its numbers voided.
            if (!(*r)->next() || !(*r)->value(0).toBool())
                return true;
            // The try succeeded, so this session now holds the dead run's key and releases it at
            // once; the unlock's own result is not checked.
            exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(key));
            return false;
        }
        // F_OFD_GETLK reports a lock on the byte that conflicts with this request and sets l_type
        // to F_UNLCK when there is none. Locks held through this same open file never conflict, so
        // the own run must be answered above.
        struct flock l = liveByte(id);
        if (::fcntl(liveFd, F_OFD_GETLK, &l) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return l.l_type != F_UNLCK;
    }

    // the byte of the database file whose lock says that run `id` lives
    static struct flock liveByte(qint64 id) {
        // The struct is zeroed first, so l_pid and every other field are 0, as OFD locks require.
        struct flock l = {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = off_t(kLiveByteBase + id);
        l.l_len = 1;
        return l;
    }

    Result<Done, QString> holdRun() {
        if (postgres) {
            // pg_advisory_lock waits until the key is granted and holds it for the whole session,
            // so the lock ends only with the connection, whether the run closes or dies.
            const auto r = exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kAdvisoryBase + run));
            return r ? Result<Done, QString>(Done{}) : Result<Done, QString>(r.error());
        }
        // F_OFD_SETLK does not wait. The lock belongs to liveFd's open file, so SQLite opening and
        // closing its own descriptors for the same file leaves it standing; a classic POSIX lock
        // would be dropped by any close in the process.
        struct flock l = liveByte(run);
        if (::fcntl(liveFd, F_OFD_SETLK, &l) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return Done{};
    }
};

ProductionRecord::ProductionRecord() : d_(std::make_unique<Private>()) {}
ProductionRecord::~ProductionRecord() = default;

// stateFile lets an old text state file at the path be converted into a record. openToRead never
// converts or makes a file, and it opens the connection read-only.
Result<Done, RecordError> ProductionRecord::open(const QString& target, bool stateFile) {
    return openTarget(target, stateFile, false);
}

Result<Done, RecordError> ProductionRecord::openToRead(const QString& target) {
    return openTarget(target, false, true);
}

namespace {

// A new SQLite record at NAME, whole or not at all: made beside it and moved into its place
// only where no file is (another run that made it first wins, and its record is the one).
Result<Done, QString> makeSqliteRecord(const QString& name,
                                       const std::function<Result<Done, QString>(const QString&)>& fill) {
    // The folder must be writable, both for the scratch file and for the rename or link into
    // place.
    const QString dir = QFileInfo(name).absolutePath();
    if (::access(QFile::encodeName(dir).constData(), W_OK) != 0)
        return QStringLiteral("cannot make it in the folder %1: %2").arg(dir, systemReason());
    // The scratch file sits in the same folder, so the move stays inside one file system, and the
    // pid keeps two runs making the same record from sharing it. For example, /d/rec.db is built
    // as /d/.rec.db.4321.new.
    const QString building = QStringLiteral("%1/.%2.%3.new").arg(dir, QFileInfo(name).fileName()).arg(::getpid());
    // Any leftover file under this scratch name is removed first.
    QFile::remove(building);
    // A failed fill leaves no scratch file behind.
    if (const auto filled = fill(building); !filled) {
        QFile::remove(building);
        return filled;
    }
    const QByteArray from = QFile::encodeName(building), to = QFile::encodeName(name);
    // RENAME_NOREPLACE fails with EEXIST when a file already stands at name; this run's copy is
    // then dropped, and the other run's record is the one opened.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        const int why = errno;
        // a file system without the no-replace rename: a hard link, which does not replace either
        if (why == EINVAL || why == ENOSYS) {
            // A hard link also fails with EEXIST when the name is taken. On success the scratch
            // name is removed, so the record keeps one name, as openTarget's link-count check
            // requires.
            const int linked = ::link(from.constData(), to.constData());
            const int linkWhy = errno;
            QFile::remove(building);
            if (linked != 0 && linkWhy != EEXIST)
                return QStringLiteral("cannot make it: %1").arg(QString::fromLocal8Bit(std::strerror(linkWhy)));
            return Done{};
        }
        QFile::remove(building);
        if (why != EEXIST)
            return QStringLiteral("cannot make it: %1").arg(QString::fromLocal8Bit(std::strerror(why)));
    }
    return Done{};
}

} // namespace

// The steps run in order and return at the first failure, each with its own Kind. File checks and
// making the file come first, then the Qt connection, then the backend's settings or integrity
// check, then the schema and, for SQLite, the stored name.
Result<Done, RecordError> ProductionRecord::openTarget(const QString& target, bool stateFile, bool readOnly) {
    const auto parsed = parseRecordTarget(target);
    if (!parsed)
        return RecordError{RecordError::Kind::Target, {}, parsed.error()};
    RecordTarget t = *parsed;
    // shown_ is set first, so every error below names the record as it was given.
    shown_ = t.shown;
    using Kind = RecordError::Kind;
    const auto failed = [&](Kind kind, const QString& why) { return RecordError{kind, shown_, why}; };
    d_->postgres = t.kind == RecordTarget::Kind::PostgreSQL;
    d_->readOnly = readOnly;
    const QString driver = d_->postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return failed(Kind::Open,
                      d_->postgres
                          ? QStringLiteral("Qt's PostgreSQL driver QPSQL is not installed (Debian: libqt6sql6-psql)")
                          : QStringLiteral("Qt's SQLite driver QSQLITE is not installed (Debian: libqt6sql6-sqlite)"));
    QString name; // SQLite: the one name the file is opened under
    if (!d_->postgres) {
        QByteArray head;
        // refusedRecordFile also fills head, which the empty-file and header checks below read as
        // the file's start.
        if (const QString refused = refusedRecordFile(t.path, &head); !refused.isEmpty())
            return failed(Kind::Open, refused);
        const bool exists = QFileInfo::exists(t.path);
        // An existing empty file is refused rather than turned into a record.
        if (exists && head.isEmpty())
            return failed(Kind::NotARecord,
                          QStringLiteral("it is an empty file (0 bytes), not a record; a new record is made only "
                                         "where no file is"));
        if (!exists && readOnly)
            return failed(Kind::Missing, QStringLiteral("there is no such record"));
        // Only an opening for writing with stateFile set treats a non-SQLite file as an old text
        // state and converts it at its path; in every other case the file is refused.
        if (exists && !head.startsWith(QByteArray(kSqliteHeader))) {
            if (!stateFile || readOnly)
                return failed(Kind::NotARecord, QStringLiteral("it is no record (not an SQLite database)"));
            if (const auto converted = convertTextState(t.path); !converted)
                return failed(Kind::Open, converted.error());
        }
        // The resolved name is used from here on: for making the file, for the lock descriptor,
        // for Qt and for the stored name.
        name = resolvedName(t.path);
        if (!QFileInfo::exists(name)) {
            // fresh is a separate object, and its Private closes and removes the scratch
            // connection when the lambda returns, so the new file is closed before it is moved
            // into place.
            const auto made = makeSqliteRecord(name, [&](const QString& building) -> Result<Done, QString> {
                ProductionRecord fresh;
                fresh.d_->connection = QStringLiteral("tarnwick-record-%1").arg(connections.fetchAndAddRelaxed(1));
                QSqlDatabase db = QSqlDatabase::addDatabase(driver, fresh.d_->connection);
                db.setDatabaseName(building);
                if (!db.open())
                    return reason(db.lastError());
                return fresh.d_->createSchema(name);
            });
            if (!made)
                return failed(Kind::Open, made.error());
        }
        // This descriptor carries the run's lock byte and lives as long as the object; it also
        // gives the file's identity and size below.
        d_->liveFd = ::open(QFile::encodeName(name).constData(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (d_->liveFd < 0)
            return failed(Kind::Open, errno == EACCES || errno == EROFS
                                          ? QStringLiteral("it cannot be written: %1").arg(systemReason())
                                          : systemReason());
        struct stat st = {};
        if (::fstat(d_->liveFd, &st) != 0)
            return failed(Kind::Open, systemReason());
        // A file found empty through the opened descriptor is refused as well.
        if (st.st_size == 0)
            return failed(Kind::NotARecord,
                          QStringLiteral("it is an empty file (0 bytes), not a record; a new record is made only "
                                         "where no file is"));
        // every name of the file would keep a journal of its own
        if (st.st_nlink > 1)
            return failed(Kind::SecondName,
                          QStringLiteral("the file has %1 names (hard links); a record has one: remove the others")
                              .arg(qulonglong(st.st_nlink)));
        // SQLite keeps its journal in the record's folder
        const QString dir = QFileInfo(name).absolutePath();
        // An opening for reading skips this check, since it writes nothing.
        if (!readOnly && ::access(QFile::encodeName(dir).constData(), W_OK) != 0)
            return failed(Kind::Open,
                          QStringLiteral("its folder %1 cannot be written (the record's journal goes there): %2")
                              .arg(dir, systemReason()));
    }
    // The main connection gets its own number, even when a scratch connection was used above.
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
        db.setDatabaseName(name);
        // When reading, the options read "QSQLITE_BUSY_TIMEOUT=10000;QSQLITE_OPEN_READONLY".
        // SQLite's busy handler and busy timeout replace each other, so the handler set below
        // overrides this timeout, which stays in force only where the handle cannot be reached.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1%2")
                                 .arg(kBusyTimeoutMs)
                                 .arg(readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    }
    if (!db.open())
        return failed(Kind::Open, QStringLiteral("cannot open it: %1").arg(reason(db.lastError())));
    if (!d_->postgres) {
        const QVariant handle = db.driver()->handle();
        // The handle's type is checked by name before the cast, so a driver that hands anything
        // else keeps Qt's timeout.
        if (handle.isValid() && QByteArray(handle.typeName()) == "sqlite3*")
            sqlite3_busy_handler(*static_cast<sqlite3* const*>(handle.data()), busyWait, nullptr);
    }
    if (d_->postgres) {
        // from here on no wait for the server is without a bound
        std::function<void()> slow;
        // The notice and the shown name are captured by value, because the lambda runs later on
        // the watcher's thread. kSlow and the bound are passed as whole seconds, 2 and 20.
        if (silenceNotice_)
            slow = [notice = silenceNotice_, name = shown_] {
                using std::chrono::duration_cast;
                notice(name, duration_cast<std::chrono::seconds>(DatabaseWait::kSlow),
                       duration_cast<std::chrono::seconds>(kServerSilence));
            };
        d_->wait = std::make_unique<DatabaseWait>(kServerSilence, slow);
        const QVariant handle = db.driver()->handle();
        // Qt names the type as its driver was built: the typedef or the struct
        const QByteArray type = handle.isValid() ? QByteArray(handle.typeName()) : QByteArray();
        // If the type is neither name, no socket is set and the watcher shuts nothing, so
        // statements rely on the server's own timeouts alone.
        if (type == "PGconn*" || type == "pg_conn*")
            d_->wait->setSocket(PQsocket(*static_cast<PGconn* const*>(handle.data())));
        // Each setting goes through exec and is therefore already bounded. The idle limit of 60 s
        // lets the server end a transaction that a vanished client left open.
        QStringList settings{
            // the server's notices ("relation already exists, skipping") are no news
            QStringLiteral("SET client_min_messages TO warning"),
            QStringLiteral("SET statement_timeout = '%1s'").arg(kStatementTimeoutS),
            QStringLiteral("SET lock_timeout = '%1s'").arg(kStatementTimeoutS),
            QStringLiteral("SET idle_in_transaction_session_timeout = '%1s'").arg(6 * kStatementTimeoutS)};
        // A read-only session is refused any write by the server itself.
        if (readOnly)
            settings << QStringLiteral("SET default_transaction_read_only = on");
        for (const QString& setting : settings)
            if (const auto r = d_->exec(setting); !r)
                return failed(Kind::Database, r.error());
    } else if (!readOnly) {
        // a file with SQLite's header can still be damaged inside (history, which only reads,
        // hears of damage from the rows it reads, and does not wait for a check of every page)
        const auto check = d_->exec(QStringLiteral("PRAGMA quick_check"));
        if (!check)
            return failed(Kind::Database, check.error());
        // quick_check answers a single row "ok" when it finds nothing wrong; otherwise its first
        // row names a problem and is shown.
        const QString verdict = (*check)->next() ? (*check)->value(0).toString() : QString();
        if (verdict != QLatin1String("ok"))
            return failed(Kind::NotARecord, QStringLiteral("it is damaged: %1").arg(verdict));
    }
    // An opening for reading never makes tables, so an empty database then fails in checkSchema.
    if (d_->postgres && !readOnly) {
        const auto there = d_->hasTables();
        if (!there)
            return failed(Kind::Database, there.error());
        if (!*there)
            if (const auto made = d_->createSchema(QString()); !made)
                return failed(Kind::Database, made.error());
    }
    if (const auto schema = d_->checkSchema(); !schema)
        return failed(Kind::NotARecord, schema.error());
    // Only SQLite has a file name to guard; a PostgreSQL record is named by its connection.
    if (!d_->postgres)
        if (const auto home = d_->checkHome(name); !home)
            return failed(Kind::SecondName, home.error());
    return Done{};
}

// The run row is committed on its own, outside any transaction, so its id is fixed before the lock
// on it is taken.
Result<QList<VoidedSerial>, RecordError> ProductionRecord::beginRun(const QString& station) {
    d_->station = station;
    const auto failed = [&](const QString& why) { return RecordError{RecordError::Kind::Database, shown_, why}; };
    const auto r = d_->exec(QStringLiteral("INSERT INTO runs (station, started) VALUES (?, ?) RETURNING id"),
                            {station, utcText(QDateTime::currentDateTimeUtc())});
    if (!r)
        return failed(r.error());
    if (!(*r)->next())
        return failed(QStringLiteral("no run number came back"));
    d_->run = (*r)->value(0).toLongLong();
    (*r)->finish(); // its statement would hold the insert's transaction open
    // From here on, other runs find this run alive.
    if (const auto held = d_->holdRun(); !held)
        return failed(held.error());
    // the runs begun just before this one: one that still lives shares the record
    for (qint64 id = std::max<qint64>(1, d_->run - kRecentRuns); id < d_->run && !d_->othersAtStart; ++id) {
        const auto alive = d_->alive(id);
        if (!alive)
            return failed(alive.error());
        d_->othersAtStart = *alive;
    }
    QList<VoidedSerial> voided;
    // All dead holders' numbers are voided in one transaction, so a failure leaves every one of
    // them taken for the next start to try again.
    const auto settled = d_->transaction([&]() -> Result<Done, QString> {
        const auto taken =
            d_->exec(QStringLiteral("SELECT number, run, station FROM serials WHERE state = 'taken' ORDER BY number"));
        if (!taken)
            return taken.error();
        QList<std::tuple<quint64, qint64, QString>> rows;
        // The rows are read out and the query finished before any update runs on the same
        // connection.
        while ((*taken)->next())
            rows.append({quint64((*taken)->value(0).toLongLong()), (*taken)->value(1).toLongLong(),
                         (*taken)->value(2).toString()});
        (*taken)->finish();
        for (const auto& [number, run, holder] : rows) {
            // Liveness is checked for each number, so a run that holds several numbers is asked
            // once per number.
            const auto alive = d_->alive(run);
            if (!alive)
                return alive.error();
            if (*alive)
                continue;
            const auto now = QDateTime::currentDateTimeUtc();
            // The state guard lets a number be voided only once.
            if (const auto u = d_->exec(QStringLiteral("UPDATE serials SET state = 'void', changed = ? "
                                                       "WHERE number = ? AND state = 'taken'"),
                                        {utcText(now), qint64(number)});
                !u)
                return u.error();
            else if ((*u)->numRowsAffected() != 1)
                continue; // another run starting at the same time said it
            // The void row records the station of the run that held the number, not this run's
            // station.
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

// Reports what takeSerial is likely to give without changing anything: the lowest free number,
// else the stored counter, else start. It runs outside a transaction and so also works on a record
// opened to read; takeSerial may still skip numbers it finds on chips.
Result<quint64, RecordError> ProductionRecord::nextSerial(quint64 start) {
    const auto failed = [&](const QString& why) { return RecordError{RecordError::Kind::Database, shown_, why}; };
    const auto free = d_->exec(QStringLiteral("SELECT MIN(number) FROM serials WHERE state = 'free'"));
    if (!free)
        return failed(free.error());
    // MIN over no rows gives one NULL row, which falls through to the counter.
    if ((*free)->next() && !(*free)->value(0).isNull())
        return quint64((*free)->value(0).toLongLong());
    const auto next = d_->exec(QStringLiteral("SELECT value FROM tarnwick_meta WHERE key = 'next_serial'"));
    if (!next)
        return failed(next.error());
    // With no counter yet, the answer is start, which takeSerial would seed.
    if (!(*next)->next())
        return start;
    const QString value = (*next)->value(0).toString();
    const auto n = counterValue(value);
    if (!n)
        return failed(
            QStringLiteral("its next serial number '%1' is not a number; the record is damaged").arg(value.left(40)));
    return *n;
}

Result<quint64, RecordError> ProductionRecord::takeSerial(quint64 start, quint64 largest) {
    std::optional<quint64> taken;
    quint64 tooLarge = 0;
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        // The counter is seeded with start only on the first take; any later start is ignored.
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
        // A missing counter row falls back to start.
        const QString value = (*next)->next() ? (*next)->value(0).toString() : QString::number(start);
        (*next)->finish();
        const auto read = counterValue(value);
        if (!read)
            return QStringLiteral("its next serial number '%1' is not a number; the record is damaged")
                .arg(value.left(40));
        quint64 counter = *read;
        const QString now = utcText(QDateTime::currentDateTimeUtc());
        // a number a chip of the record carries (passed, or void: it may) is never given again,
        // even when its row in serials was lost or edited by hand
        const auto onAChip = [&](quint64 n) -> Result<bool, QString> {
            // Only chips rows marked pass or void block a number; rows of failed chips do not.
            const auto c = d_->exec(QStringLiteral("SELECT COUNT(*) FROM chips WHERE serial = ? AND result IN "
                                                   "('pass', 'void')"),
                                    {qint64(n)});
            if (!c)
                return c.error();
            return (*c)->next() && (*c)->value(0).toLongLong() > 0;
        };
        // Free numbers come first, lowest first; the counter is touched only when none is left.
        for (;;) {
            const auto free = d_->exec(QStringLiteral("SELECT MIN(number) FROM serials WHERE state = 'free'"));
            if (!free)
                return free.error();
            if (!(*free)->next() || (*free)->value(0).isNull())
                break;
            const quint64 n = quint64((*free)->value(0).toLongLong());
            (*free)->finish();
            const auto carried = onAChip(n);
            if (!carried)
                return carried.error();
            // A free number already on a chip is marked used, and the loop looks at the next free
            // one.
            if (*carried) {
                if (const auto u = d_->exec(QStringLiteral("UPDATE serials SET state = 'used', changed = ? WHERE "
                                                           "number = ?"),
                                            {now, qint64(n)});
                    !u)
                    return u.error();
                continue;
            }
            // The lowest free number is beyond largest, so nothing is taken and tooLarge reports
            // it. Numbers marked used in this pass are still committed, because the body returns
            // Done.
            if (n > largest) {
                tooLarge = n;
                return Done{};
            }
            // The state guard, together with the transaction's lock, keeps two runs from taking
            // the same free number.
            const auto u = d_->exec(QStringLiteral("UPDATE serials SET state = 'taken', run = ?, station = ?, "
                                                   "changed = ? WHERE number = ? AND state = 'free'"),
                                    {d_->run, d_->station, now, qint64(n)});
            if (!u)
                return u.error();
            taken = n;
            return Done{};
        }
        // The counter skips any number serials knows in any state and any number on a chip. For
        // example, with the counter at 10, serials holding 10 and a chip carrying 11 as pass, 12
        // is taken and 13 is stored.
        for (;;) {
            // This is checked before each number, so a counter already past largest takes nothing.
            if (counter > largest) {
                tooLarge = counter;
                return Done{};
            }
            const auto known =
                d_->exec(QStringLiteral("SELECT COUNT(*) FROM serials WHERE number = ?"), {qint64(counter)});
            if (!known)
                return known.error();
            const bool inSerials = (*known)->next() && (*known)->value(0).toLongLong() > 0;
            (*known)->finish();
            const auto carried = onAChip(counter);
            if (!carried)
                return carried.error();
            if (!inSerials && !*carried)
                break;
            ++counter;
        }
        if (const auto i = d_->exec(QStringLiteral("INSERT INTO serials (number, state, run, station, changed) "
                                                   "VALUES (?, 'taken', ?, ?, ?)"),
                                    {qint64(counter), d_->run, d_->station, now});
            !i)
            return i.error();
        // counter + 1 is stored as text, like every value in tarnwick_meta.
        if (const auto u = d_->exec(QStringLiteral("UPDATE tarnwick_meta SET value = ? WHERE key = 'next_serial'"),
                                    {QString::number(counter + 1)});
            !u)
            return u.error();
        taken = counter;
        return Done{};
    });
    if (!r)
        return RecordError{RecordError::Kind::TakeSerial, shown_, r.error()};
    // When the transaction succeeds but nothing was taken, the only cause is a number past
    // largest.
    if (!taken)
        return RecordError{RecordError::Kind::SerialTooLarge, shown_, {}, tooLarge};
    return *taken;
}

// True if another run lived when this one began, or if any run has begun since, whether or not
// that run still lives. The later-run check asks the database on every call, so a run that starts
// midway is seen.
Result<bool, RecordError> ProductionRecord::shared() {
    if (d_->othersAtStart)
        return true;
    const auto later = d_->exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE id > ?"), {d_->run});
    if (!later)
        return RecordError{RecordError::Kind::Database, shown_, later.error()};
    return (*later)->next() && (*later)->value(0).toLongLong() > 0;
}

Result<Done, RecordError> ProductionRecord::voidRenumbered(quint64 old, const ChipRow& row) {
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        // Only a number in state used is voided; any other state fails the whole change.
        const auto u = d_->exec(QStringLiteral("UPDATE serials SET state = 'void', changed = ? WHERE number = ? AND "
                                               "state = 'used'"),
                                {utcText(row.time), qint64(old)});
        if (!u)
            return u.error();
        if ((*u)->numRowsAffected() != 1)
            return QStringLiteral("serial %1 is not a used number of the record").arg(old);
        // the chip's row says what became of its number: no chip carries it as passed
        const auto c = d_->exec(QStringLiteral("UPDATE chips SET result = 'void', error_kind = ?, error = ? WHERE "
                                               "serial = ? AND result = 'pass'"),
                                {row.errorKind, row.error, qint64(old)});
        if (!c)
            return c.error();
        // Existing pass rows for the number are turned void in place. When there were none, the
        // given row is added, so the record still tells of the voiding.
        return (*c)->numRowsAffected() > 0 ? Result<Done, QString>(Done{}) : d_->addRow(row);
    });
    if (!r)
        return RecordError{RecordError::Kind::Database, shown_, r.error()};
    return Done{};
}

Result<Done, RecordError> ProductionRecord::settleSerial(const ChipRow& row, quint64 number, bool used) {
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        // only a number this run holds is settled by it
        const auto u = d_->exec(
            QStringLiteral("UPDATE serials SET state = ?, changed = ? WHERE number = ? AND "
                           "run = ? AND state = 'taken'"),
            {used ? QStringLiteral("used") : QStringLiteral("void"), utcText(row.time), qint64(number), d_->run});
        if (!u)
            return u.error();
        // Zero rows means the number is no longer taken by this run; the transaction then rolls
        // back and no chip row is added.
        if ((*u)->numRowsAffected() != 1)
            return QStringLiteral("serial %1 is no longer held by this run").arg(number);
        return d_->addRow(row);
    });
    if (!r)
        return RecordError{RecordError::Kind::Database, shown_, r.error()};
    return Done{};
}

Result<Done, RecordError> ProductionRecord::giveBack(const ChipRow* row, quint64 number) {
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        // The number becomes free, so the next take reuses it before the counter. run is cleared
        // while station stays, and row may be null when there is nothing to record.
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
        return RecordError{RecordError::Kind::Database, shown_, r.error()};
    return Done{};
}

Result<Done, RecordError> ProductionRecord::addChip(const ChipRow& row) {
    // Adds a chip row with no serial change, outside any transaction.
    if (const auto r = d_->addRow(row); !r)
        return RecordError{RecordError::Kind::Database, shown_, r.error()};
    return Done{};
}

Result<Done, RecordError> ProductionRecord::importState(quint64 next, const std::set<quint64>& free,
                                                        const QList<quint64>& held) {
    const QString now = utcText(QDateTime::currentDateTimeUtc());
    const auto r = d_->transaction([&]() -> Result<Done, QString> {
        // Fills a record from an old serial state in one transaction. The counter goes in with a
        // plain INSERT, so a record that already has next_serial makes the import fail and nothing
        // is kept.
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
        // Numbers held by the old state become void, each with its own chip row, because a chip
        // may already carry them.
        for (quint64 number : held) {
            if (const auto h = d_->exec(QStringLiteral("INSERT INTO serials (number, state, changed) VALUES (?, "
                                                       "'void', ?)"),
                                        {qint64(number), now});
                !h)
                return h.error();
            ChipRow row;
            row.time = QDateTime::currentDateTimeUtc();
            // chips.station is NOT NULL, so "-" stands where no station is known.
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
        return RecordError{RecordError::Kind::Database, shown_, r.error()};
    return Done{};
}

Result<Done, RecordError> ProductionRecord::history(const HistoryFilter& filter,
                                                    const std::function<bool(const ChipRow&)>& each) {
    const auto failed = [&](const QString& why) { return RecordError{RecordError::Kind::Database, shown_, why}; };
    // Streams chips rows, oldest committed first, to each until it returns false, then reports
    // numbers still taken by runs that no longer live as void rows. These void rows are only
    // handed to each and are never written. "WHERE 1 = 1" lets every filter be added with AND.
    QString where = QStringLiteral(" WHERE 1 = 1");
    QVariantList binds;
    if (filter.serial) {
        where += QStringLiteral(" AND %1 = ?");
        binds << qint64(*filter.serial);
    }
    if (!filter.station.isEmpty()) {
        where += QStringLiteral(" AND station = ?");
        binds << filter.station;
    }
    if (!filter.since.isEmpty()) {
        where += QStringLiteral(" AND %2 >= ?");
        // since is compared as text against the stored UTC strings.
        binds << filter.since;
    }
    const auto q = d_->exec(QStringLiteral("SELECT time, station, port, board, chip, file, size, sha256, serial, "
                                           "result, error_kind, error, seconds FROM chips") +
                                QString(where)
                                    .replace(QStringLiteral("%1"), QStringLiteral("serial"))
                                    .replace(QStringLiteral("%2"), QStringLiteral("time")) +
                                // the order rows were committed in: newest last, streamed without a sort
                                QStringLiteral(" ORDER BY id"),
                            binds, true);
    if (!q)
        return failed(q.error());
    QSqlQuery& s = **q;
    for (;;) {
        // Each next may wait for the server, so each one is bounded. false means either the end of
        // the rows or a failure, told apart by the query's error or the watcher's reason.
        if (!d_->bounded([&] { return s.next(); })) {
            if (s.lastError().isValid() || (d_->wait && !d_->wait->reason().isEmpty()))
                return failed(d_->wait && !d_->wait->reason().isEmpty() ? d_->wait->reason() : reason(s.lastError()));
            break;
        }
        ChipRow row;
        // Read back with ISODateWithMs, the counterpart of utcText.
        row.time = QDateTime::fromString(s.value(0).toString(), Qt::ISODateWithMs);
        row.station = s.value(1).toString();
        row.port = s.value(2).toString();
        row.board = s.value(3).toString();
        row.chip = s.value(4).toString();
        row.file = s.value(5).toString();
        // A NULL size comes back as -1, the value that toJson and addRow treat as none.
        row.size = s.value(6).isNull() ? -1 : s.value(6).toLongLong();
        row.sha256 = s.value(7).toString();
        if (!s.value(8).isNull())
            row.serial = quint64(s.value(8).toLongLong());
        row.result = s.value(9).toString();
        row.errorKind = s.value(10).toString();
        row.error = s.value(11).toString();
        row.seconds = s.value(12).toDouble();
        // A false answer from each ends the whole history at once, including the dead holders
        // below.
        if (!each(row))
            return Done{};
    }
    // The chips query is finished before the serials query runs on the same connection.
    s.finish();
    // a number still taken by a run that no longer lives is void now, not at the next run
    const auto taken = d_->exec(QStringLiteral("SELECT number, run, station, changed FROM serials") +
                                    QString(where)
                                        .replace(QStringLiteral("%1"), QStringLiteral("number"))
                                        .replace(QStringLiteral("%2"), QStringLiteral("changed")) +
                                    QStringLiteral(" AND state = 'taken' ORDER BY number"),
                                binds);
    if (!taken)
        return failed(taken.error());
    QList<std::pair<qint64, ChipRow>> held;
    while ((*taken)->next()) {
        ChipRow row;
        // The time of such a row is when the number was last changed.
        row.time = QDateTime::fromString((*taken)->value(3).toString(), Qt::ISODateWithMs);
        row.station = (*taken)->value(2).toString();
        row.serial = quint64((*taken)->value(0).toLongLong());
        held.append({(*taken)->value(1).toLongLong(), row});
    }
    (*taken)->finish();
    QList<ChipRow> dead;
    // Liveness is checked for every held number before any row is handed on, so a failing check
    // returns its error before each has seen any of these rows.
    for (auto& [run, row] : held) {
        const auto alive = d_->alive(run);
        if (!alive)
            return failed(alive.error());
        if (*alive)
            continue;
        row.result = QStringLiteral("void");
        row.errorKind = QStringLiteral("unknown");
        row.error = QStringLiteral("the run ended without a word while this chip was programmed; the chip may hold "
                                   "the number");
        dead.append(row);
    }
    for (const ChipRow& row : dead)
        if (!each(row))
            break;
    return Done{};
}

} // namespace tarnwick
