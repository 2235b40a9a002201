// The main window: its controls, the enabling rules, the gauge, the error box, closing, and
// the settings file.
#include "SimProcess.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "core/Colours.h"
#include "core/ConversionError.h"
#include "image/ImageFormats.h"
#include "protocol/FirmwareVersion.h"
#include "settings/IntConversion.h"
#include "window/ActivityIndicator.h"
#include "window/Gauge.h"
#include "window/TextFit.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QToolTip>
#include <QtTest>

using namespace tarnwick;

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void boardTipAndLockMenu();
    void olderFirmwareTip_data();
    void olderFirmwareTip();
    void controlsAtStart_data();
    void controlsAtStart();
    void startState();
    void tabOrder();
    void btnEnableRules();
    void lbClearAndGauge();
    void errorBoxText_data();
    void errorBoxText();
    void errorInHandlerStopsBusyIndicator();
    void closingSavesSettings_data();
    void closingSavesSettings();
    void positionConversion_data();
    void positionConversion();
    void settingsAtLoad_data();
    void settingsAtLoad();
    void settingsSurviveSave();
    void choicesAreSaved();
    void badPositionKeepsOtherSettings();
    void failedSaveStillCloses();
    void commandRefusedWhileAnotherWaits();
    void closeDuringCommand();
    void simulatorEndToEnd();
    void droppedFileImports();
    void markupIsShownAsText();
    void realDialogs();
    void textsFitTheirControls_data();
    void textsFitTheirControls();
    void captionsFitTheirButtons();
    void minimisedCloseSavesFramePosition();
    void positionOffEveryScreen();
    void positionKeptWhereWindowCanBeGrabbed_data();
    void positionKeptWhereWindowCanBeGrabbed();
    void failedConnectKeepsTheFileShown_data();
    void failedConnectKeepsTheFileShown();
    void customRateNamedAsItself();
    void portChooser();
    void controlsExplainThemselves();
    void shortcuts_data();
    void shortcuts();
    void escCancelsWrite();
    void writeLearnsChipSize_data();
    void writeLearnsChipSize();
    void tooltipsWrap();
    void reasonShownWithoutHovering();
    void emptySocketSignature();
    void exportedBackupsVerify();
};

namespace {

// Whether a label shows `text` character for character: markup taken as such would drop its
// tags and need less room.
bool showsLiterally(const QLabel* label, const QString& text) {
    return label->sizeHint().width() >= QFontMetrics(label->font()).horizontalAdvance(text);
}

// The room QLabel gives its text: a framed label keeps half an "x" on the side it aligns to.
QSize labelRoom(const QLabel* label) {
    QSize room = label->contentsRect().size();
    if (label->frameWidth() > 0 && !(label->alignment() & Qt::AlignHCenter))
        room.rwidth() -= QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('x')) / 2;
    return room;
}

// A tooltip's lines as it shows them, its markup taken off.
QStringList tipLines(QString tip) {
    tip.remove(QStringLiteral("<p style='white-space:pre'>")).remove(QStringLiteral("</p>"));
    tip.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#x27;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return tip.split(QLatin1Char('\n'));
}

// A tooltip's words, its lines joined again.
QString tipText(const QString& tip) {
    return tipLines(tip).join(QLatin1Char(' '));
}

void showActive(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

} // namespace

void TestWindow::controlsAtStart_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("lbMessage") << "lbMessage" << QRect(4, 4, 292, 41) << "" << true;
    QTest::newRow("Gauge1") << "Gauge1" << QRect(4, 51, 292, 16) << "" << true;
    QTest::newRow("Image1") << "Image1" << QRect(312, 6, 150, 88) << "" << true;
    QTest::newRow("btnVControl") << "btnVControl" << QRect(201, 125, 98, 25) << "Power control" << false;
    QTest::newRow("memData") << "memData" << QRect(3, 160, 461, 294) << "" << false;
    QTest::newRow("btnRead") << "btnRead" << QRect(102, 98, 98, 25) << "Read" << false;
    QTest::newRow("btnWrite") << "btnWrite" << QRect(3, 98, 98, 25) << "Write" << false;
    QTest::newRow("btnVerify") << "btnVerify" << QRect(201, 98, 98, 25) << "Verification" << false;
    QTest::newRow("btnErase") << "btnErase" << QRect(3, 125, 98, 25) << "Erase" << false;
    QTest::newRow("btnSign") << "btnSign" << QRect(102, 125, 98, 25) << "Signature" << false;
    QTest::newRow("StatusBar") << "StatusBar" << QRect(0, 461, 470, 20) << "" << true;
    QTest::newRow("memInput") << "memInput" << QRect(7, 503, 429, 126) << "" << true;
    QTest::newRow("btnConnect") << "btnConnect" << QRect(308, 125, 158, 25) << "Open ComPort" << true;
    QTest::newRow("comPort") << "comPort" << QRect(309, 99, 76, 23) << "" << true;
    QTest::newRow("comBaudRate") << "comBaudRate" << QRect(388, 99, 77, 23) << "" << true;
    QTest::newRow("ActivityIndicator1") << "ActivityIndicator1" << QRect(364, 16, 64, 64) << "" << true;
    QTest::newRow("btnExport") << "btnExport" << QRect(102, 71, 98, 25) << "Export" << true;
    QTest::newRow("btnImport") << "btnImport" << QRect(3, 71, 98, 25) << "Import" << true;
    QTest::newRow("btnExit") << "btnExit" << QRect(201, 71, 98, 25) << "Exit" << true;
}

void TestWindow::controlsAtStart() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    WindowFixture f;
    auto* w = f.window->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->geometry(), place);
    QCOMPARE(w->isEnabled(), enabled);
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        QCOMPARE(b->text(), caption);
}

void TestWindow::startState() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    QCOMPARE(w.size(), QSize(470, 484));
    QCOMPARE(w.minimumSize(), w.maximumSize()); // not resizable
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.pos(), QPoint(100, 100));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarnwick"));
    QCOMPARE(w.statusText(), QString());
    QCOMPARE(w.statusColour(), failCol);
    QCOMPARE(w.Gauge1->text(), QStringLiteral("0%"));
    QCOMPARE(w.Gauge1->maxValue(), 127);
    QCOMPARE(w.dumpLines(), QStringList{QStringLiteral(" ")});
    QVERIFY(!w.ActivityIndicator1->animate());
    QVERIFY(w.ActivityIndicator1->isHidden());
    QCOMPARE(w.comBaudRate->count(), 16);
    QCOMPARE(w.comBaudRate->currentText(), QStringLiteral("9600"));
    QCOMPARE(w.comPort->findText(QStringLiteral("sim")), -1); // the system's ports alone; "sim" is typed
    QCOMPARE(w.comPort->currentText(), QString());            // no port saved, none chosen
    QCOMPARE(w.ArduinoCom().portName(), QStringLiteral("Com1"));
    QCOMPARE(w.ArduinoCom().baudRate(), 9600);
    QVERIFY(w.memData->isReadOnly());
    QCOMPARE(w.memData->font().capitalization(), QFont::AllUppercase);
    QCOMPARE(w.StatusPanel[0]->width(), 100);
    QVERIFY(f.errors.isEmpty());
}

