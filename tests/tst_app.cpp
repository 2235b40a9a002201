// The program run as a process: its command line, and the settings saved when the session
// ends with SIGTERM or SIGHUP, also with a dialog open.
#include "TestSupport.h"
#include "window/QuitSignals.h"
#include "window/TfrmMain.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class TestApp : public QObject {
    Q_OBJECT
private slots:
    void printsWithoutDisplay_data();
    void printsWithoutDisplay();
    void endOfSessionSavesSettings_data();
    void endOfSessionSavesSettings();
    void endOfSessionClosesDialog_data();
    void endOfSessionClosesDialog();
};

namespace {

QString program() {
    return testsupport::binDir() + QStringLiteral("/tarnwick");
}

// whether the process has its own handler for the signal (SigCgt in /proc/PID/status)
bool catches(qint64 pid, int signal) {
    const QByteArray status = testsupport::readAll(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

void TestApp::printsWithoutDisplay_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help") << "--help"
                            << "[FILE]";
    QTest::newRow("--version") << "--version"
                               << "Tarnwick " TARNWICK_VERSION;
}

void TestApp::printsWithoutDisplay() {
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(program(), {option});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(out.contains(expected), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("--help-all")), qPrintable(out));
}

void TestApp::endOfSessionSavesSettings_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("more"); // settings after the port
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray();
    QTest::newRow("SIGHUP") << int(SIGHUP) << QByteArray();
    // the error box about the position is open while the window is being made
    QTest::newRow("SIGTERM, start-up error box") << int(SIGTERM) << QByteArray("[Main]\r\nTop=abc\r\n");
}

void TestApp::endOfSessionSavesSettings() {
    QFETCH(int, signal);
    QFETCH(QByteArray, more);
    QTemporaryDir config;
    const QString ini = config.filePath(QStringLiteral("Tarnwick.ini"));
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("; kept\r\n[Connect]\r\nComPort=/dev/ttyUSB7\r\n" + more);
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program(), {testsupport::fixture(QStringLiteral("blink.hex"))});
    QVERIFY(p.waitForStarted());
    // the handler is in place before the window is made; a signal before that would just kill it
    QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), signal), 30000);
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray saved = testsupport::readAll(ini);
    QVERIFY2(saved.startsWith("; kept\r\n[Connect]\r\nComPort=/dev/ttyUSB7\r\nBaudRate=9600\r\n"), saved.constData());
    QVERIFY2(saved.contains("[Main]\r\nTop=") && saved.contains("\r\nLeft="), saved.constData());
    QVERIFY2(!saved.contains("Top=abc"), saved.constData());
}

void TestApp::endOfSessionClosesDialog_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("status"); // the status line after it: cancelled, not accepted
    QTest::newRow("open dialog") << "open"
                                 << "";
    QTest::newRow("save dialog") << "save"
                                 << "Canceled";
    QTest::newRow("error box") << "error"
                               << "";
}

// A logout while a modal dialog is open: the dialog closes as cancelled, the settings are
// saved, the window closes.
void TestApp::endOfSessionClosesDialog() {
    QFETCH(QString, dialog);
    QFETCH(QString, status);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    tarnwick::TfrmMain window; // the real dialogs
    tarnwick::QuitSignals quit([&window] { tarnwick::endSession(&window); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.move(130, 140);
    bool dialogWasOpen = false;
    // runs inside the dialog's own event loop, once it is up
    QTimer::singleShot(0, [&] {
        dialogWasOpen = QApplication::activeModalWidget() != nullptr;
        ::raise(SIGTERM);
    });
    if (dialog == QLatin1String("open"))
        window.btnImportClick();
    else if (dialog == QLatin1String("save"))
        window.btnExportClick();
    else
        window.showError(QStringLiteral("a message"));
    QVERIFY(dialogWasOpen);
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(window.statusText(), status);
    const QByteArray saved = testsupport::readAll(config.filePath(QStringLiteral("Tarnwick.ini")));
    QVERIFY2(saved.startsWith("[Main]\nTop=140\nLeft=130\n"), saved.constData());
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
