// The HEX parse into the images: ends, messages, bad lines, the marker test, capacity, and the
// strict reading of the command-line tool.
#include "TestSupport.h"
#include "core/Colours.h"
#include "core/ConversionError.h"
#include "image/HexParser.h"
#include "image/ImageFiles.h"
#include "image/RecordMarker.h"
#include "image/TextFile.h"
#include "window/presenter/HeadlessWindow.h"
#include "window/presenter/WindowPresenter.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// The window's parse as the import runs it: the presenter on a window without widgets.
struct Parse {
    // Holds the images the presenter parses into; tests read nSt(), writeEnd and writeData from it
    // after run.
    Images state;
    HeadlessWindow window;
    VirtualClock clock;
    // Built from the clock's address, so clock must stay declared above it.
    LinkSession session{&clock};
    // Declared last because it holds window, session and state, and members are constructed in
    // declaration order.
    WindowPresenter presenter{window, session, state};

    // Puts the lines into the headless window as its input and returns what ParseDataW returns; a
    // ConversionError thrown there passes straight out of run, which conversionErrors relies on.
    bool run(const QStringList& lines) {
        window.setInputLines(lines);
        return presenter.ParseDataW();
    }
};

} // namespace

// The _data slots fill the rows that their namesakes fetch with QFETCH.
class TestHexParse : public QObject {
    Q_OBJECT

private slots:
    void ends_data();
    void ends();
    void bigMessage_data();
    void bigMessage();
    void markerFailureStopsParse();
    void conversionErrors_data();
    void conversionErrors();
    void fieldRules();
    void highAddressesStayInsideImages();
    void extendedBaseIsPastTheChip();
    void strictReading_data();
    void strictReading();
    void strictBytesOfAnySize();
    void markerOrdering_data();
    void markerOrdering();
    void fixturesMatchReferenceImages_data();
    void fixturesMatchReferenceImages();
    void badChecksumFixture();
};

void TestHexParse::ends_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("end");
    // In every row nSt is the end divided by 16 and rounded down, so 0x13 gives 1 and 0x123 gives
    // 0x12.
    QTest::addColumn<int>("nSt");
    QTest::newRow("no lines") << QStringList{} << 0 << 0;
    QTest::newRow("eof only") << QStringList{":00000001FF"} << 0 << 0;
    // records out of address order: the end is the highest address reached
    QTest::newRow("out of order") << QStringList{":10000000000102030405060708090A0B0C0D0E0F78",
                                                 ":1000F000000102030405060708090A0B0C0D0E0F78",
                                                 ":10001000000102030405060708090A0B0C0D0E0F78"}
                                  << 0x100 << 0x10;
    // A record with a count of zero still moves the end to its address.
    QTest::newRow("zero count record") << QStringList{":00012300DC"} << 0x123 << 0x12;
    // The extended address record adds nothing, and the end-of-file record does not stop the
    // parse: the record after it, three bytes at 0x10, takes the end to 0x13 despite its checksum.
    QTest::newRow("type 04 skipped, eof mid-file")
        << QStringList{":020000040000FA", ":00000001FF", ":0300100001020300"} << 0x13 << 1;
    // The blank line between the two records is passed over, so one-byte records at 0 and 1 give
    // an end of 2.
    QTest::newRow("empty line passes") << QStringList{":0100000011", "", ":0100010022"} << 2 << 0;
    // The end follows the count, 1, not the number of digits on the line.
    QTest::newRow("count shorter than data") << QStringList{":01000000AABBCC"} << 1 << 0;
}

void TestHexParse::ends() {
    QFETCH(QStringList, lines);
    QFETCH(int, end);
    QFETCH(int, nSt);
    Image image{};
    // The library reading and the window's reading must agree on the end.
    const ParseOutcome r = parseHexLines(lines, image, Chip::AT89C2051);
    QVERIFY(r.completed());
    QCOMPARE(r.end, end);
    Parse p;
    QVERIFY(p.run(lines));
    QCOMPARE(p.state.nSt(), nSt);
    QCOMPARE(p.state.writeEnd, end);
    // The dump has one line per 16 bytes up to the end, rounded up: an end of 0x13 gives two
    // lines.
    QCOMPARE(p.window.dumpLines().size(), end / 16 + (end % 16 ? 1 : 0));
}

