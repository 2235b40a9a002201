#pragma once

#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/WireTrace.h"
#include "device/DeviceOperations.h"
#include "image/Images.h"
#include "job/ProgrammingJob.h"
#include "link/LinkSession.h"

namespace tarnwick::cli {

// One device command on one board, from the port's opening to its result: it runs the
// operations, says each step on the console, and fills the report. Every method returns an
// exit status.
class BoardRun {
public:
    BoardRun(const Options& options, const QString& port, Console& console, CommandReport& report);

    int run();
    // Since the run began, on the link's clock: the simulated board's own time for the
    // built-in board, so its JSON and its status lines tell the same time.
    double elapsedSeconds();

    // The steps a production run drives one by one, chip after chip on one connection.
    int loadImage();    // the HEX file of a write or verify, before the board is touched
    int openBoard();    // the port and the handshake
    int lockable();     // whether the board can set lock bits; says why not
    int identifyChip(); // the signature, and the chip it names
    int checkFits();    // the image against the chip the signature found
    // a read of the chip into the read-back image
    Result<ReadBack, DeviceError> readInto(const TransferHooks& hooks = {});
    // erase (unless --no-erase), write, read back and verify (unless --no-verify), lock (--lock):
    // the programming job, said on the console and in the report; `hooks` may stop it between steps
    int program(const JobOptions& options, JobHooks hooks = {});
    int fail(int exit, const QString& kind, const QString& message);
    int deviceFailure(const DeviceError& e);
    // the image the next write takes: loadImage's, or a copy with a chip's own serial number
    void setImage(const Image& data, int end);
    const Image& image() const { return images_.writeData; }
    int imageEnd() const { return imageEnd_; }
    const Image& readBackData() const { return images_.readData; }
    LinkSession& session() { return session_; }
    DeviceOperations& operations() { return ops_; }
    // the last device failure said, until forgetFailure()
    const std::optional<DeviceError>& lastDeviceError() const { return lastDeviceError_; }
    void forgetFailure() { lastDeviceError_.reset(); }

private:
    friend class BoardProbe; // board check and board install: the port and the handshake alone

    // opens the port, runs the handshake and, unless told not to, reads the signature
    int connect(bool signature = true);
    // a signature sets the chip of this run's images
    Result<Signature, DeviceError> readSignature();
    int board();
    int lock();
    int tooLarge(const TooLarge& t);
    int erase();
    int readChip();
    int verify(const QString& against);
    int jobFailure(const JobFailure& f);
    void wrote(const Transfer& t);
    void readBack(const ReadBack& r);
    void verified(const QString& against);
    int differs(const Difference& d, const QString& against);
    void locked();
    // after a refused write row: the address of the first byte of that row the chip got wrong
    void nameWrongByte(int row);
    int imageBytes() const; // of the image on the chip: a write's and a verification's count
    int blank();
    int read();
    int power();

    QString where(const DeviceError& e) const;
    TransferHooks progressHooks(const QString& what, int rows);
    bool interrupted() const;

    const Options& o_;
    QString port_;
    Console& console_;
    CommandReport& report_;
    Images images_;
    // The built-in simulated board runs on a virtual clock: its answers come at once, with the
    // times a real line would take, so scripts and tests that use it are not slowed down.
    VirtualClock simulatedTime_;
    LinkSession session_;
    Nanos started_ = session_.clock().now();
    DeviceOperations ops_{session_};
    QString portReason_; // the port's last words about a failure
    WireTrace trace_;
    int imageEnd_ = 0;
    bool knownChip_ = false; // the signature named an AT89C2051 or AT89C4051
    QByteArray answer_;      // the board's answer to the handshake
    std::optional<DeviceError> lastDeviceError_;
};

} // namespace tarnwick::cli
