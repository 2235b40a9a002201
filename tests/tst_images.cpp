// Import, verification and export, with dialogs answered in advance.
#include "TestSupport.h"
#include "core/Colours.h"
#include "core/ConversionError.h"
#include "image/HexParser.h"
#include "image/ImageFiles.h"
#include "image/TextFile.h"
#include "window/presenter/HeadlessWindow.h"
#include "window/presenter/WindowPresenter.h"

#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// The window's presenter on a window without widgets, with no board and no wall-clock pauses.
struct Imports {
    // A zero pause lets the presenter's waits run without real time passing, so each test finishes
    // at once.
    Imports() { commands.pause = Millis(0); }
    tarnwick::Images state;
    HeadlessWindow window;
    VirtualClock clock;
    // The session keeps time on the virtual clock declared just above, which must therefore be
    // constructed first.
    LinkSession session{&clock};
    // Members are built in declaration order, so the presenter is declared last and receives a
    // window, session and image state that are already constructed.
    WindowPresenter commands{window, session, state};

    // The answer must be queued before the click, because the headless window's open dialog takes
    // the next queued answer.
    void import(const QString& path) {
        window.openAnswers.enqueue(path);
        // The return value is ignored here; tests that need it call btnImportClick directly.
        commands.btnImportClick();
    }
};

// The file is closed when f goes out of scope, so its bytes are on disk before the returned path
// is used; open and write failures are not checked.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

class TestImages : public QObject {
    Q_OBJECT
private slots:
    void importFixture_data();
    void importFixture();
    void importEmptyFile();
    void importCancelled();
    void importFailures();
    void importReadOnlyFile();
    void refusesWhatIsNotAHexImage();
    void importBadMarker();
    void encodingsAndLineEnds_data();
    void encodingsAndLineEnds();
    void verification();
    void verificationLastByteOfShortRow();
    void exportDump();
    void exportImages_data();
    void exportImages();
    void failedExportKeepsFile();
    void fullDiskExportKeepsFile_data();
    void fullDiskExportKeepsFile();
};

void TestImages::importFixture_data() {
    // Each row runs the same import once with the Read command off and once with it on, and Read
    // stands for a connected board.
    QTest::addColumn<bool>("connected");
    QTest::newRow("not connected") << false;
    QTest::newRow("connected") << true;
}

void TestImages::importFixture() {
    QFETCH(bool, connected);
    Imports t;
    t.window.setCommandEnabled(Command::Read, connected);
    t.window.setCommandEnabled(Command::Verify, true);
    const QString path = testsupport::fixture(QStringLiteral("uart_echo.hex"));
    t.import(path);
    QCOMPARE(t.window.title, QStringLiteral("Tarnwick - uart_echo.hex"));
    // The first panel shows the size of the HEX file on disk, not the size of the image it holds.
    QCOMPARE(t.window.panels[0], QStringLiteral("Len=%1 byte").arg(QFileInfo(path).size()));
    QCOMPARE(t.window.panels[1], QFileInfo(path).absoluteFilePath());
    QCOMPARE(t.window.statusText, QStringLiteral("File uart_echo.hex\r\n import successful"));
    QCOMPARE(t.window.statusColour, luckCol);
    // With integer division, 285 / 16 is 17, plus one gives 18 dump rows.
    QCOMPARE(t.window.dumpLines().size(), 285 / 16 + 1);
    QVERIFY(t.window.dumpEnabled);
    QVERIFY(t.state.flagI);
    QVERIFY(!t.window.busy);
    // After an import, Write follows the Read state set above: it is enabled only when a board is
    // connected.
    QCOMPARE(t.window.isCommandEnabled(Command::Write), connected);
    // A successful import turns Verify off even though it was switched on before the import.
    QVERIFY(!t.window.isCommandEnabled(Command::Verify));
}

