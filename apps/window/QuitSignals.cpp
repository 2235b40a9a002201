/*
 * A signal handler only passes the signal number into a shared pipe. A socket notifier on the
 * pipe's read end wakes the event loop, which drains the pipe and calls the stored callback on the
 * window's thread. The constructor installs handlers for SIGTERM and SIGHUP only once the pipe is
 * open. The destructor restores the default actions before closing the pipe, so no handler writes
 * into a closed one.
 */
#include "window/QuitSignals.h"

#include "core/SignalPipe.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <csignal>

namespace tarnwick {

namespace {

SignalPipe quitPipe;

void onQuitSignal(int signal) {
    quitPipe.notify(signal);
}

} // namespace

void endSession(QWidget* window) {
    // bounded: a dialog that will not go must not hold the end of the session for ever
    for (int i = 0; i < 16 && QApplication::activeModalWidget(); ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    if (window)
        window->close();
}

QuitSignals::QuitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (!quitPipe.open())
        return; // then the signals keep their default action
    notifier_ = new QSocketNotifier(qintptr(quitPipe.readFd()), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::received);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: system calls interrupted by one of these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!notifier_)
        return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    delete notifier_;
    quitPipe.close();
}

void QuitSignals::received() {
    // The pipe is emptied first, so the notifier does not fire again for bytes already handled.
    quitPipe.drain();
    onSignal_();
}

} // namespace tarnwick
