#pragma once

#include "device/DeviceOperations.h"
#include "image/Images.h"
#include "link/LinkSession.h"
#include "window/presenter/WindowOps.h"

#include <QObject>
#include <atomic>

namespace tarnwick {

// Which image the dump view shows, so that an export can save its bytes.
enum class DumpSource { None, WriteImage, ReadImage };

// The window's side of every command: it runs the operations and shows their results in the
// window's own words, colours, gauge and busy indicator. It holds no widget; the window
// implements WindowOps and forwards its handlers here.
class WindowPresenter : public QObject {
    Q_OBJECT
public:
    WindowPresenter(WindowOps& window, LinkSession& session, Images& images, QObject* parent = nullptr);

    // The pause with the busy indicator before an import or a verification does its work.
    Millis pause{500};

    // Makes sure the session's link is the kind `portName` asks for; a link of the right kind
    // is kept (with its open port), another is replaced by a closed one.
    void usePort(const QString& portName, qint32 baud);

    void Connect(const QString& portName);
    void btnEnable(bool b);
    bool btnSignClick();
    bool btnEraseClick();
    // `down`: the toggle was just pressed in (measurement on) or released.
    void btnVControlClick(bool down);
    bool btnWriteClick();
    bool btnReadClick();
    // "Lock chip…" from the chip picture: asks which lock bits, then sets them. False when
    // cancelled or failed.
    bool lockChipClick();

    // Shows the open dialog and imports the chosen file. False when cancelled or failed.
    bool btnImportClick();
    // Imports a file directly, as a drop on the window does.
    bool importFile(const QString& path);
    bool btnVerifyClick();
    bool btnExportClick();

    // Parses the hidden buffer into the write image and shows the dump and the import message.
    // False when a line stopped it.
    bool ParseDataW();

    // Asks a running write or read to stop before its next row (Esc in the window).
    void cancel() { cancelRequested_ = true; }

    // The operation clock of the transfers.
    Nanos Start{0};
    Nanos Stop{0};
    qint64 Elapsed = 0; // milliseconds

    // What the dump view shows and how far.
    DumpSource dumpSource = DumpSource::None;
    int dumpEnd = 0;

    // "3.047" for 3047 ms
    static QString elapsedFigure(qint64 ms);

private:
    void fail(const QString& text); // the status line in errCol, busy indicator stopped
    // why `e` ended the command, in the tooltip's words
    QString reason(const DeviceError& e) const;
    // the status line's tooltip says why `e` ended the command
    void explain(const DeviceError& e);
    // the connection panel's tooltip and the lock entry, for the board of the connection
    void showBoard();
    // The port went away: "Not connected ", the reason in its tooltip; the commands stay as they
    // are, and each one tried says the same until the next connection.
    void portGone(const DeviceError& e);
    void reportTransfer(const QString& done);
    void showDump(const Image& image, int end, DumpSource source);
    bool transferFailed(const DeviceError& e);
    TransferHooks hooks(const std::function<void(int, int)>& rowDone);

    WindowOps& w_;
    LinkSession& session_;
    Images& images_;
    DeviceOperations ops_;
    std::atomic<bool> cancelRequested_{false};
    // the last read gave all FF from a chip that may have lock bit 2 set
    bool readMayBeLocked_ = false;
};

} // namespace tarnwick