void TestImages::importEmptyFile() {
    Imports t;
    QTemporaryDir dir;
    t.import(writeFile(dir, QStringLiteral("empty.hex"), {}));
    QCOMPARE(t.window.panels[0], QStringLiteral("Len=0 byte"));
    QVERIFY(t.window.dumpLines().isEmpty());
    QCOMPARE(t.window.statusText, QStringLiteral("File empty.hex\r\n import successful"));
    QCOMPARE(t.state.nSt(), 0);
}

void TestImages::importCancelled() {
    Imports t;
    t.window.setStatusText(QStringLiteral("old"));
    // A nullopt answer stands for the user cancelling the open dialog.
    t.window.openAnswers.enqueue(std::nullopt);
    QVERIFY(!t.commands.btnImportClick());
    // Cancelling clears the old status text instead of keeping it.
    QCOMPARE(t.window.statusText, QString());
    QCOMPARE(t.window.title, QStringLiteral("Tarnwick"));
    QVERIFY(!t.state.flagI);
}

void TestImages::importFailures() {
    Imports t;
    QTemporaryDir dir;
    // a file that does not exist
    t.import(dir.filePath(QStringLiteral("missing.hex")));
    QCOMPARE(t.window.errors.size(), 1);
    QVERIFY(t.window.errors.last().startsWith(
        QStringLiteral("Cannot open file \"%1\"").arg(dir.filePath(QStringLiteral("missing.hex")))));
    // The file name is recorded even though opening the file failed.
    QCOMPARE(t.state.sFileName, QStringLiteral("missing.hex"));
    QVERIFY(!t.state.flagI);
    QVERIFY(!t.window.busy);
    QCOMPARE(t.window.title, QStringLiteral("Tarnwick"));
    // a field that does not convert ends the import
    t.window.setCommandEnabled(Command::Verify, true);
    // The data field "XX" is not hexadecimal, so converting it fails and the import stops there.
    t.import(writeFile(dir, QStringLiteral("bad.hex"), ":01000000XX\n"));
    QCOMPARE(t.window.errors.last(), QStringLiteral("'$XX' is not a valid integer value"));
    QVERIFY(!t.state.flagI);
    QVERIFY(!t.window.busy);
    QVERIFY(t.window.isCommandEnabled(Command::Verify)); // the import did not get that far
}

void TestImages::importReadOnlyFile() {
    Imports t;
    QTemporaryDir dir;
    // The file is 13 characters plus a newline, which is the 14 bytes the panel reports below; the
    // record puts 0x11 at address 0.
    const QString path = writeFile(dir, QStringLiteral("ro.hex"), ":0100000011EE\n");
    // With the write bits removed, the import still succeeds, so it needs only read access.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    t.import(path);
    QVERIFY(t.state.flagI);
    QCOMPARE(t.window.panels[0], QStringLiteral("Len=14 byte"));
    QCOMPARE(t.state.writeData[0], 0x11);
}

// A FIFO would make the import wait for ever, a huge file would fill the memory, and an export
// onto a device would replace it: each is refused with a message and nothing is touched.
void TestImages::refusesWhatIsNotAHexImage() {
    Imports t;
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.hex"));
    // mkfifo returns 0 on success; a failure here stops the test before the import is attempted.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    t.import(fifo);
    QCOMPARE(t.window.errors.last(), QStringLiteral("Cannot open file \"%1\". It is not a regular file").arg(fifo));

    const QString huge = writeFile(dir, QStringLiteral("huge.hex"), {});
    // The error message below rounds the size to 16 MB.
    QVERIFY(QFile::resize(huge, kMaxInputFileBytes + 1)); // sparse: no disk space used
    t.import(huge);
    QCOMPARE(t.window.errors.last(), QStringLiteral("Cannot open file \"%1\". It is 16 MB; a HEX image for these chips "
                                                    "is a few kilobytes, and files over 16 MB are refused")
                                         .arg(huge));
    QVERIFY(!t.state.flagI);
    QCOMPARE(t.window.title, QStringLiteral("Tarnwick"));
    QVERIFY(!t.window.busy);

    // An export to the FIFO's path must be refused rather than writing into it or replacing it.
    t.window.saveAnswers.enqueue(SaveChoice{fifo, ExportKind::DumpText});
    QVERIFY(!t.commands.btnExportClick());
    QCOMPARE(t.window.errors.last(),
             QStringLiteral("Cannot create file \"%1\". It exists and is not a regular file").arg(fifo));
    // The FIFO is still there and is still not a regular file, so the export did not replace it.
    QVERIFY(QFileInfo(fifo).isFile() == false && QFileInfo::exists(fifo));
    // There are three errors: the FIFO import, the huge import and the FIFO export.
    QCOMPARE(t.window.errors.size(), 3);
}

