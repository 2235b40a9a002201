/*
 * Resets the status line to the fail colour, empty text and tooltip, and zero gauge progress.
 */
#include "window/presenter/WindowOps.h"

#include "core/Colours.h"

namespace tarnwick {

void WindowOps::LbClear() {
    setStatusColour(failCol);
    setStatusText(QString());
    setStatusTip(QString());
    setGaugeProgress(0);
}

} // namespace tarnwick
