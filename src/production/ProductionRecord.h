#pragma once

#include "core/Result.h"
#include "production/RecordTarget.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace tarnwick {

// One chip as the record keeps it.
struct ChipRow {
    QDateTime time; // UTC
    QString station, port, board, chip, file;
    qint64 size = -1; // the image's bytes; -1 none
    QString sha256;
    std::optional<quint64> serial;
    QString result; // pass, fail, cancelled or void
    QString errorKind, error;
    double seconds = 0;

    QJsonObject toJson() const;
};

// A number a run took and never settled: the run ended without a word (killed, or its
// machine lost), so its chip may hold the number or not.
struct VoidedSerial {
    quint64 number = 0;
    QString station;
};

// Why the record failed: which record (its file, or its URL without the password) and why, in
// the words of the database, the file system or the record's own checks.
struct RecordError {
    enum class Kind {
        Target,         // the name is no file and no URL a record can be: `reason`
        Missing,        // there is no such record (to read)
        NotARecord,     // the file is not a record, or a damaged one
        SecondName,     // the file has another name, or is the record under another name
        Open,           // the record cannot be opened or made (a special file, one it may not read)
        Database,       // a query failed, or the server stopped answering
        TakeSerial,     // no serial number could be taken
        SerialTooLarge, // the next number, `number`, does not fit the field: nothing was taken
    };
    Kind kind = Kind::Database;
    QString record;
    QString reason;
    quint64 number = 0;
};

// What `history` asks for.
struct HistoryFilter {
    std::optional<quint64> serial;
    QString station;
    QString since; // UTC, ISO 8601
};

// The production record (--record, --serial-state): the serial numbers and one row per chip,
// in an SQLite file or a PostgreSQL database, through Qt's SQL drivers. The database decides
// which number goes to which chip: a number is taken in a transaction, and a run's numbers are
// its own until used, given back or made void. Whether a run still lives is asked of the
// database too (a lock that ends with the run's connection or open file), never of process
// ids, so PID namespaces and several stations change nothing. An SQLite record is one file under
// one name: SQLite names its journal after the path it is given, so two names of one file would
// not see each other's unfinished commits.
class ProductionRecord {
public:
    ProductionRecord();
    ~ProductionRecord();
    ProductionRecord(const ProductionRecord&) = delete;
    ProductionRecord& operator=(const ProductionRecord&) = delete;

    // Opens TARGET to write in it. An SQLite record is made only where no file exists; a file
    // that is not a record (0 bytes, no version, a counter that is no number) is refused, and so
    // is a second name of a record (a hard link, a bind mount) while its first one reaches it.
    // `stateFile`: the path was given as --serial-state, and an old text state there is
    // converted (the text kept beside it as FILE.text).
    Result<Done, RecordError> open(const QString& target, bool stateFile = false);
    // Opens TARGET only to read it: nothing is made or changed, a missing record is refused.
    Result<Done, RecordError> openToRead(const QString& target);
    // What messages name: the file, or the URL without its password.
    const QString& name() const { return shown_; }

    // Told once a database server has been silent for `silent` while a statement waits, which
    // the wait may last up to `bound` in all; from the thread that watches the wait. Set before
    // open(); none: nothing is said.
    using SilenceNotice =
        std::function<void(const QString& record, std::chrono::seconds silent, std::chrono::seconds bound)>;
    void setSilenceNotice(SilenceNotice notice) { silenceNotice_ = std::move(notice); }

    // This run's entry; the numbers of runs that ended without a word are made void (and said).
    Result<QList<VoidedSerial>, RecordError> beginRun(const QString& station);

    // The number the next chip would get (START while the record holds none yet).
    Result<quint64, RecordError> nextSerial(quint64 start);
    // Takes the next number for this run; a number above `largest` is refused, not taken.
    Result<quint64, RecordError> takeSerial(quint64 start, quint64 largest);
    // The chip passed with `row.serial`: the number is used, and the row added, in one commit.
    Result<Done, RecordError> settleSerial(const ChipRow& row, quint64 number, bool used);
    // The chip failed before its number reached it (`row`; none: no chip was touched): the number
    // goes to the next chip.
    Result<Done, RecordError> giveBack(const ChipRow* row, quint64 number);
    // A chip without a serial number.
    Result<Done, RecordError> addChip(const ChipRow& row);

    // Whether another run took numbers from this record while this one ran, or lived when it
    // began: then the next number is not this run's to say.
    Result<bool, RecordError> shared();

    // A chip of this run that held `old` was programmed again with another number: `old` is on
    // no chip any more, so it becomes void (with `row`, the reason).
    Result<Done, RecordError> voidRenumbered(quint64 old, const ChipRow& row);

    // The chips, oldest first, each handed to `each` as it is read (false stops), then the
    // numbers held by runs that ended without a word, as void rows.
    Result<Done, RecordError> history(const HistoryFilter& filter, const std::function<bool(const ChipRow&)>& each);

    // A new record takes over an old text state: its next number, the numbers given back, and
    // the numbers its runs held (void: their chips are unknown).
    Result<Done, RecordError> importState(quint64 next, const std::set<quint64>& free, const QList<quint64>& held);

private:
    struct Private;
    Result<Done, RecordError> openTarget(const QString& target, bool stateFile, bool readOnly);
    std::unique_ptr<Private> d_;
    QString shown_;
    SilenceNotice silenceNotice_;
};

} // namespace tarnwick
