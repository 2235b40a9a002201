// The production record (--record, --serial-state, history): serial numbers that are never given
// twice and never silently lost, in SQLite and in a PostgreSQL server started for the test;
// records that cannot be lost under a success (a closed or full output, a short log write); and
// what is refused before the first chip.
#include "../tools/cli/ProductionRecord.h"
#include "BatchTool.h"
#include "PgServer.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <set>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::cli;

namespace {

// history --json of a record: one object per chip
QList<QJsonObject> history(const QString& record, const QStringList& filters = {}) {
    const auto r = testsupport::run(
        QStringLiteral("tarnwick-cli"),
        QStringList{QStringLiteral("--json"), QStringLiteral("history"), QStringLiteral("--record"), record} + filters);
    if (r.exitCode != 0)
        qWarning("history: %s", qPrintable(r.err));
    return jsonLines(r.out);
}

// the serial numbers of the chips that passed, each as often as it was given
QList<int> passedSerials(const QList<QJsonObject>& rows) {
    QList<int> serials;
    for (const QJsonObject& o : rows)
        if (o.value(QStringLiteral("result")).toString() == QLatin1String("pass"))
            serials.append(o.value(QStringLiteral("serial")).toInt());
    std::sort(serials.begin(), serials.end());
    return serials;
}

QList<int> range(int from, int to) {
    QList<int> r;
    for (int n = from; n <= to; ++n)
        r.append(n);
    return r;
}

// a batch with `chips` lines on standard input, run to its end
testsupport::Run batch(const QStringList& args, int chips) {
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
            QStringList{QStringLiteral("-b"), QStringLiteral("115200")} + args);
    p.write(QByteArray(chips, '\n'));
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// runs a shell line (for pipes and closed descriptors); its exit status
int shell(const QString& line) {
    QProcess p;
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
    p.waitForFinished(120000);
    return p.exitCode();
}

QString cliPath() {
    return testsupport::binDir() + QStringLiteral("/tarnwick-cli");
}

} // namespace

class TestRecord : public QObject {
    Q_OBJECT
private slots:
    void numbersInTheRecord();
    void refusedBeforeFirstChip_data();
    void refusedBeforeFirstChip();
    void symlinkAndRealName();
    void failedCommitAfterPass();
    void oldStateConverted();
    void historyOfWriteAndBatch();
    void lostOutput_data();
    void lostOutput();
    void logLineWholeOrNothing();
    void twoStationsAtOnce();
    void stationKilledInTheMiddleOfAChip();
    void serverStoppedInTheMiddleOfARun();
};

// The record's own rules, without a board: numbers taken, given back, used; a second run goes on
// from the first and cannot settle the first's numbers; a run that ends without a word leaves
// its numbers void for the next run to say.
void TestRecord::numbersInTheRecord() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("line.record"));
    ChipRow row;
    row.time = QDateTime::currentDateTimeUtc();
    row.station = QStringLiteral("bench");
    row.result = QStringLiteral("pass");
    ProductionRecord a;
    QVERIFY(a.open(file));
    QVERIFY(a.beginRun(QStringLiteral("bench")));
    QCOMPARE(*a.nextSerial(1000), quint64(1000));
    QCOMPARE(*a.takeSerial(1000, 0xFFFF), quint64(1000));
    QCOMPARE(*a.takeSerial(1000, 0xFFFF), quint64(1001));
    QVERIFY(a.giveBack(nullptr, 1000));
    row.serial = 1001;
    QVERIFY(a.settleSerial(row, 1001, true));
    QVERIFY(!a.settleSerial(row, 1001, true)); // once only
    {
        ProductionRecord b;
        QVERIFY(b.open(file));
        QVERIFY(b.beginRun(QStringLiteral("other"))->isEmpty()); // the first run lives
        // START no longer counts; the number given back comes first
        QCOMPARE(*b.takeSerial(5000, 0xFFFF), quint64(1000));
        QCOMPARE(*b.takeSerial(5000, 0xFFFF), quint64(1002));
        QVERIFY(!b.giveBack(nullptr, 1001)); // not its number
        const auto tooWide = b.takeSerial(5000, 1002);
        QVERIFY(!tooWide);
        QVERIFY2(tooWide.error().contains(QStringLiteral("1003 does not fit")), qPrintable(tooWide.error()));
        // ends here without settling 1000 and 1002, as a killed run would
    }
    ProductionRecord c;
    QVERIFY(c.open(file));
    const auto voided = c.beginRun(QStringLiteral("third"));
    QVERIFY(voided);
    QCOMPARE(voided->size(), 2);
    QCOMPARE(voided->at(0).number, quint64(1000));
    QCOMPARE(voided->at(1).number, quint64(1002));
    QCOMPARE(voided->at(1).station, QStringLiteral("other"));
    QCOMPARE(*c.takeSerial(1000, 0xFFFF), quint64(1003));
    const auto rows = c.history({});
    QVERIFY(rows);
    QCOMPARE(rows->size(), 3);
    QCOMPARE(rows->at(0).result, QStringLiteral("pass"));
    QCOMPARE(rows->at(1).result, QStringLiteral("void"));
    QCOMPARE(rows->at(2).serial, std::optional<quint64>(1002));
}