void TestHexParse::bigMessage_data() {
    QTest::addColumn<int>("sign");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("big");
    // Big is expected only once the end passes the chip size, 2048 bytes for the 2051 and 4096 for
    // the 4051; an end equal to the size is not big.
    QTest::newRow("2051 end 2047") << 21 << 2047 << false;
    QTest::newRow("2051 fills chip") << 21 << 2048 << false;
    QTest::newRow("2051 past chip") << 21 << 2049 << true;
    QTest::newRow("4051 fills chip") << 41 << 4096 << false;
    QTest::newRow("4051 past chip") << 41 << 4097 << true;
}

void TestHexParse::bigMessage() {
    QFETCH(int, sign);
    QFETCH(int, end);
    QFETCH(bool, big);
    Parse p;
    p.state.Sign = sign == 41 ? Chip::AT89C4051 : Chip::AT89C2051;
    // The file name shows up only in the success message checked below.
    p.state.sFileName = QStringLiteral("demo.hex");
    // Writes one byte at end - 1 so the parse ends exactly at end; for an end of 2049 the address
    // 2048 becomes "0800" and the line ":010800000011".
    p.run({QStringLiteral(":01%1000011").arg(end - 1, 4, 16, QLatin1Char('0')).toUpper()});
    const HeadlessWindow& window = p.window;
    if (big) {
        QCOMPARE(window.statusText,
                 QStringLiteral("File import successful. However, it's big!!\r\nand will be truncated on recording!"));
        QCOMPARE(window.statusColour, errCol);
    } else {
        QCOMPARE(window.statusText, QStringLiteral("File demo.hex\r\n import successful"));
        QCOMPARE(window.statusColour, luckCol);
    }
}

void TestHexParse::markerFailureStopsParse() {
    Parse p;
    p.run({QStringLiteral(":10000000000102030405060708090A0B0C0D0E0F78")});
    // This first run leaves nSt at 1 from its single 16-byte record, so the check after the failed
    // run can show that value was kept.
    QCOMPARE(p.state.nSt(), 1);
    // the sixth line begins with a letter: parse stops there, nSt kept, dump empty
    QVERIFY(!p.run({QStringLiteral(":0100000055"), QString(), QString(), QString(), QString(),
                    QStringLiteral("A0100000011"), QStringLiteral(":0100200066")}));
    // The window counts lines from zero: the letter is on the sixth line, index 5, and the four
    // empty lines before it pass the marker test.
    QCOMPARE(p.window.statusText, QStringLiteral("No record marker ':'\r\nin line 5"));
    QCOMPARE(p.window.statusColour, errCol);
    QVERIFY(p.window.dumpLines().isEmpty());
    QCOMPARE(p.state.nSt(), 1);
    // The line before the bad one was stored, and the line after it was not.
    QCOMPARE(p.state.writeData[0], 0x55);
    QCOMPARE(p.state.writeData[0x20], 0xFF);

    p.run({QStringLiteral("0100000011")});
    QCOMPARE(p.window.statusText, QStringLiteral("No record marker ':'\r\nin line 0"));
}

void TestHexParse::conversionErrors_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    // Each field is read with a '$' before its text, and the message quotes that text: the four
    // address characters " 000" become '$ 000'.
    QTest::newRow("blank in address") << ":01 0000011"
                                      << "'$ 000' is not a valid integer value";
    QTest::newRow("bad data digit") << ":01000000G1"
                                    << "'$G1' is not a valid integer value";
    // count longer than the data: the checksum is read as data, then nothing is left
    QTest::newRow("count too long") << ":0300000011EE"
                                    << "'$' is not a valid integer value";
    // The count field " 1" keeps its blank and fails the same way.
    QTest::newRow("blank in count") << ": 1000000AA"
                                    << "'$ 1' is not a valid integer value";
}