void TestImages::importBadMarker() {
    Imports t;
    QTemporaryDir dir;
    t.import(writeFile(dir, QStringLiteral("m.hex"), ":0100000011EE\nx\n"));
    QCOMPARE(t.window.statusText, QStringLiteral("No record marker ':'\r\nin line 1"));
    QVERIFY(t.state.flagI); // the import itself completes
    // The bad line leaves the dump view empty, even though the image flag is set.
    QVERIFY(t.window.dumpLines().isEmpty());
}

void TestImages::encodingsAndLineEnds_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray text = ":0100000011EE\r\n:0100010022DC\r\n";
    // 0xFF 0xFE is the UTF-16 little-endian byte-order mark; the loop below puts a zero high byte
    // after each ASCII byte.
    QByteArray utf16 = "\xFF\xFE";
    for (char c : text)
        utf16 += QByteArray(1, c) + '\0';
    QTest::newRow("CR LF") << text;
    // Each CR LF pair becomes a lone CR.
    QTest::newRow("CR only") << QByteArray(text).replace("\r\n", "\r");
    QTest::newRow("LF only, no last end") << QByteArray(":0100000011EE\n:0100010022DC");
    QTest::newRow("UTF-8 BOM") << "\xEF\xBB\xBF" + text;
    QTest::newRow("UTF-16") << utf16;
}

void TestImages::encodingsAndLineEnds() {
    QFETCH(QByteArray, bytes);
    const QStringList expected{":0100000011EE", ":0100010022DC"};
    // Each row's bytes must decode to the same two lines, whatever the encoding or line ends.
    QCOMPARE(decodeTextLines(bytes), expected);
    // a file is read in pieces: a line end, a byte-order mark or a character split between two
    // pieces is read as if whole
    QStringList lines;
    LineSplitter split([&lines](QStringView line) {
        lines.append(line.toString());
        return true;
    });
    // Feeding one byte at a time splits every CR LF, byte-order mark and UTF-16 code unit across
    // calls.
    for (char c : bytes)
        split.addBytes(QByteArray(1, c));
    // finish() passes on the last line even when it has no line end, as in the "LF only" row.
    split.finish();
    QCOMPARE(lines, expected);
}

void TestImages::verification() {
    Imports t;
    t.import(testsupport::fixture(QStringLiteral("lut_table.hex")));
    // Identical read and recorded data must verify cleanly before a difference is introduced.
    t.state.readData = t.state.writeData;
    QVERIFY(t.commands.btnVerifyClick());
    QCOMPARE(t.window.statusText, QStringLiteral("Verification successful"));
    QCOMPARE(t.window.statusColour, luckCol);
    t.state.writeData[300] = 0x3C;
    t.state.readData[300] = 0xFF;
    t.state.readData[400] = 0x00; // only the first difference is reported
    QVERIFY(!t.commands.btnVerifyClick());
    // Index 300 is 0x12C, shown as #012C, with the recorded 0x3C and the read 0xFF.
    QCOMPARE(t.window.statusText, QStringLiteral("Error in address: #012C\r\nwas recorded: #3C  read: #FF"));
    QCOMPARE(t.window.statusColour, errCol);
    QVERIFY(!t.window.busy);
}