void TestWindow::tabOrder() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    QList<QWidget*> expected{w.comPort,  w.comBaudRate, w.btnConnect, w.btnErase,  w.btnVerify, w.btnRead,
                             w.btnWrite, w.btnSign,     w.btnExport,  w.btnImport, w.btnExit};
    for (int i = 0; i + 1 < expected.size(); ++i) {
        QWidget* next = expected[i]->nextInFocusChain();
        // a combo box's own line edit passes its focus to the box
        while (!(next->focusPolicy() & Qt::TabFocus) || next->focusProxy())
            next = next->nextInFocusChain();
        QCOMPARE(next, expected[i + 1]);
    }
    QCOMPARE(w.btnVControl->focusPolicy(), Qt::NoFocus);
}

void TestWindow::btnEnableRules() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.ArduinoCom().setPortName(QStringLiteral("COM3"));
    w.btnEnable(true); // nothing imported: Write stays disabled
    QCOMPARE(w.statusText(), QStringLiteral("Programmer connected \r\nCOM3 to 9600 baud"));
    QCOMPARE(w.statusColour(), luckCol);
    QVERIFY(w.btnRead->isEnabled() && w.btnErase->isEnabled() && w.btnSign->isEnabled() && w.btnVControl->isEnabled());
    QVERIFY(!w.btnWrite->isEnabled());
    QVERIFY(!w.btnVerify->isEnabled());

    w.images().writeEnd = 15; // less than a row: nSt 0
    w.btnEnable(true);
    QVERIFY(!w.btnWrite->isEnabled());
    w.images().writeEnd = 16;
    w.btnEnable(true);
    QVERIFY(w.btnWrite->isEnabled());
    w.btnVerify->setEnabled(true);
    w.btnEnable(false); // Write stays, Verification goes
    QVERIFY(w.btnWrite->isEnabled());
    QVERIFY(!w.btnVerify->isEnabled());
    QVERIFY(!w.btnRead->isEnabled());
    QCOMPARE(w.statusText(), QStringLiteral("Not connected "));
    QCOMPARE(w.statusColour(), errCol);
    w.images().flagI = true;
    w.btnEnable(true);
    QVERIFY(!w.btnVerify->isEnabled()); // only a read enables it
}

void TestWindow::lbClearAndGauge() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    Gauge& g = *w.Gauge1;
    g.setProgress(64);
    QCOMPARE(g.text(), QStringLiteral("50%"));
    g.setProgress(128);
    QCOMPARE(g.progress(), 127);
    QCOMPARE(g.text(), QStringLiteral("100%"));
    g.setProgress(-3);
    QCOMPARE(g.progress(), 0);
    w.setGaugeMax(255);
    g.setProgress(128);
    QCOMPARE(g.text(), QStringLiteral("50%"));
    w.setStatusText(QStringLiteral("x"));
    w.setStatusColour(errCol);
    w.LbClear();
    w.LbClear();
    QCOMPARE(w.statusText(), QString());
    QCOMPARE(w.statusColour(), failCol);
    QCOMPARE(g.progress(), 0);
    QCOMPARE(g.maxValue(), 255); // the maximum stays
}

void TestWindow::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "'x' is not a valid integer value"
                            << "'x' is not a valid integer value.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("quote sorts before") << "Cannot open file \"a\""
                                        << "Cannot open file \"a\"";
    QTest::newRow("digit sorts after") << "code 5"
                                       << "code 5.";
}

void TestWindow::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    WindowFixture f;
    f.window->showError(message);
    QCOMPARE(f.errors, QStringList{shown});
}

void TestWindow::errorInHandlerStopsBusyIndicator() {
    WindowFixture f;
    QTemporaryDir dir;
    QFile bad(dir.filePath(QStringLiteral("bad.hex")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(":01000000ZZ00\n");
    bad.close();
    f.openAnswers.enqueue(bad.fileName());
    f.window->btnImportClick();
    QCOMPARE(f.errors, QStringList{QStringLiteral("'$ZZ' is not a valid integer value.")});
    QVERIFY(!f.window->ActivityIndicator1->animate());
    QVERIFY(!f.window->images().flagI);
    QVERIFY(!f.window->busy());
}

void TestWindow::closingSavesSettings_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("Exit") << 0;
    QTest::newRow("close box") << 1;
    QTest::newRow("system menu or Alt+F4") << 2;
}

void TestWindow::closingSavesSettings() {
    QFETCH(int, way);
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.show();
    w.move(140, 120);
    if (way == 0) {
        QTest::mouseClick(w.btnExit, Qt::LeftButton);
    } else if (way == 1) {
        w.close();
    } else {
        QCloseEvent event; // what the window system sends for its menu and for Alt+F4
        QApplication::sendEvent(&w, &event);
        QVERIFY(event.isAccepted());
    }
    const QString ini = f.iniText();
    QVERIFY2(ini.contains(QStringLiteral("[Main]")) && ini.contains(QStringLiteral("Top=")), qPrintable(ini));
    QVERIFY(ini.contains(QStringLiteral("Left=")));
    QVERIFY(ini.contains(QStringLiteral("ComPort=Com1")));
    QVERIFY(ini.contains(QStringLiteral("BaudRate=9600")));
    QVERIFY(ini.indexOf(QStringLiteral("[Main]")) < ini.indexOf(QStringLiteral("[Connect]")));
}

void TestWindow::positionConversion_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "100" << true << 100;
    QTest::newRow("negative") << "-20" << true << -20;
    QTest::newRow("leading blanks, sign") << "  +7" << true << 7;
    QTest::newRow("dollar") << "$40" << true << 64;
    QTest::newRow("x") << "x40" << true << 64;
    QTest::newRow("0X") << "0X40" << true << 64;
    QTest::newRow("negative hex") << "-$10" << true << -16;
    QTest::newRow("int32 min") << "-2147483648" << true << INT_MIN;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank between digits") << "1 2" << false << 0;
    QTest::newRow("trailing blank") << "12 " << false << 0;
    QTest::newRow("word") << "left" << false << 0;
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("prefix only") << "0x" << false << 0;
}

