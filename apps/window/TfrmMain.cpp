/*
 * Builds the fixed-size main window from absolute coordinates and hands each command to a
 * presenter, which calls back through the view methods here: status text and colour, gauge,
 * buttons, dump, panels and dialogs. Every button runs through runCommand, which lets one command
 * run at a time and defers a close requested meanwhile until that command ends. Settings are read
 * once at creation and written once at the first close, and the saved position is checked against
 * the screens present. Dialogs come from the injected Dialogs callbacks when those are set, else
 * from Qt's own boxes.
 */
#include "window/TfrmMain.h"

#include "core/Colours.h"
#include "core/ConversionError.h"
#include "link/LinkFactory.h"
#include "link/QtSerialLink.h"
#include "protocol/BaudRates.h"
#include "settings/IniFile.h"
#include "settings/IntConversion.h"
#include "settings/SettingsFile.h"
#include "window/ActivityIndicator.h"
#include "window/Gauge.h"
#include "window/TextFit.h"
#include "window/presenter/CommandRules.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSvgRenderer>
#include <QToolTip>
#include <algorithm>

namespace tarnwick {

namespace {

// Red sits in the low byte: 0x0000FF gives red, 0xFF0000 gives blue.
QColor colourOf(quint32 bbggrr) {
    return QColor(int(bbggrr & 0xFF), int((bbggrr >> 8) & 0xFF), int(bbggrr >> 16));
}

QFont pixelFont(const QFont& base, int pixels, bool bold = false) {
    QFont f(base);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The renderer scales the SVG to fill the whole pixmap; the transparent fill keeps the background
// visible wherever it draws nothing.
QPixmap svgPixmap(const QString& resource, QSize size) {
    QSvgRenderer renderer(resource);
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

// The sunken panels are separate frames; buildControls lowers some of them so they stay behind the
// controls they surround.
QFrame* bevel(QWidget* parent, int x, int y, int w, int h) {
    auto* f = new QFrame(parent);
    f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    f->setGeometry(x, y, w, h);
    return f;
}

// A flat rectangle filled with one colour, used for the one-pixel rules beside the dump.
QFrame* line(QWidget* parent, int x, int y, int w, int h, const QColor& colour) {
    auto* f = new QFrame(parent);
    f->setGeometry(x, y, w, h);
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, colour);
    f->setPalette(p);
    return f;
}

// The open dialog offers kHexFilter and the save dialog kTxtFilter, each with an all-files choice.
const QString kHexFilter = QStringLiteral("Hex files (*.hex)");
const QString kTxtFilter = QStringLiteral("txt Files (*.txt)");

// The smallest sizes a text may shrink to before it is shortened instead.
constexpr int kSmallestMessagePixels = 10;
constexpr int kSmallestPanelPixels = 9;
// the status bar's panel of a failure's reason
constexpr int kReasonPanelWidth = 200;

// How much of a window must lie on one screen for the operator to see it and drag it back: a
// corner of a few pixels is no handle.
constexpr int kGrabWidth = 64;
constexpr int kGrabHeight = 20;

// Whether one screen shows at least kGrabWidth x kGrabHeight pixels of a window of `size` at
// `left`, `top` (64-bit: a saved edge may be anything a 32-bit integer holds).
bool shownOnSomeScreen(qint64 left, qint64 top, QSize size) {
    // A 470x484 window at left -450, on a screen at 0,0 sized 1920x1080, shows 20 pixels across.
    // That is under 64, so this screen does not count.
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // No overlap gives a zero or negative width, which fails the check just as a narrow strip
        // does.
        const qint64 shownWidth =
            std::min<qint64>(left + size.width(), qint64(g.x()) + g.width()) - std::max<qint64>(left, g.x());
        const qint64 shownHeight =
            std::min<qint64>(top + size.height(), qint64(g.y()) + g.height()) - std::max<qint64>(top, g.y());
        if (shownWidth >= kGrabWidth && shownHeight >= kGrabHeight)
            return true;
    }
    return false;
}

} // namespace

// The window gets a title bar, system menu and close button, but no maximise or minimise hints.
// The presenter receives the view, the session and the images before the body builds any control.
TfrmMain::TfrmMain(Dialogs dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      dialogs_(std::move(dialogs)), presenter_(*this, session_, images_) {
    // Controls come first, because FormCreate loads the settings into them.
    buildControls();
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildControls() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setWindowIcon(QIcon(svgPixmap(QStringLiteral(":/icons/tarnwick.svg"), {64, 64})));
    // The size is fixed because every control below is placed at absolute coordinates inside it.
    setFixedSize(470, 484);
    setAcceptDrops(true);
    setFont(pixelFont(QApplication::font(), 13));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont buttonFont = pixelFont(font(), 12);

    bevel(this, 0, 0, 303, 154);
    connectionPanel = bevel(this, 305, 0, 165, 154);

    lbMessage = new QLabel(this);
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    lbMessage->setGeometry(4, 4, 292, 41);
    // messageFont_ is the size showFitted starts from each time the message changes.
    messageFont_ = pixelFont(font(), 13, true);
    lbMessage->setFont(messageFont_);
    // a file name, a board's reply or a settings value is never taken for markup
    lbMessage->setTextFormat(Qt::PlainText);
    lbMessage->setAlignment(Qt::AlignCenter);
    lbMessage->setAutoFillBackground(true);
    // The bevel is made after the label, so lower() moves it behind the label; otherwise the frame
    // would cover the text.
    bevel(this, 4, 4, 295, 44)->lower();

    Gauge1 = new Gauge(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(4, 51, 292, 16);
    bevel(this, 4, 50, 295, 20)->lower();

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(312, 6, 150, 88);
    Image1->setPixmap(svgPixmap(QStringLiteral(":/icons/chip.svg"), {150, 88}));
    Image1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu appears only while chipMenuEntries is non-empty: a lock entry is set and no command
    // runs. Its entry goes through runCommand like any button.
    connect(Image1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (chipMenuEntries().isEmpty())
            return;
        QMenu menu(this);
        menu.addAction(lockEntry_, this, &TfrmMain::lockChipClick);
        menu.exec(Image1->mapToGlobal(at));
    });
    bevel(this, 309, 4, 157, 92)->lower();

    bevel(this, -1, 156, 471, 303);

    auto makeButton = [&](const char* name, const QString& caption, int x, int y, int w, int h) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, y, w, h);
        b->setFont(buttonFont);
        return b;
    };
    btnVControl = makeButton("btnVControl", QStringLiteral("Power control"), 201, 125, 98, 25);
    btnVControl->setCheckable(true);
    // The toggle stays out of keyboard focus, and the tab order below leaves it out too.
    btnVControl->setFocusPolicy(Qt::NoFocus);

