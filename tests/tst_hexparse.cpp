// The HEX parse into the images: ends, messages, bad lines, the marker test, capacity.
#include "TestSupport.h"
#include "core/Colours.h"
#include "core/ConversionError.h"
#include "core/HeadlessWindow.h"
#include "image/HexParser.h"
#include "image/RecordMarker.h"
#include "image/TextFile.h"

#include <QtTest>

using namespace tarnwick;

class TestHexParse : public QObject {
    Q_OBJECT

    static ParseResult parseW(MainState& state, HeadlessWindow& window, const QStringList& lines) {
        window.setInputLines(lines);
        return ParseDataW(state, window);
    }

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
    void readParseLeavesNstAlone();
    void markerOrdering_data();
    void markerOrdering();
    void fixturesMatchReferenceImages_data();
    void fixturesMatchReferenceImages();
};

void TestHexParse::ends_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("nSt");
    QTest::newRow("no lines") << QStringList{} << 0 << 0;
    QTest::newRow("eof only") << QStringList{":00000001FF"} << 0 << 0;
    // records out of address order: the end is the highest address reached
    QTest::newRow("out of order") << QStringList{":10000000000102030405060708090A0B0C0D0E0F78",
                                                 ":1000F000000102030405060708090A0B0C0D0E0F78",
                                                 ":10001000000102030405060708090A0B0C0D0E0F78"}
                                  << 0x100 << 0x10;
    QTest::newRow("zero count record") << QStringList{":00012300DC"} << 0x123 << 0x12;
    QTest::newRow("type 04 skipped, eof mid-file")
        << QStringList{":020000040000FA", ":00000001FF", ":0300100001020300"} << 0x13 << 1;
    QTest::newRow("empty line passes") << QStringList{":0100000011", "", ":0100010022"} << 2 << 0;
    QTest::newRow("count shorter than data") << QStringList{":01000000AABBCC"} << 1 << 0;
}

void TestHexParse::ends() {
    QFETCH(QStringList, lines);
    QFETCH(int, end);
    QFETCH(int, nSt);
    MainState state;
    HeadlessWindow window;
    const ParseResult r = parseW(state, window, lines);
    QVERIFY(r.completed);
    QCOMPARE(r.end, end);
    QCOMPARE(state.nSt, nSt);
    QCOMPARE(state.writeEnd, end);
    QCOMPARE(window.dumpLines().size(), end / 16 + (end % 16 ? 1 : 0));
}

void TestHexParse::bigMessage_data() {
    QTest::addColumn<int>("sign");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("big");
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
    MainState state;
    state.Sign = sign;
    state.sFileName = QStringLiteral("demo.hex");
    HeadlessWindow window;
    parseW(state, window, {QStringLiteral(":01%1000011").arg(end - 1, 4, 16, QLatin1Char('0')).toUpper()});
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
    MainState state;
    HeadlessWindow window;
    parseW(state, window, {QStringLiteral(":10000000000102030405060708090A0B0C0D0E0F78")});
    QCOMPARE(state.nSt, 1);
    // the sixth line begins with a letter: parse stops there, nSt kept, dump empty
    parseW(state, window,
           {QStringLiteral(":0100000055"), QString(), QString(), QString(), QString(), QStringLiteral("A0100000011"),
            QStringLiteral(":0100200066")});
    QCOMPARE(window.statusText, QStringLiteral("No record marker ':'\r\nin line 5"));
    QCOMPARE(window.statusColour, errCol);
    QVERIFY(window.dumpLines().isEmpty());
    QCOMPARE(state.nSt, 1);
    QCOMPARE(state.writeData[0], 0x55);
    QCOMPARE(state.writeData[0x20], 0xFF);

    parseW(state, window, {QStringLiteral("0100000011")});
    QCOMPARE(window.statusText, QStringLiteral("No record marker ':'\r\nin line 0"));
}