void TestWindow::positionConversion() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    try {
        QCOMPARE(StrToInt(text), value);
        QVERIFY(valid);
    } catch (const ConversionError& e) {
        QVERIFY(!valid);
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

void TestWindow::settingsAtLoad_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("baudShown");
    QTest::addColumn<QString>("portShown");
    QTest::addColumn<QString>("sPort");
    QTest::addColumn<QString>("sBRate");
    QTest::newRow("partly off screen") << QByteArray("[Main]\nTop=10\nLeft=-100\n") << QPoint(-100, 10) << 9600
                                       << "9600"
                                       << ""
                                       << "Com1"
                                       << "9600";
    // the offscreen platform's primary screen starts at the origin
    QTest::newRow("off every screen") << QByteArray("[Main]\nTop=-20\nLeft=$FFFF\n") << QPoint(100, 100) << 9600
                                      << "9600"
                                      << ""
                                      << "Com1"
                                      << "9600";
    QTest::newRow("115200") << QByteArray("[Connect]\nBaudRate=115200\n") << QPoint(100, 100) << 115200 << "115200"
                            << ""
                            << "Com1"
                            << "115200";
    QTest::newRow("abc") << QByteArray("[Connect]\nBaudRate=abc\n") << QPoint(100, 100) << 9600 << "9600"
                         << ""
                         << "Com1"
                         << "abc";
    QTest::newRow("port case kept") << QByteArray("[connect]\ncomport=simulator\n") << QPoint(100, 100) << 9600
                                    << "9600"
                                    << "simulator"
                                    << "simulator"
                                    << "9600";
    QTest::newRow("unlisted port shown") << QByteArray("[Connect]\nComPort=/dev/serial/by-id/usb-1a86_x-port0\n")
                                         << QPoint(100, 100) << 9600 << "9600"
                                         << "/dev/serial/by-id/usb-1a86_x-port0"
                                         << "/dev/serial/by-id/usb-1a86_x-port0"
                                         << "9600";
    QTest::newRow("Custom") << QByteArray("[Connect]\nBaudRate=custom\n") << QPoint(100, 100) << 9600 << "Custom"
                            << ""
                            << "Com1"
                            << "custom";
    QTest::newRow("hex and blanks") << QByteArray("[MAIN]\nTop = 0x40\nLeft=  $10\n") << QPoint(16, 64) << 9600
                                    << "9600"
                                    << ""
                                    << "Com1"
                                    << "9600";
    QTest::newRow("empty values") << QByteArray("[Connect]\nComPort=\nBaudRate=\n") << QPoint(100, 100) << 9600
                                  << "9600"
                                  << ""
                                  << ""
                                  << "";
}

void TestWindow::settingsAtLoad() {
    QFETCH(QByteArray, ini);
    QFETCH(QPoint, pos);
    QFETCH(int, baud);
    QFETCH(QString, baudShown);
    QFETCH(QString, portShown);
    QFETCH(QString, sPort);
    QFETCH(QString, sBRate);
    WindowFixture f(ini.constData());
    TfrmMain& w = *f.window;
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    QCOMPARE(w.pos(), pos);
    QCOMPARE(w.ArduinoCom().baudRate(), baud);
    QCOMPARE(w.comBaudRate->currentText(), baudShown);
    QCOMPARE(w.comPort->currentText(), portShown);
    QCOMPARE(w.settingsPort(), sPort);
    QCOMPARE(w.settingsBaudRate(), sBRate);
    w.close();
    // the texts read are written back unchanged
    QVERIFY(f.iniText().contains(QStringLiteral("=") + sBRate + QLatin1Char('\n')));
    QVERIFY(f.iniText().contains(QStringLiteral("=") + sPort + QLatin1Char('\n')));
}

void TestWindow::settingsSurviveSave() {
    WindowFixture f("; operator's note\n[Main]\nTop=50\nLeft=60\nTheme=dark\n\n[Other]\nkey=value\n");
    f.window->close();
    const QString ini = f.iniText();
    QVERIFY2(ini.contains(QStringLiteral("; operator's note")), qPrintable(ini));
    QVERIFY(ini.contains(QStringLiteral("Theme=dark")));
    QVERIFY(ini.contains(QStringLiteral("[Other]")) && ini.contains(QStringLiteral("key=value")));
    QVERIFY(ini.contains(QStringLiteral("Top=50")) && ini.contains(QStringLiteral("Left=60")));
    QVERIFY(ini.contains(QStringLiteral("[Connect]")) && ini.contains(QStringLiteral("ComPort=Com1")));
}

void TestWindow::choicesAreSaved() {
    WindowFixture f;
    WindowFixture::choose(f.window->comPort, QStringLiteral("sim"));
    WindowFixture::choose(f.window->comBaudRate, QStringLiteral("Custom"));
    QCOMPARE(f.window->ArduinoCom().baudRate(), 9600); // "Custom" runs at 9600
    WindowFixture::choose(f.window->comBaudRate, QStringLiteral("57600"));
    QCOMPARE(f.window->ArduinoCom().baudRate(), 57600);
    f.window->close();
    QVERIFY(f.iniText().contains(QStringLiteral("ComPort=sim\n")));
    QVERIFY(f.iniText().contains(QStringLiteral("BaudRate=57600")));
}

void TestWindow::badPositionKeepsOtherSettings() {
    WindowFixture f("[Main]\nTop=1 2\nLeft=30\n[Connect]\nComPort=Simulator\nBaudRate=115200\n");
    QCOMPARE(f.errors, QStringList{QStringLiteral("'1 2' is not a valid integer value.")});
    QCOMPARE(f.window->pos(), QPoint(30, 100));
    QCOMPARE(f.window->settingsPort(), QStringLiteral("Simulator"));
    QCOMPARE(f.window->comPort->currentText(), QStringLiteral("Simulator")); // the saved name of earlier versions
    QCOMPARE(f.window->ArduinoCom().baudRate(), 115200);
    f.window->close();
    QVERIFY(f.iniText().contains(QStringLiteral("ComPort=Simulator")));
    QVERIFY(f.iniText().contains(QStringLiteral("BaudRate=115200")));
}

void TestWindow::failedSaveStillCloses() {
    WindowFixture f;
    f.window->show();
    // the settings path is a folder: the save cannot replace it
    QVERIFY(QDir().mkpath(f.iniPath()));
    QVERIFY(f.window->close());
    QCOMPARE(f.errors, QStringList{QStringLiteral("Unable to write to %1.").arg(f.iniPath())});
    QVERIFY(!f.window->isVisible());
}

