// `tarnwick-cli dump` on every fixture prints the dump of its reference image.
#include "TestSupport.h"

#include <QProcess>
#include <QtTest>

class TestCliDump : public QObject {
    Q_OBJECT

    static testsupport::Run run(const QStringList& args) {
        return testsupport::run(QStringLiteral("tarnwick-cli"), args);
    }

private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void fixtures_data();
    void fixtures();
    void failures_data();
    void failures();
};

void TestCliDump::fixtures_data() {
    testsupport::addFixtureRows();
}

void TestCliDump::fixtures() {
    QFETCH(QString, stem);
    const auto m = testsupport::meta(stem);
    QStringList args{QStringLiteral("dump"), testsupport::fixture(stem + QStringLiteral(".hex"))};
    if (m.value(QStringLiteral("chip")) == QLatin1String("4051"))
        args << QStringLiteral("--chip") << QStringLiteral("4051");
    const testsupport::Run r = run(args);
    QCOMPARE(r.exitCode, 0);
    const QByteArray bin = testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin")));
    const QStringList expected = testsupport::referenceDump(bin, m.value(QStringLiteral("end")).toInt());
    QCOMPARE(QString::fromLatin1(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QVERIFY2(r.err.startsWith(QStringLiteral("%1.hex: %2 bytes").arg(stem, m.value(QStringLiteral("end")))),
             qPrintable(r.err));
}

void TestCliDump::failures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTemporaryDir dir;
    QTest::newRow("missing file") << QStringList{"dump", "/nonexistent/x.hex"} << 3
                                  << "cannot read '/nonexistent/x.hex': no such file or directory";
    QTest::newRow("no file") << QStringList{"dump"} << 2 << "usage";
    QTest::newRow("bad chip") << QStringList{"dump", "x.hex", "--chip", "8051"} << 2 << "unknown chip";
    // a FIFO would keep the tool waiting for ever, a device would never end
    QTest::newRow("not a regular file") << QStringList{"dump", "/dev/zero"} << 3 << "not a regular file";
}

void TestCliDump::failures() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const testsupport::Run r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestCliDump)
#include "tst_cli_dump.moc"
