#pragma once

#include "core/MainState.h"
#include "core/WindowOps.h"

namespace tarnwick {

// Import, verification and export: the commands that work on the images without the board.
// Errors (a file that cannot be read, a field that does not convert) are raised to the
// command's edge, which shows them in the error box.
class ImageCommands {
public:
    ImageCommands(MainState& state, WindowOps& window) : state_(state), window_(window) {}

    // The pause with the busy indicator before an import or a verification does its work.
    int pauseMs = 500;

    // Shows the open dialog and imports the chosen file. Returns false when cancelled.
    bool btnImportClick();
    // Imports a file directly, as a drop on the window does.
    void importFile(const QString& path);
    // Returns true when the images agree.
    bool btnVerifyClick();
    // Shows the save dialog and saves the dump view (or the image it shows). False when cancelled.
    bool btnExportClick();
    // Saves what the dump view shows to `path` in the given kind.
    void exportTo(const QString& path, ExportKind kind);

private:
    MainState& state_;
    WindowOps& window_;
};

} // namespace tarnwick