void TestWindow::commandRefusedWhileAnotherWaits() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    WindowFixture::choose(w.comPort, QStringLiteral("sim"));
    w.btnConnectClick();
    QVERIFY(w.btnRead->isEnabled());
    SimLink& sim = WindowFixture::simulator(w);
    sim.recordTraffic = true;
    sim.board().eraseNs = 300'000'000;
    sim.traffic.clear();
    QTimer::singleShot(100, &w, [&] {
        w.btnReadClick(); // arrives while the erase waits
        w.btnVControl->click();
    });
    w.btnEraseClick();
    QCOMPARE(w.statusText(), QStringLiteral("Erased successfully"));
    QCOMPARE(sim.sentBytes(), QByteArray("GE"));
    QVERIFY(!w.btnVControl->isChecked());
}

// The connection panel names the board; the chip picture offers the lock only for a board that
// can set lock bits, and the lock asks before it goes out.
void TestWindow::boardTipAndLockMenu() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    const QString connectTip = w.btnConnect->toolTip();
    WindowFixture::choose(w.comPort, QStringLiteral("sim"));
    w.btnConnectClick();
    QVERIFY(w.btnConnect->toolTip().contains(QStringLiteral("Board: classic protocol")));
    QVERIFY(w.connectionPanel->toolTip().contains(QStringLiteral("Board: classic protocol")));
    QVERIFY(w.chipMenuEntries().isEmpty());

    w.comPort->setEditText(QStringLiteral("sim:tarnwick"));
    w.comPortChange();
    w.btnConnectClick();
    QCOMPARE(w.statusText(), QStringLiteral("Programmer connected \r\nsim:tarnwick to 9600 baud"));
    QVERIFY2(w.btnConnect->toolTip().contains(QStringLiteral("Board: Tarnwick ") + shippedFirmwareVersion()),
             qPrintable(w.btnConnect->toolTip()));
    QCOMPARE(w.chipMenuEntries(), QStringList{QStringLiteral("Lock chip…")});
    SimLink& sim = WindowFixture::simulator(w);
    sim.recordTraffic = true;
    w.lockChipClick(); // no dialog answer: closed, nothing sent
    QVERIFY(sim.traffic.isEmpty());
    f.askAnswers.enqueue(0);
    w.lockChipClick();
    QCOMPARE(sim.sentBytes(), QByteArray("GL1"));
    QCOMPARE(sim.board().lockLevel(), 1);
    QCOMPARE(w.statusText(), QStringLiteral("Chip locked (LB1)"));

    w.comPort->setEditText(QStringLiteral("/nonexistent/ttyNOPE"));
    w.comPortChange();
    w.btnConnectClick();
    QCOMPARE(w.btnConnect->toolTip(), connectTip);
    QVERIFY(w.chipMenuEntries().isEmpty());
}

void TestWindow::olderFirmwareTip_data() {
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<bool>("older");
    const QByteArray shipped = shippedFirmwareVersion().toLatin1();
    QTest::newRow("older") << QByteArray("Tarnwick 1.9 autobaud stream lock\r\n") << true;
    QTest::newRow("shipped") << "Tarnwick " + shipped + " autobaud stream lock\r\n" << false;
    QTest::newRow("newer") << "Tarnwick " + shipped + "1 autobaud\r\n" << false;
    QTest::newRow("another firmware") << QByteArray("Grbl 1.1\r\n") << false;
}

// A board of ours with an older sketch than the one shipped: the connection panel says so and
// names the command that updates it; no other board gets that line.
void TestWindow::olderFirmwareTip() {
    QFETCH(QByteArray, identity);
    QFETCH(bool, older);
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.comPort->setEditText(QStringLiteral("sim:tarnwick"));
    w.comPortChange();
    w.btnConnectClick();
    WindowFixture::simulator(w).board().setIdentity(identity);
    w.btnConnectClick();
    const QString tip = w.connectionPanel->toolTip();
    QCOMPARE(tip.contains(QStringLiteral("tarnwick-cli board install -p sim:tarnwick")), older);
    QCOMPARE(tip.contains(QStringLiteral("older than ") + shippedFirmwareVersion()), older);
    const QString named = identity.startsWith("Tarnwick ") ? QStringLiteral("Tarnwick") : QStringLiteral("classic");
    QVERIFY2(tip.contains(QStringLiteral("Board: ") + named), qPrintable(tip));
}

void TestWindow::closeDuringCommand() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.show();
    WindowFixture::choose(w.comPort, QStringLiteral("sim"));
    w.btnConnectClick();
    WindowFixture::simulator(w).board().eraseNs = 300'000'000;
    bool savedAtOnce = false;
    QTimer::singleShot(100, &w, [&] {
        w.close();
        savedAtOnce = QFile::exists(f.iniPath());
        QVERIFY(w.isVisible()); // the erase goes on
    });
    w.btnEraseClick();
    QVERIFY(savedAtOnce);
    QCOMPARE(w.statusText(), QStringLiteral("Erased successfully"));
    QVERIFY(!w.isVisible()); // closed once the command returned
}

void TestWindow::simulatorEndToEnd() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    WindowFixture::choose(w.comPort, QStringLiteral("sim"));
    WindowFixture::choose(w.comBaudRate, QStringLiteral("115200"));
    w.btnConnectClick();
    QCOMPARE(w.statusText(), QStringLiteral("Programmer connected \r\nsim to 115200 baud"));
    f.openAnswers.enqueue(testsupport::fixture(QStringLiteral("blink.hex")));
    w.btnImportClick();
    QVERIFY(w.btnWrite->isEnabled());
    QVERIFY(!w.btnVerify->isEnabled());
    w.btnWriteClick();
    QVERIFY2(w.statusText().startsWith(QLatin1String("Device successfully Write")), qPrintable(w.statusText()));
    w.btnReadClick();
    QVERIFY(w.btnVerify->isEnabled());
    w.btnVerifyClick();
    QCOMPARE(w.statusText(), QStringLiteral("Verification successful"));
    QCOMPARE(w.statusColour(), luckCol);
    QVERIFY(!w.ActivityIndicator1->animate());
}

void TestWindow::droppedFileImports() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(testsupport::fixture(QStringLiteral("blink.hex")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarnwick - blink.hex"));
    QCOMPARE(w.statusText(), QStringLiteral("File blink.hex\r\n import successful"));
    QVERIFY(w.images().flagI);
    QCOMPARE(w.dumpLines().size(), 11);
}

void TestWindow::markupIsShownAsText() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.presenter().pause = Millis{0};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("<b>demo.hex"));
    QVERIFY(QFile::copy(testsupport::fixture(QStringLiteral("blink.hex")), path));
    w.importDroppedFile(path);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    QCOMPARE(w.statusText(), QStringLiteral("File <b>demo.hex\r\n import successful"));
    QVERIFY(showsLiterally(w.lbMessage, QStringLiteral("File <b>demo.hex")));
    QCOMPARE(w.StatusPanel[1]->text(), path);
    QVERIFY(showsLiterally(w.StatusPanel[1], path));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarnwick - <b>demo.hex"));
}

