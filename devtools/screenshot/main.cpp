// Takes the README's screenshot: the window after connecting to the built-in simulator,
// writing a HEX file and reading the chip back. Usage: tarnwick-screenshot OUT.png HEXFILE
#include "link/LinkFactory.h"
#include "window/TfrmMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: tarnwick-screenshot OUT.png HEXFILE\n", stderr);
        return 2;
    }
    QTemporaryDir config; // never touch the user's own settings
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // the status bar shows the file's path: a neutral one, not the folder the picture was taken in
    const QString folder = QDir::tempPath() + QStringLiteral("/examples");
    const QString hex = folder + QLatin1Char('/') + QFileInfo(QString::fromLocal8Bit(argv[2])).fileName();
    QDir().mkpath(folder);
    QFile::remove(hex);
    if (!QFile::copy(QString::fromLocal8Bit(argv[2]), hex)) {
        std::fprintf(stderr, "cannot copy %s to %s\n", argv[2], qPrintable(hex));
        return 1;
    }
    tarnwick::TfrmMain::Dialogs dialogs;
    dialogs.open = [hex] { return std::optional<QString>(hex); };
    tarnwick::TfrmMain window(dialogs);
    window.show();
    window.comPort->showPort(tarnwick::kSimulatorEntry, true); // typed, as the operator would
    window.comPortChange();
    window.comBaudRate->setCurrentIndex(window.comBaudRate->findText(QStringLiteral("115200")));
    emit window.comBaudRate->activated(window.comBaudRate->currentIndex());
    window.btnImportClick();
    window.btnConnectClick();
    window.btnSignClick();
    window.btnWriteClick();
    window.btnReadClick();
    window.btnVerifyClick();
    QTimer::singleShot(300, &app, [&] {
        const bool ok = window.grab().save(QString::fromLocal8Bit(argv[1]));
        QFile::remove(hex);
        QDir().rmdir(folder);
        app.exit(ok ? 0 : 1);
    });
    return QApplication::exec();
}
