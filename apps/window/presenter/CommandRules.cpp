/*
 * Applies the connection state to the window's commands and status line, and gives error-box
 * messages a closing full stop.
 */
#include "window/presenter/CommandRules.h"

#include "core/Colours.h"

namespace tarnwick {

void btnEnable(WindowOps& window, int nSt, bool b, const QString& portName) {
    for (Command c : {Command::Read, Command::Erase, Command::Sign, Command::VControl})
        window.setCommandEnabled(c, b);
    // Verify is switched off with the rest but never switched on here, and a disconnect leaves
    // Write as it stands.
    if (!b)
        window.setCommandEnabled(Command::Verify, false);
    if (b && nSt > 0)
        window.setCommandEnabled(Command::Write, true);

    window.setStatusText(QStringLiteral("Programmer connected \r\n") + portName + QStringLiteral(" to ") +
                         window.baudChooserText() + QStringLiteral(" baud"));
    window.setStatusColour(luckCol);
    // A disconnect overwrites the connected message and colour that were just set.
    if (!b) {
        window.setStatusColour(errCol);
        window.setStatusText(QStringLiteral("Not connected "));
    }
}

QString errorBoxText(const QString& message) {
    // "No file" gains a full stop and so does "port 3", since digits sort after '.'; "Done." and
    // "failed!" are left as they are.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

} // namespace tarnwick
