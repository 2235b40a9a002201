#include "ConsoleWindow.h"

#include <unistd.h>

namespace tarnwick {

ConsoleWindow::ConsoleWindow(bool quiet, std::FILE* err)
    : quiet_(quiet), terminal_(isatty(fileno(err)) != 0), err_(err) {}

QString ConsoleWindow::oneLine(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

void ConsoleWindow::finishBar() {
    if (barShown_) {
        std::fputc('\n', err_);
        barShown_ = false;
    }
}

void ConsoleWindow::setStatusText(const QString& text) {
    HeadlessWindow::setStatusText(text);
    if (quiet_ || text.isEmpty())
        return;
    finishBar();
    std::fprintf(err_, "%s\n", qPrintable(oneLine(text)));
    std::fflush(err_);
}

void ConsoleWindow::setGaugeProgress(int progress) {
    HeadlessWindow::setGaugeProgress(progress);
    if (rows_ <= 0)
        return;
    // the first update of a transfer is the clearing of the gauge; each further one is a row
    if (++updates_ <= 0 || quiet_ || !terminal_)
        return;
    const int percent = gaugeMax > 0 ? gaugeProgress * 100 / gaugeMax : 0;
    constexpr int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(err_, "\r[%s%s] row %d/%d %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(width - filled, '.').constData(), updates_, rows_, percent);
    std::fflush(err_);
    barShown_ = true;
}

void ConsoleWindow::beginTransfer(int rows) {
    rows_ = rows;
    updates_ = -1;
}

void ConsoleWindow::endTransfer() {
    rows_ = 0;
    finishBar();
}

void ConsoleWindow::showError(const QString& message) {
    HeadlessWindow::showError(message);
    finishBar();
    std::fprintf(err_, "tarnwick-cli: %s\n", qPrintable(oneLine(message)));
}

} // namespace tarnwick
