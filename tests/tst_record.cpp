// The production record (--record, --serial-state, history): serial numbers that are never given
// twice and never silently lost, in SQLite and in a PostgreSQL server started for the test;
// records that cannot be lost under a success (a closed or full output, a short log write); and
// what is refused before the first chip.
#include "BatchTool.h"
#include "PgServer.h"
#include "production/ProductionRecord.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <set>
#include <sys/stat.h>

using namespace tarnwick;

namespace {

// history --json of a record: one object per chip (the totals' object left out)
QList<QJsonObject> history(const QString& record, const QStringList& filters = {}) {
    const auto r = testsupport::run(
        QStringLiteral("tarnwick-cli"),
        QStringList{QStringLiteral("--json"), QStringLiteral("history"), QStringLiteral("--record"), record} + filters);
    if (r.exitCode != 0)
        qWarning("history: %s", qPrintable(r.err));
    QList<QJsonObject> rows = jsonLines(r.out);
    if (!rows.isEmpty() && rows.last().contains(QStringLiteral("totals")))
        rows.removeLast();
    return rows;
}

// one statement on an SQLite file, as a hand with the sqlite3 tool would
bool sqlOn(const QString& file, const QString& statement) {
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hand"));
        db.setDatabaseName(file);
        ok = db.open() && QSqlQuery(db).exec(statement);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hand"));
    return ok;
}

// a record with one passed chip (serial 1000) made by a run of the tool
bool madeRecord(const QString& file);

// the numbers each PASS line of a run's output names
QList<int> passLines(const QString& err) {
    QList<int> serials;
    static const QRegularExpression pass(QStringLiteral(": PASS serial (\\d+)"));
    for (auto it = pass.globalMatch(err); it.hasNext();)
        serials.append(it.next().captured(1).toInt());
    return serials;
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

bool madeRecord(const QString& file) {
    const auto r = batch({QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("batch"), blink(),
                          QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--record"), file},
                         1);
    if (r.exitCode != 0)
        qWarning("making the record: %s", qPrintable(r.err));
    return r.exitCode == 0;
}

// whether this test may bind-mount in a mount namespace of its own
bool canMount() {
    return shell(QStringLiteral("unshare -m true 2>/dev/null")) == 0;
}

// every process of the PostgreSQL server whose data is under `dir` gets `signal`
void signalServer(const QString& dir, int signal) {
    const QByteArray pidFile = testsupport::readAll(dir + QStringLiteral("/data/postmaster.pid"));
    const pid_t postmaster = pid_t(pidFile.split('\n').value(0).toLongLong());
    QList<pid_t> all{postmaster};
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(entry));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
            all.append(pid_t(entry.toLongLong()));
    }
    for (pid_t pid : all)
        ::kill(pid, signal);
}

} // namespace

