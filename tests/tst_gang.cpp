// tarnwick-cli on several tarnwick-sim boards at once: each board's chip, the exit status, the
// JSON lines, the log, a cancel in the middle of a write, and images refused before any erase.
#include "SimProcess.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <vector>

namespace {

using testsupport::Run;

QString hex(const QString& stem) {
    return testsupport::fixture(stem + QStringLiteral(".hex"));
}

// a 2 KB chip's contents that no write of these tests produces
QByteArray pattern() {
    QByteArray bytes(2048, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + 5);
    return bytes;
}

// Simulated boards, each keeping its AT89C2051's contents in a file of its own.
class Boards {
public:
    // boards with `extra` arguments for tarnwick-sim; the flash files start as `contents`
    Boards(int count, const QByteArray& contents, const QList<QStringList>& extra = {}) {
        for (int i = 0; i < count; ++i) {
            const QString flash = dir_.filePath(QStringLiteral("chip%1.bin").arg(i));
            QFile f(flash);
            if (f.open(QIODevice::WriteOnly))
                f.write(contents);
            f.close();
            flashes_.append(flash);
            sims_.push_back(
                std::make_unique<SimProcess>(QStringList{QStringLiteral("--flash"), flash} + extra.value(i)));
            ports_.append(sims_.back()->device());
        }
    }
    bool running() const {
        for (const auto& s : sims_)
            if (!s->running())
                return false;
        return true;
    }
    QStringList ports() const { return ports_; }
    // "-p" before every port
    QStringList portArgs() const {
        QStringList args;
        for (const QString& p : ports_)
            args << QStringLiteral("-p") << p;
        return args;
    }
    QByteArray chip(int i) const { return testsupport::readAll(flashes_.at(i)); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<SimProcess>> sims_;
    QStringList flashes_;
    QStringList ports_;
};

Run cli(const QStringList& args) {
    return testsupport::run(QStringLiteral("tarnwick-cli"),
                            QStringList{QStringLiteral("-b"), QStringLiteral("115200")} + args);
}

// the JSON objects on standard output, by their port
QMap<QString, QJsonObject> reports(const QByteArray& out) {
    QMap<QString, QJsonObject> byPort;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        byPort.insert(o.value(QStringLiteral("port")).toString(), o);
    }
    return byPort;
}

// the processes `pid` started that still run (each board's run under a gang)
QList<pid_t> childrenOf(qint64 pid) {
    QList<pid_t> children;
    const QByteArray text = testsupport::readAll(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    for (const QByteArray& word : text.split(' '))
        if (!word.trimmed().isEmpty())
            children.append(pid_t(word.trimmed().toInt()));
    return children;
}

bool anyAlive(const QList<pid_t>& pids) {
    for (pid_t pid : pids)
        if (::kill(pid, 0) == 0)
            return true;
    return false;
}

} // namespace

class TestGang : public QObject {
    Q_OBJECT
private slots:
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void fourBoardsWrittenAndLogged();
    void silentBoardAmongFour();
    void cancelMidWrite_data();
    void cancelMidWrite();
    void refusedBeforeAnyErase_data();
    void refusedBeforeAnyErase();
    void truncate();
    void gangKilledTakesItsBoardsAlong();
    void killedBoardStillReported();
};

void TestGang::fourBoardsWrittenAndLogged() {
    Boards boards(4, pattern());
    QVERIFY(boards.running());
    const QString log = boards.file(QStringLiteral("line.log"));
    const QString image = hex(QStringLiteral("lut_table"));
    const Run r = cli(boards.portArgs() + QStringList{QStringLiteral("--json"), QStringLiteral("--log"), log,
                                                      QStringLiteral("write"), image});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QByteArray fixture = testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin")));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(boards.chip(i), fixture);

    // one JSON line per board, one log line per board; every status line names its board
    const auto json = reports(r.out);
    QCOMPARE(r.out.count('\n'), 4);
    QStringList ports = boards.ports();
    ports.sort();
    QCOMPARE(QStringList(json.keys()), ports);
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(testsupport::readAll(image), QCryptographicHash::Sha256).toHex());
    const QStringList lines = QString::fromUtf8(testsupport::readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    for (const QString& port : boards.ports()) {
        const QJsonObject o = json.value(port);
        QCOMPARE(o.value(QStringLiteral("ok")).toBool(), true);
        QCOMPARE(o.value(QStringLiteral("chip")).toString(), QStringLiteral("AT89C2051"));
        QCOMPARE(o.value(QStringLiteral("bytes_written")).toInt(), 578); // the image's, as the verification
        QCOMPARE(o.value(QStringLiteral("sha256")).toString(), sha);
        QVERIFY2(r.err.contains(QStringLiteral("[%1] verified: the chip holds the 578 bytes").arg(port)),
                 qPrintable(r.err));
        const auto logged = std::find_if(lines.begin(), lines.end(),
                                         [&](const QString& l) { return l.section(QLatin1Char('\t'), 1, 1) == port; });
        QVERIFY2(logged != lines.end(), qPrintable(lines.join(QLatin1Char('\n'))));
        const QStringList f = logged->split(QLatin1Char('\t'));
        QCOMPARE(f.size(), 9);
        QVERIFY2(QDateTime::fromString(f[0], Qt::ISODate).isValid(), qPrintable(f[0]));
        QCOMPARE(f.mid(2, 6), (QStringList{QStringLiteral("AT89C2051"), QStringLiteral("write"), image, sha,
                                           QStringLiteral("0"), QStringLiteral("ok")}));
    }
}

void TestGang::silentBoardAmongFour() {
    Boards boards(4, pattern(), {{}, {}, {QStringLiteral("--silent")}, {}});
    QVERIFY(boards.running());
    const Run r = cli(boards.portArgs() +
                      QStringList{QStringLiteral("--json"), QStringLiteral("write"), hex(QStringLiteral("blink"))});
    QCOMPARE(r.exitCode, 1);
    const auto json = reports(r.out);
    QCOMPARE(json.size(), 4);
    const QByteArray fixture = testsupport::readAll(testsupport::fixture(QStringLiteral("blink.bin")));
    for (int i = 0; i < 4; ++i) {
        const QJsonObject o = json.value(boards.ports().at(i));
        if (i != 2) {
            QCOMPARE(o.value(QStringLiteral("ok")).toBool(), true);
            QCOMPARE(boards.chip(i), fixture);
            continue;
        }
        QCOMPARE(o.value(QStringLiteral("ok")).toBool(), false);
        QCOMPARE(o.value(QStringLiteral("exit")).toInt(), 1);
        const QJsonObject e = o.value(QStringLiteral("error")).toObject();
        QCOMPARE(e.value(QStringLiteral("kind")).toString(), QStringLiteral("no-answer"));
        QVERIFY2(e.value(QStringLiteral("message")).toString().contains(QStringLiteral("no board answered on")),
                 qPrintable(e.value(QStringLiteral("message")).toString()));
        QCOMPARE(boards.chip(i), pattern());
    }
}

void TestGang::cancelMidWrite_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("one board, SIGINT") << 1 << SIGINT << 130;
    QTest::newRow("two boards, SIGINT passed on") << 2 << SIGINT << 130;
    QTest::newRow("two boards, SIGTERM passed on") << 2 << SIGTERM << 143;
    QTest::newRow("one board, SIGHUP") << 1 << SIGHUP << 129;
    QTest::newRow("two boards, SIGHUP passed on") << 2 << SIGHUP << 129;
}

