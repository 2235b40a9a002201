// Every chip of the family on the virtual board: the AT89C parts by the parallel algorithm with
// 12 V, the AT89S parts over their serial interface at 5 V, each modelled by its datasheet.
#include "BoardProcess.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using testsupport::Run;

Run cli(const QString& device, const QStringList& command) {
    return testsupport::run(QStringLiteral("tarnwick-cli"),
                            QStringList{QStringLiteral("-p"), device, QStringLiteral("-b"), QStringLiteral("115200"),
                                        QStringLiteral("--connect-timeout"), QStringLiteral("5")} +
                                command);
}

// A chip's worth of bytes with no pattern a wrapped or shifted address could pass for.
QByteArray fullImage(int size) {
    QRandomGenerator random{quint32(size)};
    QByteArray image(size, '\0');
    for (char& c : image)
        c = char(random.bounded(256));
    return image;
}

} // namespace

class TestFamily : public QObject {
    Q_OBJECT
private slots:
    void everyChip_data();
    void everyChip();
    void imageTooLargeForTheChip();
    void railOff_data();
    void railOff();
};

void TestFamily::everyChip_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("size");
    QTest::newRow("AT89C1051") << "1051"
                               << "AT89C1051"
                               << "11" << 1024;
    QTest::newRow("AT89C2051") << "2051"
                               << "AT89C2051"
                               << "21" << 2048;
    QTest::newRow("AT89C4051") << "4051"
                               << "AT89C4051"
                               << "41" << 4096;
    QTest::newRow("AT89S2051") << "s2051"
                               << "AT89S2051"
                               << "23" << 2048;
    QTest::newRow("AT89S4051") << "s4051"
                               << "AT89S4051"
                               << "43" << 4096;
}

// The signature names the chip; an image that fills it is written and verified; a read returns
// its whole size; the lock bits take; and the chip's model saw nothing outside its datasheet.
void TestFamily::everyChip() {
    QFETCH(QString, chip);
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--chip"), chip, QStringLiteral("--flash"), flash});
    QVERIFY(board.running());

    const Run sig = cli(board.device(), {QStringLiteral("signature")});
    QVERIFY2(sig.exitCode == 0, qPrintable(sig.err));
    QVERIFY2((sig.out + sig.err).contains(name.toLatin1()), qPrintable(sig.out + sig.err));
    QVERIFY2(sig.out.contains("1E") && sig.out.contains(code.toLatin1()), sig.out.constData());

    const QByteArray image = fullImage(size);
    const QString hex = dir.filePath(QStringLiteral("full.hex"));
    writeHex(hex, image, false);
    const Run write = cli(board.device(), {QStringLiteral("write"), hex});
    QVERIFY2(write.exitCode == 0, qPrintable(write.err));
    QVERIFY2(write.err.contains(QStringLiteral("verified")), qPrintable(write.err));
    board.state(); // saves the flash
    QCOMPARE(testsupport::readAll(flash), image);

    const QString out = dir.filePath(QStringLiteral("read.bin"));
    const Run read = cli(board.device(), {QStringLiteral("read"), QStringLiteral("-o"), out});
    QVERIFY2(read.exitCode == 0, qPrintable(read.err));
    QCOMPARE(testsupport::readAll(out), image);

    const Run lock = cli(board.device(), {QStringLiteral("lock"), QStringLiteral("2")});
    QVERIFY2(lock.exitCode == 0, qPrintable(lock.err));
    const BoardProcess::State s = board.state();
    QCOMPARE(s["lock"], 2.0);
    VERIFY_NO_VIOLATIONS(s);
    QCOMPARE(board.stop(), 0);
}

// A 2 KB image is refused for the 1 KB chip before anything reaches it: no erase, the chip as
// it was.
void TestFamily::imageTooLargeForTheChip() {
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    const QByteArray before = fullImage(1024);
    {
        QFile f(flash);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(before), qint64(before.size()));
    }
    const QString hex = dir.filePath(QStringLiteral("two.hex"));
    writeHex(hex, fullImage(2048), false);
    BoardProcess board({QStringLiteral("--chip"), QStringLiteral("1051"), QStringLiteral("--flash"), flash});
    const Run r = cli(board.device(), {QStringLiteral("write"), hex});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("AT89C1051") && r.err.contains("nothing was written"), qPrintable(r.err));
    const BoardProcess::State s = board.state();
    QCOMPARE(s["erases"], 0.0);
    QCOMPARE(testsupport::readAll(flash), before);
    VERIFY_NO_VIOLATIONS(s);
}

void TestFamily::railOff_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("AT89S2051 needs no 12 V") << "s2051" << 0;
    QTest::newRow("AT89C2051 is refused") << "2051" << 1;
}

// The 12 V rail off (a boost module not fitted): the S part is written all the same, the C part
// is refused with the rail named and left untouched.
void TestFamily::railOff() {
    QFETCH(QString, chip);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString flash = dir.filePath(QStringLiteral("chip.bin"));
    BoardProcess board({QStringLiteral("--chip"), chip, QStringLiteral("--vpp"), QStringLiteral("0"),
                        QStringLiteral("--flash"), flash});
    const QString image = testsupport::fixture(QStringLiteral("blink.hex"));
    const Run r = cli(board.device(), {QStringLiteral("write"), image});
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    const BoardProcess::State s = board.state();
    VERIFY_NO_VIOLATIONS(s);
    if (exitCode == 0) {
        const QByteArray blink = testsupport::readAll(testsupport::fixture(QStringLiteral("blink.bin")));
        QCOMPARE(testsupport::readAll(flash).left(blink.size()), blink);
    } else {
        QVERIFY2(r.err.contains("the programming voltage is 0") && r.err.contains("11.5 to 12.5 V"), qPrintable(r.err));
        QCOMPARE(s["erases"], 0.0);
        QCOMPARE(s["programmed"], 0.0);
    }
}

QTEST_GUILESS_MAIN(TestFamily)
#include "tst_family.moc"
