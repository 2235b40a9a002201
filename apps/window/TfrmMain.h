#pragma once

#include "image/Images.h"
#include "link/LinkSession.h"
#include "window/PortChooser.h"
#include "window/presenter/WindowOps.h"
#include "window/presenter/WindowPresenter.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace tarnwick {

class ActivityIndicator;
class Gauge;

// The one window: the commands, the choosers, the status line with its gauge and busy
// indicator, the dump view and the status bar. It implements the window operations with
// widgets; the logic behind the commands lives in link/ and image/.
class TfrmMain : public QWidget, public WindowOps {
    Q_OBJECT
public:
    // Replacements for the modal dialogs, so tests never block on one. Unset: real dialogs.
    struct Dialogs {
        std::function<std::optional<QString>()> open;
        std::function<std::optional<SaveChoice>()> save;
        std::function<void(const QString&)> error;
        std::function<std::optional<int>(const QString& question, const QStringList& answers)> ask;
    };

    explicit TfrmMain(Dialogs dialogs = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    Images& images() { return images_; }
    WindowPresenter& presenter() { return presenter_; }
    // the port: the link the session talks through
    SerialLink& ArduinoCom() { return *session_.link(); }
    bool busy() const { return busy_; }
    QString statusText() const { return statusText_; }
    // why the last command failed, as the status line's tooltip shows it
    QString statusTip() const { return statusTip_; }
    quint32 statusColour() const { return statusColour_; }

    // window operations
    void setStatusText(const QString& text) override;
    void setStatusColour(quint32 bbggrr) override;
    void setGaugeProgress(int progress) override;
    void setGaugeMax(int maximum) override;
    void setBusy(bool animate) override;
    void setStatusTip(const QString& text) override;
    void setCommandEnabled(Command command, bool enabled) override;
    bool isCommandEnabled(Command command) const override;
    void setPowerCaption(const QString& caption) override;
    void setDumpLines(const QStringList& lines) override;
    QStringList dumpLines() const override { return dumpLines_; }
    void enableDump() override;
    void placeDumpCaret() override;
    void setInputLines(const TextLines& lines) override;
    const TextLines& inputLines() const override { return inputLines_; }
    void setTitle(const QString& title) override { setWindowTitle(title); }
    void setPanelText(int panel, const QString& text) override;
    QString baudChooserText() const override { return comBaudRate->currentText(); }
    std::optional<QString> runOpenDialog() override;
    std::optional<SaveChoice> runSaveDialog() override;
    void showError(const QString& message) override;
    void setBoardTip(const QString& text) override;
    void setLockEntry(const QString& entry) override;
    std::optional<int> ask(const QString& title, const QString& question, const QStringList& answers) override;
    // the chip picture's context menu: its entries, none when empty
    QStringList chipMenuEntries() const;
    void lockChipClick();

    void btnEnable(bool b);

    // handlers
    void btnConnectClick();
    void btnSignClick();
    void btnEraseClick();
    void btnVControlClick(bool down);
    void btnWriteClick();
    void btnReadClick();
    void btnImportClick();
    void btnVerifyClick();
    void btnExportClick();
    void btnExitClick() { close(); }
    void comPortChange();
    void comBaudRateChange();
    void importDroppedFile(const QString& path);

    // the settings values, as the next close saves them
    QString settingsPort() const { return sPort; }
    QString settingsBaudRate() const { return sBRate; }

    // controls, under the names the settings file and the documentation use
    QPlainTextEdit* memData;
    QPlainTextEdit* memInput;
    QLabel* Image1;
    QPushButton* btnWrite;
    QPushButton* btnConnect;
    QPushButton* btnVerify;
    QPushButton* btnRead;
    QPushButton* btnSign;
    QPushButton* btnErase;
    QLabel* lbMessage;
    QWidget* StatusBar;
    // panels 0 and 1 as the import fills them; panel 2 the reason of the last failure, shown only
    // while there is one
    QLabel* StatusPanel[3];
    ActivityIndicator* ActivityIndicator1;
    PortChooser* comPort;
    QComboBox* comBaudRate;
    Gauge* Gauge1;
    QPushButton* btnImport;
    QPushButton* btnExport;
    QPushButton* btnExit;
    QPushButton* btnVControl;
    QFrame* connectionPanel; // the frame around the chip picture, the choosers and "Open ComPort"

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void showStatusTip();
    void showReasonPanel();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void explainControls();
    void addShortcuts();
    void placeOnScreen(int left, int top);
    void FormCreate();
    void loadSettings();
    void WriteIni();
    void UpdateSettings();
    // Runs a command unless another one is waiting for the board; errors end in the error box.
    void runCommand(const std::function<void()>& command);
    QPushButton* button(Command command) const;

    Dialogs dialogs_;
    Images images_;
    LinkSession session_;
    WindowPresenter presenter_;

    // the settings file and the values it keeps
    QString dirini;
    QString sPort;
    QString sBRate;
    // a command is running and waits for the board: others are refused until it returns
    bool busy_ = false;

    QString connectText_; // "Open ComPort"'s own tip, as written
    QString connectTip_;  // the same as its tooltip shows it
    QString panelTexts_[2];
    QString lockEntry_; // what the chip picture's menu offers
    QString statusText_;
    QString statusTip_;
    quint32 statusColour_ = 0;
    QStringList dumpLines_;
    TextLines inputLines_; // the hidden buffer
    bool settingsSaved_ = false;
    bool closePending_ = false;
    // the settings file names a port: it is shown even when the system does not list it
    bool portSaved_ = false;
    // the fonts the status line and the status bar use when their text fits
    QFont messageFont_;
    QFont panelFont_;
    // from the client area's corner to the frame's, taken while the window is not minimised
    QPoint frameOffset_;
};

} // namespace tarnwick
