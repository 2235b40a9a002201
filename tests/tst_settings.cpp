// The settings file: what the reader sees, what a save keeps byte for byte, and what happens
// to a file the reader cannot use.
#include "TestSupport.h"
#include "WindowFixture.h"
#include "core/ConversionError.h"
#include "settings/IniFile.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

using namespace tarnwick;

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void readAndSave_data();
    void readAndSave();
    void valueStaysOneLine();
    void unusableFileIsKept_data();
    void unusableFileIsKept();
    void windowSaysOnceAndKeepsBadFile();
    void windowTakesLatin1File();
    void specialFileIsNeitherReadNorReplaced();
    void fullDiskKeepsTheFile_data();
    void fullDiskKeepsTheFile();
};

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// the four keys as the window writes them at a close
void writeTheFourKeys(IniFile& ini) {
    ini.writeInteger(QStringLiteral("Main"), QStringLiteral("Top"), -20);
    ini.writeInteger(QStringLiteral("Main"), QStringLiteral("Left"), 300);
    ini.writeString(QStringLiteral("Connect"), QStringLiteral("ComPort"), QStringLiteral("COM3"));
    ini.writeString(QStringLiteral("Connect"), QStringLiteral("BaudRate"), QStringLiteral("115200"));
}

// `text` in UTF-16 with its byte-order mark
QByteArray utf16(const QString& text, QStringConverter::Encoding encoding) {
    QStringEncoder encode(encoding, QStringEncoder::Flag::WriteBom);
    return encode(text);
}

const QByteArray writtenFromNothing = "[Main]\nTop=-20\nLeft=300\n\n[Connect]\nComPort=COM3\nBaudRate=115200\n";

} // namespace

void TestSettings::readAndSave_data() {
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QStringList>("read");  // Top, Left, ComPort, BaudRate as read, defaults for missing keys
    QTest::addColumn<QByteArray>("after");
    const QStringList defaults{"100", "100", "Com1", "9600"};

    QTest::newRow("no file") << QByteArray() << defaults << writtenFromNothing;
    QTest::newRow("empty file") << QByteArray("") << defaults << writtenFromNothing;
    QTest::newRow("CRLF stays CRLF")
        << QByteArray("[Main]\r\nTop=1\r\nLeft=2\r\n\r\n[Connect]\r\nComPort=COM1\r\nBaudRate=9600\r\n")
        << QStringList{"1", "2", "COM1", "9600"}
        << QByteArray("[Main]\r\nTop=-20\r\nLeft=300\r\n\r\n[Connect]\r\nComPort=COM3\r\nBaudRate=115200\r\n");
    QTest::newRow("other lines and spacing stay")
        << QByteArray("; operator's note\r\n[Main]\nTheme = dark\nTop = 1\n\tLeft=2   \nno equals sign\n"
                      "[Connect]\nComPort =  COM1\nBaudRate=300\n; last comment\n")
        << QStringList{"1", "2", "COM1", "300"}
        << QByteArray("; operator's note\r\n[Main]\nTheme = dark\nTop = -20\n\tLeft=300   \nno equals sign\n"
                      "[Connect]\nComPort =  COM3\nBaudRate=115200\n; last comment\n");
    QTest::newRow("duplicates: the first counts, the second stays")
        << QByteArray("[Main]\nTop=1\nTop=2\n[main]\nLeft=3\nleft=4\n[Connect]\nComPort=A\n[Connect]\nComPort=B\n")
        << QStringList{"1", "3", "A", "9600"}
        << QByteArray("[Main]\nTop=-20\nTop=2\n[main]\nLeft=300\nleft=4\n[Connect]\nComPort=COM3\n"
                      "BaudRate=115200\n[Connect]\nComPort=B\n");
    QTest::newRow("missing keys join their section, after its last key")
        << QByteArray("[Main]\nTop=1\n; end of main\n\n[Other]\nx=y\n[Connect]\nBaudRate=300")
        << QStringList{"1", "100", "Com1", "300"}
        << QByteArray("[Main]\nTop=-20\nLeft=300\n; end of main\n\n[Other]\nx=y\n[Connect]\nBaudRate=115200\n"
                      "ComPort=COM3\n");
    QTest::newRow("commented keys are no keys")
        << QByteArray("[Main]\n;Top=5\n# Left=6\n") << defaults
        << QByteArray("[Main]\nTop=-20\nLeft=300\n;Top=5\n# Left=6\n\n[Connect]\nComPort=COM3\nBaudRate=115200\n");
    QTest::newRow("keys before any section are no keys")
        << QByteArray("Top=5\n[ connect ] ; the port\nComPort = /dev/ttyUSB0\n")
        << QStringList{"100", "100", "/dev/ttyUSB0", "9600"}
        << QByteArray("Top=5\n[ connect ] ; the port\nComPort = COM3\nBaudRate=115200\n\n[Main]\nTop=-20\n"
                      "Left=300\n");
    QTest::newRow("byte-order mark and UTF-8 stay")
        << QByteArray("\xEF\xBB\xBF[Main]\nTop=1\nLeft=2\n; Gr\xC3\xBC\xC3\x9F"
                      "e\n")
        << QStringList{"1", "2", "Com1", "9600"}
        << QByteArray("\xEF\xBB\xBF[Main]\nTop=-20\nLeft=300\n; Gr\xC3\xBC\xC3\x9F"
                      "e\n\n[Connect]\nComPort=COM3\nBaudRate=115200\n");
    QTest::newRow("Latin-1 and code page bytes stay, a foreign key too")
        << QByteArray("; Gr\xFC\xDF"
                      "e \x80\n[Main]\nTop=1\nLeft=2\nSch\xF6n=\xE9t\xE9\n[Connect]\nComPort=/dev/tty\xD6\n")
        << QStringList{"1", "2", QStringLiteral("/dev/tty\u00D6"), "9600"}
        << QByteArray("; Gr\xFC\xDF"
                      "e \x80\n[Main]\nTop=-20\nLeft=300\nSch\xF6n=\xE9t\xE9\n[Connect]\nComPort=COM3\n"
                      "BaudRate=115200\n");
    QTest::newRow("UTF-16 LE with its mark, written back in it")
        << utf16(QStringLiteral("[Main]\r\nTop=1\r\nLeft=2\r\n; Gr\u00FC\u00DFe \u20AC\r\n"), QStringConverter::Utf16LE)
        << QStringList{"1", "2", "Com1", "9600"}
        << utf16(QStringLiteral("[Main]\r\nTop=-20\r\nLeft=300\r\n; Gr\u00FC\u00DFe \u20AC\r\n\r\n[Connect]\r\n"
                                "ComPort=COM3\r\nBaudRate=115200\r\n"),
                 QStringConverter::Utf16LE);
    QTest::newRow("UTF-16 BE with its mark")
        << utf16(QStringLiteral("[Connect]\nBaudRate=300\n"), QStringConverter::Utf16BE)
        << QStringList{"100", "100", "Com1", "300"}
        << utf16(QStringLiteral("[Connect]\nBaudRate=115200\nComPort=COM3\n\n[Main]\nTop=-20\nLeft=300\n"),
                 QStringConverter::Utf16BE);
    QTest::newRow("CR line ends, an empty value")
        << QByteArray("[Main]\rTop=\rLeft=2\r") << QStringList{"", "2", "Com1", "9600"}
        << QByteArray("[Main]\rTop=-20\rLeft=300\r\r[Connect]\rComPort=COM3\rBaudRate=115200\r");
}

