// Production runs (`tarnwick-cli batch`): chips from standard input and from the socket itself,
// serial numbers in the chips, the log and JSON, the state kept across runs and shared by two
// boards, failed and cancelled chips, and what is refused before the first chip.
#include "BatchTool.h"
#include "production/SerialNumbers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <set>
#include <unistd.h>

using namespace tarnwick;

// Qt Test runs each private slot as a test function, calling init() before and cleanup() after
// each one; a slot ending in _data supplies the rows its namesake runs once per row and reads back
// with QFETCH.
class TestBatch : public QObject {
    Q_OBJECT
    // each test's own user data folder: the default record of batch --serial goes there
    std::unique_ptr<QTemporaryDir> data_;
private slots:
    void init() {
        // A new folder per test, so no test's serial record reaches the next one; the previous
        // folder is deleted when the unique_ptr takes the new one.
        data_ = std::make_unique<QTemporaryDir>();
        // Set in this process's own environment, which QProcess children inherit by default, so
        // every tarnwick-cli started afterwards keeps its default record under this folder;
        // sameChipAgainAtTheTerminal reads it back from there as tarnwick/serials.record.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
    }
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void serialFields_data();
    void serialFields();
    void threeChipsFromInput();
    void endOfRun_data();
    void endOfRun();
    void stateCarriedToNextRun();
    void failedChipKeepsItsNumber_data();
    void failedChipKeepsItsNumber();
    void autoWaitsForChipOutThenIn();
    void emptySocketIsNoChip();
    void sameChipAgainAtTheTerminal_data();
    void sameChipAgainAtTheTerminal();
    void autoPollAnsweredLate();
    void twoBoardsNeverShareANumber();
    void refusedBeforeFirstChip_data();
    void refusedBeforeFirstChip();
    void signalStopsTheRun_data();
    void signalStopsTheRun();
    void lockBits_data();
    void lockBits();
};

// Each row is the text of one --serial field, ADDR:START with an optional byte width and byte
// order. For a good field, problem is empty, and address and patched give where START lands and
// the bytes found there. For a bad field, only the error fragment is checked.
void TestBatch::serialFields_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem"); // empty: a good field
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("patched"); // the bytes START gives
    // 1000 is 0x03E8; in the default two bytes, least significant first, that gives E8 03 at
    // 0x7F0.
    QTest::newRow("defaults: 2 bytes, little-endian") << "0x7F0:1000"
                                                      << "" << 0x7F0 << QByteArray("\xE8\x03", 2);
    // Address 16 is decimal, START 0x10203 is hexadecimal; four bytes, most significant first,
    // give 00 01 02 03.
    QTest::newRow("hex start, 4 bytes, big-endian") << "16:0x10203:4:be"
                                                    << "" << 16 << QByteArray("\x00\x01\x02\x03", 4);
    // A leading zero does not make the text octal: 010 is address 10, not 8.
    QTest::newRow("leading zero is decimal") << "010:7:1"
                                             << "" << 10 << QByteArray("\x07", 1);
    QTest::newRow("3 bytes le") << "0:0x0A0B0C:3:le"
                                << "" << 0 << QByteArray("\x0C\x0B\x0A", 3);
    QTest::newRow("no start") << "0x10"
                              << "needs ADDR:START" << 0 << QByteArray();
    // 0x1000 is 4096, one past 0xFFF, the last address of a 4 KB chip.
    QTest::newRow("address past 4 KB") << "0x1000:1"
                                       << "is not one of the chip's" << 0 << QByteArray();
    // The address itself is valid, but the default two bytes at 0xFFF would reach 0x1000.
    QTest::newRow("bytes past 4 KB") << "0xFFF:1"
                                     << "go past the largest chip's end" << 0 << QByteArray();
    // 65536 needs 17 bits, and two bytes hold at most 65535.
    QTest::newRow("start too wide") << "0:65536"
                                    << "does not fit in 2 bytes" << 0 << QByteArray();
    QTest::newRow("width 5") << "0:1:5"
                             << "is not 1 to 4 bytes" << 0 << QByteArray();
    QTest::newRow("byte order") << "0:1:2:xe"
                                << "is not le or be" << 0 << QByteArray();
    QTest::newRow("not a number") << "0:one"
                                  << "is not a number" << 0 << QByteArray();
    // The whole message is compared, so its hint is checked too: the same digits written with 0x.
    QTest::newRow("hexadecimal without 0x")
        << "7FE:1"
        << "is not one of the chip's (0 to 0xFFF) (hexadecimal needs 0x: 0x7FE)" << 0 << QByteArray();
}