void TestRecord::refusedBeforeFirstChip_data() {
    QTest::addColumn<QStringList>("options"); // PATH: a file this row makes
    QTest::addColumn<QString>("make");        // what PATH is
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("never"); // what the output must never hold
    const QStringList record{"--serial", "0xF0:1", "--record", "PATH"};
    const QStringList state{"--serial", "0xF0:1", "--serial-state", "PATH"};
    QTest::newRow("FIFO") << record << "fifo" << 3 << ": it is a FIFO, not a file"
                          << "";
    QTest::newRow("directory") << record << "dir" << 3 << ": it is a directory, not a file"
                               << "";
    QTest::newRow("device") << QStringList{"--record", "/dev/zero"} << "" << 3
                            << "the record /dev/zero: it is a device, not a file"
                            << "";
    QTest::newRow("damaged database") << record << "damaged" << 3 << "the record "
                                      << "";
    QTest::newRow("no database") << record << "text" << 3 << ": it is no record (not an SQLite database)"
                                 << "";
    QTest::newRow("state that contradicts itself")
        << state << "contradiction" << 3 << "it gives back 7, which it never handed out"
        << "";
    QTest::newRow("next number wider than the field")
        << state << "wide" << 2
        << "--serial 0xF0:1: the next serial number 70000 does not fit in 2 bytes; no chip "
           "was touched"
        << "";
    QTest::newRow("both record and state") << QStringList{"--serial", "0xF0:1", "--record", "x", "--serial-state", "y"}
                                           << "" << 2 << "give --record or --serial-state, not both"
                                           << "";
    QTest::newRow("server not there, password in the URL")
        << QStringList{"--serial", "0xF0:1", "--record", "postgresql://tarnwick:s3cret@/line?host=/nonexistent"} << ""
        << 3 << "the record postgresql://tarnwick@/line?host=/nonexistent: cannot open it: "
        << "s3cret";
}

void TestRecord::refusedBeforeFirstChip() {
    QFETCH(QStringList, options);
    QFETCH(QString, make);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, never);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.record"));
    if (make == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (make == QLatin1String("dir"))
        QVERIFY(QDir().mkdir(path));
    else if (make == QLatin1String("damaged"))
        writeFile(path, QByteArray("SQLite format 3\0", 16) + QByteArray(4096, '\x5A'));
    else if (make == QLatin1String("text"))
        writeFile(path, "chip 1 passed\n");
    else if (make == QLatin1String("contradiction"))
        writeFile(path, "next 5\nfree 7\n");
    else if (make == QLatin1String("wide"))
        writeFile(path, "next 70000\n");
    options.replaceInStrings(QStringLiteral("PATH"), path);
    QElapsedTimer t;
    t.start();
    const auto r =
        batch(QStringList{QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("batch"), blink()} + options, 1);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!r.err.contains(QStringLiteral("chip 1:")));
    if (!never.isEmpty())
        QVERIFY2(!r.err.contains(never), qPrintable(r.err));
    QVERIFY(t.elapsed() < 30000); // at once, not after a wait on a FIFO
}

// Two runs at once that name one record two ways, through a symbolic link and by its name.
void TestRecord::symlinkAndRealName() {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("line.record"));
    const QString alias = dir.filePath(QStringLiteral("alias.record"));
    QVERIFY(QFile::link(real, alias));
    const QStringList run{QStringLiteral("-p"),       QStringLiteral("sim"),       QStringLiteral("batch"),   blink(),
                          QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--record")};
    Tool a(run + QStringList{real}), b(run + QStringList{alias});
    for (int chip = 0; chip < 10; ++chip) {
        a.line();
        b.line();
    }
    QVERIFY2(a.finish() == 0, qPrintable(a.err()));
    QVERIFY2(b.finish() == 0, qPrintable(b.err()));
    QCOMPARE(a.err().count(QStringLiteral(": PASS serial ")), 10);
    QCOMPARE(passedSerials(history(alias)), range(1000, 1019));
}

