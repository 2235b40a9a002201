#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;
class QWidget;

namespace tarnwick {

// Ends the session as a close of `window` does, whatever is open: every modal dialog (a file
// dialog, an error box) is first closed as cancelled, so that the close runs, saves the
// settings and ends the program. `window` may be null while it is being made.
void endSession(QWidget* window);

// Turns SIGTERM and SIGHUP (logout, shutdown, a closed terminal) into a call of `onSignal` on
// the event loop, so they end the program as a close does. The signal handler only writes a
// byte to a socket pair; everything else runs on the window's thread. One instance at a time.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    void received();

    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tarnwick