// A good field is checked by patching an image of all FF with its own START and reading width
// bytes back at the expected address.
void TestBatch::serialFields() {
    QFETCH(QString, text);
    QFETCH(QString, problem);
    QFETCH(int, address);
    QFETCH(QByteArray, patched);
    // The result is false for a bad field and then carries error(); for a good one it is
    // dereferenced like a pointer.
    const auto field = parseSerialField(text);
    if (!problem.isEmpty()) {
        QVERIFY(!field);
        QVERIFY2(field.error().contains(problem), qPrintable(field.error()));
        return;
    }
    // error() is called only when the field failed, so the message is built only for a failed
    // parse.
    QVERIFY2(field, qPrintable(field ? QString() : field.error()));
    Image image;
    image.fill(0xFF);
    // START itself is written here, the number the first chip of a run would get.
    patchSerial(image, *field, field->start);
    // The count that follows proves nothing else changed. For example, E8 03 leaves size − 2 bytes
    // at FF. A patched byte that happens to be FF is added back, so that case is covered too.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(image.data()) + address, field->width), patched);
    // nothing else touched
    QCOMPARE(std::count(image.begin(), image.end(), std::uint8_t(0xFF)),
             qsizetype(image.size()) - field->width + patched.count(char(0xFF)));
}

// Three input lines, three chips from one connection; with START 1000, chip n gets serial 999 + n,
// and JSON, the log and the summary are all checked.
void TestBatch::threeChipsFromInput() {
    Board board;
    // The log goes into the board's own folder, which the Board removes with it.
    const QString log = board.dir.filePath(QStringLiteral("line.log"));
    Tool tool({QStringLiteral("-p"), board.port(), QStringLiteral("--json"), QStringLiteral("--log"), log,
               QStringLiteral("batch"), blink(), QStringLiteral("--serial"), QStringLiteral("0xF0:1000")});
    // The reference binary: the chip must match it up to kSerialAt, where its number begins.
    const QByteArray fixture = testsupport::readAll(testsupport::fixture(QStringLiteral("blink.bin")));
    for (int chip = 1; chip <= 3; ++chip) {
        // One line of input per chip.
        tool.line();
        QVERIFY2(tool.waitFor(QStringLiteral("chip %1: PASS serial %2 in ").arg(chip).arg(999 + chip)),
                 qPrintable(tool.err()));
        // the chip holds the program and its own number
        QCOMPARE(board.chip().left(kSerialAt), fixture.left(kSerialAt));
        // serialIn reads the number back from the chip's bytes, so this checks what is in the
        // chip, not just what was reported.
        QCOMPARE(serialIn(board.chip()), 999 + chip);
    }
    // lines from a script are not an operator's Enter: no read before the erase
    QVERIFY(!tool.err().contains(QStringLiteral("already holds serial")));
    // finish() gives the exit status; the summary is only complete in err() after it.
    QVERIFY2(tool.finish() == 0, qPrintable(tool.err()));
    QVERIFY2(tool.err().contains(QStringLiteral("\n3 passed, 0 failed (3 chips in ")), qPrintable(tool.err()));
    QVERIFY(tool.err().contains(QStringLiteral("; next serial 1003\n")));
    // Three chips, one connection: the board is not reconnected per chip.
    QCOMPARE(tool.err().count(QStringLiteral("connected to the board")), 1);

    // standard output is JSON only: one object per chip, then the totals
    const QList<QJsonObject> json = jsonLines(tool.out());
    // Three chip objects, then the totals object, in that order.
    QCOMPARE(json.size(), 4);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(json[i].value(QStringLiteral("command")).toString(), QStringLiteral("batch"));
        QCOMPARE(json[i].value(QStringLiteral("ok")).toBool(), true);
        // "number" counts chips from 1; "serial" counts from START.
        QCOMPARE(json[i].value(QStringLiteral("number")).toInt(), i + 1);
        QCOMPARE(json[i].value(QStringLiteral("serial")).toInt(), 1000 + i);
        QCOMPARE(json[i].value(QStringLiteral("chip")).toString(), QStringLiteral("AT89C2051"));
    }
    const QJsonObject totals = json[3].value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("passed")).toInt(), 3);
    QCOMPARE(totals.value(QStringLiteral("failed")).toInt(), 0);
    // No --count was given, so the run ended when its input did.
    QCOMPARE(json[3].value(QStringLiteral("ended")).toString(), QStringLiteral("end-of-input"));
    // One past the last serial used: 1000 + 3.
    QCOMPARE(json[3].value(QStringLiteral("next_serial")).toInt(), 1003);
    QCOMPARE(json[3].value(QStringLiteral("exit")).toInt(), 0);

    // the log: one line per chip, its serial last
    const QStringList lines = QString::fromUtf8(testsupport::readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line per chip; empty pieces from the final newline are skipped.
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QStringList f = lines[i].split(QLatin1Char('\t'));
        // Ten tab-separated fields: chip type and command at 2–3, the result at 7, the serial at
        // 9.
        QCOMPARE(f.size(), 10);
        QCOMPARE(f.mid(2, 2), (QStringList{QStringLiteral("AT89C2051"), QStringLiteral("batch")}));
        QCOMPARE(f[7], QStringLiteral("ok"));
        QCOMPARE(f[9], QString::number(1000 + i));
    }
}

