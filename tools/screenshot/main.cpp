// Takes the README's screenshot: the window after connecting to the built-in simulator,
// writing a HEX file and reading the chip back. Usage: tarnwick-screenshot OUT.png HEXFILE
#include "link/LinkFactory.h"
#include "window/TfrmMain.h"

#include <QApplication>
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
    const QString hex = QString::fromLocal8Bit(argv[2]);
    tarnwick::TfrmMain::Dialogs dialogs;
    dialogs.open = [hex] { return std::optional<QString>(hex); };
    tarnwick::TfrmMain window(dialogs);
    window.show();
    window.comPort->setCurrentIndex(window.comPort->findText(tarnwick::kSimulatorEntry));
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
        app.exit(ok ? 0 : 1);
    });
    return QApplication::exec();
}