void TestGang::cancelMidWrite() {
    QFETCH(int, count);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    // slow rows, so that the write is still going when the signal comes
    const QStringList slow{QStringLiteral("--program-us"), QStringLiteral("10000")};
    Boards boards(count, pattern(), QList<QStringList>(count, slow));
    QVERIFY(boards.running());
    const QByteArray fixture = testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin")));

    QProcess tool;
    tool.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
               boards.portArgs() + QStringList{QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("write"),
                                               hex(QStringLiteral("lut_table"))});
    // every board has its first row written
    const auto started = [&] {
        for (int i = 0; i < count; ++i)
            if (boards.chip(i).left(16) != fixture.left(16))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(started(), 60000);
    const QList<pid_t> runs = childrenOf(tool.processId());
    QCOMPARE(runs.size(), count > 1 ? count : 0);
    ::kill(pid_t(tool.processId()), signal);
    QVERIFY(tool.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), exitCode);
    QVERIFY(!anyAlive(runs));
    QCOMPARE(err.count(QStringLiteral("; the chip is partly written")), count);
    for (int i = 0; i < count; ++i) {
        QVERIFY2(boards.chip(i) != fixture, "the write ran to its end");
        // the board was taken out of its write mode: the next command works
        const Run next = cli({QStringLiteral("-p"), boards.ports().at(i), QStringLiteral("signature")});
        QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    }
}

void TestGang::refusedBeforeAnyErase_data() {
    QTest::addColumn<QString>("stem"); // a fixture, or empty for a file of `content`
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    const QStringList none;
    QTest::newRow("empty file") << QString() << QByteArray() << none << "holds no data records";
    QTest::newRow("end record only") << QString() << QByteArray(":00000001FF\n") << none << "holds no data records";
    QTest::newRow("4 KB image, 2 KB chip")
        << "full4k_pattern" << QByteArray() << none << "past the AT89C2051's last address 0x07FF; nothing was written";
    QTest::newRow("log that cannot be opened")
        << "blink" << QByteArray() << QStringList{"--log", "/nonexistent/line.log"} << "cannot open the log";
}

