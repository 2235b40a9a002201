/*
 * Records every call the presenter makes on the window in public fields, so a test can read the
 * shown state afterwards. Setters store their argument, and getters return what was last stored,
 * starting from the defaults below. The open and save dialogs and ask take their answers in order
 * from queues the test fills before the call, and ask also logs each question. Command enablement
 * lives in a private map, so a command never set reads as disabled.
 */
#pragma once

#include "window/presenter/WindowOps.h"

#include <QMap>
#include <QQueue>

namespace tarnwick {

// A window without widgets: it keeps what the presenter shows, so tests can look at it. File
// dialogs answer from a queue the caller fills in advance.
class HeadlessWindow : public WindowOps {
public:
    void setStatusText(const QString& text) override { statusText = text; }
    void setStatusColour(quint32 bbggrr) override { statusColour = bbggrr; }
    void setGaugeProgress(int progress) override;
    void setGaugeMax(int maximum) override;
    void setBusy(bool animate) override { busy = animate; }
    void setStatusTip(const QString& text) override { statusTip = text; }

    void setCommandEnabled(Command command, bool enabled) override { enabled_[command] = enabled; }
    bool isCommandEnabled(Command command) const override { return enabled_.value(command, false); }
    void setPowerCaption(const QString& caption) override { powerCaption = caption; }

    void setDumpLines(const QStringList& lines) override { dump = lines; }
    QStringList dumpLines() const override { return dump; }
    void enableDump() override { dumpEnabled = true; }
    // There is no caret without a widget, so placing it does nothing.
    void placeDumpCaret() override {}

    void setInputLines(const TextLines& lines) override { input = lines; }
    const TextLines& inputLines() const override { return input; }

    void setTitle(const QString& t) override { title = t; }
    // Masking with 1 folds any index onto the two panels: panel 2 writes panels[0], and panel 3
    // writes panels[1].
    void setPanelText(int panel, const QString& text) override { panels[panel & 1] = text; }
    QString baudChooserText() const override { return baudText; }
    std::optional<QString> runOpenDialog() override;
    std::optional<SaveChoice> runSaveDialog() override;
    void showError(const QString& message) override { errors.append(message); }
    void setBoardTip(const QString& text) override { boardTip = text; }
    void setLockEntry(const QString& entry) override { lockEntry = entry; }
    std::optional<int> ask(const QString& title, const QString& question, const QStringList& answers) override;

    QString statusText;
    QString statusTip;
    quint32 statusColour = 0;
    int gaugeProgress = 0;
    // The default of 127 equals the range a write sets. setGaugeMax changes it, and progress is
    // clamped to it.
    int gaugeMax = 127;
    bool busy = false;
    QString powerCaption = QStringLiteral("Power control");
    QStringList dump{QStringLiteral(" ")};
    bool dumpEnabled = false;
    TextLines input;
    QString title = QStringLiteral("Tarnwick");
    QString panels[2];
    QString baudText = QStringLiteral("9600");
    QStringList errors;
    QString boardTip;
    QString lockEntry;
    QStringList questions; // every question asked, after its title
    // One entry is used per ask call, and a nullopt entry answers as a closed dialog.
    QQueue<std::optional<int>> askAnswers;
    // answers of the next dialogs: a path, or nullopt for a cancel
    QQueue<std::optional<QString>> openAnswers;
    QQueue<std::optional<SaveChoice>> saveAnswers;

private:
    QMap<Command, bool> enabled_;
};

} // namespace tarnwick
