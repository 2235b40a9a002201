#include "production/BatchRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace tarnwick {

using Step = ChipProgrammer::Step;

BatchRun::BatchRun(const BatchSettings& settings, const JobOptions& job, LinkClock& clock, BatchEvents& events,
                   std::function<bool()> stopAsked)
    : s_(settings), job_(job), clock_(clock), events_(events), stopAsked_(std::move(stopAsked)) {}

bool BatchRun::fail(BatchError e) {
    error_ = e;
    events_.failed(*error_);
    return false;
}

bool BatchRun::recordFailed(RecordFailure f) {
    BatchError e{BatchError::Kind::Record};
    e.record = std::move(f);
    return fail(e);
}

bool BatchRun::begin(const Image& base, int end) {
    base_ = base;
    baseEnd_ = end;
    if (s_.serial) {
        // the number would overwrite the program's own bytes
        for (int a = s_.serial->address; a < s_.serial->end() && a < int(base_.size()); ++a)
            if (base_[std::size_t(a)] != 0xFF) {
                BatchError e{BatchError::Kind::SerialOverData};
                e.address = a;
                e.value = base_[std::size_t(a)];
                return fail(e);
            }
    }
    return prepareRecord();
}

// The record before the first chip: opened, the numbers of runs that ended without a word made
// void, and the next number checked against the field's width.
bool BatchRun::prepareRecord() {
    using Stage = RecordFailure::Stage;
    if (!s_.serial && s_.record.isEmpty())
        return true;
    if (s_.defaultRecord) {
        const QString folder = QFileInfo(s_.record).absolutePath();
        if (!QDir().mkpath(folder)) {
            RecordFailure f{Stage::Folder};
            f.folder = folder;
            return recordFailed(f);
        }
        events_.defaultRecord(s_.record);
    }
    record_.emplace();
    record_->setSilenceNotice(silenceNotice_);
    if (const auto opened = record_->open(s_.record, s_.stateFile); !opened)
        return recordFailed({Stage::Open, opened.error()});
    const auto voided = record_->beginRun(s_.station);
    if (!voided)
        return recordFailed({Stage::Begin, voided.error()});
    for (const VoidedSerial& v : *voided)
        events_.voided(v);
    if (!s_.serial)
        return true;
    const auto next = record_->nextSerial(s_.serial->start);
    if (!next)
        return recordFailed({Stage::Next, next.error()});
    if (*next > s_.serial->largest()) {
        BatchError e{BatchError::Kind::SerialTooLarge};
        e.number = *next;
        return fail(e);
    }
    return true;
}

BatchRun::End BatchRun::run(ChipSource& source, ChipProgrammer& chip) {
    for (;;) {
        if (s_.count > 0 && totals_.passed >= s_.count)
            return End::Count;
        switch (source.next(totals_.chips + 1)) {
        case ChipSource::Next::EndOfInput:
            return End::EndOfInput;
        case ChipSource::Next::Stopped:
            return End::Stopped;
        case ChipSource::Next::BoardFailed: {
            BatchError e{BatchError::Kind::Board};
            e.device = source.boardFailure();
            fail(e);
            return End::Error;
        }
        case ChipSource::Next::Chip:
            break;
        }
        if (!programChip(source, chip))
            return error_ || !stopAsked_() ? End::Error : End::Stopped;
    }
}

bool BatchRun::programChip(ChipSource& source, ChipProgrammer& chip) {
    events_.chipBegins();
    emptySocket_ = leftAlone_ = writeBegan_ = false;
    renumbered_.reset();
    refusal_.reset();
    recordWaitMs_ = 0;
    std::optional<quint64> number;
    if (s_.serial) {
        // no chip is programmed without its number taken in the record first
        QElapsedTimer waited;
        waited.start();
        const auto taken = record_->takeSerial(s_.serial->start, s_.serial->largest());
        recordWaitMs_ += waited.elapsed();
        if (!taken)
            return recordFailed({RecordFailure::Stage::Take, taken.error(), totals_.chips + 1});
        number = *taken;
    }
    // the chip's time: its steps on the link's clock, and its waits for the record
    const Nanos chipStart = clock_.now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(clock_.now() - chipStart).count() + recordWaitMs_ / 1000.0;
    };
    const int n = ++totals_.chips;
    Image image = base_;
    int end = baseEnd_;
    if (number) {
        patchSerial(image, *s_.serial, *number);
        end = std::max(baseEnd_, s_.serial->end());
    }

    chip.load(image, end);
    const Step step = chipSteps(source, chip, n);
    bool passed = step == Step::Done;
    const bool cancelled = step == Step::Cancelled;
    if (step == Step::Refused || emptySocket_ || (leftAlone_ && passed)) {
        // no chip was touched: the number goes back; the field or the image does not fit the
        // chip and the run ends before any chip is touched; an empty socket or a chip left as it
        // was is no chip of the run
        --totals_.chips;
        if (number)
            if (const auto back = record_->giveBack(nullptr, *number); !back)
                return recordFailed({RecordFailure::Stage::GiveBack, back.error(), n, number});
        if (step == Step::Refused)
            return fail(refusal_.value_or(BatchError{BatchError::Kind::ImageTooLarge}));
        if (emptySocket_)
            events_.emptySocket(totals_.chips + 1);
        else
            events_.leftAlone(totals_.chips + 1);
        return !stopAsked_();
    }
    bool goOn = !cancelled;
    // the number is settled in the record before the chip's result is said
    if (!settle(chip, n, number, passed, seconds())) {
        passed = false;
        goOn = false;
    }
    ChipResult r;
    r.number = n;
    r.step = step;
    r.passed = passed;
    r.seconds = seconds();
    r.boardGone = chip.boardGone();
    if (passed && number) {
        r.serial = number;
        passedSerials_.insert(*number);
    }
    totals_.passed += passed;
    totals_.cancelled += cancelled;
    totals_.failed += !passed && !cancelled;
    if (!events_.chipDone(r))
        goOn = false;
    // a board that is gone takes the run with it
    return goOn && !r.boardGone;
}