void TestHexParse::conversionErrors() {
    QFETCH(QString, line);
    QFETCH(QString, message);
    Parse p;
    // The try lets a ConversionError thrown inside run reach the catch; reaching QFAIL means none
    // came.
    try {
        p.run({line});
        QFAIL("no conversion error");
    } catch (const ConversionError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    // After a conversion error nothing counts as parsed: nSt stays 0 and the dump is empty.
    QCOMPARE(p.state.nSt(), 0);
    QVERIFY(p.window.dumpLines().isEmpty());
}

void TestHexParse::fieldRules() {
    Image image{};
    // lower-case digits; a byte with one digit left is read from that digit; bad checksum ignored
    QVERIFY(parseHexLines({QStringLiteral(":03000000ab0c1"), QStringLiteral(":0100100000FF")}, image, Chip::AT89C2051)
                .completed());
    // The third byte's field holds only "1", so it reads as 0x01, and byte 3, past the count,
    // reads 0xFF.
    QCOMPARE(image[0], 0xAB);
    QCOMPARE(image[1], 0x0C);
    QCOMPARE(image[2], 0x01);
    QCOMPARE(image[3], 0xFF);
    // The second line's checksum should be EF, not FF, yet its byte 00 is still stored at 0x10.
    QCOMPARE(image[0x10], 0x00);
}

void TestHexParse::highAddressesStayInsideImages() {
    Parse p;
    // $FFF0 is read unsigned: nothing stored, the end is beyond the chip, the dump shows $FF there
    QVERIFY(p.run({QStringLiteral(":1000000011111111111111111111111111111111EF"),
                   QStringLiteral(":10FFF000AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA00"),
                   QStringLiteral(":10100000BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB00")}));
    const Images& state = p.state;
    const HeadlessWindow& window = p.window;
    // The 16 bytes at 0xFFF0 take the end to 0x10000, and nSt is 0x10000 / 16 = 0x1000.
    QCOMPARE(state.writeEnd, 0x10000);
    QCOMPARE(state.nSt(), 0x1000);
    QCOMPARE(state.writeData[4100], 0xBB); // last byte inside the capacity
    // An end past the chip gives the error colour, as in bigMessage.
    QCOMPARE(window.statusColour, errCol);
    const QStringList dump = window.dumpLines();
    QCOMPARE(dump.size(), 0x1000);
    // The last of the 0x1000 dump lines covers 0xFFF0 and shows FF, because the AA bytes were not
    // stored.
    QCOMPARE(dump.last(), QStringLiteral(" FFF0   FFFF  FFFF  FFFF  FFFF  FFFF  FFFF  FFFF  FFFF"));
    // Only the BB bytes from 0x1000 through 0x1004 appear; from 0x1005 on the dump shows FF.
    QCOMPARE(dump[0x100], QStringLiteral(" 1000   BBBB  BBBB  BBFF  FFFF  FFFF  FFFF  FFFF  FFFF"));
}

// Data under a non-zero extended address belongs above 64 KB: it is not stored at its low
// address, and the import says the image is too big for the chip.
void TestHexParse::extendedBaseIsPastTheChip() {
    Parse p;
    p.state.sFileName = QStringLiteral("demo.hex");
    // The type 04 record with base 0001 sends the next record past 64 KB, and the second type 04
    // with base 0000 sends later records back to the low addresses.
    QVERIFY(p.run({QStringLiteral(":0100000011EE"), QStringLiteral(":020000040001F9"), QStringLiteral(":0100000022DD"),
                   QStringLiteral(":020000040000FA"), QStringLiteral(":0100010033CB"), QStringLiteral(":00000001FF")}));
    QCOMPARE(p.state.writeData[0], 0x11); // not overwritten by the data under base 1
    QCOMPARE(p.state.writeData[1], 0x33); // base 0 again: stored
    // The byte under base 1 gives an end of 0x10000, not 1 from its low address.
    QCOMPARE(p.state.writeEnd, 0x10000);
    QCOMPARE(p.window.statusColour, errCol);
    QCOMPARE(p.window.statusText,
             QStringLiteral("File import successful. However, it's big!!\r\nand will be truncated on recording!"));
    // an extended segment address record the same
    Image image{};
    // Type 02 with segment 0x1000 puts the byte at 0x1000 × 16 = 0x10000, so the end is again
    // 0x10000 and image[0] keeps its 0xFF.
    const ParseOutcome r = parseHexLines(
        QStringList{QStringLiteral(":020000021000EC"), QStringLiteral(":0100000022DD")}, image, Chip::AT89C2051);
    QCOMPARE(r.end, 0x10000);
    QCOMPARE(image[0], 0xFF);
}

void TestHexParse::strictReading_data() {
    using Kind = StrictProblem::Kind;
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("kind"); // -1: read without a problem
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("other"); // the earlier line a problem names too
    QTest::addColumn<int>("end");
    const QString eof = QStringLiteral(":00000001FF");
    // In rows without a problem, end is the end the reading reaches, and line and other stay 0.
    QTest::newRow("good, with blank lines and eof") << QStringList{":0100000011EE", "", eof, ""} << -1 << 0 << 0 << 1;
    QTest::newRow("zero extended address") << QStringList{":020000040000FA", ":0100000011EE", eof} << -1 << 0 << 0 << 1;
    // what old tools leave after the end
    QTest::newRow("Ctrl-Z after eof") << QStringList{":0100000011EE", eof, "\x1A"} << -1 << 0 << 0 << 1;
    QTest::newRow("Ctrl-Z on the eof line, blank lines")
        << QStringList{":0100000011EE", eof + "\x1A", "", "  "} << -1 << 0 << 0 << 1;
    QTest::newRow("overlap that agrees") << QStringList{":0200000011FFEE", ":0100000011EE", eof} << -1 << 0 << 0 << 2;
    QTest::newRow("no colon") << QStringList{":0100000011EE", "0100010022DC", eof} << int(Kind::NoColon) << 2 << 0 << 0;
    // The checksum of 01 00 00 00 11 is 0x100 - 0x12 = 0xEE, so EF is wrong.
    QTest::newRow("bad checksum") << QStringList{":0100000011EF", eof} << int(Kind::BadChecksum) << 1 << 0 << 0;
    // ED is the right checksum for a count of 2 with data 11, so the only fault here is the
    // missing second byte.
    QTest::newRow("count says 2, 1 byte")
        << QStringList{":0200000011ED", eof} << int(Kind::CountMismatch) << 1 << 0 << 0;
    QTest::newRow("odd digits") << QStringList{":0100000011E", eof} << int(Kind::BadDigits) << 1 << 0 << 0;
    QTest::newRow("not hex") << QStringList{":01000000XXEE", eof} << int(Kind::BadDigits) << 1 << 0 << 0;
    // The checksums in both rows are right; only the non-zero base is refused.
    QTest::newRow("type 04 non-zero") << QStringList{":020000040001F9", eof} << int(Kind::ExtendedAddress) << 1 << 0
                                      << 0;
    QTest::newRow("type 02 non-zero") << QStringList{":020000021000EC", eof} << int(Kind::ExtendedAddress) << 1 << 0
                                      << 0;
    QTest::newRow("data after eof") << QStringList{eof, ":0100000011EE"} << int(Kind::DataAfterEnd) << 2 << 0 << 0;
    // Ctrl-Z passes after the end-of-file line or on it, but before it the line counts as one
    // without a colon.
    QTest::newRow("Ctrl-Z before eof") << QStringList{":0100000011EE", "\x1A", eof} << int(Kind::NoColon) << 2 << 0
                                       << 0;
    // Type 0A is not a record type that the reader accepts.
    QTest::newRow("unknown type") << QStringList{":0000000AF6", eof} << int(Kind::UnknownType) << 1 << 0 << 0;
    // a file cut short: the last line read is named
    QTest::newRow("cut short") << QStringList{":0100000011EE", ":0100010022DC", ""} << int(Kind::NoEnd) << 3 << 0 << 0;
    // the second record stores 22 where the first stored FF: both lines are named
    QTest::newRow("overlap that disagrees")
        << QStringList{":0200000011FFEE", ":0100010022DC", eof} << int(Kind::Overlap) << 2 << 1 << 0;
    // The second line is an end-of-file record that carries a count of 1 and a data byte, and no
    // plain end-of-file record follows.
    QTest::newRow("eof with data") << QStringList{":0100000011EE", ":01000001AA54"} << int(Kind::EndWithData) << 2 << 0
                                   << 0;
}

void TestHexParse::strictReading() {
    QFETCH(QStringList, lines);
    QFETCH(int, kind);
    QFETCH(int, line);
    QFETCH(int, other);
    QFETCH(int, end);
    Image image{};
    // Filled with 0x5A so that any byte the reading writes, its FF padding included, can be told
    // apart.
    image.fill(0x5A);
    // Starts at -1, so a reading that never sets it fails the end check.
    int reached = -1;
    const auto problem = parseHexStrict(lines, image, Chip::AT89C2051, reached);
    if (kind < 0) {
        QVERIFY2(!problem, qPrintable(problem ? problem->detail : QString()));
        QCOMPARE(reached, end);
        QCOMPARE(image[0], 0x11);
        // image[end] held 0x5A before, so a good reading writes 0xFF just past the last data byte.
        QCOMPARE(image[end], 0xFF);
    } else {
        QVERIFY(problem);
        QCOMPARE(int(problem->kind), kind);
        QCOMPARE(problem->line, line);
        QCOMPARE(problem->otherLine, other);
        QCOMPARE(image[0], 0x5A); // a file with a problem changes nothing
    }
}

void TestHexParse::markerOrdering_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("passes");
    // Every locale must give the same answers: of these inputs only a colon, an empty string or a
    // blank passes, while digits and letters of either case fail.
    for (const char* loc : {"C", "en_US", "de_DE"}) {
        const QString l = QString::fromLatin1(loc);
        QTest::addRow("%s colon", loc) << l << ":" << true;
        QTest::addRow("%s empty", loc) << l << "" << true;
        QTest::addRow("%s blank", loc) << l << " " << true;
        QTest::addRow("%s digit 0", loc) << l << "0" << false;
        QTest::addRow("%s digit 9", loc) << l << "9" << false;
        QTest::addRow("%s letter A", loc) << l << "A" << false;
        QTest::addRow("%s letter z", loc) << l << "z" << false;
    }
}

