// libFuzzer target: the settings file. Any bytes as Tarnwick.ini, loaded as a start loads it
// (the file's checks, the four keys, the two edges as numbers, the rate), then written back as a
// close writes it. Besides ASan and UBSan it checks that a written key reads back as written and
// that writing one key leaves the others as they were.
#include "core/ConversionError.h"
#include "protocol/BaudRates.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "settings/IntConversion.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace tarnwick;

void finding(const char* what) {
    std::fprintf(stderr, "fuzz_settings: %s\n", what);
    std::abort();
}

const QString kMain = QStringLiteral("Main"), kConnect = QStringLiteral("Connect");
const QString kTop = QStringLiteral("Top"), kLeft = QStringLiteral("Left");
const QString kPort = QStringLiteral("ComPort"), kRate = QStringLiteral("BaudRate");

// A value as the file gives it back: one line, no blanks around it.
QString asStored(QString value) {
    value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    while (!value.isEmpty() && (value.front() == QLatin1Char(' ') || value.front() == QLatin1Char('\t')))
        value.remove(0, 1);
    while (!value.isEmpty() && (value.back() == QLatin1Char(' ') || value.back() == QLatin1Char('\t')))
        value.chop(1);
    return value;
}

int edge(const QString& text) {
    try {
        const int value = StrToInt(text);
        bool digit = false;
        for (QChar c : text)
            digit = digit || c.isDigit() || (c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F'));
        if (!digit)
            finding("a number from a text without a digit");
        return value;
    } catch (const ConversionError&) {
        return 100;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini(QStringLiteral("Tarnwick.ini")); // never read or written: the bytes stand for it
    ini.loadBytes(bytes);
    const int top = edge(ini.readString(kMain, kTop, QStringLiteral("100")));
    const int left = edge(ini.readString(kMain, kLeft, QStringLiteral("100")));
    const QString port = ini.readString(kConnect, kPort, QStringLiteral("Com1"));
    const QString rate = ini.readString(kConnect, kRate, QStringLiteral("9600"));
    (void)StrToBaudRate(rate);
    (void)ini.badFileMessage();

    // the close's writes, on the document itself: each reads back as written, the others stay
    IniDocument doc(bytes);
    const std::optional<QString> rateBefore = doc.value(kConnect, kRate);
    // a value written back as read keeps its bytes, so it reads back as read (a mark at its start
    // is not text, and the blanks behind it stay); any other comes back as the file stores it
    const QString portStored = doc.value(kConnect, kPort) == port ? port : asStored(port);
    doc.setValue(kMain, kTop, QString::number(top));
    doc.setValue(kMain, kLeft, QString::number(left));
    doc.setValue(kConnect, kPort, port);
    const IniDocument again(doc.bytes());
    if (again.value(kMain, kTop) != QString::number(top) || again.value(kMain, kLeft) != QString::number(left))
        finding("an edge that does not read back as written");
    if (again.value(kConnect, kPort) != portStored)
        finding("a port that does not read back as written");
    if (again.value(kConnect, kRate) != rateBefore)
        finding("a key that changed though nothing wrote it");
    return 0;
}