// How a run from standard input ends: --count chips passed, or the end of the input.
void TestBatch::endOfRun_data() {
    // Each row gives the bytes fed to standard input, extra options, how many chips must pass, and
    // the "ended" reason in the totals.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("passed");
    QTest::addColumn<QString>("ended");
    // Four lines are waiting, but --count 2 stops the run after two chips; the remaining input is
    // never read as chips.
    QTest::newRow("--count before the input ends")
        << QByteArray("\n\n\n\n") << QStringList{"--count", "2"} << 2 << "count";
    // One line, then end of file: one chip, and the count is not reached.
    QTest::newRow("input ends before --count")
        << QByteArray("\n") << QStringList{"--count", "5"} << 1 << "end-of-input";
    // Even with no chip at all, the totals object is still written.
    QTest::newRow("no input at all") << QByteArray() << QStringList{} << 0 << "end-of-input";
    // Any line counts, whatever it says, and a last line without its newline still counts as a
    // chip: two chips.
    QTest::newRow("last line without its end") << QByteArray("a\nb") << QStringList{} << 2 << "end-of-input";
}

// Started with QProcess directly rather than Tool, so the whole input can be written and closed
// before the run starts reading.
void TestBatch::endOfRun() {
    QFETCH(QByteArray, input);
    QFETCH(QStringList, options);
    QFETCH(int, passed);
    QFETCH(QString, ended);
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
            QStringList{QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("--json"), QStringLiteral("batch"),
                        blink()} +
                options);
    p.write(input);
    // Closing the write channel gives the program end of file. Without it, the "end-of-input" rows
    // would hang until the 60 s wait ran out.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(err.contains(QStringLiteral("%1 passed, 0 failed").arg(passed)), qPrintable(err));
    const QList<QJsonObject> json = jsonLines(p.readAllStandardOutput());
    // One object per passed chip plus the totals.
    QCOMPARE(json.size(), passed + 1);
    QCOMPARE(json.last().value(QStringLiteral("ended")).toString(), ended);
    QCOMPARE(json.last().value(QStringLiteral("totals")).toObject().value(QStringLiteral("chips")).toInt(), passed);
}

// Two runs share one state file. The second run ignores its own START and continues from where the
// first stopped.
void TestBatch::stateCarriedToNextRun() {
    Board board;
    const QString state = board.dir.filePath(QStringLiteral("serial.state"));
    // Runs a whole batch on this board with the given field and input, and returns what it said on
    // standard error.
    const auto runWith = [&](const QString& field, const QByteArray& input) {
        QProcess p;
        p.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
                {QStringLiteral("-p"), board.port(), QStringLiteral("-b"), QStringLiteral("115200"),
                 QStringLiteral("batch"), blink(), QStringLiteral("--serial"), field, QStringLiteral("--serial-state"),
                 state});
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return QString::fromLocal8Bit(p.readAllStandardError());
    };
    // Two lines: serials 1000 and 1001.
    QString err = runWith(QStringLiteral("0xF0:1000"), "\n\n");
    QVERIFY2(err.contains(QStringLiteral("chip 2: PASS serial 1001")), qPrintable(err));
    // The state file is an SQLite database, which starts with the standard SQLite header text.
    QVERIFY(testsupport::readAll(state).startsWith("SQLite format 3"));
    // the file decides, not START
    err = runWith(QStringLiteral("0xF0:5000"), "\n");
    // START 5000 is ignored: the third chip overall gets 1002.
    QVERIFY2(err.contains(QStringLiteral("chip 1: PASS serial 1002")), qPrintable(err));
    QCOMPARE(serialIn(board.chip()), 1002);
    QVERIFY2(err.contains(QStringLiteral("; next serial 1003\n")), qPrintable(err));
}

// A chip taken out in the middle of its write may hold its number, which is then void (its
// verification fails).
void TestBatch::failedChipKeepsItsNumber_data() {
    // A single row, a chip taken out during its write. The test also has a path for a chip taken
    // out before its line, which expects the error kind unknown-chip.
    QTest::addColumn<bool>("duringWrite");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("nextSerial");
    // the empty socket reads FF, so the next row does not read back as sent; the chip may hold
    // its number, which is void
    QTest::newRow("taken out while written") << true << ": the board refused write row " << 1002;
}