// The step that marks a passed chip's number used fails (a trigger stands in for a full disk):
// the chip is not called PASS, the run stops with exit 1, and its number is never given again.
void TestRecord::failedCommitAfterPass() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("line.record"));
    {
        ProductionRecord made;
        QVERIFY(made.open(file));
    }
    const auto sql = [&](const QString& statement) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY2(q.exec(statement), qPrintable(statement));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
    };
    sql(QStringLiteral("CREATE TRIGGER disk_full BEFORE UPDATE ON serials WHEN NEW.state = 'used' "
                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    const QStringList run{QStringLiteral("-p"),
                          QStringLiteral("sim"),
                          QStringLiteral("--json"),
                          QStringLiteral("batch"),
                          blink(),
                          QStringLiteral("--serial"),
                          QStringLiteral("0xF0:1000"),
                          QStringLiteral("--record"),
                          file};
    auto r = batch(run, 2);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("chip 1: FAIL in ")), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("serial 1000 is written and verified on the chip, but not recorded: ")));
    QVERIFY(r.err.contains(QStringLiteral("database or disk is full; no chip of this run was recorded")));
    QVERIFY(!r.err.contains(QStringLiteral("PASS")));
    QVERIFY(!r.err.contains(QStringLiteral("chip 2:")));
    const QList<QJsonObject> json = jsonLines(r.out);
    QCOMPARE(json.first().value(QStringLiteral("error")).toObject().value(QStringLiteral("kind")).toString(),
             QStringLiteral("record"));
    QCOMPARE(json.last().value(QStringLiteral("exit")).toInt(), 1);

    sql(QStringLiteral("DROP TRIGGER disk_full"));
    r = batch(run, 1);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("serial 1000 was taken by a run on ")), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("chip 1: PASS serial 1001")));
    const auto rows = history(file);
    QCOMPARE(passedSerials(rows), QList<int>{1001});
    QCOMPARE(rows.first().value(QStringLiteral("result")).toString(), QStringLiteral("void"));
    QCOMPARE(rows.first().value(QStringLiteral("serial")).toInt(), 1000);
}

// A text state of the tool's earlier versions becomes a record once; the text stays beside it.
void TestRecord::oldStateConverted() {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("app.serial"));
    const QByteArray old = "next 1003\nfree 1001\nheld 1002 4294967297\n";
    writeFile(state, old);
    const QStringList run{
        QStringLiteral("-p"),       QStringLiteral("sim"),       QStringLiteral("batch"),          blink(),
        QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--serial-state"), state};
    auto r = batch(run, 2);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("chip 1: PASS serial 1001")), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("chip 2: PASS serial 1003")));
    QCOMPARE(testsupport::readAll(state + QStringLiteral(".text")), old);
    QVERIFY(testsupport::readAll(state).startsWith("SQLite format 3"));
    r = batch(run, 1); // converted once
    QVERIFY2(r.err.contains(QStringLiteral("chip 1: PASS serial 1004")), qPrintable(r.err));
    const auto rows = history(state);
    QCOMPARE(passedSerials(rows), (QList<int>{1001, 1003, 1004}));
    QCOMPARE(rows.first().value(QStringLiteral("serial")).toInt(), 1002); // held by a run of old: void
    QCOMPARE(rows.first().value(QStringLiteral("result")).toString(), QStringLiteral("void"));
}

// One row per chip from batch and from write, each with its station; history's filters.
void TestRecord::historyOfWriteAndBatch() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("line.record"));
    QCOMPARE(batch({QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("batch"), blink(),
                    QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--record"), file,
                    QStringLiteral("--station"), QStringLiteral("bench A")},
                   2)
                 .exitCode,
             0);
    const auto w =
        testsupport::run(QStringLiteral("tarnwick-cli"),
                         {QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("write"), blink(),
                          QStringLiteral("--record"), file, QStringLiteral("--station"), QStringLiteral("bench B")});
    QCOMPARE(w.exitCode, 0);
    const auto rows = history(file);
    QCOMPARE(rows.size(), 3);
    const QJsonObject written = rows.last();
    QCOMPARE(written.value(QStringLiteral("station")).toString(), QStringLiteral("bench B"));
    QVERIFY(written.value(QStringLiteral("serial")).isNull());
    QCOMPARE(written.value(QStringLiteral("result")).toString(), QStringLiteral("pass"));
    QCOMPARE(written.value(QStringLiteral("chip")).toString(), QStringLiteral("AT89C2051 (1E 21)"));
    QCOMPARE(written.value(QStringLiteral("file")).toString(), blink());
    QCOMPARE(written.value(QStringLiteral("sha256")).toString().size(), 64);
    QVERIFY(written.value(QStringLiteral("error")).isNull());
    for (const QString key : {"time", "port", "board", "size", "seconds"})
        QVERIFY2(!written.value(key).isNull(), qPrintable(key));

    QCOMPARE(history(file, {QStringLiteral("--serial"), QStringLiteral("1001")}).size(), 1);
    QCOMPARE(history(file, {QStringLiteral("--station"), QStringLiteral("bench B")}).size(), 1);
    QCOMPARE(history(file, {QStringLiteral("--since"), QStringLiteral("2999-01-01")}).size(), 0);
    QCOMPARE(history(file, {QStringLiteral("--since"), QStringLiteral("2000-01-01T00:00")}).size(), 3);
    const auto text =
        testsupport::run(QStringLiteral("tarnwick-cli"), {QStringLiteral("history"), QStringLiteral("--record"), file});
    const QList<QByteArray> lines = text.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].split('\t').size(), 12);
    QCOMPARE(lines[1].split('\t').at(8), QByteArray("1001"));
}

