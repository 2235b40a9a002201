#include "window/presenter/WindowPresenter.h"

#include "core/Colours.h"
#include "core/ConversionError.h"
#include "image/HexDump.h"
#include "image/HexParser.h"
#include "job/ProgrammingJob.h"
#include "link/LinkFactory.h"
#include "messages/FailureTips.h"
#include "messages/PortMessages.h"
#include "protocol/FirmwareVersion.h"
#include "window/presenter/CommandRules.h"
#include "window/presenter/FileMessages.h"

#include <QFileInfo>

namespace tarnwick {

namespace {

// "0C00h"
QString hexAddress(int address) {
    return QStringLiteral("%1").arg(address, 4, 16, QLatin1Char('0')).toUpper() + QLatin1Char('h');
}

QString bigImageText() {
    return QStringLiteral("File import successful. However, it's big!!\r\nand will be truncated on recording!");
}

// Stops the busy indicator whichever way a command ends.
struct BusyGuard {
    WindowOps& window;
    ~BusyGuard() { window.setBusy(false); }
};

// A read of all FF cannot tell an erased chip from one whose lock bit 2 hides its content.
const QString kLockMayHideTip =
    QStringLiteral("The chip reads all FF: lock bit 2 may hide its content, as a chip with it set reads all FF.\n"
                   "Only an erase clears the lock bits, and the content with them.");

} // namespace

WindowPresenter::WindowPresenter(WindowOps& window, LinkSession& session, Images& images, QObject* parent)
    : QObject(parent), w_(window), session_(session), images_(images), ops_(session) {
    // every failure the port reports is shown the same way, in the colour the line has
    connect(&session_, &LinkSession::linkFailed, this, [this](const LinkFault& fault) {
        w_.setStatusText(QStringLiteral("Not connected "));
        w_.setStatusTip(linkFaultText(fault));
    });
}

QString WindowPresenter::reason(const DeviceError& e) const {
    const SerialLink* link = session_.link();
    return failureTip(e, PortContext{link ? link->portName() : QString(), link ? link->baudRate() : 0,
                                     link ? link->failure() : PortFailure{}});
}

void WindowPresenter::explain(const DeviceError& e) {
    w_.setStatusTip(reason(e));
}

QString WindowPresenter::elapsedFigure(qint64 ms) {
    return QString::number(ms / 1000) + QLatin1Char('.') + QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void WindowPresenter::fail(const QString& text) {
    w_.setStatusColour(errCol);
    w_.setStatusText(text);
    w_.setBusy(false);
}

void WindowPresenter::usePort(const QString& portName, qint32 baud) {
    // a simulated board of another chip or start-up is another board; any real port is one link
    auto board = [](const QString& name) {
        if (!isSimulatorName(name))
            return QString();
        const QString n = name.toLower();
        return n == QLatin1String("simulator") ? QStringLiteral("sim") : n;
    };
    SerialLink* link = session_.link();
    if (!link || board(link->portName()) != board(portName))
        session_.attach(makeLink(portName, baud, &session_.clock()));
}

void WindowPresenter::btnEnable(bool b) {
    tarnwick::btnEnable(w_, images_.nSt(), b, session_.link() ? session_.link()->portName() : QString());
    if (b)
        w_.setStatusTip(QString()); // connected: no failure to explain

    // the lock is a device command: offered with the others, when the board can do it
    w_.setLockEntry(b && session_.board && session_.board->has(feature::kLock) ? QStringLiteral("Lock chip…")
                                                                               : QString());
}

void WindowPresenter::showBoard() {
    if (!session_.isOpen()) {
        w_.setBoardTip(QString());
        return;
    }
    const std::optional<BoardIdentity>& id = session_.board;
    QString tip =
        id ? QStringLiteral("Board: %1 %2\nFeatures: %3")
                 .arg(id->firmware, id->version,
                      id->features.isEmpty() ? QStringLiteral("none") : id->features.join(QStringLiteral(", ")))
           : QStringLiteral("Board: classic protocol (no name, version or features)");
    // a board of ours that missed an update still works; the tip names the command that brings it up to date
    if (firmwareStanding(id) == FirmwareStanding::Older)
        tip += QStringLiteral("\nIts firmware %1 is older than %2, which this program ships: quit the window and "
                              "update the board with \"tarnwick-cli board install -p %3\"")
                   .arg(id->version, shippedFirmwareVersion(), session_.link()->portName());
    w_.setBoardTip(tip);
}

void WindowPresenter::Connect(const QString& portName) {
    if (session_.isOpen())
        session_.link()->close();
    session_.board.reset();
    // another board may hold another chip: a write past the assumed size asks again
    images_.signRead = false;
    w_.LbClear();
    usePort(portName, session_.link() ? session_.link()->baudRate() : 9600);
    SerialLink& link = *session_.link();
    link.setPortName(portName);
    link.open();
    if (!link.isOpen()) {
        // the port's own report is on the status line; the reason is its tooltip
        explain(DeviceError{DeviceErrorKind::NotOpen, Exchange::Connect, -1, 0, {}, {}});
        w_.setBoardTip(QString());
        w_.setLockEntry(QString());
        return;
    }

    w_.setBusy(true);
    // the busy indicator runs during the first attempt only
    const auto r = ops_.connect(DeviceOperations::kConnectDeadline, [this](int) { w_.setBusy(false); });
    if (r) {
        btnEnable(true);
        showBoard();
        return;
    }
    // the device commands keep their state, but the board is no longer known
    w_.setBoardTip(QString());
    w_.setLockEntry(QString());
    w_.setBusy(false);
    if (r.error().kind == DeviceErrorKind::PortGone) {
        portGone(r.error());
        return;
    }
    w_.setStatusText(QStringLiteral("Programmer not responding"));
    explain(r.error());
}

void WindowPresenter::portGone(const DeviceError& e) {
    w_.setBusy(false);
    w_.setBoardTip(QString());
    // the status line says what every failure of the port says; the reason is its tooltip
    w_.setStatusText(QStringLiteral("Not connected "));
    explain(e);
}

bool WindowPresenter::btnSignClick() {
    w_.setBusy(true);
    w_.LbClear();
    w_.setStatusText(QStringLiteral("Read signature"));
    const auto r = ops_.readSignature();
    if (!r && r.error().kind == DeviceErrorKind::PortGone) {
        portGone(r.error());
        return false;
    }
    if (!r) {
        w_.setStatusText(QStringLiteral("Failed to read"));
        explain(r.error());
        w_.setBusy(false);
        return false;
    }
    images_.chipFound(r->chip);
    QString strI = QStringLiteral("Signature :\r\n");
    if (r->maker == QLatin1String("1E"))
        strI += QStringLiteral("Atmel (") + r->maker + QStringLiteral("h)  ");
    else
        strI += QStringLiteral("Firm ? (") + r->maker + QStringLiteral("h)  ");
    const auto chip = chipFromDevice(r->device);
    if (r->device == QLatin1String("21"))
        strI += QStringLiteral("AT89C2051 (") + r->device + QStringLiteral("h)");
    else if (r->device == QLatin1String("41"))
        strI += QStringLiteral("AT89C4051 (") + r->device + QStringLiteral("h)");
    else if (chip) // the rest of the family in the same form; the tooltip has the full name
        strI += chipName(*chip) + QStringLiteral(" (") + r->device + QStringLiteral("h)");
    else
        strI += QStringLiteral("Device ? (") + r->device + QStringLiteral("h)");
    w_.setStatusColour(luckCol);
    w_.setStatusText(strI);
    // nothing drives the data lines of an empty socket: they read all ones
    if (r->maker.compare(QLatin1String("FF"), Qt::CaseInsensitive) == 0 &&
        r->device.compare(QLatin1String("FF"), Qt::CaseInsensitive) == 0)
        w_.setStatusTip(QStringLiteral("The signature reads FF FF: the socket may be empty, or the chip not seated "
                                       "well (nothing drives the data lines). Put a chip in, lever closed, and read "
                                       "the signature again."));
    if (chip && *chip != Chip::AT89C2051 && *chip != Chip::AT89C4051)
        w_.setStatusTip(chipDescription(*chip));
    w_.setBusy(false);
    return true;
}

bool WindowPresenter::btnEraseClick() {
    w_.LbClear();
    w_.setStatusText(QStringLiteral("Erase"));
    w_.setBusy(true);
    const auto r = ops_.erase();
    w_.setBusy(false);
    if (r) {
        w_.setStatusColour(luckCol);
        w_.setStatusText(QStringLiteral("Erased successfully"));
        return true;
    }
    if (r.error().kind == DeviceErrorKind::PortGone) {
        portGone(r.error());
        return false;
    }
    w_.setStatusText(QStringLiteral("Failed to erase"));
    explain(r.error());
    return false;
}

void WindowPresenter::btnVControlClick(bool down) {
    if (down) {
        btnEnable(false);
        w_.setCommandEnabled(Command::VControl, true);
        w_.setPowerCaption(QStringLiteral("Measurement"));
        w_.LbClear();
        w_.setStatusText(QStringLiteral("Power control"));
        w_.setBusy(true);
        const auto r = ops_.measureVoltages();
        // the answer is shown as it came, however short
        const QString answer = r ? r->programming + r->reading : QString::fromLatin1(r.error().received);
        w_.setStatusColour(luckCol);
        w_.setStatusText(QStringLiteral("Programming voltage : ") + answer.left(5) + QStringLiteral("V\r\n") +
                         QStringLiteral("Reading voltage : ") + answer.mid(5, 4) + QStringLiteral("V"));
        if (!r)
            explain(r.error());
        // the busy indicator runs for as long as the toggle stays down
        return;
    }
    btnEnable(true);
    ops_.endMeasurement();
    w_.setPowerCaption(QStringLiteral("Power control"));
    w_.setBusy(false);
}

void WindowPresenter::reportTransfer(const QString& done) {
    Stop = session_.clock().now();
    Elapsed = std::abs(std::chrono::duration_cast<Millis>(Stop - Start).count());
    w_.setStatusColour(luckCol);
    w_.setStatusText(done + QStringLiteral("\r\nElapsed time : ") + elapsedFigure(Elapsed) + QStringLiteral(" Sec"));
    w_.setBusy(false);
}

TransferHooks WindowPresenter::hooks(const std::function<void(int, int)>& rowDone) {
    cancelRequested_ = false;
    TransferHooks h;
    h.rowDone = rowDone;
    h.cancelled = [this] { return cancelRequested_.load(); };
    return h;
}

// Shows how a write or read ended early; false for the caller to return.
bool WindowPresenter::transferFailed(const DeviceError& e) {
    // whatever the status line keeps, the reason is its tooltip
    explain(e);
    switch (e.kind) {
    case DeviceErrorKind::PortGone:
        portGone(e);
        break;
    case DeviceErrorKind::Cancelled:
        fail(QStringLiteral("Canceled"));
        break;
    case DeviceErrorKind::BadAnswer:
        fail(QStringLiteral("Bad answer from programmer\r\nin row ") + QString::number(e.row));
        break;
    case DeviceErrorKind::Refused:
        if (e.exchange == Exchange::ReadMode)
            w_.setStatusText(QStringLiteral("Failed to read"));
        w_.setBusy(false); // a refused row or mode leaves the caption of the operation
        break;
    default:
        if (e.exchange == Exchange::ReadMode)
            w_.setStatusText(QStringLiteral("Failed to read"));
        if (e.exchange == Exchange::WriteRow || e.exchange == Exchange::ReadRow)
            fail(QStringLiteral("Programmer not responding"));
        w_.setBusy(false);
        break;
    }
    return false;
}

bool WindowPresenter::btnWriteClick() {
    w_.LbClear();
    Start = session_.clock().now();
    w_.setStatusText(QStringLiteral("Write"));
    w_.setBusy(true);
    // the gauge's range is the write's own, whatever a read of a larger chip left
    w_.setGaugeMax(127);
    // An image past the end of the chip only assumed needs the chip's real size: the rows past a
    // 2 KB chip would wrap onto its row 0, and cutting them would leave a 4 KB chip half written.
    if (!images_.signRead && images_.writeEnd > chipSize(images_.Sign)) {
        const Chip assumed = images_.Sign;
        const auto sig = ops_.readSignature();
        if (!sig) {
            if (sig.error().kind == DeviceErrorKind::PortGone) {
                portGone(sig.error());
                return false;
            }
            // the write's own failure: "Write" stays in the colour it has; nothing was written
            w_.setBusy(false);
            w_.setStatusTip(QStringLiteral("The image ends at %1, past the end of an %2, and no signature has been "
                                           "read: the write reads it first, to write only what fits the chip. "
                                           "Nothing was written. ")
                                .arg(hexAddress(images_.writeEnd), chipName(assumed)) +
                            reason(sig.error()));
            return false;
        }
        images_.chipFound(sig->chip);
    }
    // the window's Write is the job's write alone: the erase, the read-back and the lock bits have
    // buttons of their own; what does not fit the chip is left out, and said below
    JobHooks steps;
    steps.transfer = [this](JobStep, int) {
        return hooks([this](int i, int lastRow) { w_.setGaugeProgress(lastRow > 0 ? (i * 128) / lastRow : 128); });
    };
    const auto r = ProgrammingJob(ops_).run(images_.writeData, images_.writeEnd, images_.Sign,
                                            JobOptions{false, false, 0, true}, steps);
    if (!r)
        return transferFailed(*r.error().device);
    const int size = chipSize(images_.Sign);
    if (images_.writeEnd > size) {
        // the chip is full, but the image is not in it: no success over bytes left out
        w_.setStatusColour(errCol);
        w_.setStatusText(bigImageText());
        w_.setStatusTip(QStringLiteral("The image ends at %1, past the end of this %2 (%3): its bytes %4 to %5 are "
                                       "written, those from %6 on are not.")
                            .arg(hexAddress(images_.writeEnd), chipName(images_.Sign), hexAddress(size - 1),
                                 hexAddress(0), hexAddress(size - 1), hexAddress(size)));
        w_.setBusy(false);
        return false;
    }
    reportTransfer(QStringLiteral("Device successfully Write"));
    return true;
}

bool WindowPresenter::btnReadClick() {
    w_.LbClear();
    Start = session_.clock().now();
    w_.setStatusText(QStringLiteral("Read device"));
    w_.setBusy(true);
    TransferHooks h = hooks([this](int i, int) { w_.setGaugeProgress(i); });
    h.modeEntered = [this] {
        if (images_.Sign != Chip::AT89C2051)
            w_.setGaugeMax(chipLastRow(images_.Sign));
    };
    const auto r = ops_.read(images_.Sign, h);
    readMayBeLocked_ = r && r->lockMayHide;
    if (!r)
        return transferFailed(r.error());
    images_.readBack(r->data);
    // the hidden buffer holds the read's own records, so a bad line of an imported file
    // cannot hide them
    w_.setInputLines(r->records);
    showDump(images_.readData, chipSize(images_.Sign), DumpSource::ReadImage);
    w_.setStatusColour(luckCol);
    w_.setStatusText(QStringLiteral("Read successful"));
    w_.placeDumpCaret();
    w_.enableDump();
    if (images_.flagI)
        w_.setCommandEnabled(Command::Verify, true);
    reportTransfer(QStringLiteral("Device successfully read"));
    if (readMayBeLocked_)
        w_.setStatusTip(kLockMayHideTip);
    return true;
}

bool WindowPresenter::lockChipClick() {
    if (!session_.board || !session_.board->has(feature::kLock))
        return false;
    const std::optional<int> choice =
        w_.ask(QStringLiteral("Lock chip"),
               QStringLiteral("Lock bits can be cleared only by erasing the whole chip.\n\n"
                              "LB1: the chip takes no further programming.\n"
                              "LB1 and LB2: it can no longer be verified or read either."),
               {QStringLiteral("Set LB1"), QStringLiteral("Set LB1 and LB2"), QStringLiteral("Cancel")});
    if (!choice || *choice < 0 || *choice > 1)
        return false;
    const int level = *choice + 1;
    w_.LbClear();
    w_.setStatusText(QStringLiteral("Lock"));
    w_.setBusy(true);
    const auto r = ops_.lock(level);
    w_.setBusy(false);
    if (r) {
        w_.setStatusColour(luckCol);
        w_.setStatusText(level == 1 ? QStringLiteral("Chip locked (LB1)")
                                    : QStringLiteral("Chip locked (LB1 and LB2)"));
        return true;
    }
    if (r.error().kind == DeviceErrorKind::PortGone) {
        portGone(r.error());
        return false;
    }
    w_.setStatusText(QStringLiteral("Failed to lock"));
    explain(r.error());
    return false;
}

void WindowPresenter::showDump(const Image& image, int end, DumpSource source) {
    w_.setDumpLines(dumpLines(image, end));
    dumpSource = source;
    dumpEnd = end;
}

bool WindowPresenter::ParseDataW() {
    dumpSource = DumpSource::None;
    dumpEnd = 0;
    const ParseOutcome outcome = parseHexLines(w_.inputLines(), images_.writeData, images_.Sign);
    switch (outcome.stop) {
    case ParseOutcome::Stop::NoMarker:
        w_.setStatusColour(errCol);
        w_.setStatusText(QStringLiteral("No record marker ':'\r\nin line ") + QString::number(outcome.line));
        w_.setDumpLines({});
        return false;
    case ParseOutcome::Stop::BadField:
        w_.setDumpLines({});
        throw ConversionError(QLatin1Char('$') + outcome.field);
    case ParseOutcome::Stop::None:
        break;
    }
    images_.writeEnd = outcome.end;
    showDump(images_.writeData, outcome.end, DumpSource::WriteImage);
    if (outcome.end > chipSize(images_.Sign)) {
        w_.setStatusColour(errCol);
        w_.setStatusText(bigImageText());
    } else {
        w_.setStatusColour(luckCol);
        w_.setStatusText(QStringLiteral("File ") + images_.sFileName + QStringLiteral("\r\n import successful"));
    }
    return true;
}

bool WindowPresenter::btnImportClick() {
    w_.LbClear();
    const std::optional<QString> path = w_.runOpenDialog();
    if (!path)
        return false;
    return importFile(*path);
}

bool WindowPresenter::importFile(const QString& path) {
    BusyGuard guard{w_};
    w_.setBusy(true);
    session_.Delay(pause);
    images_.sFileName = QFileInfo(path).fileName();
    const auto file = loadTextFile(path);
    if (!file) {
        w_.showError(fileProblemMessage(file.error()));
        return false;
    }
    w_.setInputLines(file->lines);
    w_.setPanelText(1, file->absolutePath);
    w_.setPanelText(0, QStringLiteral("Len=") + QString::number(file->size) + QStringLiteral(" byte"));
    w_.setTitle(QStringLiteral("Tarnwick - ") + images_.sFileName);
    w_.enableDump();
    try {
        ParseDataW();
    } catch (const ConversionError& e) {
        w_.showError(QString::fromUtf8(e.what()));
        return false;
    }
    if (w_.isCommandEnabled(Command::Read))
        w_.setCommandEnabled(Command::Write, true);
    w_.placeDumpCaret();
    images_.flagI = true;
    w_.setCommandEnabled(Command::Verify, false);
    return true;
}

bool WindowPresenter::btnVerifyClick() {
    BusyGuard guard{w_};
    w_.setBusy(true);
    session_.Delay(pause);
    w_.LbClear();
    w_.setStatusText(QStringLiteral("Verification"));
    if (const auto d = firstDifference(images_)) {
        w_.setStatusColour(errCol);
        w_.setStatusText(QStringLiteral("Error in address: #") +
                         QStringLiteral("%1").arg(d->address, 4, 16, QLatin1Char('0')).toUpper() +
                         QStringLiteral("\r\n") + QStringLiteral("was recorded: #") + ByteToHex(d->expected) +
                         QStringLiteral("  read: #") + ByteToHex(d->actual));
        if (readMayBeLocked_)
            w_.setStatusTip(kLockMayHideTip);
        return false;
    }
    w_.setStatusColour(luckCol);
    w_.setStatusText(QStringLiteral("Verification successful"));
    return true;
}

bool WindowPresenter::btnExportClick() {
    w_.LbClear();
    w_.setStatusText(QStringLiteral("Export"));
    const std::optional<SaveChoice> choice = w_.runSaveDialog();
    if (!choice) {
        w_.setStatusText(QStringLiteral("Canceled"));
        return false;
    }
    const Image& image = dumpSource == DumpSource::ReadImage ? images_.readData : images_.writeData;
    const auto r = exportImage(choice->path, choice->kind, image, dumpEnd, w_.dumpLines());
    if (!r) {
        w_.showError(fileProblemMessage(r.error()));
        return false;
    }
    w_.setStatusColour(luckCol);
    w_.setStatusText(QStringLiteral("Saved successfully"));
    return true;
}

} // namespace tarnwick