// Chip 1 passes with 1000 and chip 2 fails. Chip 3 must get nextSerial, so a number that a failed
// chip may hold is never given out again.
void TestBatch::failedChipKeepsItsNumber() {
    QFETCH(bool, duringWrite);
    QFETCH(QString, failure);
    QFETCH(int, nextSerial);
    // With duringWrite, the board gets --program-us 2000 and the Tool its second argument set, the
    // same pair signalStopsTheRun uses to send a signal in the middle of a write.
    Board board(duringWrite ? QStringList{QStringLiteral("--program-us"), QStringLiteral("2000")} : QStringList{});
    Tool tool({QStringLiteral("-p"), board.port(), QStringLiteral("--json"), QStringLiteral("batch"), blink(),
               QStringLiteral("--serial"), QStringLiteral("0xF0:1000")},
              duringWrite);
    // Chip 1, a normal pass.
    tool.line();
    QVERIFY2(tool.waitFor(QStringLiteral("chip 1: PASS serial 1000")), qPrintable(tool.err()));
    // The other path empties the socket before Enter, so chip 2 finds no chip at all.
    if (!duringWrite)
        board.sim->takeChipOut();
    tool.mark();
    tool.line();
    if (duringWrite) {
        // The progress line for row 3 shows the write is under way. Taking the chip out only now
        // makes the failure land mid-write, after earlier rows, which may include the serial, were
        // written.
        QVERIFY(tool.waitFor(QStringLiteral("@rows write 3 16\n")));
        board.sim->takeChipOut();
    }
    QVERIFY2(tool.waitFor(QStringLiteral("chip 2: FAIL in ")), qPrintable(tool.err()));
    QVERIFY2(tool.waitFor(failure), qPrintable(tool.err()));
    // A fresh erased chip for chip 3; putChipIn returns only once the board confirmed it.
    board.sim->putChipIn();
    tool.line();
    // 1001 went with failed chip 2, so chip 3 gets 1002.
    QVERIFY2(tool.waitFor(QStringLiteral("chip 3: PASS serial %1").arg(nextSerial)), qPrintable(tool.err()));
    QCOMPARE(serialIn(board.chip()), nextSerial);
    // Exit status 1 because one chip failed.
    QCOMPARE(tool.finish(), 1);
    QVERIFY2(tool.err().contains(QStringLiteral("\n2 passed, 1 failed")), qPrintable(tool.err()));
    const QList<QJsonObject> json = jsonLines(tool.out());
    // Chips 1–3 and the totals.
    QCOMPARE(json.size(), 4);
    QCOMPARE(json[1].value(QStringLiteral("ok")).toBool(), false);
    // The failed chip reports no serial, even though its bytes may hold 1001.
    QVERIFY(json[1].value(QStringLiteral("serial")).isNull());
    QCOMPARE(json[1].value(QStringLiteral("error")).toObject().value(QStringLiteral("kind")).toString(),
             duringWrite ? QStringLiteral("refused") : QStringLiteral("unknown-chip"));
    QCOMPARE(json[3].value(QStringLiteral("exit")).toInt(), 1);
}