// Standard output closed or full: never exit 0, --json included; a closed standard input is
// the end of the input.
void TestRecord::lostOutput_data() {
    QTest::addColumn<QString>("line"); // CLI and BLINK stand for the tool and an image
    QTest::addColumn<int>("exitCode");
    QTest::newRow("batch --json into head -c 100")
        << "yes '' | CLI -p sim --json batch BLINK | head -c 100 >/dev/null; exit ${PIPESTATUS[1]}" << 141;
    QTest::newRow("batch --json, full disk") << "printf '\\n' | CLI -p sim --json batch BLINK >/dev/full" << 3;
    QTest::newRow("write --json, output closed") << "CLI -p sim --json write BLINK >&-" << 141;
    QTest::newRow("signature --json, full disk") << "CLI -p sim --json signature >/dev/full" << 3;
    QTest::newRow("ports --json, full disk") << "CLI --json ports >/dev/full" << 3;
    QTest::newRow("read, full disk") << "CLI -p sim read >/dev/full" << 3;
    QTest::newRow("batch, input closed") << "CLI -p sim batch BLINK <&- >/dev/null" << 0;
}

void TestRecord::lostOutput() {
    QFETCH(QString, line);
    QFETCH(int, exitCode);
    line.replace(QStringLiteral("CLI"), cliPath()).replace(QStringLiteral("BLINK"), blink());
    QCOMPARE(shell(line), exitCode);
}

// A log on a full disk: the line that does not fit is cut back off, so the next run's line is
// not glued onto half of it.
void TestRecord::logLineWholeOrNothing() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("line.log"));
    const QByteArray before(1000, 'x');
    writeFile(log, before + '\n');
    testsupport::Run r;
    {
        testsupport::FileSizeLimit full(before.size() + 1 + 40);
        r = testsupport::run(QStringLiteral("tarnwick-cli"),
                             {QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("--log"), log,
                              QStringLiteral("write"), blink()});
    }
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("cannot append to the log")), qPrintable(r.err));
    QCOMPARE(testsupport::readAll(log), before + '\n');
}