// The window's own dialogs, not the test's: the error box shows markup as text, and the export
// replaces a file without asking.
void TestWindow::realDialogs() {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    TfrmMain w;
    bool shownLiterally = false;
    QTimer::singleShot(0, &w, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shownLiterally = label && showsLiterally(label, QStringLiteral("<b>x</b>"));
        box->accept();
    });
    w.showError(QStringLiteral("<b>x</b>"));
    QVERIFY(shownLiterally);

    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("dump.txt"));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    bool asked = false;
    QTimer::singleShot(0, &w, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // a question about replacing would be the next modal window
        QTimer::singleShot(0, &w, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                box->done(QMessageBox::Yes);
            }
        });
        dialog->selectFile(existing);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog checks the name as its Save button does
    });
    const std::optional<SaveChoice> choice = w.runSaveDialog();
    QVERIFY(!asked);
    QVERIFY(choice);
    QCOMPARE(choice->path, existing);

    QCOMPARE(choice->kind, ExportKind::DumpText);

    // the open dialog: HEX files first, then everything
    QStringList filters;
    QTimer::singleShot(0, &w, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        filters = dialog->nameFilters();
        dialog->reject();
    });
    QVERIFY(!w.runOpenDialog());
    QCOMPARE(filters, (QStringList{"Hex files (*.hex)", "All files (*)"}));
}

void TestWindow::textsFitTheirControls_data() {
    QTest::addColumn<int>("panel"); // -1: the status line
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole"); // false: too long for any readable size, shortened
    QTest::newRow("big import") << -1
                                << "File import successful. However, it's big!!\r\nand will be truncated on recording!"
                                << true;
    QTest::newRow("bad answer") << -1 << "Bad answer from programmer\r\nin row 255" << true;
    QTest::newRow("voltages") << -1 << "Programming voltage : 12.05V\r\nReading voltage : 5.01V" << true;
    QTest::newRow("connected, long port") << -1 << "Programmer connected \r\n/dev/ttyUSB0 to 115200 baud" << true;
    QTest::newRow("connected, Custom") << -1 << "Programmer connected \r\n/dev/ttyACM0 to Custom baud" << true;
    QTest::newRow("verification") << -1 << "Error in address: #0FFF\r\nwas recorded: #FF  read: #00" << true;
    QTest::newRow("no marker") << -1 << "No record marker ':'\r\nin line 1048575" << true;
    QTest::newRow("unknown signature") << -1 << "Signature :\r\nFirm ? (FFh)  Device ? (FFh)" << true;
    QTest::newRow("signature") << -1 << "Signature :\r\nAtmel (1Eh)  AT89C4051 (41h)" << true;
    QTest::newRow("write time") << -1 << "Device successfully Write\r\nElapsed time : 1234.567 Sec" << true;
    QTest::newRow("import") << -1 << "File uart_echo_2051.hex\r\n import successful" << true;
    QTest::newRow("very long file name") << -1 << "File " + QString(80, QLatin1Char('w')) + ".hex\r\n import successful"
                                         << false;
    QTest::newRow("length") << 0 << "Len=99999 byte" << true;
    QTest::newRow("largest length") << 0 << "Len=16777216 byte" << true;
    QTest::newRow("path") << 1 << "/home/operator/projects/blink/build/blink.hex" << true;
    QTest::newRow("very long path") << 1 << "/home/operator/" + QString(60, QLatin1Char('d')) + "/blink.hex" << false;
}

void TestWindow::textsFitTheirControls() {
    QFETCH(int, panel);
    QFETCH(QString, text);
    QFETCH(bool, whole);
    WindowFixture f;
    TfrmMain& w = *f.window;
    QLabel* label = panel < 0 ? w.lbMessage : w.StatusPanel[panel];
    const QSize size = label->size();
    if (panel < 0)
        w.setStatusText(text);
    else
        w.setPanelText(panel, text);
    QCOMPARE(label->size(), size); // the control keeps its size
    const QString shown = label->text();
    const QRect needed = QFontMetrics(label->font()).boundingRect(QRect(0, 0, 4096, 4096), 0, shown);
    const QSize room = labelRoom(label);
    QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2 in %3x%4 at %5 px")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(room.width())
                            .arg(room.height())
                            .arg(label->font().pixelSize())));
    QVERIFY(label->font().pixelSize() <= 13 && label->font().pixelSize() >= 9);
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(shown == plain, whole);
    if (!whole) // shortened on screen, whole in the tooltip
        QVERIFY(label->toolTip().contains(QString(50, QLatin1Char(panel < 0 ? 'w' : 'd'))));
}

void TestWindow::captionsFitTheirButtons() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.setPowerCaption(QStringLiteral("Measurement"));
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        option.icon = b->icon();
        option.iconSize = b->iconSize();
        const QSize content = b->fontMetrics().size(Qt::TextShowMnemonic, b->text()) +
                              QSize(b->icon().isNull() ? 0 : b->iconSize().width() + 4, 0);
        const QSize needed = b->style()->sizeFromContents(QStyle::CT_PushButton, &option, content, b);
        // the style's margins around the caption may shrink to a few pixels, the caption not
        const int margins = needed.width() - content.width();
        QVERIFY2(content.width() + std::min(margins, 8) <= b->width(), qPrintable(b->text()));
    }
}

void TestWindow::minimisedCloseSavesFramePosition() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.move(140, 120);
    QCOMPARE(w.frameGeometry().topLeft(), QPoint(140, 120));
    QVERIFY(w.geometry().topLeft() != QPoint(140, 120)); // the platform draws a frame
    w.showMinimized();
    QVERIFY(w.isMinimized());
    w.close();
    QVERIFY2(f.iniText().contains(QStringLiteral("Top=120\n")), qPrintable(f.iniText()));
    QVERIFY(f.iniText().contains(QStringLiteral("Left=140\n")));
}

void TestWindow::positionOffEveryScreen() {
    WindowFixture f("[Main]\nTop=100\nLeft=$FFFF\n");
    TfrmMain& w = *f.window;
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(primary.contains(QRect(w.pos(), w.frameGeometry().size())));
    QCOMPARE(w.pos(), primary.topLeft() + QPoint(100, 100));
    w.show();
    QVERIFY(f.iniText().contains(QStringLiteral("Left=$FFFF"))); // until the next close
    w.move(150, 130);
    w.close();
    QVERIFY(f.iniText().contains(QStringLiteral("Left=150\n")));
}