void TestGang::refusedBeforeAnyErase() {
    QFETCH(QString, stem);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    Boards boards(2, pattern());
    QVERIFY(boards.running());
    QString image = stem.isEmpty() ? boards.file(QStringLiteral("image.hex")) : hex(stem);
    if (stem.isEmpty()) {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
    }
    for (const QString& command : {QStringLiteral("write"), QStringLiteral("verify")}) {
        const Run r = cli(boards.portArgs() + options + QStringList{command, image});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.err.count(message), 2);
    }
    QCOMPARE(boards.chip(0), pattern());
    QCOMPARE(boards.chip(1), pattern());
}

void TestGang::truncate() {
    Boards boards(2, pattern());
    QVERIFY(boards.running());
    const Run r =
        cli(boards.portArgs() + QStringList{QStringLiteral("--json"), QStringLiteral("write"),
                                            QStringLiteral("--truncate"), hex(QStringLiteral("full4k_pattern"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QByteArray first2k =
        testsupport::readAll(testsupport::fixture(QStringLiteral("full4k_pattern.bin"))).left(2048);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(boards.chip(i), first2k);
        QVERIFY2(r.err.contains(QStringLiteral("[%1] --truncate: 2048 bytes past the chip's end (0x0800 and up) are "
                                               "left out")
                                    .arg(boards.ports().at(i))),
                 qPrintable(r.err));
        QCOMPARE(reports(r.out).value(boards.ports().at(i)).value(QStringLiteral("bytes_left_out")).toInt(), 2048);
    }
}

// A gang killed outright (SIGKILL, an out-of-memory kill) cannot pass anything on: its boards'
// runs end by themselves at their next row, with the boards taken back to idle.
void TestGang::gangKilledTakesItsBoardsAlong() {
    const QStringList slow{QStringLiteral("--program-us"), QStringLiteral("10000")};
    Boards boards(2, pattern(), {slow, slow});
    QVERIFY(boards.running());
    const QByteArray fixture = testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin")));
    QProcess tool;
    tool.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
               boards.portArgs() + QStringList{QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("write"),
                                               hex(QStringLiteral("lut_table"))});
    QTRY_VERIFY_WITH_TIMEOUT(boards.chip(0).left(16) == fixture.left(16) && boards.chip(1).left(16) == fixture.left(16),
                             60000);
    const QList<pid_t> runs = childrenOf(tool.processId());
    QCOMPARE(runs.size(), 2);
    tool.kill();
    QVERIFY(tool.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!anyAlive(runs), 30000);
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(boards.chip(i) != fixture, "the write ran to its end");
        const Run next = cli({QStringLiteral("-p"), boards.ports().at(i), QStringLiteral("signature")});
        QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    }
}

// A board's run killed before it could report still gets its JSON object and log line.
void TestGang::killedBoardStillReported() {
    const QStringList slow{QStringLiteral("--program-us"), QStringLiteral("10000")};
    Boards boards(2, pattern(), {{}, slow});
    QVERIFY(boards.running());
    const QString log = boards.file(QStringLiteral("line.log"));
    QProcess tool;
    tool.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
               boards.portArgs() + QStringList{QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("--json"),
                                               QStringLiteral("--log"), log, QStringLiteral("write"),
                                               hex(QStringLiteral("lut_table"))});
    // the slow board's run is the one left once the other has written its chip
    const QByteArray fixture = testsupport::readAll(testsupport::fixture(QStringLiteral("lut_table.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(boards.chip(0) == fixture && childrenOf(tool.processId()).size() == 1, 60000);
    ::kill(childrenOf(tool.processId()).first(), SIGKILL);
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 137);
    const auto json = reports(tool.readAllStandardOutput());
    QCOMPARE(json.size(), 2);
    QCOMPARE(json.value(boards.ports().at(0)).value(QStringLiteral("ok")).toBool(), true);
    const QJsonObject killed = json.value(boards.ports().at(1));
    QCOMPARE(killed.value(QStringLiteral("exit")).toInt(), 137);
    QCOMPARE(killed.value(QStringLiteral("command")).toString(), QStringLiteral("write"));
    QCOMPARE(killed.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
             QStringLiteral("no report, exit 137"));
    const QStringList lines = QString::fromUtf8(testsupport::readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const auto logged = std::find_if(lines.begin(), lines.end(), [&](const QString& l) {
        return l.section(QLatin1Char('\t'), 1, 1) == boards.ports().at(1);
    });
    QVERIFY2(logged != lines.end(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(logged->split(QLatin1Char('\t')).mid(6, 2),
             (QStringList{QStringLiteral("137"), QStringLiteral("no-report")}));
}

QTEST_GUILESS_MAIN(TestGang)
#include "tst_gang.moc"
