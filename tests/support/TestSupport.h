#pragma once

// Shared helpers of the tests: the fixtures and their reference images.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace testsupport {

inline QString fixture(const QString& name) {
    return QStringLiteral(TARNWICK_FIXTURES "/") + name;
}
inline QString binDir() {
    return QStringLiteral(TARNWICK_BIN_DIR);
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// key=value lines of a fixture's .meta
inline QMap<QString, QString> meta(const QString& stem) {
    QMap<QString, QString> m;
    const QList<QByteArray> lines = readAll(fixture(stem + QStringLiteral(".meta"))).split('\n');
    for (const QByteArray& line : lines) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            m.insert(QString::fromLatin1(line.left(eq)), QString::fromLatin1(line.mid(eq + 1)).trimmed());
    }
    return m;
}

// the fixtures that have a reference image
inline QStringList imageFixtures() {
    QStringList stems;
    const QStringList bins =
        QDir(QStringLiteral(TARNWICK_FIXTURES)).entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name);
    for (const QString& b : bins)
        stems.append(b.chopped(4));
    return stems;
}

// one row per fixture with a reference image, in a column "stem"
inline void addFixtureRows() {
    QTest::addColumn<QString>("stem");
    for (const QString& stem : imageFixtures())
        QTest::newRow(qPrintable(stem)) << stem;
}

// the dump lines of bytes 0 .. end-1 of a reference image, built without the program's dump code
inline QStringList referenceDump(const QByteArray& bin, int end) {
    QStringList lines;
    for (int row = 0; row * 16 < end; ++row) {
        QString line = QString::asprintf(" %04X ", row * 16);
        for (int k = 0; k < 16 && row * 16 + k < end; ++k)
            line += QString::asprintf(k % 2 ? "%02X" : "  %02X", quint8(bin.at(row * 16 + k)));
        lines.append(line);
    }
    return lines;
}

// A full disk without root: no file of this process (and of the processes it starts) may grow
// past `bytes`; a write beyond fails with EFBIG instead of raising SIGXFSZ. Undone at scope end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) { apply(bytes, &saved_, &savedAction_); }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &savedAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // async-signal-safe, for a child between fork and exec (QProcess::setChildProcessModifier)
    static void apply(rlim_t bytes, struct rlimit* saved = nullptr, struct sigaction* savedAction = nullptr) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, savedAction);
        struct rlimit limit = {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        if (saved)
            *saved = limit;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

private:
    struct rlimit saved_ = {};
    struct sigaction savedAction_ = {};
};

// whether nothing but `names` is left in the folder: a failed save leaves no temporary file
inline bool onlyFiles(const QString& folder, QStringList names) {
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    names.sort();
    return found == names;
}

struct Run {
    int exitCode;
    QByteArray out;
    QString err;
};

// What the programs a test ran said on standard error, each after its command line and exit
// status; sayOnFailure() prints it when the test failed (a test class calls it from its
// cleanup()), so a failure shows the program's own words, not only its exit status.
inline QStringList& said() {
    static QStringList lines;
    return lines;
}
inline void note(const QString& program, const QStringList& args, const QString& exit, const QString& err) {
    said().append(QStringLiteral("%1 %2: %3%4%5")
                      .arg(program, args.join(QLatin1Char(' ')), exit, err.isEmpty() ? QString() : QStringLiteral("\n"),
                           err.trimmed()));
}
inline void sayOnFailure() {
    if (QTest::currentTestFailed())
        for (const QString& entry : said())
            qInfo().noquote() << "the program said:" << entry;
    said().clear();
}

// runs one of the project's programs to its end; `env` adds to its environment
inline Run run(const QString& program, const QStringList& args, const QMap<QString, QString>& env = {}) {
    QProcess p;
    if (!env.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
        p.setProcessEnvironment(e);
    }
    p.start(binDir() + QLatin1Char('/') + program, args);
    const bool ended = p.waitForFinished(60000);
    Run r{p.exitCode(), p.readAllStandardOutput(), QString::fromLocal8Bit(p.readAllStandardError())};
    note(program, args,
         !ended                                   ? QStringLiteral("still running after 60 s")
         : p.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit %1").arg(r.exitCode)
                                                  : QStringLiteral("crashed"),
         r.err);
    return r;
}

} // namespace testsupport
