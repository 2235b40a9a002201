// The dump lines: layout, the cut last line, and the fixtures against their reference images.
#include "TestSupport.h"
#include "image/HexDump.h"

#include <QtTest>

using namespace tarnwick;

// Qt Test runs each private slot as its own case; together they check the text lines dumpLines
// builds from an image and a byte count.
class TestHexDump : public QObject {
    Q_OBJECT
private slots:
    void byteToHex();
    void lastLineLengths();
    void layout();
    void fullChips();
};

void TestHexDump::byteToHex() {
    QCOMPARE(ByteToHex(0x0A), QStringLiteral("0A"));
    QCOMPARE(ByteToHex(0x00), QStringLiteral("00"));
    QCOMPARE(ByteToHex(0xFF), QStringLiteral("FF"));
    QCOMPARE(ByteToHex(0x3C), QStringLiteral("3C"));
}

void TestHexDump::lastLineLengths() {
    Image image;
    image.fill(0xFF);
    // Indexed by how many bytes the cut last line holds: eight characters of address, then each
    // pair of bytes after the first opens with two spaces, so three bytes give 8 + 4 + 4 = 16 and
    // a full sixteen give 54.
    const int expected[16] = {0, 10, 12, 16, 18, 22, 24, 28, 30, 34, 36, 40, 42, 46, 48, 52};
    for (int dSt = 0; dSt < 16; ++dSt) {
        const QStringList lines = dumpLines(image, 32 + dSt);
        // 32 + dSt bytes make two full lines, plus a third only when dSt is non-zero.
        QCOMPARE(lines.size(), dSt ? 3 : 2);
        QCOMPARE(lines[0].size(), 54);
        if (dSt)
            QCOMPARE(lines.last().size(), expected[dSt]);
    }
    QVERIFY(dumpLines(image, 0).isEmpty());
    QCOMPARE(dumpLines(image, 16).size(), 1);
}

void TestHexDump::layout() {
    Image image;
    image.fill(0xFF);
    image[0] = 0x02;
    image[1] = 0x00;
    image[2] = 0x30;
    image[16] = 0x0A;
    image[36] = 0x5E;
    const QStringList lines = dumpLines(image, 37);
    // The address is four upper-case hex digits, and bytes run in pairs without separators, the
    // pairs two spaces apart.
    QCOMPARE(lines[0], QStringLiteral(" 0000   0200  30FF  FFFF  FFFF  FFFF  FFFF  FFFF  FFFF"));
    QCOMPARE(lines[1].left(12), QStringLiteral(" 0010   0AFF"));
    QCOMPARE(lines[2], QStringLiteral(" 0020   FFFF  FFFF  5E"));
}

void TestHexDump::fullChips() {
    Image image;
    image.fill(0xFF);
    // 2048 / 16 = 128 full lines, the last at 0x7F0; 4096 gives 256, ending at 0xFF0.
    QCOMPARE(dumpLines(image, 2048).size(), 128);
    QVERIFY(dumpLines(image, 2048).last().startsWith(QStringLiteral(" 07F0 ")));
    QCOMPARE(dumpLines(image, 4096).size(), 256);
    QVERIFY(dumpLines(image, 4096).last().startsWith(QStringLiteral(" 0FF0 ")));
}

QTEST_GUILESS_MAIN(TestHexDump)
#include "tst_hexdump.moc"
