#pragma once

#include "core/HeadlessWindow.h"

#include <cstdio>

namespace tarnwick {

// The window of the command-line tool: status lines go to standard error, one line each, and
// a transfer draws a progress bar there when it is a terminal.
class ConsoleWindow : public HeadlessWindow {
public:
    ConsoleWindow(bool quiet, std::FILE* err = stderr);

    void setStatusText(const QString& text) override;
    void setGaugeProgress(int progress) override;
    void showError(const QString& message) override;

    // A transfer of `rows` rows begins or ends: the progress bar is drawn in between.
    void beginTransfer(int rows);
    void endTransfer();

    // "\r\n" as a blank
    static QString oneLine(QString text);

private:
    void finishBar();

    bool quiet_;
    bool terminal_;
    std::FILE* err_;
    int rows_ = 0;
    int updates_ = -1;
    bool barShown_ = false;
};

} // namespace tarnwick
