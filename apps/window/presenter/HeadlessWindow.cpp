/*
 * Keeps the headless gauge within its bounds and answers dialogs from the queues the test fills in
 * advance. An empty queue answers as a cancel.
 */
#include "window/presenter/HeadlessWindow.h"

#include <algorithm>

namespace tarnwick {

void HeadlessWindow::setGaugeProgress(int progress) {
    // The gauge is clamped to 0..gaugeMax: with gaugeMax 127, 200 stores 127 and -5 stores 0.
    gaugeProgress = std::clamp(progress, 0, gaugeMax);
}

void HeadlessWindow::setGaugeMax(int maximum) {
    gaugeMax = maximum;
    // Lowering the maximum pulls stored progress down with it: at progress 100, setGaugeMax(50)
    // leaves 50.
    gaugeProgress = std::min(gaugeProgress, gaugeMax);
}

std::optional<QString> HeadlessWindow::runOpenDialog() {
    return openAnswers.isEmpty() ? std::nullopt : openAnswers.dequeue();
}

std::optional<SaveChoice> HeadlessWindow::runSaveDialog() {
    return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.dequeue();
}

std::optional<int> HeadlessWindow::ask(const QString& title, const QString& question, const QStringList&) {
    questions.append(title + QLatin1Char('\n') + question);
    return askAnswers.isEmpty() ? std::nullopt : askAnswers.dequeue();
}

} // namespace tarnwick