void TestWindow::positionKeptWhereWindowCanBeGrabbed_data() {
    QTest::addColumn<QPoint>("saved");
    QTest::addColumn<bool>("kept");
    const QRect s = QGuiApplication::primaryScreen()->geometry();
    const QPoint end = s.topLeft() + QPoint(s.width(), s.height()); // just past the bottom right
    const QPoint size(470, 484);                                    // the window, before it has a frame
    QTest::newRow("a 5x4 corner at the bottom right") << end - QPoint(5, 4) << false;
    QTest::newRow("64x20 of it at the bottom right") << end - QPoint(64, 20) << true;
    QTest::newRow("63 pixels of it") << end - QPoint(63, 20) << false;
    QTest::newRow("19 pixels high") << end - QPoint(64, 19) << false;
    QTest::newRow("64x20 of its bottom right corner at the top left") << s.topLeft() - size + QPoint(64, 20) << true;
    QTest::newRow("19 pixels of it") << s.topLeft() - size + QPoint(64, 19) << false;
    QTest::newRow("Top=-20, Left=100: title bar above the screen") << s.topLeft() + QPoint(100, -20) << true;
    QTest::newRow("Top=-20, partly past the right edge") << s.topLeft() + QPoint(s.width() - 200, -20) << true;
    QTest::newRow("left part off, the right part on") << s.topLeft() + QPoint(-400, 10) << true;
}

// The saved position holds wherever a screen shows enough of the window to see it and drag it;
// only a window no screen shows starts where a first start puts it.
void TestWindow::positionKeptWhereWindowCanBeGrabbed() {
    QFETCH(QPoint, saved);
    QFETCH(bool, kept);
    WindowFixture f(QStringLiteral("[Main]\nTop=%1\nLeft=%2\n").arg(saved.y()).arg(saved.x()).toLatin1().constData());
    const QPoint firstStart = QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(100, 100);
    QCOMPARE(f.window->pos(), kept ? saved : firstStart);
    f.window->close();
    QVERIFY(f.iniText().contains(QStringLiteral("Top=%1\n").arg(f.window->pos().y())));
}

void TestWindow::failedConnectKeepsTheFileShown_data() {
    QTest::addColumn<QByteArray>("port"); // the saved ComPort line
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such device") << QByteArray("ComPort=/dev/tarnwick-no-such-port\n")
                                    << "no such device /dev/tarnwick-no-such-port; ";
    QTest::newRow("Com1, as the first close saves it")
        << QByteArray("ComPort=Com1\n")
        << "Com1 is a Windows port name: Linux names serial ports /dev/ttyUSB0, "
           "/dev/ttyACM0 and so on; ";
}

// The status bar belongs to the import: a failed connect leaves the file's path there and gives
// its reason in the status line's tooltip, which the next success clears.
void TestWindow::failedConnectKeepsTheFileShown() {
    QFETCH(QByteArray, port);
    QFETCH(QString, reason);
    WindowFixture f("[Main]\nTop=-20\nLeft=100\n[Connect]\n" + port);
    TfrmMain& w = *f.window;
    QCOMPARE(w.pos(), QPoint(100, -20)); // most of the window is on the screen: it stays there
    const QString path = testsupport::fixture(QStringLiteral("blink.hex"));
    f.openAnswers.enqueue(path);
    w.btnImportClick();
    const QString panels[2] = {w.StatusPanel[0]->text(), w.StatusPanel[1]->text()};
    QVERIFY(!panels[1].isEmpty());
    w.btnConnectClick();
    QCOMPARE(w.statusText(), QStringLiteral("Not connected "));
    QCOMPARE(w.StatusPanel[0]->text(), panels[0]);
    // the path stays, shortened while the reason shares the bar, whole in its tooltip
    QVERIFY(w.StatusPanel[1]->text() == panels[1] || tipText(w.StatusPanel[1]->toolTip()) == path);
    QVERIFY2(w.statusTip().startsWith(reason), qPrintable(w.statusTip()));
    QVERIFY(tipText(w.lbMessage->toolTip()).contains(reason));
    // a later success clears it
    WindowFixture::choose(w.comPort, QStringLiteral("sim"));
    w.btnConnectClick();
    QVERIFY(w.statusText().startsWith(QStringLiteral("Programmer connected")));
    QVERIFY(w.statusTip().isEmpty());
    QVERIFY(w.lbMessage->toolTip().isEmpty());
    QCOMPARE(w.StatusPanel[1]->text(), panels[1]);
}

void TestWindow::customRateNamedAsItself() {
    WindowFixture f("[Connect]\nComPort=sim\nBaudRate=Custom\n");
    TfrmMain& w = *f.window;
    QCOMPARE(w.comBaudRate->currentText(), QStringLiteral("Custom"));
    w.btnConnectClick();
    QCOMPARE(w.statusText(), QStringLiteral("Programmer connected \r\nsim to Custom baud"));
    QCOMPARE(w.ArduinoCom().baudRate(), 9600); // the line runs at 9600
    w.close();
    QVERIFY(f.iniText().contains(QStringLiteral("BaudRate=Custom\n")));
}

void TestWindow::portChooser() {
    WindowFixture f("[Connect]\nComPort=/dev/pts/7\n");
    TfrmMain& w = *f.window;
    PortChooser& chooser = *w.comPort;
    QList<ListedPort> ports{{QStringLiteral("ttyS0"), QString()}};
    chooser.setLister([&ports] { return ports; });
    QCOMPARE(chooser.currentText(), QStringLiteral("/dev/pts/7")); // saved, not listed, shown
    QCOMPARE(chooser.count(), 1);                                  // ttyS0

    // a board plugged in after start appears when the list opens
    ports.append({QStringLiteral("ttyUSB0"), QStringLiteral("USB Serial (1a86:7523)")});
    chooser.showPopup();
    const int usb = chooser.findText(QStringLiteral("ttyUSB0"));
    QVERIFY(usb >= 0);
    QVERIFY(chooser.itemData(usb, Qt::ToolTipRole).toString().contains(QStringLiteral("USB Serial (1a86:7523)")));
    QVERIFY(chooser.itemData(chooser.findText(QStringLiteral("ttyS0")), Qt::ToolTipRole).isNull());
    QCOMPARE(chooser.currentText(), QStringLiteral("/dev/pts/7")); // the text shown stays
    chooser.hidePopup();
    QCOMPARE(w.settingsPort(), QStringLiteral("/dev/pts/7"));

    // a typed name takes effect as a choice does
    chooser.lineEdit()->selectAll();
    QTest::keyClicks(chooser.lineEdit(), QStringLiteral("sim:4051"));
    QTest::keyClick(chooser.lineEdit(), Qt::Key_Return);
    QCOMPARE(w.settingsPort(), QStringLiteral("sim:4051"));
    QCOMPARE(chooser.count(), 2); // typing adds nothing to the system's list
    w.btnConnectClick();
    QCOMPARE(w.statusText(), QStringLiteral("Programmer connected \r\nsim:4051 to 9600 baud"));
    w.btnSignClick();
    QVERIFY2(w.statusText().endsWith(QLatin1String("AT89C4051 (41h)")), qPrintable(w.statusText()));
    w.close();
    QVERIFY(f.iniText().contains(QStringLiteral("ComPort=sim:4051\n")));
}