void TestImages::verificationLastByteOfShortRow() {
    Imports t;
    QTemporaryDir dir;
    // end $25: the data at 33..36 are compared too
    t.import(writeFile(dir, QStringLiteral("s.hex"),
                       ":10000000000102030405060708090A0B0C0D0E0F00\n:10001000101112131415161718191A1B1C1D1E1F00\n"
                       ":050020002021222324FF\n"));
    t.state.readData = t.state.writeData;
    // Changing only the last byte of the short row checks that verification reaches the image's
    // final byte.
    t.state.readData[36] = 0x00;
    QVERIFY(!t.commands.btnVerifyClick());
    // The expected message reports address 36 as #0024 and the recorded byte 0x24.
    QCOMPARE(t.window.statusText, QStringLiteral("Error in address: #0024\r\nwas recorded: #24  read: #00"));
}

void TestImages::exportDump() {
    Imports t;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("dump.txt"));
    // before any import: the view's single blank line
    t.window.saveAnswers.enqueue(SaveChoice{out, ExportKind::DumpText});
    QVERIFY(t.commands.btnExportClick());
    QCOMPARE(testsupport::readAll(out), QByteArray(" \r\n"));
    QCOMPARE(t.window.statusText, QStringLiteral("Saved successfully"));
    QCOMPARE(t.window.statusColour, luckCol);

    t.import(testsupport::fixture(QStringLiteral("blink.hex")));
    t.window.saveAnswers.enqueue(SaveChoice{out, ExportKind::DumpText});
    t.commands.btnExportClick();
    const QByteArray bytes = testsupport::readAll(out);
    // The dump export joins the view's lines with CR LF and adds one more CR LF at the end.
    QCOMPARE(bytes, t.window.dumpLines().join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    QVERIFY(bytes.startsWith(" 0000   0200  0602  007B"));

    // an empty view gives an empty file
    t.window.setDumpLines({});
    t.window.saveAnswers.enqueue(SaveChoice{out, ExportKind::DumpText});
    t.commands.btnExportClick();
    // With no lines there is no trailing CR LF either, so the file is zero bytes long.
    QCOMPARE(testsupport::readAll(out), QByteArray());

    // cancelled: nothing written
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    t.window.saveAnswers.enqueue(std::nullopt);
    QVERIFY(!t.commands.btnExportClick());
    QCOMPARE(t.window.statusText, QStringLiteral("Canceled"));
    // Unlike a cancelled import, which clears the status text, a cancelled export reports
    // "Canceled" in the fail colour.
    QCOMPARE(t.window.statusColour, failCol);
    QVERIFY(!QFile::exists(other));
}

void TestImages::exportImages_data() {
    testsupport::addFixtureRows();
}

void TestImages::exportImages() {
    QFETCH(QString, stem);
    Imports t;
    const auto m = testsupport::meta(stem);
    // The chip comes from the fixture's metadata and is set before the import; the round-trip
    // import below copies it.
    t.state.Sign = m.value(QStringLiteral("chip")) == QLatin1String("4051") ? Chip::AT89C4051 : Chip::AT89C2051;
    t.import(testsupport::fixture(stem + QStringLiteral(".hex")));
    const int end = m.value(QStringLiteral("end")).toInt();
    const QByteArray ref = testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin")));
    QTemporaryDir dir;

    t.window.saveAnswers.enqueue(SaveChoice{dir.filePath(QStringLiteral("x.bin")), ExportKind::Binary});
    t.commands.btnExportClick();
    // The binary export holds exactly the bytes below the fixture's "end" value.
    QCOMPARE(testsupport::readAll(dir.filePath(QStringLiteral("x.bin"))), ref.left(end));

    // the HEX file parses back to the same image, and its checksums are right
    t.window.saveAnswers.enqueue(SaveChoice{dir.filePath(QStringLiteral("x.hex")), ExportKind::IntelHex});
    t.commands.btnExportClick();
    const QStringList lines = loadTextFile(dir.filePath(QStringLiteral("x.hex")))->lines.toStringList();
    // The last record is the Intel HEX end-of-file record.
    QCOMPARE(lines.last(), QStringLiteral(":00000001FF"));
    for (const QString& line : lines) {
        // Each line drops its ':' and decodes as hexadecimal: a count byte, a two-byte address, a
        // type byte, the data and a checksum.
        const QByteArray raw = QByteArray::fromHex(line.mid(1).toLatin1());
        quint8 sum = 0;
        for (char c : raw)
            sum = quint8(sum + quint8(c));
        // In Intel HEX, all bytes of a record, checksum included, sum to zero modulo 256.
        QCOMPARE(sum, quint8(0));
        // The first byte is the data count, so no record carries more than 16 data bytes.
        QVERIFY(quint8(raw.at(0)) <= 16);
    }
    Imports back;
    back.state.Sign = t.state.Sign;
    back.import(dir.filePath(QStringLiteral("x.hex")));
    // The comparison covers the whole reference, past "end" as well, not just the exported part.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(back.state.writeData.data()), ref.size()), ref);
}

