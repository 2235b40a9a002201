// `tarnwick-cli dump` on every fixture prints the dump of its reference image.
#include "TestSupport.h"

#include <QProcess>
#include <QtTest>

class TestCliDump : public QObject {
    Q_OBJECT

    static QString cli() { return testsupport::binDir() + QStringLiteral("/tarnwick-cli"); }

    // reference dump, built independently of the program's own dump code
    static QStringList referenceDump(const QByteArray& bin, int end) {
        QStringList lines;
        for (int row = 0; row * 16 < end; ++row) {
            QString line = QString::asprintf(" %04X ", row * 16);
            for (int k = 0; k < 16 && row * 16 + k < end; ++k) {
                if (k % 2 == 0)
                    line += QStringLiteral("  ");
                line += QString::asprintf("%02X", quint8(bin.at(row * 16 + k)));
            }
            lines.append(line);
        }
        return lines;
    }

    struct Run {
        int exitCode;
        QString out;
        QString err;
    };
    static Run run(const QStringList& args) {
        QProcess p;
        p.start(cli(), args);
        p.waitForFinished(30000);
        return {p.exitCode(), QString::fromLatin1(p.readAllStandardOutput()),
                QString::fromLatin1(p.readAllStandardError())};
    }

private slots:
    void fixtures_data();
    void fixtures();
    void failures_data();
    void failures();
};

void TestCliDump::fixtures_data() {
    QTest::addColumn<QString>("stem");
    for (const QString& stem : testsupport::imageFixtures())
        QTest::newRow(qPrintable(stem)) << stem;
}

void TestCliDump::fixtures() {
    QFETCH(QString, stem);
    const auto m = testsupport::meta(stem);
    QStringList args{QStringLiteral("dump"), testsupport::fixture(stem + QStringLiteral(".hex"))};
    if (m.value(QStringLiteral("chip")) == QLatin1String("4051"))
        args << QStringLiteral("--chip") << QStringLiteral("4051");
    const Run r = run(args);
    QCOMPARE(r.exitCode, 0);
    const QByteArray bin = testsupport::readAll(testsupport::fixture(stem + QStringLiteral(".bin")));
    const QStringList expected = referenceDump(bin, m.value(QStringLiteral("end")).toInt());
    QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QVERIFY(r.err.contains(QStringLiteral("import successful")));
}

void TestCliDump::failures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTemporaryDir dir;
    QTest::newRow("missing file") << QStringList{"dump", "/nonexistent/x.hex"} << 3 << "Cannot open file";
    QTest::newRow("no file") << QStringList{"dump"} << 2 << "usage";
    QTest::newRow("bad chip") << QStringList{"dump", "x.hex", "--chip", "8051"} << 2 << "unknown chip";
}

void TestCliDump::failures() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestCliDump)
#include "tst_cli_dump.moc"
