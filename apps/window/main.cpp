// Tarnwick: starts the application and its one window.
#include "window/QuitSignals.h"
#include "window/TfrmMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstring>

namespace {

QCommandLineOption helpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                              QStringLiteral("Displays help on commandline options."));
}

// --help prints the options and ends the program; the parser has processed the arguments
void showHelpIfAsked(QCommandLineParser& parser) {
    if (parser.isSet(helpOption()))
        parser.showHelp(0);
}

void describeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Programs the flash of AT89C2051 and AT89C4051 microcontrollers through an Arduino-based "
                       "programmer board on a serial port. The settings live in $XDG_CONFIG_HOME/Tarnwick.ini "
                       "(default ~/.config/Tarnwick.ini)."));
    // not Qt's help option: its --help-all promises the toolkit's options, which a help printed
    // before the window system is reached cannot list
    parser.addOption(helpOption());
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("An Intel HEX file to import at start."),
                                 QStringLiteral("[FILE]"));
}

// --help and --version print and exit before the window system is reached, so they work
// without a display (the manual page is made from them at build time).
bool onlyPrints(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
}

} // namespace

int main(int argc, char** argv) {
    nameApplication();
    if (onlyPrints(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        describeOptions(parser);
        parser.process(core); // prints and exits
        showHelpIfAsked(parser);
    }
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QCommandLineParser parser;
    describeOptions(parser);
    parser.process(app);
    showHelpIfAsked(parser);
    if (parser.positionalArguments().size() > 1)
        parser.showHelp(2);

    // The end of the session (logout, shutdown, a closed terminal) saves the settings as a
    // close does, whatever is open, and ends the program with 0. The handler is in place
    // before the window is made, as making it may show the start-up error box.
    tarnwick::TfrmMain* window = nullptr;
    bool quitAsked = false;
    tarnwick::QuitSignals quitSignals([&] {
        quitAsked = true;
        tarnwick::endSession(window);
    });
    tarnwick::TfrmMain frmMain;
    window = &frmMain;
    if (quitAsked) {
        frmMain.close();
        return 0;
    }
    frmMain.show();
    if (!parser.positionalArguments().isEmpty()) {
        const QString file = parser.positionalArguments().first();
        QTimer::singleShot(0, &frmMain, [&frmMain, file] { frmMain.importDroppedFile(file); });
    }
    return QApplication::exec();
}