// --auto: a chip in the socket when the run starts is left alone until taken out; then each chip
// put in is programmed once, and the run waits for it to be taken out again.
void TestBatch::autoWaitsForChipOutThenIn() {
    // A chip already in the socket, filled with a pattern no program image matches: 2048 bytes,
    // the AT89C2051's size.
    const QByteArray old(2048, char(0x5A));
    Board board({}, old);
    Tool tool({QStringLiteral("-p"), board.port(), QStringLiteral("batch"), blink(), QStringLiteral("--auto"),
               QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--serial"), QStringLiteral("0xF0:7")});
    // The run must ask for the old chip to be taken out and leave its contents as they were, as
    // the next comparison checks.
    QVERIFY2(tool.waitFor(QStringLiteral("take the chip out of the socket")), qPrintable(tool.err()));
    QCOMPARE(board.chip(), old);
    board.sim->takeChipOut();
    // START 7, so chip 1 gets 7 and chip 2 gets 8, that is 6 + chip.
    for (int chip = 1; chip <= 2; ++chip) {
        QVERIFY2(tool.waitFor(QStringLiteral("waiting for chip %1 in the socket").arg(chip)), qPrintable(tool.err()));
        // from here on: the chip's PASS line and the request that follows it may come in one read
        tool.mark();
        board.sim->putChipIn();
        QVERIFY2(tool.waitFor(QStringLiteral("chip %1: PASS serial %2").arg(chip).arg(6 + chip)),
                 qPrintable(tool.err()));
        QCOMPARE(serialIn(board.chip()), 6 + chip);
        // Only after chip 1: --count 2 ends the run after chip 2, so no request follows it.
        if (chip == 1) {
            // the programmed chip stays in: the run asks for it to be taken out, and waits
            QVERIFY2(tool.waitFor(QStringLiteral("take the chip out of the socket\n")), qPrintable(tool.err()));
            board.sim->takeChipOut();
        }
    }
    QVERIFY2(tool.finish() == 0, qPrintable(tool.err()));
    QVERIFY2(tool.err().contains(QStringLiteral("\n2 passed, 0 failed")), qPrintable(tool.err()));
    QCOMPARE(tool.err().count(QStringLiteral(": PASS")), 2);
}

// Enter on an empty socket: no chip, not a failed one; its number goes to the next chip and the
// run's exit status is that of its chips.
void TestBatch::emptySocketIsNoChip() {
    // Enter on an empty socket must not consume a number: chip 2 still gets 1001, and the run
    // exits 0.
    Board board;
    Tool tool({QStringLiteral("-p"), board.port(), QStringLiteral("--json"), QStringLiteral("batch"), blink(),
               QStringLiteral("--serial"), QStringLiteral("0xF0:1000")});
    tool.line();
    QVERIFY2(tool.waitFor(QStringLiteral("chip 1: PASS serial 1000")), qPrintable(tool.err()));
    // takeChipOut returns true only once the board confirmed it, so the next line meets an empty
    // socket.
    QVERIFY(board.sim->takeChipOut());
    tool.mark();
    tool.line();
    // The removed chip reads FF FF as its signature; the run names chip 2 again and waits for
    // another Enter.
    QVERIFY2(tool.waitFor(QStringLiteral("no chip in the socket (it reads FF FF): put chip 2 in and press Enter")),
             qPrintable(tool.err()));
    QVERIFY(board.sim->putChipIn());
    tool.line();
    // The number skipped by the empty socket goes to the chip actually programmed.
    QVERIFY2(tool.waitFor(QStringLiteral("chip 2: PASS serial 1001")), qPrintable(tool.err()));
    QVERIFY2(tool.finish() == 0, qPrintable(tool.err()));
    QVERIFY2(tool.err().contains(QStringLiteral("\n2 passed, 0 failed (2 chips")), qPrintable(tool.err()));
    QVERIFY(!tool.err().contains(QStringLiteral("FAIL")));
    // No JSON object for the empty attempt: two chips and the totals, 3 in all.
    QCOMPARE(jsonLines(tool.out()).size(), 3); // two chips and the totals
}

// Enter pressed again at the terminal with the chip still in the socket: the chip is read before
// its erase and the operator asked. Yes: a new number, the old one void (on no chip any more);
// no (or nothing): the chip is left as it is and the run goes on.
void TestBatch::sameChipAgainAtTheTerminal_data() {
    // Each row gives the answer typed at the prompt, the line expected next, the serial the chip
    // ends with, and which serials the record lists as pass and as void.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("chipHolds");
    QTest::addColumn<QList<int>>("passed");
    QTest::addColumn<QList<int>>("voided");
    // Yes: the chip is reprogrammed as chip 2 with 1001, and 1000, now on no chip, becomes void.
    QTest::newRow("yes") << QByteArray("y\n") << "chip 2: PASS serial 1001" << 1001 << QList<int>{1001}
                         << QList<int>{1000};
    // An empty answer is no: the chip keeps 1000 and nothing is voided.
    QTest::newRow("no") << QByteArray("\n") << "chip 2 is left as it was" << 1000 << QList<int>{1000} << QList<int>{};
}

// Standard input here is a pseudo-terminal, not a pipe, because the run asks its question only of
// a terminal.
void TestBatch::sameChipAgainAtTheTerminal() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, said);
    QFETCH(int, chipHolds);
    QFETCH(QList<int>, passed);
    QFETCH(QList<int>, voided);
    Board board;
    // posix_openpt, grantpt and unlockpt must all succeed before the terminal side named by
    // ptsname can be opened.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // Closes the master on every way out, including a failed QVERIFY returning early.
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    const QByteArray terminal = ::ptsname(master);
    QProcess p;
    // Runs in the child between fork and exec: it opens the terminal side and makes it the child's
    // standard input.
    p.setChildProcessModifier([terminal] {
        const int fd = ::open(terminal.constData(), O_RDWR);
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    });
    p.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
            {QStringLiteral("-p"), board.port(), QStringLiteral("batch"), blink(), QStringLiteral("--serial"),
             QStringLiteral("0xF0:1000")});
    QString err;
    // Collects standard error until text appears, the 30 s pass, or the process ends, and then
    // reports whether the text was seen.
    const auto waitFor = [&](const QString& text) {
        QElapsedTimer t;
        t.start();
        while (!err.contains(text) && t.elapsed() < 30000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            err += QString::fromLocal8Bit(p.readAllStandardError());
        }
        return err.contains(text);
    };
    QVERIFY2(waitFor(QStringLiteral("put chip 1 in the socket and press Enter")), qPrintable(err));
    // Writing to the master is typing at the terminal: this newline is the operator's Enter.
    QCOMPARE(::write(master, "\n", 1), 1);
    QVERIFY2(waitFor(QStringLiteral("chip 1: PASS serial 1000")), qPrintable(err));
    // Enter again with chip 1 still in the socket.
    QCOMPARE(::write(master, "\n", 1), 1);
    // The exact prompt, so that reading the chip before its erase and the offer to void 1000 are
    // both checked.
    QVERIFY2(waitFor(QStringLiteral("chip 2: this chip already holds serial 1000 of this run (read before the "
                                    "erase). Program it again with a new number, making 1000 void? [y/N] ")),
             qPrintable(err));
    // The row's answer, typed as is.
    QCOMPARE(::write(master, answer.constData(), size_t(answer.size())), answer.size());
    QVERIFY2(waitFor(said), qPrintable(err));
    // In canonical mode, Ctrl-D on an empty line gives the reader end of file, which ends the run
    // normally.
    QCOMPARE(::write(master, "\x04", 1), 1); // Ctrl-D: the end of the input
    QVERIFY(p.waitForFinished(30000));
    err += QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(err));
    // What the chip holds in the end, read from its bytes.
    QCOMPARE(serialIn(board.chip()), chipHolds);
    // the record: a number on no chip is void, never pass
    const auto h = testsupport::run(QStringLiteral("tarnwick-cli"),
                                    {QStringLiteral("--json"), QStringLiteral("history"), QStringLiteral("--record"),
                                     data_->filePath(QStringLiteral("tarnwick/serials.record"))});
    // Records are sorted by result; any other result is ignored here.
    QList<int> pass, gone;
    for (const QJsonObject& o : jsonLines(h.out)) {
        const QString result = o.value(QStringLiteral("result")).toString();
        if (result == QLatin1String("pass"))
            pass.append(o.value(QStringLiteral("serial")).toInt());
        else if (result == QLatin1String("void"))
            gone.append(o.value(QStringLiteral("serial")).toInt());
    }
    // Lists, so both order and repetition count.
    QCOMPARE(pass, passed);
    QCOMPARE(gone, voided);
}

