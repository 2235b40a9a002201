#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tarnwick {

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