void TestSettings::readAndSave() {
    QFETCH(QByteArray, before);
    QFETCH(QStringList, read);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.ini"));
    if (!before.isNull())
        writeBytes(path, before);

    IniFile ini(path);
    ini.load();
    QCOMPARE(ini.badFileKeptAs(), QString());
    const QStringList seen{
        ini.readString(QStringLiteral("Main"), QStringLiteral("Top"), QStringLiteral("100")),
        ini.readString(QStringLiteral("Main"), QStringLiteral("Left"), QStringLiteral("100")),
        ini.readString(QStringLiteral("Connect"), QStringLiteral("ComPort"), QStringLiteral("Com1")),
        ini.readString(QStringLiteral("Connect"), QStringLiteral("BaudRate"), QStringLiteral("9600"))};
    QCOMPARE(seen, read);

    writeTheFourKeys(ini);
    ini.save();
    QCOMPARE(testsupport::readAll(path), after);
    QVERIFY(!QFile::exists(path + QStringLiteral(".bad")));

    // the saved file reads back as written, and a second save changes nothing
    IniFile again(path);
    again.load();
    QCOMPARE(again.readString(QStringLiteral("Main"), QStringLiteral("Top"), {}), QStringLiteral("-20"));
    QCOMPARE(again.readString(QStringLiteral("Connect"), QStringLiteral("ComPort"), {}), QStringLiteral("COM3"));
    writeTheFourKeys(again);
    again.save();
    QCOMPARE(testsupport::readAll(path), after);
}

void TestSettings::valueStaysOneLine() {
    // a typed port name must not be able to add lines (keys) to the file
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.ini"));
    IniFile ini(path);
    ini.writeString(QStringLiteral("Connect"), QStringLiteral("ComPort"), QStringLiteral("a\r\nTop=5\nb"));
    ini.save();
    QCOMPARE(testsupport::readAll(path), QByteArray("[Connect]\nComPort=a  Top=5 b\n"));
}