    memData = new QPlainTextEdit(this);
    memData->setObjectName(QStringLiteral("memData"));
    memData->setGeometry(3, 160, 461, 294);
    QFont dumpFont = pixelFont(fixed, 13);
    // Letters in the dump show in upper case, whatever case the lines carry.
    dumpFont.setCapitalization(QFont::AllUppercase);
    memData->setFont(dumpFont);
    memData->setReadOnly(true);
    memData->setLineWrapMode(QPlainTextEdit::NoWrap);
    memData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memData->setFrameStyle(QFrame::Box | QFrame::Plain);
    memData->setFocusPolicy(Qt::ClickFocus);
    memData->setBackgroundVisible(false);
    QPalette dumpPalette = memData->palette();
    dumpPalette.setColor(QPalette::Base, Qt::white);
    memData->setPalette(dumpPalette);
    // The dump starts as one blank line, mirrored in dumpLines_, and stays disabled until
    // enableDump.
    memData->setPlainText(QStringLiteral(" "));
    dumpLines_ = {QStringLiteral(" ")};
    memData->setEnabled(false);

    btnRead = makeButton("btnRead", QStringLiteral("Read"), 102, 98, 98, 25);
    btnWrite = makeButton("btnWrite", QStringLiteral("Write"), 3, 98, 98, 25);
    btnVerify = makeButton("btnVerify", QStringLiteral("Verification"), 201, 98, 98, 25);
    btnErase = makeButton("btnErase", QStringLiteral("Erase"), 3, 125, 98, 25);
    btnSign = makeButton("btnSign", QStringLiteral("Signature"), 102, 125, 98, 25);