void TestImages::failedExportKeepsFile() {
    Imports t;
    t.import(testsupport::fixture(QStringLiteral("blink.hex")));
    // a folder where no file can be made, holding a file of that name
    QString target;
    QTemporaryDir dir;
    // Running as root would ignore the directory permissions below, so a /proc file is used as the
    // target instead.
    if (geteuid() == 0) {
        target = QStringLiteral("/proc/version"); // even root cannot create files in /proc
    } else {
        target = writeFile(dir, QStringLiteral("keep.txt"), "old contents\n");
        // With only read and execute bits, no file can be created in the directory, while keep.txt
        // can still be read for the comparison.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const QByteArray before = testsupport::readAll(target);
    t.window.saveAnswers.enqueue(SaveChoice{target, ExportKind::DumpText});
    QVERIFY(!t.commands.btnExportClick());
    QCOMPARE(t.window.errors.size(), 1);
    // The status text stays "Export" instead of becoming the success message.
    QCOMPARE(t.window.statusText, QStringLiteral("Export"));
    QCOMPARE(testsupport::readAll(target), before);
    // Restoring the owner's write bit lets QTemporaryDir delete the directory when it goes out of
    // scope.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestImages::fullDiskExportKeepsFile_data() {
    // Zero allows no bytes at all; 1000 lets the write start and then fail partway.
    QTest::addColumn<int>("room"); // bytes a file may take
    QTest::newRow("no room at all") << 0;
    QTest::newRow("room for part of it") << 1000;
}

// The disk fills during the export: the old file stays whole, no temporary file is left, and
// the error says why.
void TestImages::fullDiskExportKeepsFile() {
    QFETCH(int, room);
    Imports t;
    // The chip is set to AT89C4051 before importing the full 4 KB fixture.
    t.state.Sign = Chip::AT89C4051;
    t.import(testsupport::fixture(QStringLiteral("full4k_pattern.hex")));
    QTemporaryDir dir;
    const QString target = writeFile(dir, QStringLiteral("keep.bin"), "old contents\n");
    t.window.saveAnswers.enqueue(SaveChoice{target, ExportKind::Binary});
    {
        // The limit is held only for this block, so the checks and cleanup after it run without
        // it.
        testsupport::FileSizeLimit full{rlim_t(room)};
        QVERIFY(!t.commands.btnExportClick());
    }
    QCOMPARE(testsupport::readAll(target), QByteArray("old contents\n"));
    // Only keep.bin is left, so no temporary file remains after the failed write.
    QVERIFY(testsupport::onlyFiles(dir.path(), {QStringLiteral("keep.bin")}));
    QCOMPARE(t.window.errors.size(), 1);
    // "File too large" is the system's text for the file-size limit being exceeded; QVERIFY2
    // prints the whole message when the check fails.
    QVERIFY2(t.window.errors.first().contains(QStringLiteral("File too large")), qPrintable(t.window.errors.first()));
    QVERIFY(t.window.statusText != QStringLiteral("Saved successfully"));
}

QTEST_GUILESS_MAIN(TestImages)
#include "tst_images.moc"
