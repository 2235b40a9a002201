#pragma once

#include "image/ImageFiles.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwick {

enum class Command { Write, Read, Verify, Erase, Sign, VControl };

struct SaveChoice {
    QString path;
    ExportKind kind = ExportKind::DumpText;
};

// Every operation on the window that the window's presenter uses. The window implements it
// with widgets; tests implement it without any.
class WindowOps {
public:
    virtual ~WindowOps() = default;

    // status line and gauge
    virtual void setStatusText(const QString& text) = 0;
    virtual void setStatusColour(quint32 bbggrr) = 0;
    virtual void setGaugeProgress(int progress) = 0;
    virtual void setGaugeMax(int maximum) = 0;
    virtual void setBusy(bool animate) = 0;
    // the status line's tooltip: why the last command failed; empty: no tooltip
    virtual void setStatusTip(const QString& text) = 0;

    // commands
    virtual void setCommandEnabled(Command command, bool enabled) = 0;
    virtual bool isCommandEnabled(Command command) const = 0;
    virtual void setPowerCaption(const QString& caption) = 0;

    // dump view
    virtual void setDumpLines(const QStringList& lines) = 0;
    virtual QStringList dumpLines() const = 0;
    virtual void enableDump() = 0;
    virtual void placeDumpCaret() = 0;

    // hidden buffer of HEX lines
    virtual void setInputLines(const TextLines& lines) = 0;
    virtual const TextLines& inputLines() const = 0;

    // title, status bar, choosers, dialogs, error box
    virtual void setTitle(const QString& title) = 0;
    virtual void setPanelText(int panel, const QString& text) = 0;
    virtual QString baudChooserText() const = 0;
    virtual std::optional<QString> runOpenDialog() = 0;
    virtual std::optional<SaveChoice> runSaveDialog() = 0;
    virtual void showError(const QString& message) = 0;

    // what the board said it is, for the connection panel's tooltip; empty: no board known
    virtual void setBoardTip(const QString& text) = 0;
    // the entry the chip picture's context menu offers; empty: it offers none
    virtual void setLockEntry(const QString& entry) = 0;
    // asks `question` with one button per answer; the index of the one chosen, nothing when the
    // dialog was closed
    virtual std::optional<int> ask(const QString& title, const QString& question, const QStringList& answers) = 0;

    // clears the status line (its tooltip too) and the gauge's progress
    void LbClear();
};

} // namespace tarnwick
