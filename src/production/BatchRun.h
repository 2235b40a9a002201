#pragma once

#include "job/ProgrammingJob.h"
#include "link/LinkClock.h"
#include "production/ProductionRecord.h"
#include "production/SerialNumbers.h"

#include <functional>
#include <optional>
#include <set>

namespace tarnwick {

// What a production run is asked to do.
struct BatchSettings {
    int count = 0; // the run ends once this many chips passed; 0: no limit
    std::optional<SerialField> serial;
    QString record;             // the record's name; with a serial field and none given, the default one
    bool stateFile = false;     // the record was named as an old text state (converted once)
    bool defaultRecord = false; // the record is the default one, whose folder may not be there yet
    QString station;            // this bench's name in the record
    bool autoWait = false;      // chips are found by polling the socket, not announced by a line
};

// Waits for the next chip: a line the operator sends (Enter), or the socket polled until a chip
// sits in it.
class ChipSource {
public:
    enum class Next { Chip, EndOfInput, Stopped, BoardFailed };
    virtual ~ChipSource() = default;
    // `chip`: the number the next chip of the run will have
    virtual Next next(int chip) = 0;
    // after BoardFailed: what the board did
    virtual std::optional<DeviceError> boardFailure() const { return std::nullopt; }
    // Whether an operator can be asked about a chip that comes twice, and the answer: program
    // it again with a new number, making its old `serial` void.
    virtual bool canAsk() const { return false; }
    virtual bool programAgain(int /*chip*/, quint64 /*serial*/) { return false; }
};

// One chip's device side, as the chip loop asks for it. A front end says each step its own way.
class ChipProgrammer {
public:
    enum class Step {
        Done,
        Failed,    // the chip or the board failed: the chip is counted as failed
        Cancelled, // a stop was asked
        Empty,     // nothing in the socket: no chip of the run
        Refused,   // the image does not fit the chip; nothing was touched, and no chip would take it
    };
    struct Identified {
        Step step;
        Chip chip = Chip::AT89C2051;
    };
    virtual ~ChipProgrammer() = default;
    // this chip's image, its number in it: one past its data at `end`
    virtual void load(const Image& image, int end) = 0;
    // the socket's signature and the chip it names
    virtual Identified identify() = 0;
    // the image's end against the chip; Refused when it ends past it
    virtual Step fits(Chip chip) = 0;
    // the chip's bytes as they are, before the erase; none when the read failed
    virtual std::optional<QByteArray> readChip(Chip chip) = 0;
    // erase, write, read back, verify and lock as `options` ask; `hooks.mayBegin` is the run's
    virtual Step program(Chip chip, const JobOptions& options, const JobHooks& hooks) = 0;
    // the last failure took the board with it (the port is gone or closed)
    virtual bool boardGone() const = 0;
    // what the record keeps about the chip just handled
    virtual ChipRow row(const QString& station) const = 0;
};

// A record failure, where in the run it came.
struct RecordFailure {
    enum class Stage {
        Folder,   // the default record's folder, `folder`, could not be made
        Open,     // the record could not be opened
        Begin,    // the numbers of runs that ended without a word could not be made void
        Next,     // the next number could not be read
        Take,     // chip `chip`'s number could not be taken; the chip was not touched
        GiveBack, // a number no chip took could not be given back
        Settle,   // chip `chip`'s row and number (`serial`, on the chip when `passed`) were not kept
        Renumber, // the old number of a chip programmed again could not be made void; it is untouched
    };
    Stage stage;
    RecordError error{};
    int chip = 0;
    std::optional<quint64> serial{};
    bool passed = false;
    QString folder{};
};

// Why a run ended before its chips were done.
struct BatchError {
    enum class Kind {
        Record,         // `record`
        SerialOverData, // the image holds `value` at `address`, where the number goes
        SerialTooLarge, // the next number, `number`, does not fit the field
        SerialPastChip, // the field goes past the end of the chip `chip`
        ImageTooLarge,  // the image ends past the chip: the programmer has said how far
        Board,          // the board failed while the run waited for a chip: `device`
    };
    Kind kind;
    std::optional<RecordFailure> record{};
    int address = 0;
    quint8 value = 0;
    quint64 number = 0;
    Chip chip = Chip::AT89C2051;
    std::optional<DeviceError> device{};
};

// A chip the run handled, once its number is settled.
struct ChipResult {
    int number = 0; // of the run, from 1
    ChipProgrammer::Step step = ChipProgrammer::Step::Done;
    bool passed = false;
    std::optional<quint64> serial; // the number the chip holds, when it passed
    double seconds = 0;            // its steps on the link's clock, and its waits for the record
    bool boardGone = false;        // the run ends with it
};

// What the run tells its front end.
class BatchEvents {
public:
    virtual ~BatchEvents() = default;
    virtual void defaultRecord(const QString& /*path*/) {}
    // a number a run that ended without a word took: made void, never given again
    virtual void voided(const VoidedSerial& /*v*/) {}
    virtual void chipBegins() {}
    // nothing in the socket, or the chip left as it was: no chip of the run; `next` is asked for
    virtual void emptySocket(int /*next*/) {}
    virtual void leftAlone(int /*next*/) {}
    // the old number of a chip put in twice could not be made void: the chip fails, untouched
    virtual void renumberRefused(const RecordFailure& /*f*/) {}
    // the chip's line; false stops the run (its log or its output failed)
    virtual bool chipDone(const ChipResult& r) = 0;
    // what ends the run; a Settle failure comes before its chip's chipDone
    virtual void failed(const BatchError& e) = 0;
};

// The chip loop of a production run on one board: for each chip, take a number in the record,
// program the chip with it, and settle the number (used, given back, or void) before the chip's
// result is said; until the count is reached, the chips end, a stop is asked or something fails.
class BatchRun {
public:
    enum class End { None, Count, EndOfInput, Stopped, Error };
    struct Totals {
        int chips = 0, passed = 0, failed = 0, cancelled = 0;
        int lastRecordedChip = 0; // 0: none yet
        std::optional<quint64> lastRecordedSerial;
    };
    // what the record says once the run ended
    struct Closing {
        std::optional<quint64> nextSerial;
        bool shared = false; // another run holds the record: its next number is not this run's to say
    };