void TestSettings::unusableFileIsKept_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("reason");
    QTest::newRow("NUL byte") << QByteArray("[Main]\nTop=5\n\0\n", 15) << "a NUL byte";
    QByteArray noMark;
    for (char c : QByteArray("[Main]\r\nTop=5\r\n"))
        noMark += QByteArray(1, c) + QByteArray(1, '\0');
    QTest::newRow("UTF-16 without its mark") << noMark << "a NUL byte";
    QTest::newRow("UTF-16 that does not decode")
        << QByteArray("\xFF\xFE[\0\x00\xDC", 7) << "UTF-16 text that does not decode";
    QTest::newRow("over 1 MiB") << QByteArray("[Main]\nTop=5\n") + QByteArray(1 << 20, ';') << "larger than 1 MiB";
}

void TestSettings::unusableFileIsKept() {
    QFETCH(QByteArray, before);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.ini"));
    const QString bad = path + QStringLiteral(".bad");
    writeBytes(path, before);
    writeBytes(bad, "an older bad file");

    IniFile ini(path);
    ini.load();
    QCOMPARE(ini.readString(QStringLiteral("Main"), QStringLiteral("Top"), QStringLiteral("100")),
             QStringLiteral("100"));
    QCOMPARE(ini.badFileKeptAs(), bad);
    QVERIFY2(ini.badFileMessage().contains(reason) && ini.badFileMessage().contains(bad),
             qPrintable(ini.badFileMessage()));
    QCOMPARE(testsupport::readAll(path), before); // reading touches nothing

    writeTheFourKeys(ini);
    ini.save();
    QCOMPARE(testsupport::readAll(bad), before);
    QCOMPARE(testsupport::readAll(path), writtenFromNothing);

    IniFile next(path);
    next.load();
    QCOMPARE(next.badFileKeptAs(), QString());
}

void TestSettings::windowSaysOnceAndKeepsBadFile() {
    const QByteArray binary("[Main]\nTop=50\n\0\n", 15);
    WindowFixture f(binary);
    const QString bad = f.iniPath() + QStringLiteral(".bad");
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors.first().contains(bad), qPrintable(f.errors.first()));
    QCOMPARE(f.window->pos(), QPoint(100, 100)); // the defaults apply
    f.window->close();
    QCOMPARE(f.errors.size(), 1);
    QCOMPARE(testsupport::readAll(bad), binary);
    QVERIFY2(f.iniText().startsWith(QStringLiteral("[Main]\nTop=")), qPrintable(f.iniText()));
}

// A Latin-1 comment is no reason to lose the settings: position, port and rate load, no box
// appears, and the file keeps its name and its bytes.
void TestSettings::windowTakesLatin1File() {
    const QByteArray latin1("; Einstellungen f\xFCr den Programmierer\n[Main]\nTop=150\nLeft=160\n"
                            "[Connect]\nComPort=sim\nBaudRate=57600\n");
    WindowFixture f(latin1);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join(QLatin1Char('\n'))));
    QCOMPARE(f.window->pos(), QPoint(160, 150));
    QCOMPARE(f.window->settingsPort(), QStringLiteral("sim"));
    QCOMPARE(f.window->ArduinoCom().baudRate(), 57600);
    f.window->close();
    QVERIFY(f.errors.isEmpty());
    QVERIFY(!QFile::exists(f.iniPath() + QStringLiteral(".bad")));
    QCOMPARE(testsupport::readAll(f.iniPath()), latin1);
}

void TestSettings::specialFileIsNeitherReadNorReplaced() {
    // a FIFO would block the read forever, and a rename over it would replace it
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.ini"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    IniFile ini(path);
    ini.load();
    QCOMPARE(ini.badFileKeptAs(), QString());
    writeTheFourKeys(ini);
    try {
        ini.save();
        QFAIL("the save replaced a FIFO");
    } catch (const FileError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unable to write to %1").arg(path));
    }
    QVERIFY(QFileInfo(path).isFile() == false && QFileInfo::exists(path));
}

void TestSettings::fullDiskKeepsTheFile_data() {
    QTest::addColumn<int>("room"); // bytes a file may take
    QTest::newRow("no room at all") << 0;
    QTest::newRow("room for part of it") << 20;
}

// The disk fills as the window closes: the settings file stays whole, no temporary file is
// left, and the operator is told.
void TestSettings::fullDiskKeepsTheFile() {
    QFETCH(int, room);
    const char* before = "; operator's note\n[Main]\nTop=50\nLeft=60\n[Connect]\nComPort=/dev/ttyUSB1\n";
    WindowFixture f(before);
    f.window->move(200, 210);
    {
        testsupport::FileSizeLimit full{rlim_t(room)};
        f.window->close();
    }
    QCOMPARE(f.errors, QStringList{QStringLiteral("Unable to write to %1.").arg(f.iniPath())});
    QCOMPARE(f.iniText(), QString::fromLatin1(before));
    QVERIFY(testsupport::onlyFiles(f.config.path(), {QStringLiteral("Tarnwick.ini")}));
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
