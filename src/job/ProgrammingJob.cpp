#include "ProgrammingJob.h"

#include <algorithm>

namespace tarnwick {

Result<ImageFit, TooLarge> fitImage(int end, Chip chip, bool truncate) {
    const int size = chipSize(chip);
    if (end <= size)
        return ImageFit{end, 0};
    if (!truncate)
        return TooLarge{end, size};
    return ImageFit{size, end - size};
}

Result<JobResult, JobFailure> ProgrammingJob::run(const Image& image, int end, Chip chip, const JobOptions& options,
                                                  const JobHooks& hooks) {
    JobResult done;
    const auto fail = [&](JobFailure::Kind kind, JobStep step) { return JobFailure{kind, step, {}, {}, {}, done}; };
    const auto failed = [&](JobStep step, const DeviceError& e) {
        return JobFailure{JobFailure::Kind::Device, step, e, {}, {}, done};
    };
    const auto begin = [&](JobStep step) { return !hooks.mayBegin || hooks.mayBegin(step); };
    const auto finished = [&](JobStep step) {
        if (hooks.stepDone)
            hooks.stepDone(step, done);
    };
    const auto transfer = [&](JobStep step, int rows) {
        return hooks.transfer ? hooks.transfer(step, rows) : TransferHooks{};
    };

    const auto fit = fitImage(end, chip, options.truncate);
    if (!fit) {
        JobFailure f = fail(JobFailure::Kind::TooLarge, options.erase ? JobStep::Erase : JobStep::Write);
        f.tooLarge = fit.error();
        return f;
    }
    end = fit->end;
    // a job that is to end locked finds out first whether the board can lock
    if (options.lockLevel > 0 && !ops_.canLock())
        return fail(JobFailure::Kind::LockUnsupported, JobStep::Lock);
    if (options.erase) {
        if (!begin(JobStep::Erase))
            return fail(JobFailure::Kind::Cancelled, JobStep::Erase);
        if (const auto r = ops_.erase(); !r)
            return failed(JobStep::Erase, r.error());
        finished(JobStep::Erase);
    }
    if (!begin(JobStep::Write))
        return fail(JobFailure::Kind::Cancelled, JobStep::Write);
    const int rows = std::min(end / kRowBytes, chipLastRow(chip)) + 1;
    const auto written = ops_.write(image, end, chip, transfer(JobStep::Write, rows));
    if (!written)
        return failed(JobStep::Write, written.error());
    done.written = *written;
    finished(JobStep::Write);
    if (!options.verify)
        return done;

    if (!begin(JobStep::ReadBack))
        return fail(JobFailure::Kind::Cancelled, JobStep::ReadBack);
    const auto back = ops_.read(chip, transfer(JobStep::ReadBack, chipRows(chip)));
    if (!back)
        return failed(JobStep::ReadBack, back.error());
    done.readBack = *back;
    finished(JobStep::ReadBack);

    // every byte of the image that is on the chip
    Image actual = erasedImage();
    std::copy(back->data.begin(), back->data.end(), actual.begin());
    if (const auto d = firstDifference(image, actual, 0, std::min(end, chipSize(chip)))) {
        JobFailure f = fail(JobFailure::Kind::Differs, JobStep::Verify);
        f.difference = d;
        return f;
    }
    finished(JobStep::Verify);
    if (options.lockLevel == 0)
        return done;

    if (!begin(JobStep::Lock))
        return fail(JobFailure::Kind::Cancelled, JobStep::Lock);
    if (const auto r = ops_.lock(options.lockLevel); !r)
        return failed(JobStep::Lock, r.error());
    done.lockLevel = options.lockLevel;
    finished(JobStep::Lock);
    return done;
}

} // namespace tarnwick