void TestWindow::controlsExplainThemselves() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    for (QWidget* control : std::initializer_list<QWidget*>{w.btnImport, w.btnExport, w.btnExit, w.btnConnect,
                                                            w.comPort, w.comBaudRate, w.btnVerify})
        QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->objectName()));
    // a command that needs the board says so while it is disabled
    for (QPushButton* b : {w.btnWrite, w.btnRead, w.btnErase, w.btnSign, w.btnVControl}) {
        QVERIFY(!b->isEnabled());
        QVERIFY2(tipText(b->toolTip()).contains(QStringLiteral("Connect to the board first")),
                 qPrintable(b->objectName()));
    }
}

void TestWindow::shortcuts_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("status"); // what the status line then begins with
    QTest::addColumn<bool>("closes");
    QTest::newRow("Ctrl+O imports") << QKeySequence(Qt::CTRL | Qt::Key_O) << false << "File blink.hex" << false;
    QTest::newRow("Ctrl+S exports") << QKeySequence(Qt::CTRL | Qt::Key_S) << false << "Canceled" << false;
    QTest::newRow("Ctrl+Q exits") << QKeySequence(Qt::CTRL | Qt::Key_Q) << false << "" << true;
    QTest::newRow("F5 reads") << QKeySequence(Qt::Key_F5) << true << "Device successfully read" << false;
    QTest::newRow("F5 not connected: nothing") << QKeySequence(Qt::Key_F5) << false << "" << false;
}

void TestWindow::shortcuts() {
    QFETCH(QKeySequence, keys);
    QFETCH(bool, connected);
    QFETCH(QString, status);
    QFETCH(bool, closes);
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.presenter().pause = Millis{0};
    showActive(w);
    if (connected) {
        WindowFixture::choose(w.comPort, QStringLiteral("sim"));
        w.btnConnectClick();
        w.LbClear();
    }
    f.openAnswers.enqueue(testsupport::fixture(QStringLiteral("blink.hex")));
    const QStringList captions = [&] {
        QStringList c;
        for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
            c.append(b->text());
        return c;
    }();
    QTest::keySequence(&w, keys);
    if (status.isEmpty())
        QCOMPARE(w.statusText(), QString());
    else
        QVERIFY2(w.statusText().startsWith(status), qPrintable(w.statusText()));
    QCOMPARE(w.isVisible(), !closes);
    QCOMPARE(QFile::exists(f.iniPath()), closes);
    QStringList after;
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
        after.append(b->text());
    QCOMPARE(after, captions); // the keys show nowhere
}

void TestWindow::escCancelsWrite() {
    WindowFixture f;
    TfrmMain& w = *f.window;
    w.presenter().pause = Millis{0};
    w.show();
    WindowFixture::choose(w.comPort, QStringLiteral("sim"));
    w.btnConnectClick();
    f.openAnswers.enqueue(testsupport::fixture(QStringLiteral("lut_table.hex")));
    w.btnImportClick();
    QVERIFY(w.btnWrite->isEnabled());
    SimLink& sim = WindowFixture::simulator(w);
    const QStringList dump = w.dumpLines();
    const QString title = w.windowTitle();
    const QStringList panels{w.StatusPanel[0]->text(), w.StatusPanel[1]->text()};

    // Esc once the first rows are written: the gauge tells, from inside the running write
    int atEsc = -1;
    QTimer watch;
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, &w, [&] {
        if (w.Gauge1->progress() == 0)
            return;
        watch.stop();
        atEsc = w.Gauge1->progress();
        QVERIFY(w.ActivityIndicator1->animate());
        QTest::keyClick(&w, Qt::Key_Escape);
    });
    watch.start();
    w.btnWriteClick();
    QVERIFY(atEsc > 0);
    QCOMPARE(w.statusText(), QStringLiteral("Canceled"));
    QCOMPARE(w.statusColour(), errCol);
    QVERIFY(!w.ActivityIndicator1->animate());
    // the gauge stays where the write stopped: at most the row in flight was finished
    QVERIFY2(w.Gauge1->progress() >= atEsc && w.Gauge1->progress() < 127, qPrintable(w.Gauge1->text()));
    QCOMPARE(sim.board().mode(), SimulatedBoard::Mode::Idle);
    // nothing else changed
    QCOMPARE(w.dumpLines(), dump);
    QCOMPARE(w.windowTitle(), title);
    QCOMPARE(w.StatusPanel[0]->text(), panels[0]);
    // the path stays, shortened beside the reason's panel, whole in its tooltip
    QVERIFY(w.StatusPanel[2]->isVisibleTo(&w));
    QCOMPARE(tipText(w.StatusPanel[1]->toolTip()), panels[1]);
    for (QPushButton* b : {w.btnWrite, w.btnRead, w.btnErase, w.btnSign, w.btnVControl, w.btnConnect})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(!w.btnVerify->isEnabled());
    // the board takes the next command
    w.btnSignClick();
    QCOMPARE(w.statusColour(), luckCol);
}

// No signature read, a 3 KB image: the write asks the chip first. The 4 KB chip takes it whole
// and verifies; the 2 KB chip gets what fits, its row 0 intact, and no success is shown.
void TestWindow::writeLearnsChipSize_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("chipBytes");
    QTest::newRow("AT89C4051") << "sim:4051" << 4096;
    QTest::newRow("AT89C2051") << "sim" << 2048;
}