    StatusBar = new QWidget(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setGeometry(0, 461, 470, 20);
    StatusBar->setAutoFillBackground(true);
    QPalette barPalette = StatusBar->palette();
    barPalette.setColor(QPalette::Window, barPalette.color(QPalette::Base));
    StatusBar->setPalette(barPalette);
    panelFont_ = font();
    // Panels 0 and 1 span the bar. Panel 2 overlaps the right end of panel 1 and is shown only
    // while a failure's reason is set; showReasonPanel then narrows panel 1.
    for (int i = 0; i < 3; ++i) {
        StatusPanel[i] = new QLabel(StatusBar);
        StatusPanel[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanel[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusPanel[i]->setTextFormat(Qt::PlainText);
    }
    StatusPanel[0]->setGeometry(0, 0, 100, 20);
    StatusPanel[0]->setAlignment(Qt::AlignCenter);
    StatusPanel[1]->setGeometry(100, 0, 370, 20);
    StatusPanel[1]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // the reason of the last failure, shown without hovering; there only while there is one
    StatusPanel[2]->setGeometry(470 - kReasonPanelWidth, 0, kReasonPanelWidth, 20);
    StatusPanel[2]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StatusPanel[2]->hide();
    // The filter lets a click on the reason open its tooltip at once (see eventFilter).
    StatusPanel[2]->installEventFilter(this);

    memInput = new QPlainTextEdit(this);
    memInput->setObjectName(QStringLiteral("memInput"));
    memInput->setGeometry(7, 503, 429, 126); // below the client area: never seen
    memInput->setFont(pixelFont(fixed, 13));
    memInput->setLineWrapMode(QPlainTextEdit::NoWrap);
    memInput->setFocusPolicy(Qt::NoFocus);

    btnConnect = makeButton("btnConnect", QStringLiteral("Open ComPort"), 308, 125, 158, 25);

    comPort = new PortChooser(this);
    comPort->setObjectName(QStringLiteral("comPort"));
    comPort->setGeometry(309, 99, 76, 23);
    comPort->setFont(buttonFont);
    comBaudRate = new QComboBox(this);
    comBaudRate->setObjectName(QStringLiteral("comBaudRate"));
    comBaudRate->setGeometry(388, 99, 77, 23);
    comBaudRate->setFont(buttonFont);
    // The rate box lists baudRateNames in their own order; UpdateSettings selects the saved one
    // later.
    comBaudRate->addItems(baudRateNames());

    ActivityIndicator1 = new ActivityIndicator(this);
    ActivityIndicator1->setObjectName(QStringLiteral("ActivityIndicator1"));
    ActivityIndicator1->setGeometry(364, 16, 64, 64);

    btnExport = makeButton("btnExport", QStringLiteral("Export"), 102, 71, 98, 25);
    btnExport->setIcon(QIcon(svgPixmap(QStringLiteral(":/icons/disks.svg"), {16, 16})));
    btnImport = makeButton("btnImport", QStringLiteral("Import"), 3, 71, 98, 25);
    btnImport->setIcon(QIcon(svgPixmap(QStringLiteral(":/icons/folder.svg"), {16, 16})));
    btnExit = makeButton("btnExit", QStringLiteral("Exit"), 201, 71, 98, 25);
    btnExit->setIcon(QIcon(svgPixmap(QStringLiteral(":/icons/door.svg"), {16, 16})));

    line(this, 58, 160, 1, 292, palette().color(QPalette::Mid));
    line(this, 464, 160, 1, 294, palette().color(QPalette::Dark));
    line(this, 446, 160, 18, 1, palette().color(QPalette::Dark));
    line(this, 446, 453, 18, 1, palette().color(QPalette::Dark));

    // Every board command starts disabled and is turned on only later, through setCommandEnabled.
    for (Command c : {Command::Write, Command::Read, Command::Verify, Command::Erase, Command::Sign, Command::VControl})
        button(c)->setEnabled(false);

    // Tab goes from the port, rate and connect controls to the commands, then to the file buttons.
    QWidget* order[] = {comPort,  comBaudRate, btnConnect, btnErase,  btnVerify, btnRead,
                        btnWrite, btnSign,     btnExport,  btnImport, btnExit};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(btnConnect, &QPushButton::clicked, this, &TfrmMain::btnConnectClick);
    connect(btnSign, &QPushButton::clicked, this, &TfrmMain::btnSignClick);
    connect(btnErase, &QPushButton::clicked, this, &TfrmMain::btnEraseClick);
    connect(btnVControl, &QPushButton::clicked, this, &TfrmMain::btnVControlClick);
    connect(btnWrite, &QPushButton::clicked, this, &TfrmMain::btnWriteClick);
    connect(btnRead, &QPushButton::clicked, this, &TfrmMain::btnReadClick);
    connect(btnImport, &QPushButton::clicked, this, &TfrmMain::btnImportClick);
    connect(btnVerify, &QPushButton::clicked, this, &TfrmMain::btnVerifyClick);
    connect(btnExport, &QPushButton::clicked, this, &TfrmMain::btnExportClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmMain::btnExitClick);
    // Choosing a listed port and finishing a typed name both end in comPortChange.
    connect(comPort, &QComboBox::activated, this, &TfrmMain::comPortChange);
    connect(comPort, &PortChooser::typed, this, &TfrmMain::comPortChange);
    connect(comBaudRate, &QComboBox::activated, this, [this] {
        // the rate reaches the port before the change handler runs
        ArduinoCom().setBaudRate(StrToBaudRate(comBaudRate->currentText()));
        comBaudRateChange();
    });
    // Tooltips are set once all controls exist, since explainControls rewraps every plain tooltip
    // it finds among the children.
    explainControls();
    addShortcuts();
}

void TfrmMain::explainControls() {
    const QString connectFirst = QStringLiteral(" Connect to the board first (Open ComPort).");
    btnImport->setToolTip(QStringLiteral("Import an Intel HEX file as the image to write (Ctrl+O)."));
    btnExport->setToolTip(QStringLiteral("Save the dump shown below as a text file (Ctrl+S). A name ending in .hex "
                                         "or .bin saves its bytes as Intel HEX or raw binary instead, a backup "
                                         "that tarnwick-cli can write or verify."));
    btnExit->setToolTip(QStringLiteral("Save the settings and quit (Ctrl+Q)."));
    btnWrite->setToolTip(QStringLiteral("Write the imported image into the chip (Esc stops it).") + connectFirst +
                         QStringLiteral(" Needs an imported HEX file."));
    btnRead->setToolTip(QStringLiteral("Read the whole chip back and show its dump (F5; Esc stops it).") +
                        connectFirst);
    btnVerify->setToolTip(QStringLiteral("Compare the imported image with what was read from the chip. "
                                         "Enabled by a read that follows an import, while connected."));
    btnErase->setToolTip(QStringLiteral("Erase the whole chip.") + connectFirst);
    btnSign->setToolTip(QStringLiteral("Read the chip's signature: its maker and its type (2 KB or 4 KB).") +
                        connectFirst);
    btnVControl->setToolTip(QStringLiteral("Show the board's programming and reading voltages while pressed in; "
                                           "the other commands wait until it is released.") +
                            connectFirst);
    // connectText_ is the bare sentence, to which setBoardTip appends the board's details.
    connectText_ = QStringLiteral("Open the chosen port and check that the programmer board answers.");
    btnConnect->setToolTip(connectText_);
    const QString portTip = QStringLiteral("The programmer board's serial port. The list is read again each time "
                                           "it opens; a device path such as /dev/serial/by-id/... can be typed. "
                                           "Type \"sim\" for a simulated board inside the program.");
    // the box is narrow: the tooltip also names the port in full
    auto showPortTip = [this, portTip](const QString& port) {
        comPort->setToolTip(plainToolTip(port.isEmpty() ? portTip : portTip + QStringLiteral("\nNow: ") + port));
    };
    showPortTip(QString());
    // The tooltip follows the shown text, so a chosen or typed port appears after "Now:".
    connect(comPort, &QComboBox::currentTextChanged, this, showPortTip);
    comBaudRate->setToolTip(QStringLiteral("The board's baud rate; a choice takes effect at once, also while "
                                           "connected. \"Custom\" runs at 9600."));
    // every plain tip wraps at a readable width
    for (QWidget* control : findChildren<QWidget*>())
        if (!control->toolTip().isEmpty() && !Qt::mightBeRichText(control->toolTip()))
            control->setToolTip(plainToolTip(control->toolTip()));
    // connectTip_ is the wrapped form, restored by setBoardTip when there is no board text.
    connectTip_ = btnConnect->toolTip();
}

void TfrmMain::addShortcuts() {
    // keys for the commands, without changing the captions; a disabled button ignores its key
    const std::pair<QKeySequence, QPushButton*> keys[] = {{QKeySequence(Qt::CTRL | Qt::Key_O), btnImport},
                                                          {QKeySequence(Qt::CTRL | Qt::Key_S), btnExport},
                                                          {QKeySequence(Qt::CTRL | Qt::Key_Q), btnExit},
                                                          {QKeySequence(Qt::Key_F5), btnRead}};
    for (const auto& [sequence, target] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        // Each key clicks its button, so a disabled button ignores it and the click still runs
        // through runCommand.
        connect(shortcut, &QShortcut::activated, target, &QAbstractButton::click);
    }
}

// ---- creation, settings and close ----

void TfrmMain::FormCreate() {
    Gauge1->setBarColour(colourOf(luckCol));
    LbClear();
    // An exception while loading is shown, and the window still opens with whatever was set up
    // before it.
    try {
        loadSettings();
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
}

void TfrmMain::loadSettings() {
    dirini = settings::settingsPath();
    IniFile ini(dirini);
    ini.load();
    // When the loader reports that it kept a bad file aside, its message is shown and loading
    // continues.
    if (!ini.badFileKeptAs().isEmpty())
        showError(ini.badFileMessage());
    // A position that does not convert is reported and takes its default; the rest still loads,
    // so the next close does not write away the operator's port and rate.
    auto edge = [&](const QString& key) {
        const QString text = ini.readString(settings::kMain, key, QStringLiteral("100"));
        try {
            // A saved "-20" gives -20; "abc" throws, is reported, and becomes 100.
            return StrToInt(text);
        } catch (const ConversionError& e) {
            showError(QString::fromUtf8(e.what()));
            return 100;
        }
    };
    const int top = edge(settings::kTop);
    const int left = edge(settings::kLeft);
    // The position is set before the window is shown, so it opens where it was last closed.
    placeOnScreen(left, top);
    // a value is one line, so a line break tells a missing key from any saved one
    const QString noPort = QStringLiteral("\n");
    const QString savedPort = ini.readString(settings::kConnect, settings::kComPort, noPort);
    portSaved_ = savedPort != noPort;
    // With no saved port, "Com1" is used and portSaved_ stays false. UpdateSettings then leaves
    // the chooser blank if the system lists no Com1.
    sPort = portSaved_ ? savedPort : QStringLiteral("Com1");
    sBRate = ini.readString(settings::kConnect, settings::kBaudRate, QStringLiteral("9600"));
    // The presenter and the link both get the port and rate before UpdateSettings reads them back
    // from ArduinoCom().
    presenter_.usePort(sPort, StrToBaudRate(sBRate));
    ArduinoCom().setPortName(sPort);
    ArduinoCom().setBaudRate(StrToBaudRate(sBRate));
    UpdateSettings();
}

// The saved position, unless no screen shows enough of the window to see it and drag it (a
// monitor unplugged since): then the first start's place on the primary screen. The file keeps
// the saved one until the next close.
void TfrmMain::placeOnScreen(int left, int top) {
    // With no primary screen there is nowhere to fall back to, so the saved place is used as it
    // is.
    if (shownOnSomeScreen(left, top, frameGeometry().size()) || !QGuiApplication::primaryScreen()) {
        move(left, top);
        return;
    }
    // A primary screen whose available area starts at 0,25 puts the window at 100,125.
    move(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(100, 100));
}

void TfrmMain::UpdateSettings() {
    // "Custom" runs at the rate of another entry but is shown, and named, as itself
    int rate = comBaudRate->findText(sBRate, Qt::MatchFixedString);
    if (rate < 0)
        rate = comBaudRate->findText(QString::number(ArduinoCom().baudRate()), Qt::MatchFixedString);
    comBaudRate->setCurrentIndex(rate);
    // a saved port stays in view even when the system does not list it (unplugged, a pty)
    comPort->showPort(ArduinoCom().portName(), portSaved_);
}

void TfrmMain::moveEvent(QMoveEvent* event) {
    // The offset between the client and frame corners is recorded only while the window is not
    // minimised. WriteIni needs it to turn normalGeometry into a frame corner.
    if (!isMinimized())
        frameOffset_ = geometry().topLeft() - frameGeometry().topLeft();
    QWidget::moveEvent(event);
}

void TfrmMain::WriteIni() {
    IniFile ini(dirini);
    // The file is loaded first, so keys this window does not write survive the save.
    ini.load();
    // minimised, the normal placement counts; saved as the frame's corner, as every close does
    const QPoint at = isMinimized() ? normalGeometry().topLeft() - frameOffset_ : pos();
    ini.writeInteger(settings::kMain, settings::kTop, at.y());
    ini.writeInteger(settings::kMain, settings::kLeft, at.x());
    ini.writeString(settings::kConnect, settings::kComPort, sPort);
    ini.writeString(settings::kConnect, settings::kBaudRate, sBRate);
    ini.save();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // settingsSaved_ makes the save happen once, even when a busy close is ignored and requested
    // again later.
    if (!settingsSaved_) {
        settingsSaved_ = true;
        try {
            WriteIni();
        } catch (const std::exception& e) {
            // said once; the operator is not kept from quitting
            showError(QString::fromUtf8(e.what()));
        }
    }
    if (busy_) {
        // the waiting command finishes first; then the window closes
        closePending_ = true;
        // runCommand calls close() itself once the command ends, and that close is accepted.
        event->ignore();
        return;
    }
    event->accept();
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    // Esc stops a running write or read before its next row
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && busy_) {
        // busy_ is set only inside runCommand, so this key arrives while a command is still
        // running. Esc at any other time goes to the base handler.
        presenter_.cancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmMain::comPortChange() {
    // sPort is what WriteIni saves, so the chosen name is kept even while an open link stays on
    // its current port.
    sPort = comPort->currentText();
    // an idle link follows the chooser, so the port opened next is of the kind chosen
    if (!session_.isOpen())
        presenter_.usePort(sPort, ArduinoCom().baudRate());
}

void TfrmMain::comBaudRateChange() {
    // Only the saved name changes here; the lambda connected in buildControls has already given
    // the link its rate.
    sBRate = comBaudRate->currentText();
}

// ---- commands ----

void TfrmMain::runCommand(const std::function<void()>& command) {
    // A second command can only start while the first is still inside runCommand, and it is
    // refused.
    if (busy_) {
        QApplication::beep(); // another command waits for the board
        return;
    }
    busy_ = true;
    try {
        command();
    } catch (const std::exception& e) {
        // An exception ends the command: the activity ring stops and the message is shown. busy_
        // is cleared after either path.
        setBusy(false);
        showError(QString::fromUtf8(e.what()));
    }
    busy_ = false;
    // A close asked for during the command runs now, and closeEvent accepts it because busy_ is
    // false.
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

void TfrmMain::btnEnable(bool b) {
    presenter_.btnEnable(b);
}

void TfrmMain::btnConnectClick() {
    runCommand([this] {
        // The message is cleared before connecting to whatever the chooser shows, typed or listed.
        LbClear();
        presenter_.Connect(comPort->currentText());
    });
}

void TfrmMain::btnSignClick() {
    runCommand([this] { presenter_.btnSignClick(); });
}

void TfrmMain::btnEraseClick() {
    runCommand([this] { presenter_.btnEraseClick(); });
}

void TfrmMain::btnVControlClick(bool down) {
    if (busy_) {
        // The button has already toggled itself before this handler runs, so a refusal sets it
        // back.
        btnVControl->setChecked(!down); // refused: the toggle stays as it was
        QApplication::beep();
        return;
    }
    runCommand([this, down] { presenter_.btnVControlClick(down); });
}

void TfrmMain::btnWriteClick() {
    runCommand([this] { presenter_.btnWriteClick(); });
}

void TfrmMain::btnReadClick() {
    runCommand([this] { presenter_.btnReadClick(); });
}

void TfrmMain::btnImportClick() {
    runCommand([this] { presenter_.btnImportClick(); });
}

void TfrmMain::btnVerifyClick() {
    runCommand([this] { presenter_.btnVerifyClick(); });
}

void TfrmMain::btnExportClick() {
    runCommand([this] { presenter_.btnExportClick(); });
}

void TfrmMain::importDroppedFile(const QString& path) {
    // path is captured by reference, which holds because runCommand calls the lambda before
    // returning.
    runCommand([this, &path] {
        LbClear();
        presenter_.importFile(path);
    });
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only a single local file is accepted; several files or a remote URL are refused.
    if (urls.size() == 1 && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    // A drop imports the file as the Import button does, but without the open dialog.
    importDroppedFile(urls.first().toLocalFile());
}

// ---- window operations ----

void TfrmMain::setStatusText(const QString& text) {
    statusText_ = text;
    QString shown = text;
    // CRLF pairs become single newlines so each line is fitted once; statusText_ keeps the text as
    // it was given.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    showFitted(*lbMessage, messageFont_, shown, kSmallestMessagePixels);
    showStatusTip();
}

void TfrmMain::showStatusTip() {
    // a text shortened to fit is shown whole in the tooltip, above the reason of a failure
    QString shown = statusText_;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList parts;
    // If showFitted elided the message, the label's text differs from it, so the full text goes
    // into the tooltip. The reason follows after a blank line.
    if (lbMessage->text() != shown)
        parts.append(shown);
    if (!statusTip_.isEmpty())
        parts.append(statusTip_);
    lbMessage->setToolTip(parts.isEmpty() ? QString() : plainToolTip(parts.join(QStringLiteral("\n\n"))));
    showReasonPanel();
}

// The reason also stands in the status bar, so it is seen without hovering; panel 1 gives it
// room while it is there and keeps the file's path, shortened.
void TfrmMain::showReasonPanel() {
    const bool shown = !statusTip_.isEmpty();
    // With a reason, panel 1 is 170 pixels wide and panel 2 takes the last 200; without one, panel
    // 1 has all 370.
    StatusPanel[1]->setFixedWidth(shown ? 370 - kReasonPanelWidth : 370);
    // Panel 1's stored text is fitted again to its new width.
    setPanelText(1, panelTexts_[1]);
    StatusPanel[2]->setVisible(shown);
    if (!shown) {
        StatusPanel[2]->clear();
        StatusPanel[2]->setToolTip(QString());
        return;
    }
    const QFontMetrics metrics(StatusPanel[2]->font());
    // Only the first line of the reason goes into the panel, cut at the right; the tooltip holds
    // all of it.
    const QString firstLine = statusTip_.section(QLatin1Char('\n'), 0, 0);
    StatusPanel[2]->setText(metrics.elidedText(firstLine, Qt::ElideRight, textRoom(*StatusPanel[2], font()).width()));
    StatusPanel[2]->setToolTip(plainToolTip(statusTip_));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // a click on the reason shows it whole at once
    if (watched == StatusPanel[2] && event->type() == QEvent::MouseButtonPress) {
        QToolTip::showText(StatusPanel[2]->mapToGlobal(QPoint(0, 0)), StatusPanel[2]->toolTip(), StatusPanel[2]);
        // Returning true consumes the press, so the panel does nothing else with it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::setStatusTip(const QString& text) {
    statusTip_ = text;
    showStatusTip();
}

void TfrmMain::setStatusColour(quint32 bbggrr) {
    statusColour_ = bbggrr;
    QPalette p = lbMessage->palette();
    // The label fills its own background, so the Window colour paints the message area.
    p.setColor(QPalette::Window, colourOf(bbggrr));
    lbMessage->setPalette(p);
}

void TfrmMain::setGaugeProgress(int progress) {
    Gauge1->setProgress(progress);
}

void TfrmMain::setGaugeMax(int maximum) {
    Gauge1->setMaxValue(maximum);
}

void TfrmMain::setBusy(bool animate) {
    ActivityIndicator1->setAnimate(animate);
}

// Maps each command to its button; the return after the switch is reached only for a value outside
// the enum.
QPushButton* TfrmMain::button(Command command) const {
    switch (command) {
    case Command::Write:
        return btnWrite;
    case Command::Read:
        return btnRead;
    case Command::Verify:
        return btnVerify;
    case Command::Erase:
        return btnErase;
    case Command::Sign:
        return btnSign;
    case Command::VControl:
        return btnVControl;
    }
    return btnWrite;
}

void TfrmMain::setCommandEnabled(Command command, bool enabled) {
    button(command)->setEnabled(enabled);
}

bool TfrmMain::isCommandEnabled(Command command) const {
    return button(command)->isEnabled();
}

void TfrmMain::setPowerCaption(const QString& caption) {
    btnVControl->setText(caption);
}

void TfrmMain::setDumpLines(const QStringList& lines) {
    dumpLines_ = lines;
    // dumpLines_ keeps the lines as given, and the control shows them joined by newlines.
    memData->setPlainText(lines.join(QLatin1Char('\n')));
}

void TfrmMain::enableDump() {
    memData->setEnabled(true);
}

void TfrmMain::placeDumpCaret() {
    QTextCursor cursor = memData->textCursor();
    // The caret goes after the first character, or to 0 in an empty document, whose character
    // count is 1.
    cursor.setPosition(std::min(1, memData->document()->characterCount() - 1));
    memData->setTextCursor(cursor);
    // The view scrolls to the top so the dump starts at its first line.
    memData->verticalScrollBar()->setValue(0);
}

void TfrmMain::setInputLines(const TextLines& lines) {
    // The lines stay out of the never-seen text control: a control of millions of lines takes
    // minutes and gigabytes, and nothing ever reads it back.
    inputLines_ = lines;
}

void TfrmMain::setPanelText(int panel, const QString& text) {
    // the path panel keeps its size and shortens a long path; the length panel shrinks its text
    QLabel& label = *StatusPanel[panel & 1];
    panelTexts_[panel & 1] = text;
    // Panel 1's smallest size is the panel font's own, so a long path is elided rather than
    // shrunk; panel 0 may shrink to 9 pixels.
    showFitted(label, panelFont_, text, &label == StatusPanel[1] ? panelFont_.pixelSize() : kSmallestPanelPixels);
}

std::optional<QString> TfrmMain::runOpenDialog() {
    if (dialogs_.open)
        return dialogs_.open();
    QFileDialog dialog(this, QString(), QString(),
                       QStringList{kHexFilter, QStringLiteral("All files (*)")}.join(QStringLiteral(";;")));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("hex"));
    // Hidden files are listed as well.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    // Cancel, or a dialog with no selection, returns nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<SaveChoice> TfrmMain::runSaveDialog() {
    if (dialogs_.save)
        return dialogs_.save();
    QFileDialog dialog(this, QString(), QString(),
                       QStringList{kTxtFilter, QStringLiteral("All Files (*)")}.join(QStringLiteral(";;")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite); // an export replaces a file without asking
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // The suggested name is "dump", which the default suffix completes to dump.txt.
    dialog.selectFile(QStringLiteral("dump"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // the filters stay the dump's; a name typed with .hex or .bin asks for a backup of the bytes
    const QString path = dialog.selectedFiles().first();
    // exportKindForName picks the format from the name, so .hex and .bin override the text filter.
    return SaveChoice{path, exportKindForName(path)};
}

void TfrmMain::setBoardTip(const QString& text) {
    connectionPanel->setToolTip(text.isEmpty() ? QString() : plainToolTip(text));
    // With no board text, the connect button returns to its wrapped tooltip. With board text, the
    // connect sentence and the board text share one wrapped tooltip.
    btnConnect->setToolTip(text.isEmpty() ? connectTip_ : plainToolTip(connectText_ + QStringLiteral("\n\n") + text));
}

void TfrmMain::setLockEntry(const QString& entry) {
    lockEntry_ = entry;
}

QStringList TfrmMain::chipMenuEntries() const {
    // not while another command waits for the board
    return lockEntry_.isEmpty() || busy_ ? QStringList() : QStringList{lockEntry_};
}

void TfrmMain::lockChipClick() {
    runCommand([this] { presenter_.lockChipClick(); });
}

std::optional<int> TfrmMain::ask(const QString& title, const QString& question, const QStringList& answers) {
    if (dialogs_.ask)
        return dialogs_.ask(question, answers);
    // While the window is not visible, the box has no parent.
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::NoButton, isVisible() ? this : nullptr);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < answers.size(); ++i)
        buttons.append(
            box.addButton(answers[i], i + 1 == answers.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.last())); // the safe answer
    box.exec();
    // With answers {Lock, Cancel}, a click on Cancel gives 1. If none of the listed buttons was
    // clicked, nothing is returned.
    const qsizetype chosen = buttons.indexOf(box.clickedButton());
    return chosen >= 0 ? std::optional<int>(int(chosen)) : std::nullopt;
}

void TfrmMain::showError(const QString& message) {
    // errorBoxText shapes every message, whether an injected callback or the Qt box shows it.
    const QString text = errorBoxText(message);
    if (dialogs_.error) {
        dialogs_.error(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tarnwick"), text, QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.setTextFormat(Qt::PlainText); // a path or a reply is shown as it is, never as markup
    box.exec();
}

} // namespace tarnwick