class TestRecord : public QObject {
    Q_OBJECT
    // each test's own user data folder: the default record of batch --serial goes there
    std::unique_ptr<QTemporaryDir> data_;
private slots:
    void init() {
        data_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
    }
    // a failed test shows what the programs it ran said
    void cleanup() { testsupport::sayOnFailure(); }
    void numbersInTheRecord();
    void refusedBeforeFirstChip_data();
    void refusedBeforeFirstChip();
    void symlinkAndRealName();
    void oneRecordOneName_data();
    void oneRecordOneName();
    void textStateUnderTwoNames();
    void defaultRecordAcrossRuns();
    void historyOnlyReads_data();
    void historyOnlyReads();
    void historyReadOnlyRecord();
    void failedCommitAfterPass();
    void oldStateConverted();
    void historyOfWriteAndBatch();
    void lostOutput_data();
    void lostOutput();
    void logLineWholeOrNothing();
    void twoStationsAtOnce();
    void stationKilledInTheMiddleOfAChip();
    void serverStoppedInTheMiddleOfARun();
    void serverStoppedWhenAChipStarts_data();
    void serverStoppedWhenAChipStarts();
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
        QCOMPARE(tooWide.error().kind, RecordError::Kind::SerialTooLarge);
        QCOMPARE(tooWide.error().number, quint64(1003));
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
    QList<ChipRow> rows;
    QVERIFY(c.history({}, [&](const ChipRow& r) {
        rows.append(r);
        return true;
    }));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).result, QStringLiteral("pass"));
    QCOMPARE(rows.at(1).result, QStringLiteral("void"));
    QCOMPARE(rows.at(2).serial, std::optional<quint64>(1002));
    // a row of serials lost by hand: the number a chip carries is still never given again
    QVERIFY(sqlOn(file, QStringLiteral("DELETE FROM serials WHERE number = 1001")));
    QVERIFY(sqlOn(file, QStringLiteral("UPDATE tarnwick_meta SET value = '1001' WHERE key = 'next_serial'")));
    ProductionRecord d;
    QVERIFY(d.open(file));
    QVERIFY(d.beginRun(QStringLiteral("fourth")));
    QCOMPARE(*d.takeSerial(1000, 0xFFFF), quint64(1004));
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
    // a password with a character a URL gives a meaning: nothing of it is ever printed
    QTest::newRow("'/' in the password") << QStringList{"--serial", "0xF0:1", "--record",
                                                        "postgresql://tw2/MySecretPart@/line?host=/nonexistent"}
                                         << "" << 3 << "is not a URL"
                                         << "MySecretPart";
    QTest::newRow("'#' in the password") << QStringList{"--serial", "0xF0:1", "--record",
                                                        "postgresql://tw2:My#SecretPart@/line?host=/nonexistent"}
                                         << "" << 3 << "is not a URL"
                                         << "SecretPart";
    QTest::newRow("'?' in the password") << QStringList{"--serial", "0xF0:1", "--record",
                                                        "postgresql://tw2:My?SecretPart@/line?host=/nonexistent"}
                                         << "" << 3 << "is not a URL"
                                         << "SecretPart";
    QTest::newRow("sslpassword")
        << QStringList{"--serial", "0xF0:1", "--record",
                       "postgresql://tarnwick@/line?host=/nonexistent&sslpassword=MySecretPart"}
        << "" << 3 << "the record postgresql://tarnwick@/line?host=/nonexistent: cannot open it"
        << "MySecretPart";
    QTest::newRow("PASSWORD in capitals")
        << QStringList{"--serial", "0xF0:1", "--record",
                       "postgresql://tarnwick@/line?host=/nonexistent&PASSWORD=MySecretPart"}
        << "" << 3 << "unknown parameter 'PASSWORD'"
        << "MySecretPart";
    // an unset shell variable: no record that lasts one run
    QTest::newRow("empty --record") << QStringList{"--serial", "0xF0:1", "--record", ""} << "" << 2
                                    << "--record needs a value, not an empty text"
                                    << "";
    QTest::newRow("empty --serial-state") << QStringList{"--serial", "0xF0:1", "--serial-state", ""} << "" << 2
                                          << "--serial-state needs a value, not an empty text"
                                          << "";
    // files that are not a record: refused, never taken for a new one
    QTest::newRow("empty file") << record << "empty" << 3 << ": it is an empty file (0 bytes), not a record"
                                << "";
    QTest::newRow("counter that is no number")
        << record << "counter" << 3 << ": its next serial number 'soon' is not a number"
        << "";
    QTest::newRow("no version") << record << "unversioned" << 3 << ": it names no version"
                                << "";
    QTest::newRow("SQLite database of something else") << record << "foreign" << 3 << ": it holds no record"
                                                       << "";
    QTest::newRow("folder that cannot be written")
        << record << "readonly" << 3 << "cannot be written (the record's journal goes there)"
        << "";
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
    else if (make == QLatin1String("empty"))
        writeFile(path, QByteArray());
    else if (make == QLatin1String("foreign"))
        QVERIFY(sqlOn(path, QStringLiteral("CREATE TABLE parts (name TEXT)")));
    else if (!make.isEmpty() && make != QLatin1String("fifo") && make != QLatin1String("dir")) {
        QVERIFY(madeRecord(path));
        if (make == QLatin1String("counter"))
            QVERIFY(sqlOn(path, QStringLiteral("UPDATE tarnwick_meta SET value = 'soon' WHERE key = 'next_serial'")));
        else if (make == QLatin1String("unversioned"))
            QVERIFY(sqlOn(path, QStringLiteral("DELETE FROM tarnwick_meta WHERE key = 'schema_version'")));
        else if (make == QLatin1String("readonly")) {
            if (::geteuid() == 0)
                QSKIP("root writes in any folder");
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
    }
    const QByteArray before = QFileInfo(path).isFile() ? testsupport::readAll(path) : QByteArray();
    const auto restore =
        qScopeGuard([&] { QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    options.replaceInStrings(QStringLiteral("PATH"), path);
    QElapsedTimer t;
    t.start();
    const auto r =
        batch(QStringList{QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("batch"), blink()} + options, 1);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!r.err.contains(QStringLiteral("chip 1:")));
    if (!never.isEmpty()) {
        QVERIFY2(!r.err.contains(never), qPrintable(r.err));
        const auto json = batch(QStringList{QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("--json"),
                                            QStringLiteral("batch"), blink()} +
                                    options,
                                1);
        QCOMPARE(json.exitCode, exitCode);
        QVERIFY2(!json.out.contains(never.toUtf8()) && !json.err.contains(never), json.out.constData());
    }
    QVERIFY(t.elapsed() < 30000); // at once, not after a wait on a FIFO
    // a file refused is left as it was (the old state in the way of a wide number is converted)
    if (QFileInfo(path).isFile() && make != QLatin1String("wide"))
        QCOMPARE(testsupport::readAll(path), before);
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

// One record under a second name: a hard link, a bind mount of its folder, /proc/self/fd. A run
// killed at the end of a commit (strace stops it as it unlinks the journal) leaves a hot journal
// that only the record's own name finds: a run under another name is refused, never handed the
// half-committed file; a run under the name (or a path that resolves to it) goes on. No number
// is given twice and the record stays whole. WAL mode keeps its -wal and -shm under the name too.
void TestRecord::oneRecordOneName_data() {
    QTest::addColumn<QString>("alias");
    QTest::addColumn<bool>("wal");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<int>("aliasExit");
    QTest::addColumn<QString>("aliasMessage");
    QTest::newRow("hard link, killed at a commit")
        << "hardlink" << false << true << 3 << ": the file has 2 names (hard links); a record has one";
    QTest::newRow("bind mount, killed at a commit")
        << "bind" << false << true << 3 << "under another name (a hard link, a bind mount or a mount elsewhere)";
    QTest::newRow("bind mount, WAL") << "bind" << true << false << 3 << "under another name";
    QTest::newRow("hard link, WAL") << "hardlink" << true << false << 3 << ": the file has 2 names";
    QTest::newRow("/proc/self/fd, killed at a commit") << "procfd" << false << true << 0 << "";
}

void TestRecord::oneRecordOneName() {
    QFETCH(QString, alias);
    QFETCH(bool, wal);
    QFETCH(bool, killed);
    QFETCH(int, aliasExit);
    QFETCH(QString, aliasMessage);
    if (alias == QLatin1String("bind") && !canMount())
        QSKIP("no mount namespace for this user (unshare -m)");
    if (killed && QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed (scripts/setup installs it)");
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/line.record");
    QVERIFY(madeRecord(real)); // serial 1000
    if (wal)
        QVERIFY(sqlOn(real, QStringLiteral("PRAGMA journal_mode = WAL")));
    const QString run =
        QStringLiteral("%1 -b 115200 -p sim batch %2 --serial 0xF0:1000 --record ").arg(cliPath(), blink());
    QList<int> given{1000};
    QString said;
    if (killed) {
        // the third commit of the run is chip 1's: its number is on the chip, the commit not done
        const QString journal = real + QStringLiteral("-journal");
        const int rc = shell(QStringLiteral("printf '\\n\\n\\n' | strace -f -qq -o /dev/null -P %1 -e trace=unlink "
                                            "-e inject=unlink:signal=SIGKILL:when=3 %2%3 2>%4/a.err")
                                 .arg(journal, run, real, dir.path()));
        said = QString::fromLocal8Bit(testsupport::readAll(dir.filePath(QStringLiteral("a.err"))));
        QVERIFY2(rc != 0 && QFileInfo::exists(journal),
                 qPrintable(QStringLiteral("exit %1, no hot journal: %2").arg(rc).arg(said)));
        given += passLines(said);
    }
    testsupport::Run b;
    if (alias == QLatin1String("hardlink")) {
        const QString other = dir.filePath(QStringLiteral("other.record"));
        QCOMPARE(::link(QFile::encodeName(real).constData(), QFile::encodeName(other).constData()), 0);
        b = batch({QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("batch"), blink(),
                   QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--record"), other},
                  2);
        QVERIFY(QFile::remove(other));
    } else {
        QTemporaryDir mountPoint;
        const QString line = alias == QLatin1String("bind")
                                 ? QStringLiteral("unshare -m sh -c 'mount --bind %1 %2 && exec %3%2/line.record'")
                                       .arg(dir.path(), mountPoint.path(), run)
                                 : QStringLiteral("exec 7<>%1; %2/proc/self/fd/7").arg(real, run);
        QProcess p;
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
        p.write("\n\n");
        p.closeWriteChannel();
        p.waitForFinished(120000);
        b = {p.exitCode(), p.readAllStandardOutput(), QString::fromLocal8Bit(p.readAllStandardError())};
    }
    QVERIFY2(b.exitCode == aliasExit, qPrintable(b.err));
    QVERIFY2(b.err.contains(aliasMessage), qPrintable(b.err));
    given += passLines(b.err);
    const auto c = batch({QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("batch"), blink(),
                          QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--record"), real},
                         2);
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    given += passLines(c.err);
    std::sort(given.begin(), given.end());
    QVERIFY2(std::adjacent_find(given.begin(), given.end()) == given.end(),
             qPrintable(said + b.err + c.err)); // no number said PASS twice
    // the record is whole and holds exactly the numbers said PASS
    QCOMPARE(passedSerials(history(real)), given);
}

// An old text state with a second name is converted under neither: each name would convert it.
void TestRecord::textStateUnderTwoNames() {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("app.serial"));
    const QString other = dir.filePath(QStringLiteral("other.serial"));
    writeFile(state, "next 1003\n");
    QCOMPARE(::link(QFile::encodeName(state).constData(), QFile::encodeName(other).constData()), 0);
    const QStringList run{
        QStringLiteral("-p"),       QStringLiteral("sim"),       QStringLiteral("batch"),         blink(),
        QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--serial-state")};
    for (const QString& name : {state, other}) {
        const auto r = batch(run + QStringList{name}, 1);
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(QStringLiteral("the old serial state has 2 names (hard links)")), qPrintable(r.err));
    }
    QCOMPARE(testsupport::readAll(state), QByteArray("next 1003\n"));
    QVERIFY(QFile::remove(other));
    const auto r = batch(run + QStringList{state}, 1);
    QVERIFY2(r.err.contains(QStringLiteral("chip 1: PASS serial 1003")), qPrintable(r.err));
}

// batch --serial without --record: the numbers go on from run to run, in the user's data folder.
void TestRecord::defaultRecordAcrossRuns() {
    const QStringList run{QStringLiteral("-p"),       QStringLiteral("sim"),      QStringLiteral("batch"), blink(),
                          QStringLiteral("--serial"), QStringLiteral("0xF0:1000")};
    const auto first = batch(run, 2);
    const auto second = batch(run, 2);
    QVERIFY2(first.exitCode == 0 && second.exitCode == 0, qPrintable(first.err + second.err));
    const QString record = data_->filePath(QStringLiteral("tarnwick/serials.record"));
    QVERIFY2(first.err.contains(QStringLiteral("serial numbers from the record %1 (the default").arg(record)),
             qPrintable(first.err));
    QCOMPARE(passLines(first.err) + passLines(second.err), range(1000, 1003));
    QCOMPARE(passedSerials(history(record)), range(1000, 1003));
}

// history only reads: a missing record is refused and not made, a --since that is no time is
// refused, and the record is left byte for byte as it was.
void TestRecord::historyOnlyReads_data() {
    QTest::addColumn<QStringList>("args"); // RECORD: a record with one chip; MISSING: a name of none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("mistyped name") << QStringList{"--record", "MISSING"} << 3 << ": there is no such record";
    for (const char* bad : {"2026-12-15T25:00", "2026-12-15T23:00:61", "2026-12-15X23:00", "2026-12-15 and more",
                            "2026-02-30", "2026-12-15T08:00+25:00", "yesterday"})
        QTest::newRow(bad) << QStringList{"--record", "RECORD", "--since", bad} << 2
                           << QStringLiteral("--since needs a date or a date and time such as 2026-12-15 or "
                                             "2026-12-15T08:00 (Z or +01:00 at its end for other than local time), "
                                             "not '%1'")
                                  .arg(QLatin1String(bad));
    QTest::newRow("date, time, milliseconds and offset")
        << QStringList{"--record", "RECORD", "--since", "2000-01-01T08:00:00.5+01:00"} << 0 << "totals: 1 chip: 1 pass";
}

void TestRecord::historyOnlyReads() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("line.record"));
    QVERIFY(madeRecord(record));
    const QByteArray before = testsupport::readAll(record);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    args.replaceInStrings(QStringLiteral("RECORD"), record)
        .replaceInStrings(QStringLiteral("MISSING"), dir.filePath(QStringLiteral("lnie.record")));
    const auto r = testsupport::run(QStringLiteral("tarnwick-cli"), QStringList{QStringLiteral("history")} + args);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(testsupport::readAll(record), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
}

// history of a record it cannot write (a read-only file and folder; as root, a read-only mount):
// its rows all the same; a number held by a run that lives is not void, and void at once when
// that run is gone.
void TestRecord::historyReadOnlyRecord() {
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("line.record"));
    QVERIFY(madeRecord(record));
    {
        ProductionRecord holder; // a run in the middle of a chip
        QVERIFY(holder.open(record));
        QVERIFY(holder.beginRun(QStringLiteral("holder")));
        QCOMPARE(*holder.takeSerial(1000, 0xFFFF), quint64(1001));
        QCOMPARE(history(record).size(), 1);
    }
    QVERIFY(QFile::setPermissions(record, QFile::ReadOwner));
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    const auto restore =
        qScopeGuard([&] { QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    const QByteArray before = testsupport::readAll(record);
    QStringList lines{QStringLiteral("%1 --json history --record %2").arg(cliPath(), record)};
    if (::geteuid() == 0 && canMount())
        lines << QStringLiteral("unshare -m sh -c 'mount --bind %1 %1 && mount -o remount,bind,ro %1 && exec %2 "
                                "--json history --record %3'")
                     .arg(dir.path(), cliPath(), record);
    for (const QString& line : lines) {
        QProcess p;
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
        p.waitForFinished(60000);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(line + QStringLiteral(": ") + err));
        const QList<QJsonObject> rows = jsonLines(p.readAllStandardOutput());
        QCOMPARE(rows.size(), 3); // the chip, the number of the run that is gone, the totals
        QCOMPARE(rows[1].value(QStringLiteral("serial")).toInt(), 1001);
        QCOMPARE(rows[1].value(QStringLiteral("result")).toString(), QStringLiteral("void"));
        QCOMPARE(rows[2].value(QStringLiteral("totals")).toObject().value(QStringLiteral("results")).toObject(),
                 (QJsonObject{{QStringLiteral("pass"), 1}, {QStringLiteral("void"), 1}}));
    }
    QCOMPARE(testsupport::readAll(record), before);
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
    QVERIFY2(text.err.contains(QStringLiteral("totals: 3 chips: 3 pass\nstation bench A: 2 chips: 2 pass\n"
                                              "station bench B: 1 chip: 1 pass\n")),
             qPrintable(text.err));
    const auto csv =
        testsupport::run(QStringLiteral("tarnwick-cli"),
                         {QStringLiteral("history"), QStringLiteral("--csv"), QStringLiteral("--record"), file});
    const QList<QByteArray> csvRows = csv.out.trimmed().split('\n');
    QCOMPARE(csvRows.size(), 4);
    QCOMPARE(csvRows[0],
             QByteArray("time,station,port,board,chip,file,size,sha256,serial,result,error_kind,error,seconds"));
    QCOMPARE(csvRows[2].split(',').at(8), QByteArray("1001"));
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
    // neither says a next number that the other may take
    for (const Tool* t : {&ta, &tb})
        QVERIFY2(t->err().contains(QStringLiteral("; the record is shared with another run")) &&
                     !t->err().contains(QStringLiteral("; next serial ")),
                 qPrintable(t->err()));
    const auto rows = history(pg.url());
    QCOMPARE(passedSerials(rows), range(1000, 1011));
    std::set<QString> stations;
    for (const QJsonObject& o : rows)
        stations.insert(o.value(QStringLiteral("station")).toString());
    QCOMPARE(stations, (std::set<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    // an auditor's role that may only read: history all the same
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        db.setHostName(pg.dir());
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QStringLiteral("tarnwick"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE ROLE auditor LOGIN")));
        QVERIFY(q.exec(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO auditor")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    QCOMPARE(passedSerials(history(QString(pg.url()).replace(QStringLiteral("tarnwick@"), QStringLiteral("auditor@")))),
             range(1000, 1011));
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

// The server stops (SIGSTOP, every process of it) just before a chip starts: the run says what it
// waits for; Ctrl-C ends the wait and the run with 130, and without it the run gives the server
// up at its bound with exit 1. Neither calls the chip PASS.
void TestRecord::serverStoppedWhenAChipStarts_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("Ctrl-C") << int(SIGINT) << 130 << "the wait for the database server was ended by a signal";
    QTest::newRow("no Ctrl-C") << 0 << 1 << "the database server did not answer within 20 s";
}

void TestRecord::serverStoppedWhenAChipStarts() {
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    PgServer pg;
    if (pg.binariesMissing())
        QSKIP("PostgreSQL's server is not installed (scripts/setup installs it)");
    QVERIFY2(pg.problem().isEmpty(), qPrintable(pg.problem()));
    Tool tool({QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("batch"), blink(),
               QStringLiteral("--serial"), QStringLiteral("0xF0:1000"), QStringLiteral("--record"), pg.url()});
    tool.line();
    QVERIFY2(tool.waitFor(QStringLiteral("chip 1: PASS serial 1000")), qPrintable(tool.err()));
    signalServer(pg.dir(), SIGSTOP);
    const auto resume = qScopeGuard([&] { signalServer(pg.dir(), SIGCONT); });
    tool.mark();
    tool.line();
    QVERIFY2(tool.waitFor(QStringLiteral("the database server has not answered for 2 s")), qPrintable(tool.err()));
    QElapsedTimer t;
    t.start();
    if (signal)
        tool.signal(signal);
    const int rc = tool.finish();
    qInfo("the run ended %lld ms after %s", t.elapsed(), signal ? "Ctrl-C" : "it said it waits");
    QVERIFY2(rc == exitCode, qPrintable(tool.err()));
    QVERIFY2(tool.err().contains(message), qPrintable(tool.err()));
    QVERIFY(!tool.err().contains(QStringLiteral("chip 2: PASS")));
    // the signal, not the bound, ended it (the bound is 20 s)
    if (signal)
        QVERIFY2(t.elapsed() < 15000, qPrintable(tool.err()));
}

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
