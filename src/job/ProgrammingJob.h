#pragma once

#include "device/DeviceOperations.h"
#include "image/ImageFiles.h"

#include <functional>
#include <optional>

namespace tarnwick {

// The steps that program a chip, in their order.
enum class JobStep { Erase, Write, ReadBack, Verify, Lock };

struct JobOptions {
    bool erase = true;
    bool verify = true;    // read the chip back and compare it with the image
    int lockLevel = 0;     // 1 or 2: the lock bits once the chip verified; 0: none
    bool truncate = false; // an image past the chip's end is written up to it, not refused
};

// Where the image's data end against the chip: what is written, and what is left out.
struct ImageFit {
    int end = 0;          // one past the last address written
    int bytesLeftOut = 0; // past the chip's end, with `truncate`
};

// An image that ends past the chip, without `truncate`: nothing was written.
struct TooLarge {
    int end;  // one past the image's last address
    int size; // the chip's
};

// The image's end on a chip; refused when it ends past the chip and `truncate` was not asked.
Result<ImageFit, TooLarge> fitImage(int end, Chip chip, bool truncate);

// What a job did: each step's data, as far as it came.
struct JobResult {
    std::optional<Transfer> written;
    std::optional<ReadBack> readBack;
    int lockLevel = 0; // the lock bits set
};

// Why a job ended before its last step.
struct JobFailure {
    enum class Kind {
        Device,          // the board or the chip failed the step: `device`
        Differs,         // the read-back differs from the image: `difference`
        Cancelled,       // the caller's hook stopped the job before the step began
        LockUnsupported, // lock bits asked of a board that cannot set them; nothing was done
        TooLarge,        // the image ends past the chip and `truncate` was not asked: `tooLarge`
    };
    Kind kind;
    JobStep step;
    std::optional<DeviceError> device;
    std::optional<Difference> difference;
    std::optional<TooLarge> tooLarge;
    JobResult done; // the steps that succeeded before it
};

// What the job tells its caller, and asks it, while it runs.
struct JobHooks {
    // asked before each step; false ends the job there, Cancelled
    std::function<bool(JobStep)> mayBegin;
    // the progress and the cancellation of the write and of the read-back, of `rows` rows
    std::function<TransferHooks(JobStep, int rows)> transfer;
    // after each step that succeeded, with what the job has done so far
    std::function<void(JobStep, const JobResult&)> stepDone;
};

// Programs a chip: erase, write, read back and verify, lock bits, as the options ask, through
// the device operations of a connected board whose chip is known. The one home of the order of
// these steps: the command-line tool, its production runs and the window all run it.
class ProgrammingJob {
public:
    explicit ProgrammingJob(DeviceOperations& ops) : ops_(ops) {}

    // `image` holds the data up to `end` (the first address after it); what lies past the chip's
    // end is refused, or left out with `truncate`.
    Result<JobResult, JobFailure> run(const Image& image, int end, Chip chip, const JobOptions& options,
                                      const JobHooks& hooks = {});

private:
    DeviceOperations& ops_;
};

} // namespace tarnwick