void TestHexParse::markerOrdering() {
    QFETCH(QString, locale);
    QFETCH(QString, first);
    QFETCH(bool, passes);
    QCOMPARE(markerPasses(first, QLocale(locale)), passes);
}

void TestHexParse::fixturesMatchReferenceImages_data() {
    // Fills the "stem" column, one row per fixture, which the test below fetches.
    testsupport::addFixtureRows();
}

// The window imports a file with a wrong checksum; the command-line tool names its line.
void TestHexParse::badChecksumFixture() {
    const QStringList lines =
        loadTextFile(testsupport::fixture(QStringLiteral("lut_table_badsum.hex")))->lines.toStringList();
    Image image{};
    QVERIFY(parseHexLines(lines, image, Chip::AT89C2051).completed());
    int end = 0;
    const auto problem = parseHexStrict(lines, image, Chip::AT89C2051, end);
    QVERIFY(problem);
    QCOMPARE(problem->kind, StrictProblem::Kind::BadChecksum);
    QCOMPARE(problem->line, 10);
}

void TestHexParse::fixturesMatchReferenceImages() {
    QFETCH(QString, stem);
    const auto m = testsupport::meta(stem);
    // The fixture's metadata picks the chip: "4051" gives the AT89C4051, and any other value gives
    // the AT89C2051.
    const Chip chip = m.value(QStringLiteral("chip")) == QLatin1String("4051") ? Chip::AT89C4051 : Chip::AT89C2051;
    const QStringList lines = loadTextFile(testsupport::fixture(stem + QStringLiteral(".hex")))->lines.toStringList();
    const QByteArray ref = testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin")));
    // both readings give the reference image
    Image image{};
    const ParseOutcome r = parseHexLines(lines, image, chip);
    QVERIFY(r.completed());
    // The library end must match the "end" value kept in the fixture's metadata.
    QCOMPARE(r.end, m.value(QStringLiteral("end")).toInt());
    // Only the first ref.size() bytes of the image are compared, so bytes beyond the reference are
    // not checked.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(image.data()), ref.size()), ref);
    Image strict{};
    int end = 0;
    // The strict reading must find no problem and reach the same end as the window's reading.
    QVERIFY(!parseHexStrict(lines, strict, chip, end));
    QCOMPARE(end, r.end);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(strict.data()), ref.size()), ref);
}

// The board's own sketch is a 32 KB file: the strict reading gives every byte up to its end, FF
// where no record gave one, whatever the chip-sized image holds.
void TestHexParse::strictBytesOfAnySize() {
    // Each addLine must accept its line, and finish must report no problem before bytes is read.
    StrictHexReader reader;
    for (const QString& line :
         {QStringLiteral(":020000001234B8"), QStringLiteral(":027FF000ABCD17"), QStringLiteral(":00000001FF")})
        QVERIFY(reader.addLine(line));
    QVERIFY(!reader.finish());
    const QByteArray bytes = reader.bytes();
    // Two bytes at 0x7FF0 make 0x7FF2 bytes, well past either chip's image.
    QCOMPARE(bytes.size(), 0x7FF2);
    QCOMPARE(bytes.left(3), QByteArray("\x12\x34\xFF"));
    QCOMPARE(bytes.mid(0x7FF0), QByteArray("\xAB\xCD"));
    // Only the four record bytes differ from FF, so every gap between them is filled with FF.
    QCOMPARE(bytes.count(char(0xFF)), 0x7FF2 - 4);
}

QTEST_GUILESS_MAIN(TestHexParse)
#include "tst_hexparse.moc"
