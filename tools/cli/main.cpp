// tarnwick-cli: the programmer's operations from scripts and production lines.
#include "core/ConversionError.h"
#include "core/HeadlessWindow.h"
#include "image/HexParser.h"
#include "image/TextFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

using namespace tarnwick;

namespace {

enum Exit { ExitOk = 0, ExitDevice = 1, ExitUsage = 2, ExitFile = 3 };

void err(const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }
void out(const QString& text) { std::fprintf(stdout, "%s\n", qPrintable(text)); }

QString oneLine(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")); }

const char* const kUsage = "usage: tarnwick-cli dump FILE [--chip 2051|4051]\n"
                           "Try 'tarnwick-cli --help' for more.\n";

const char* const kHelp = "usage: tarnwick-cli COMMAND [ARGS]\n"
                          "\n"
                          "  dump FILE [--chip 2051|4051]\n"
                          "      print the hex dump of an Intel HEX file as the window shows it\n"
                          "      (no board needed); --chip sets the chip size (default 2051)\n"
                          "\n"
                          "Exit status: 0 success, 2 usage error, 3 a file that cannot be read or parsed.\n";

int cmdDump(const QStringList& args) {
    QString file;
    int sign = kSign2051;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--chip") && i + 1 < args.size()) {
            const QString chip = args[++i];
            if (chip == QLatin1String("4051"))
                sign = kSign4051;
            else if (chip != QLatin1String("2051")) {
                err(QStringLiteral("unknown chip '%1' (2051 or 4051)").arg(chip));
                return ExitUsage;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kHelp, stdout);
            return ExitOk;
        } else if (file.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            file = a;
        } else {
            std::fputs(kUsage, stderr);
            return ExitUsage;
        }
    }
    if (file.isEmpty()) {
        std::fputs(kUsage, stderr);
        return ExitUsage;
    }

    MainState state;
    state.Sign = sign;
    state.sFileName = QFileInfo(file).fileName();
    HeadlessWindow window;
    try {
        window.setInputLines(readTextLines(file));
        const ParseResult result = ParseDataW(state, window);
        if (!result.completed) {
            err(oneLine(window.statusText));
            return ExitFile;
        }
    } catch (const std::exception& e) {
        err(QString::fromUtf8(e.what()));
        return ExitFile;
    }
    for (const QString& line : window.dumpLines())
        out(line);
    err(oneLine(window.statusText));
    return ExitOk;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return ExitUsage;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(kHelp, stdout);
        return ExitOk;
    }
    if (command == QLatin1String("dump"))
        return cmdDump(args);
    err(QStringLiteral("unknown command '%1'").arg(command));
    std::fputs(kUsage, stderr);
    return ExitUsage;
}