void TestWindow::writeLearnsChipSize() {
    QFETCH(QString, port);
    QFETCH(int, chipBytes);
    Image image{};
    for (int i = 0; i < kImageCapacity; ++i)
        image[std::size_t(i)] = std::uint8_t(i * 7 + 3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three_kb.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(intelHex(image, 3072));
    file.close();

    WindowFixture f;
    TfrmMain& w = *f.window;
    WindowFixture::choose(w.comPort, port);
    WindowFixture::choose(w.comBaudRate, QStringLiteral("115200"));
    w.btnConnectClick();
    f.openAnswers.enqueue(path);
    w.btnImportClick();
    const QString big =
        QStringLiteral("File import successful. However, it's big!!\r\nand will be truncated on recording!");
    QCOMPARE(w.statusText(), big); // the import assumes the smaller chip
    w.btnWriteClick();
    const QByteArray flash = WindowFixture::simulator(w).board().flash();
    QCOMPARE(flash.left(std::min(chipBytes, 3072)),
             QByteArray(reinterpret_cast<const char*>(image.data()), std::min(chipBytes, 3072)));
    if (chipBytes == 2048) {
        QCOMPARE(w.statusText(), big);
        QCOMPARE(w.statusColour(), errCol);
        QVERIFY(w.StatusPanel[2]->isVisible() || !w.isVisible());
        return;
    }
    QVERIFY2(w.statusText().startsWith(QLatin1String("Device successfully Write")), qPrintable(w.statusText()));
    w.btnReadClick();
    w.btnVerifyClick();
    QCOMPARE(w.statusText(), QStringLiteral("Verification successful"));
}

// No tooltip line is wider than a readable paragraph, and wrapping loses no word: the remedy at
// the end of a long reason stays on the screen.
void TestWindow::tooltipsWrap() {
    WindowFixture f("[Connect]\nComPort=Com1\n");
    TfrmMain& w = *f.window;
    w.btnConnectClick(); // a Windows name: a long reason with its remedy at the end
    const QString reason = w.statusTip();
    QVERIFY2(QFontMetrics(QToolTip::font()).horizontalAdvance(reason) > kToolTipWidth, qPrintable(reason));
    QVERIFY(tipText(w.lbMessage->toolTip()).endsWith(QString(reason).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    const QFontMetrics metrics(QToolTip::font());
    for (QWidget* control : w.findChildren<QWidget*>()) {
        if (control->toolTip().isEmpty())
            continue;
        const QStringList lines = tipLines(control->toolTip());
        for (const QString& line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= kToolTipWidth || !line.contains(QLatin1Char(' ')),
                     qPrintable(control->objectName() + QStringLiteral(": ") + line));
    }
    QVERIFY(tipLines(w.lbMessage->toolTip()).size() > 1);
}

// A failure's reason stands in the status bar's third panel, beside the file's path, until the
// next command clears it; panel 0 keeps its text, panel 1 the path.
void TestWindow::reasonShownWithoutHovering() {
    WindowFixture f("[Connect]\nComPort=/dev/tarnwick-no-such-port\n");
    TfrmMain& w = *f.window;
    w.show();
    QVERIFY(!w.StatusPanel[2]->isVisible());
    w.btnConnectClick();
    QCOMPARE(w.statusText(), QStringLiteral("Not connected "));
    QVERIFY(w.StatusPanel[2]->isVisible());
    const QString shown = w.StatusPanel[2]->text();
    QVERIFY(shown.size() > 10);
    QVERIFY2(w.statusTip().startsWith(shown.chopped(1)), qPrintable(shown)); // the start, cut with an ellipsis
    QVERIFY(tipText(w.StatusPanel[2]->toolTip()).contains(QStringLiteral("/dev/tarnwick-no-such-port")));
    QVERIFY(w.StatusPanel[2]->geometry().left() >= w.StatusPanel[1]->geometry().right());
    WindowFixture::choose(w.comPort, QStringLiteral("sim"));
    w.btnConnectClick();
    QVERIFY(!w.StatusPanel[2]->isVisible());
    QCOMPARE(w.StatusPanel[1]->width(), 370);
}

// An empty socket reads FF FF: the text stays the window's, the reason says what it may mean.
void TestWindow::emptySocketSignature() {
    WindowFixture f("[Connect]\nComPort=sim\n");
    TfrmMain& w = *f.window;
    w.btnConnectClick();
    WindowFixture::simulator(w).board().removeChip();
    w.btnSignClick();
    QCOMPARE(w.statusText(), QStringLiteral("Signature :\r\nFirm ? (FFh)  Device ? (FFh)"));
    QCOMPARE(w.statusColour(), luckCol);
    QVERIFY2(w.statusTip().contains(QStringLiteral("the socket may be empty")), qPrintable(w.statusTip()));
    WindowFixture::simulator(w).board().insertChip();
    w.btnSignClick();
    QVERIFY(w.statusTip().isEmpty());
}

// A backup from the window: the dialog's filters stay the dump's, and a name typed with .hex or
// .bin saves what the window holds as Intel HEX or raw bytes, which the command-line tool then
// verifies against the chip they came from.
void TestWindow::exportedBackupsVerify() {
    SimProcess sim;
    QVERIFY(sim.running());
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QTemporaryDir dir;
    {
        TfrmMain w;
        w.presenter().pause = Millis(0);
        w.comPort->setEditText(sim.device());
        w.comPortChange();
        WindowFixture::choose(w.comBaudRate, QStringLiteral("115200"));
        w.btnConnectClick();
        QVERIFY2(w.statusText().startsWith(QLatin1String("Programmer connected")), qPrintable(w.statusText()));
        w.presenter().importFile(testsupport::fixture(QStringLiteral("blink.hex")));
        w.btnWriteClick();
        QVERIFY2(w.statusText().startsWith(QLatin1String("Device successfully Write")), qPrintable(w.statusText()));
        w.btnReadClick();
        QVERIFY2(w.statusText().startsWith(QLatin1String("Device successfully read")), qPrintable(w.statusText()));
        for (const QString& name :
             {QStringLiteral("backup.hex"), QStringLiteral("backup.bin"), QStringLiteral("dump")}) {
            QStringList filters;
            QTimer::singleShot(0, &w, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                filters = dialog->nameFilters();
                dialog->selectFile(dir.filePath(name));
                static_cast<QDialog*>(dialog)->accept();
            });
            w.btnExportClick();
            QCOMPARE(w.statusText(), QStringLiteral("Saved successfully"));
            QCOMPARE(filters, (QStringList{"txt Files (*.txt)", "All Files (*)"}));
        }
        w.ArduinoCom().close();
        w.close();
    }
    // any other name keeps the dump's text
    QVERIFY(testsupport::readAll(dir.filePath(QStringLiteral("dump.txt"))).startsWith(" 0000 "));
    QCOMPARE(testsupport::readAll(dir.filePath(QStringLiteral("backup.bin"))).size(), 2048);
    for (const QString& name : {QStringLiteral("backup.hex"), QStringLiteral("backup.bin")}) {
        const auto r = testsupport::run(QStringLiteral("tarnwick-cli"),
                                        {QStringLiteral("-p"), sim.device(), QStringLiteral("-b"),
                                         QStringLiteral("115200"), QStringLiteral("verify"), dir.filePath(name)});
        QVERIFY2(r.exitCode == 0, qPrintable(name + QLatin1Char('\n') + r.err));
    }
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