// The steps of one chip, up to its result; the number's fate is decided from it.
Step BatchRun::chipSteps(ChipSource& source, ChipProgrammer& chip, int number) {
    const auto found = chip.identify();
    if (found.step == Step::Empty)
        emptySocket_ = true;
    if (found.step != Step::Done)
        return found.step;
    // the field is wrong for this chip, not the chip: every chip would fail alike
    if (s_.serial && s_.serial->end() > chipSize(found.chip)) {
        BatchError e{BatchError::Kind::SerialPastChip};
        e.chip = found.chip;
        refusal_ = e;
        return Step::Refused;
    }
    if (const Step fits = chip.fits(found.chip); fits != Step::Done)
        return fits;
    // the same chip put in again (Enter pressed twice) would get a second number: it is read
    // before the erase, and a number this run already gave is found
    if (source.canAsk() && !passedSerials_.empty())
        if (const auto data = chip.readChip(found.chip)) {
            const auto held = readSerial(*data, *s_.serial);
            if (held && passedSerials_.count(*held)) {
                if (!source.programAgain(number, *held)) {
                    leftAlone_ = true;
                    return Step::Done;
                }
                // the erase takes the old number off the chip: it is on no chip any more
                ChipRow row = chip.row(s_.station);
                row.serial = *held;
                row.result = QStringLiteral("void");
                row.errorKind = QStringLiteral("renumbered");
                row.error = QStringLiteral("the chip was programmed again as chip %1 of the run, with a new number")
                                .arg(number);
                if (const auto voided = record_->voidRenumbered(*held, row); !voided) {
                    events_.renumberRefused({RecordFailure::Stage::Renumber, voided.error(), number, held});
                    return Step::Failed;
                }
                passedSerials_.erase(*held);
                renumbered_ = held;
            }
        }
    // a stop between two steps ends the chip there (the read-back follows the write at once)
    JobHooks hooks;
    hooks.mayBegin = [this](JobStep step) {
        if (step != JobStep::ReadBack && stopAsked_())
            return false;
        if (step == JobStep::Write)
            writeBegan_ = true;
        return true;
    };
    return chip.program(found.chip, job_, hooks);
}

bool BatchRun::settle(ChipProgrammer& chip, int number, std::optional<quint64> serial, bool passed, double seconds) {
    if (!record_)
        return true;
    QElapsedTimer settling;
    settling.start();
    ChipRow row = chip.row(s_.station);
    row.size = baseEnd_;
    row.seconds = seconds;
    Result<Done, RecordError> saved = Done{};
    if (!serial)
        saved = record_->addChip(row);
    else if (passed || writeBegan_) {
        // a chip that failed once its bytes went out may hold the number: it is void
        row.serial = serial;
        saved = record_->settleSerial(row, *serial, passed);
    } else
        saved = record_->giveBack(&row, *serial);
    recordWaitMs_ += settling.elapsed();
    if (saved) {
        totals_.lastRecordedChip = number;
        totals_.lastRecordedSerial = passed ? serial : std::nullopt;
        return true;
    }
    RecordFailure f{RecordFailure::Stage::Settle, saved.error(), number, serial};
    f.passed = passed;
    return recordFailed(f);
}

BatchRun::Closing BatchRun::closing() {
    Closing c;
    if (!record_ || !s_.serial || (error_ && error_->kind == BatchError::Kind::Record))
        return c;
    // another run's next number is not this one's to say
    if (const auto others = record_->shared(); others && *others)
        c.shared = true;
    else if (const auto peeked = record_->nextSerial(s_.serial->start); others && peeked)
        c.nextSerial = *peeked;
    return c;
}

} // namespace tarnwick