// A poll whose answer comes after its bound (a busy host) is asked again: the run goes on
// rather than calling the board gone.
void TestBatch::autoPollAnsweredLate() {
    // The board answers the signature poll late, by the amount --late-signature gives. The run
    // must ask again rather than give up on the board.
    Board board({QStringLiteral("--late-signature"), QStringLiteral("3")});
    Tool tool({QStringLiteral("-p"), board.port(), QStringLiteral("batch"), blink(), QStringLiteral("--auto"),
               QStringLiteral("--count"), QStringLiteral("1")});
    // The simulated board starts with a chip in, which the --auto run first asks to have taken
    // out.
    QVERIFY2(tool.waitFor(QStringLiteral("take the chip out of the socket")), qPrintable(tool.err()));
    board.sim->takeChipOut();
    QVERIFY2(tool.waitFor(QStringLiteral("waiting for chip 1 in the socket")), qPrintable(tool.err()));
    board.sim->putChipIn();
    QVERIFY2(tool.waitFor(QStringLiteral("chip 1: PASS")), qPrintable(tool.err()));
    QVERIFY2(tool.finish() == 0, qPrintable(tool.err()));
    // A late answer must not be reported as no answer.
    QVERIFY2(!tool.err().contains(QStringLiteral("no answer")), qPrintable(tool.err()));
}

// Two boards in one --auto run share one serial sequence. --count 3 applies to each board, giving
// six chips and serials 1000 to 1005, none repeated or skipped.
void TestBatch::twoBoardsNeverShareANumber() {
    // Both boards start empty, so neither run meets an old chip to be taken out first.
    Board a({QStringLiteral("--no-chip")}), b({QStringLiteral("--no-chip")});
    const QList<Board*> boards{&a, &b};
    Tool tool({QStringLiteral("-p"), a.port(), QStringLiteral("-p"), b.port(), QStringLiteral("--json"),
               QStringLiteral("batch"), blink(), QStringLiteral("--auto"), QStringLiteral("--count"),
               QStringLiteral("3"), QStringLiteral("--serial"), QStringLiteral("0xF0:1000")});
    // each board's operator: a chip in when asked for, out once it passed
    int handled = 0;
    QElapsedTimer t;
    t.start();
    // Plays both operators while the run lasts, up to 120 s: each line prefixed by a board's port
    // is acted on for that board.
    while (tool.poll() && t.elapsed() < 120000) {
        const QStringList lines = tool.err().split(QLatin1Char('\n'));
        // handled persists across polls, so each line is acted on once. The last piece after the
        // final newline may be incomplete and waits for the next poll.
        for (; handled < lines.size() - 1; ++handled)
            for (Board* board : boards) {
                const QString& line = lines.at(handled);
                if (!line.startsWith(QStringLiteral("[%1] ").arg(board->port())))
                    continue;
                // A chip in when one is asked for, and out once it passed, so that the board's
                // next poll finds an empty socket and then a new chip.
                if (line.contains(QStringLiteral("waiting for chip")))
                    board->sim->putChipIn();
                else if (line.contains(QStringLiteral(": PASS serial")))
                    board->sim->takeChipOut();
            }
    }
    // finish() ends the tool, whether the loop stopped on its own or by the time bound.
    QVERIFY2(tool.finish() == 0, qPrintable(tool.err()));
    std::set<int> serials;
    for (const QJsonObject& o : jsonLines(tool.out()))
        if (o.contains(QStringLiteral("serial")))
            serials.insert(o.value(QStringLiteral("serial")).toInt());
    // A set: six distinct serials exactly, so a number used twice would leave one missing.
    QCOMPARE(serials, (std::set<int>{1000, 1001, 1002, 1003, 1004, 1005}));
    QVERIFY2(tool.err().contains(QStringLiteral("all boards: 6 passed, 0 failed")), qPrintable(tool.err()));
}