    BatchRun(const BatchSettings& settings, const JobOptions& job, LinkClock& clock, BatchEvents& events,
             std::function<bool()> stopAsked);

    // Before any chip: the serial field against the image (`end`: one past its data), the record
    // opened and the numbers of runs that ended without a word made void.
    bool begin(const Image& base, int end);
    // Chip after chip, until the run ends: Stopped when a stop was asked and nothing failed.
    End run(ChipSource& source, ChipProgrammer& chip);
    Closing closing();
    // what the record says when its server is silent a while (ProductionRecord::setSilenceNotice)
    void setSilenceNotice(ProductionRecord::SilenceNotice notice) { silenceNotice_ = std::move(notice); }

    const Totals& totals() const { return totals_; }
    const std::optional<BatchError>& error() const { return error_; }
    const std::optional<quint64>& renumbered() const { return renumbered_; } // the last chip's old number

private:
    bool fail(BatchError e);
    bool recordFailed(RecordFailure f);
    bool prepareRecord();
    bool programChip(ChipSource& source, ChipProgrammer& chip);
    ChipProgrammer::Step chipSteps(ChipSource& source, ChipProgrammer& chip, int number);
    bool settle(ChipProgrammer& chip, int number, std::optional<quint64> serial, bool passed, double seconds);

    BatchSettings s_;
    JobOptions job_;
    LinkClock& clock_;
    BatchEvents& events_;
    std::function<bool()> stopAsked_;
    std::optional<ProductionRecord> record_;
    ProductionRecord::SilenceNotice silenceNotice_;
    Image base_{};
    int baseEnd_ = 0;
    Totals totals_;
    std::optional<BatchError> error_;
    std::set<quint64> passedSerials_; // this run's, to know a chip that comes twice
    // this chip's
    bool emptySocket_ = false, leftAlone_ = false, writeBegan_ = false;
    std::optional<quint64> renumbered_;
    std::optional<BatchError> refusal_; // why no chip would take the image, when it was the field
    qint64 recordWaitMs_ = 0;
};

} // namespace tarnwick
