/*
 * Carries out the window's image commands: importing a HEX file, comparing the chip's read bytes
 * with the imported ones, and saving the shown image. Each command works through WindowOps for
 * dialogs, status text and command enabling, and through state_ for the two images and their ends.
 * Import and verify mark the window busy and pause for pauseMs before they work, and a BusyGuard
 * clears the busy flag on every return.
 */
#include "image/ImageCommands.h"

#include "core/Colours.h"
#include "core/ConversionError.h"
#include "core/Delay.h"
#include "image/HexDump.h"
#include "image/HexParser.h"
#include "image/ImageFormats.h"
#include "image/TextFile.h"

#include <QFileInfo>
#include <algorithm>

namespace tarnwick {

namespace {

// Stops the busy indicator whichever way a command ends, errors included.
struct BusyGuard {
    WindowOps& window;
    ~BusyGuard() { window.setBusy(false); }
};

} // namespace

bool ImageCommands::btnImportClick() {
    window_.LbClear();
    const std::optional<QString> path = window_.runOpenDialog();
    if (!path)
        return false;
    importFile(*path);
    return true;
}

void ImageCommands::importFile(const QString& path) {
    // The guard exists before setBusy(true), so every return after it, early ones included, clears
    // the busy flag.
    BusyGuard guard{window_};
    window_.setBusy(true);
    Delay(pauseMs);
    const QFileInfo info(path);
    state_.sFileName = info.fileName();
    window_.setInputLines(readTextLines(path));
    window_.setPanelText(1, info.absoluteFilePath());
    // the size is taken without opening the file for writing, so read-only files import too
    window_.setPanelText(0, QStringLiteral("Len=") + QString::number(info.size()) + QStringLiteral(" byte"));
    window_.setTitle(QStringLiteral("Tarnwick - ") + state_.sFileName);
    window_.enableDump();
    ParseDataW(state_, window_);
    // Write becomes available only when Read already is; Verify is switched off after each import.
    if (window_.isCommandEnabled(Command::Read))
        window_.setCommandEnabled(Command::Write, true);
    window_.placeDumpCaret();
    state_.flagI = true;
    window_.setCommandEnabled(Command::Verify, false);
}

bool ImageCommands::btnVerifyClick() {
    BusyGuard guard{window_};
    window_.setBusy(true);
    Delay(pauseMs);
    window_.LbClear();
    window_.setStatusText(QStringLiteral("Verification"));
    // every imported byte, up to the end of the data (at most the chip's size)
    const int end = std::min(state_.writeEnd, chipSize(state_.Sign));
    // The check stops at the first mismatch. When writeEnd lies beyond the chip's size, only the
    // chip's bytes are compared.
    for (int i = 0; i < end; ++i) {
        if (state_.writeData[std::size_t(i)] == state_.readData[std::size_t(i)])
            continue;
        window_.setStatusColour(errCol);
        // The address is padded to four upper-case hexadecimal digits, so i = 26 reads "#001A",
        // with the two bytes shown on a second line.
        window_.setStatusText(QStringLiteral("Error in address: #") +
                              QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')).toUpper() + QStringLiteral("\r\n") +
                              QStringLiteral("was recorded: #") + ByteToHex(state_.writeData[std::size_t(i)]) +
                              QStringLiteral("  read: #") + ByteToHex(state_.readData[std::size_t(i)]));
        return false;
    }
    window_.setStatusColour(luckCol);
    window_.setStatusText(QStringLiteral("Verification successful"));
    return true;
}

bool ImageCommands::btnExportClick() {
    window_.LbClear();
    window_.setStatusText(QStringLiteral("Export"));
    const std::optional<SaveChoice> choice = window_.runSaveDialog();
    if (!choice) {
        window_.setStatusText(QStringLiteral("Canceled"));
        return false;
    }
    // The "Saved successfully" status follows whatever exportTo did; only a cancelled dialog
    // reports otherwise.
    exportTo(choice->path, choice->kind);
    window_.setStatusColour(luckCol);
    window_.setStatusText(QStringLiteral("Saved successfully"));
    return true;
}

void ImageCommands::exportTo(const QString& path, ExportKind kind) {
    // dumpEnd is 0 while the view shows no image; no flash is larger than 4096 bytes
    const Image& image = state_.dumpSource == DumpSource::ReadImage ? state_.readData : state_.writeData;
    const int end = std::min(state_.dumpEnd, 4096);
    switch (kind) {
    case ExportKind::DumpText:
        // The text dump takes the window's current lines, not the image bytes, so `end` does not
        // apply to it.
        writeFileAtomically(path, dumpText(window_.dumpLines()));
        break;
    case ExportKind::IntelHex:
        writeFileAtomically(path, intelHex(image, end));
        break;
    case ExportKind::Binary:
        writeFileAtomically(path, rawImage(image, end));
        break;
    }
}

} // namespace tarnwick