void TestHexParse::conversionErrors_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank in address") << ":01 0000011"
                                      << "'$ 000' is not a valid integer value";
    QTest::newRow("bad data digit") << ":01000000G1"
                                    << "'$G1' is not a valid integer value";
    // count longer than the data: the checksum is read as data, then nothing is left
    QTest::newRow("count too long") << ":0300000011EE"
                                    << "'$' is not a valid integer value";
    QTest::newRow("blank in count") << ": 1000000AA"
                                    << "'$ 1' is not a valid integer value";
}

void TestHexParse::conversionErrors() {
    QFETCH(QString, line);
    QFETCH(QString, message);
    MainState state;
    HeadlessWindow window;
    window.setInputLines({line});
    try {
        ParseDataW(state, window);
        QFAIL("no conversion error");
    } catch (const ConversionError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    QCOMPARE(state.nSt, 0);
    QVERIFY(window.dumpLines().isEmpty());
}

void TestHexParse::fieldRules() {
    MainState state;
    HeadlessWindow window;
    // lower-case digits; a byte with one digit left is read from that digit; bad checksum ignored
    parseW(state, window, {QStringLiteral(":03000000ab0c1"), QStringLiteral(":0100100000FF")});
    QCOMPARE(state.writeData[0], 0xAB);
    QCOMPARE(state.writeData[1], 0x0C);
    QCOMPARE(state.writeData[2], 0x01);
    QCOMPARE(state.writeData[3], 0xFF);
    QCOMPARE(state.writeData[0x10], 0x00);
}

void TestHexParse::highAddressesStayInsideImages() {
    MainState state;
    HeadlessWindow window;
    // $FFF0 is read unsigned: nothing stored, the end is beyond the chip, the dump shows $FF there
    const ParseResult r = parseW(state, window,
                                 {QStringLiteral(":1000000011111111111111111111111111111111EF"),
                                  QStringLiteral(":10FFF000AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA00"),
                                  QStringLiteral(":10100000BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB00")});
    QVERIFY(r.completed);
    QCOMPARE(r.end, 0x10000);
    QCOMPARE(state.nSt, 0x1000);
    QCOMPARE(state.writeData[4100], 0xBB); // last byte inside the capacity
    QCOMPARE(window.statusColour, errCol);
    const QStringList dump = window.dumpLines();
    QCOMPARE(dump.size(), 0x1000);
    QCOMPARE(dump.last(), QStringLiteral(" FFF0   FFFF  FFFF  FFFF  FFFF  FFFF  FFFF  FFFF  FFFF"));
    QCOMPARE(dump[0x100], QStringLiteral(" 1000   BBBB  BBBB  BBFF  FFFF  FFFF  FFFF  FFFF  FFFF"));
}

void TestHexParse::readParseLeavesNstAlone() {
    MainState state;
    state.nSt = 7;
    HeadlessWindow window;
    window.setInputLines({QStringLiteral(":1000000000000000000000000000000000000000")});
    ParseDataR(state, window);
    QCOMPARE(state.nSt, 7);
    QCOMPARE(state.readData[0], 0);
    QCOMPARE(state.readData[16], 0xFF);
    QCOMPARE(window.statusText, QStringLiteral("Read successful"));
    QCOMPARE(state.dumpSource, DumpSource::ReadImage);
}

void TestHexParse::markerOrdering_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("passes");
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
    testsupport::addFixtureRows();
}

void TestHexParse::fixturesMatchReferenceImages() {
    QFETCH(QString, stem);
    const auto m = testsupport::meta(stem);
    MainState state;
    state.Sign = m.value(QStringLiteral("chip")) == QLatin1String("4051") ? 41 : 21;
    HeadlessWindow window;
    window.setInputLines(readTextLines(testsupport::fixture(stem + QStringLiteral(".hex"))));
    const ParseResult r = ParseDataW(state, window);
    QVERIFY(r.completed);
    QCOMPARE(r.end, m.value(QStringLiteral("end")).toInt());
    const QByteArray ref = testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin")));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(state.writeData.data()), ref.size()), ref);
}

QTEST_GUILESS_MAIN(TestHexParse)
#include "tst_hexparse.moc"