// Two stations at once, on two boards, sharing one PostgreSQL record: 12 chips, every number
// once.
void TestRecord::twoStationsAtOnce() {
    PgServer pg;
    if (pg.binariesMissing())
        QSKIP("PostgreSQL's server is not installed (scripts/setup installs it)");
    QVERIFY2(pg.problem().isEmpty(), qPrintable(pg.problem()));
    Board a, b;
    const QStringList run{QStringLiteral("batch"),    blink(), QStringLiteral("--serial"), QStringLiteral("0xF0:1000"),
                          QStringLiteral("--record"), pg.url()};
    Tool ta(QStringList{QStringLiteral("-p"), a.port(), QStringLiteral("--station"), QStringLiteral("A")} + run);
    Tool tb(QStringList{QStringLiteral("-p"), b.port(), QStringLiteral("--station"), QStringLiteral("B")} + run);
    for (int chip = 0; chip < 6; ++chip) {
        ta.line();
        tb.line();
    }
    QVERIFY2(ta.finish() == 0, qPrintable(ta.err()));
    QVERIFY2(tb.finish() == 0, qPrintable(tb.err()));
    const auto rows = history(pg.url());
    QCOMPARE(passedSerials(rows), range(1000, 1011));
    std::set<QString> stations;
    for (const QJsonObject& o : rows)
        stations.insert(o.value(QStringLiteral("station")).toString());
    QCOMPARE(stations, (std::set<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    // a login the server refuses: its reason, before anything else
    const auto refused =
        testsupport::run(QStringLiteral("tarnwick-cli"),
                         {QStringLiteral("history"), QStringLiteral("--record"),
                          QString(pg.url()).replace(QStringLiteral("tarnwick@"), QStringLiteral("stranger:s3cret@"))});
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.err.contains(QStringLiteral("cannot open it: ")) &&
                 refused.err.contains(QStringLiteral("role \"stranger\" does not exist")) &&
                 !refused.err.contains(QStringLiteral("s3cret")),
             qPrintable(refused.err));
}

// A station killed while a chip is written: the next run says the number is void and goes on
// past it; no number passed twice, and every number up to the highest is in the record.
void TestRecord::stationKilledInTheMiddleOfAChip() {
    PgServer pg;
    if (pg.binariesMissing())
        QSKIP("PostgreSQL's server is not installed (scripts/setup installs it)");
    QVERIFY2(pg.problem().isEmpty(), qPrintable(pg.problem()));
    // the board resets when the next run opens its port, as an Arduino does: the killed run
    // left it in the middle of a write
    Board board({QStringLiteral("--program-us"), QStringLiteral("2000"), QStringLiteral("--reset"),
                 QStringLiteral("fixed:50")});
    const QStringList run{
        QStringLiteral("-p"),       board.port(), QStringLiteral("--station"), QStringLiteral("A"),
        QStringLiteral("batch"),    blink(),      QStringLiteral("--serial"),  QStringLiteral("0xF0:1000"),
        QStringLiteral("--record"), pg.url()};
    {
        Tool killed(run, true);
        killed.line();
        QVERIFY2(killed.waitFor(QStringLiteral("chip 1: PASS serial 1000")), qPrintable(killed.err()));
        killed.mark();
        killed.line();
        QVERIFY(killed.waitFor(QStringLiteral("@rows write 3 16\n")));
        killed.signal(SIGKILL);
        QCOMPARE(killed.finish(), -1);
    }
    Tool again(run);
    again.line();
    again.line();
    QVERIFY2(again.finish() == 0, qPrintable(again.err()));
    QVERIFY2(again.err().contains(QStringLiteral("serial 1001 was taken by a run on A that ended without a word")),
             qPrintable(again.err()));
    QVERIFY(again.err().contains(QStringLiteral("chip 1: PASS serial 1002")));
    QCOMPARE(serialIn(board.chip()), 1003);
    const auto rows = history(pg.url());
    QCOMPARE(passedSerials(rows), (QList<int>{1000, 1002, 1003}));
    std::set<int> all;
    for (const QJsonObject& o : rows)
        all.insert(o.value(QStringLiteral("serial")).toInt());
    QCOMPARE(all, (std::set<int>{1000, 1001, 1002, 1003}));
}

// The server goes away while a chip is written: the chip is not called PASS, the run ends with
// exit 1 and names the chip that is not recorded and the last one that is.
void TestRecord::serverStoppedInTheMiddleOfARun() {
    PgServer pg;
    if (pg.binariesMissing())
        QSKIP("PostgreSQL's server is not installed (scripts/setup installs it)");
    QVERIFY2(pg.problem().isEmpty(), qPrintable(pg.problem()));
    Board board({QStringLiteral("--program-us"), QStringLiteral("10000")});
    Tool tool({QStringLiteral("-p"), board.port(), QStringLiteral("--json"), QStringLiteral("batch"), blink(),
               QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--record"), pg.url()},
              true);
    tool.line();
    QVERIFY2(tool.waitFor(QStringLiteral("chip 1: PASS serial 1000")), qPrintable(tool.err()));
    tool.mark();
    tool.line();
    QVERIFY(tool.waitFor(QStringLiteral("@rows write 2 16\n")));
    QVERIFY(pg.stop());
    tool.line();
    QCOMPARE(tool.finish(), 1);
    QVERIFY2(tool.err().contains(QStringLiteral("chip 2: FAIL in ")), qPrintable(tool.err()));
    QVERIFY(tool.err().contains(QStringLiteral("serial 1001 is written and verified on the chip, but not recorded")));
    QVERIFY(tool.err().contains(QStringLiteral("the last chip recorded is chip 1 (serial 1000)")));
    QVERIFY(!tool.err().contains(QStringLiteral("chip 2: PASS")));
    QVERIFY(!tool.err().contains(QStringLiteral("chip 3:")));
    QCOMPARE(jsonLines(tool.out()).last().value(QStringLiteral("exit")).toInt(), 1);
}

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