// Each row gives the command, its options, whether a second board is named, the expected exit
// status (2 or 3 in these rows), and the message that must appear exactly once.
void TestBatch::refusedBeforeFirstChip_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("twoBoards");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The serial field at 0x10 lands on the program itself, where the image holds 0x02.
    QTest::newRow("image holds data at the serial") << "batch" << QStringList{"--serial", "0x10:1"} << false << 3
                                                    << "holds data at 0x0010 (0x02), where the serial number's";
    // Four bytes at 0xA4 reach into the image's data.
    QTest::newRow("4 bytes reaching into the image")
        << "batch" << QStringList{"--serial", "0xA4:1:4:be"} << false << 3 << "holds data at 0x00A4";
    // BAD is replaced by a file whose first line is "next soon", which is neither of the formats
    // accepted.
    QTest::newRow("a state file that is not one")
        << "batch" << QStringList{"--serial", "0xF0:1", "--serial-state", "BAD"} << false << 3
        << "is neither a record nor an old serial state: line 1 is not";
    // 0x900 plus two bytes lies past the AT89C2051's last address 0x07FF.
    QTest::newRow("serial field past the chip")
        << "batch" << QStringList{"--serial", "0x900:1"} << false << 2
        << "--serial 0x900:1: the serial number's 2 bytes at 0x0900 go past the AT89C2051's last address 0x07FF; "
           "the chip is untouched";
    // This row is run with the 4 KB image built below.
    QTest::newRow("image bigger than the chip")
        << "batch" << QStringList{"--serial", "0xF0:1"} << false << 3
        << "ends at 0x0FFF, past the AT89C2051's last address 0x07FF; nothing was written (use --truncate to write "
           "the first 2048 bytes only); no chip was touched";
    QTest::newRow("an image that cannot be read")
        << "batch" << QStringList{"--serial", "0xF0:1"} << false << 3 << "cannot read '/nonexistent.hex'";
    QTest::newRow("state without serial")
        << "batch" << QStringList{"--serial-state", "x"} << false << 2 << "needs --serial";
    QTest::newRow("bad field") << "batch" << QStringList{"--serial", "0xF0"} << false << 2 << "needs ADDR:START";
    QTest::newRow("count 0") << "batch" << QStringList{"--count", "0"} << false << 2 << "--count needs a whole number";
    // Reading Enter from standard input is refused when two boards are named.
    QTest::newRow("two boards from standard input")
        << "batch" << QStringList{"--serial", "0xF0:1"} << true << 2 << "batch on several boards needs --auto";
    // --auto belongs only to batch.
    QTest::newRow("batch option on another command")
        << "write" << QStringList{"--auto"} << false << 2 << "unknown option";
}

// Each refusal must come before any chip: both boards keep their pattern, and no chip 1 line
// appears.
void TestBatch::refusedBeforeFirstChip() {
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    QFETCH(bool, twoBoards);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QByteArray old(2048, char(0x5A));
    Board a({}, old), b({}, old);
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.state"));
    // The state file named by the BAD rows; its first line is not a recognized line.
    writeFile(bad, "next soon\n");
    // BAD is only a marker in the row data, swapped here for the real path.
    options.replaceInStrings(QStringLiteral("BAD"), bad);
    QStringList args{QStringLiteral("-p"), a.port()};
    if (twoBoards)
        args << QStringLiteral("-p") << b.port();
    // a 4 KB image, its serial's place erased
    QByteArray big(4096, char(0xFF));
    big[4095] = 0x12;
    const QString bigImage = dir.filePath(QStringLiteral("big.bin"));
    writeFile(bigImage, big);
    // the one row about the image itself names it in its message
    args << command
         << (message.contains(QStringLiteral("/nonexistent.hex")) ? QStringLiteral("/nonexistent.hex")
             : message.contains(QStringLiteral("0x0FFF"))         ? bigImage
                                                                  : blink());
    Tool tool(args + options);
    // A line of input ready, so that a run that wrongly went on would reach chip 1 and show it.
    tool.line();
    QCOMPARE(tool.finish(), exitCode);
    // Counted, not just searched: the message must appear exactly once.
    QCOMPARE(tool.err().count(message), 1); // said once
    QVERIFY(!tool.err().contains(QStringLiteral("chip 1:")));
    QCOMPARE(a.chip(), old);
    QCOMPARE(b.chip(), old);
}

// A signal while a chip is written, or while the run waits for one: the chip reported cancelled,
// the totals said, the board idle for the next command.
void TestBatch::signalStopsTheRun_data() {
    // Each row gives the signal, whether the run uses --auto, the text after which the signal is
    // sent, a line expected afterwards, and the totals line.
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("autoWait");
    QTest::addColumn<QString>("sendWhen"); // the signal goes once this is said
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("totals");
    // After the progress line for row 2 the chip is mid-write; it must be reported cancelled, not
    // failed.
    QTest::newRow("SIGINT while written") << SIGINT << false << "@rows write 2 16\n"
                                          << "chip 1: CANCELLED in "
                                          << "\n0 passed, 0 failed, 1 cancelled";
    QTest::newRow("SIGHUP while written") << SIGHUP << false << "@rows write 2 16\n"
                                          << "chip 1: CANCELLED in "
                                          << "\n0 passed, 0 failed, 1 cancelled";
    // Chip 1 passed and the run waits for the next line; nothing was cancelled.
    QTest::newRow("SIGTERM waiting for a line") << SIGTERM << false << "chip 1: PASS"
                                                << "stopped by SIGTERM while waiting for chip 2"
                                                << "\n1 passed, 0 failed";
    // --auto on an empty board: the signal arrives while the socket is polled for chip 1.
    QTest::newRow("SIGINT polling an empty socket") << SIGINT << true << "waiting for chip 1 in the socket"
                                                    << "stopped by SIGINT while waiting for chip 1"
                                                    << "\n0 passed, 0 failed";
}

