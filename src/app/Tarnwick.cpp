// Tarnwick: starts the application and its one window.
#include "window/TfrmMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    tarnwick::TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