void TestBatch::signalStopsTheRun() {
    QFETCH(int, signal);
    QFETCH(bool, autoWait);
    QFETCH(QString, sendWhen);
    QFETCH(QString, said);
    QFETCH(QString, totals);
    // --no-chip only for --auto, which starts waiting on an empty socket.
    Board board(QStringList{QStringLiteral("--program-us"), QStringLiteral("2000")} +
                (autoWait ? QStringList{QStringLiteral("--no-chip")} : QStringList{}));
    // The Tool's second argument set, as in failedChipKeepsItsNumber during a write.
    Tool tool(QStringList{QStringLiteral("-p"), board.port(), QStringLiteral("--json"), QStringLiteral("batch"),
                          blink(), QStringLiteral("--serial"), QStringLiteral("0xF0:1000")} +
                  (autoWait ? QStringList{QStringLiteral("--auto")} : QStringList{}),
              true);
    // Only the line-driven run needs an Enter to start chip 1.
    if (!autoWait)
        tool.line();
    QVERIFY2(tool.waitFor(sendWhen), qPrintable(tool.err()));
    tool.signal(signal);
    // 128 plus the signal number, for example SIGINT 2 gives 130 and SIGTERM 15 gives 143, on both
    // standard error and the JSON totals.
    QCOMPARE(tool.finish(), 128 + signal);
    QVERIFY2(tool.err().contains(said), qPrintable(tool.err()));
    QVERIFY2(tool.err().contains(totals), qPrintable(tool.err()));
    const QList<QJsonObject> json = jsonLines(tool.out());
    QCOMPARE(json.last().value(QStringLiteral("exit")).toInt(), 128 + signal);
    QCOMPARE(json.last().value(QStringLiteral("error")).toObject().value(QStringLiteral("kind")).toString(),
             QStringLiteral("cancelled"));
    // the board was left idle: the next command works
    const auto next =
        testsupport::run(QStringLiteral("tarnwick-cli"), {QStringLiteral("-p"), board.port(), QStringLiteral("-b"),
                                                          QStringLiteral("115200"), QStringLiteral("board")});
    QVERIFY2(next.exitCode == 0, qPrintable(next.err));
}

// --lock: each chip locked once it verified, on a board that names the feature; a classic board
// is refused before the first chip, and is sent no lock command.
void TestBatch::lockBits_data() {
    // Each row gives the board's identity, empty meaning no --identity option, then the --lock
    // level, the exit status, and a text the run must say.
    QTest::addColumn<QString>("identity"); // empty: a classic board
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // An identity that includes lock: two chips pass and are locked at level 1.
    QTest::newRow("our board, LB1") << "Tarnwick 2.0 stream lock"
                                    << "1" << 0 << "chip 2: PASS serial 1001 in ";
    QTest::newRow("our board, LB1 and LB2") << "Tarnwick 2.0 lock"
                                            << "2" << 0 << ", locked (LB1 and LB2)";
    // A board without the feature: refused before any chip, exit 1, with the refusal followed
    // directly by zero totals.
    QTest::newRow("classic board") << ""
                                   << "1" << 1
                                   << "tarnwick-cli: the board cannot set lock bits: it speaks the classic "
                                      "protocol only\n0 passed, 0 failed";
}

void TestBatch::lockBits() {
    QFETCH(QString, identity);
    QFETCH(QString, level);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    Board board(identity.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--identity"), identity});
    // The trace of the serial exchange, used to count lock commands on the wire.
    const QString trace = board.dir.filePath(QStringLiteral("wire.trace"));
    Tool tool({QStringLiteral("-p"), board.port(), QStringLiteral("--json"), QStringLiteral("--trace"), trace,
               QStringLiteral("batch"), blink(), QStringLiteral("--serial"), QStringLiteral("0xF0:1000"),
               QStringLiteral("--lock"), level});
    // Two lines, two chips when the board supports locking.
    tool.line();
    tool.line();
    QCOMPARE(tool.finish(), exitCode);
    QVERIFY2(tool.err().contains(said), qPrintable(tool.err()));
    const QList<QJsonObject> json = jsonLines(tool.out());
    // No chip is programmed when the run is refused.
    const int chips = exitCode == 0 ? 2 : 0;
    QCOMPARE(json.size(), chips + 1);
    for (int i = 0; i < chips; ++i)
        QCOMPARE(json[i].value(QStringLiteral("lock")).toInt(), level.toInt());
    // One "GL" plus the level per locked chip, for example "GL2" twice for level 2; on the classic
    // board, zero, so no lock command was sent.
    QCOMPARE(QString::fromLatin1(testsupport::readAll(trace)).count(QStringLiteral("GL") + level), chips);
    if (exitCode != 0) {
        QCOMPARE(json[0].value(QStringLiteral("error")).toObject().value(QStringLiteral("kind")).toString(),
                 QStringLiteral("unsupported"));
        // The refused run leaves the board's chip erased: 2048 bytes of FF.
        QCOMPARE(board.chip(), QByteArray(2048, char(0xFF))); // untouched
    }
}

// A main with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
