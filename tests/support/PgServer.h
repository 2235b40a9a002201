#pragma once

// A PostgreSQL server of its own for one test: Debian's binaries (scripts/setup installs the
// package), a cluster made by initdb in a temporary folder, reached only through a Unix socket
// in that folder (no TCP: listen_addresses is empty), trust for the one role "tarnwick".
// initdb and the server refuse to run as root, as tests in CI do: then they run as "nobody"
// (runuser), in a folder handed to that user; as any other user, as that user.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

class PgServer {
public:
    PgServer() {
        bin_ = binaries();
        if (bin_.isEmpty()) {
            problem_ = QStringLiteral("no PostgreSQL server binaries under /usr/lib/postgresql/*/bin");
            return;
        }
        if (!dir_.isValid()) {
            problem_ = dir_.errorString();
            return;
        }
        if (::geteuid() == 0 && !run(QStringLiteral("chown"), {QStringLiteral("nobody"), dir_.path()}, false)) {
            problem_ = QStringLiteral("cannot hand %1 to nobody").arg(dir_.path());
            return;
        }
        if (!run(bin_ + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), data(), QStringLiteral("-U"), QStringLiteral("tarnwick"),
                  QStringLiteral("--auth=trust"), QStringLiteral("--no-sync"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C")})) {
            problem_ = QStringLiteral("initdb failed: ") + output_;
            return;
        }
        if (!start())
            problem_ = QStringLiteral("the server did not start: ") + output_;
    }
    ~PgServer() { stop(); }

    // empty when the server runs
    const QString& problem() const { return problem_; }
    bool binariesMissing() const { return bin_.isEmpty(); }
    QString url() const { return QStringLiteral("postgresql://tarnwick@/postgres?host=") + dir_.path(); }
    // the cluster's folder: its data under data/, its socket and log
    QString dir() const { return dir_.path(); }

    bool start() {
        running_ = run(bin_ + QStringLiteral("/pg_ctl"),
                       {QStringLiteral("-D"), data(), QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")),
                        QStringLiteral("-w"), QStringLiteral("-o"),
                        QStringLiteral("-k %1 -c listen_addresses='' -c fsync=off").arg(dir_.path()),
                        QStringLiteral("start")});
        return running_;
    }
    // as an administrator stops it: the sessions are ended at once
    bool stop() {
        if (!running_)
            return true;
        running_ = !run(bin_ + QStringLiteral("/pg_ctl"),
                        {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"),
                         QStringLiteral("-w"), QStringLiteral("stop")});
        return !running_;
    }

private:
    static QString binaries() {
        QDir root(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto v = versions.crbegin(); v != versions.crend(); ++v) {
            const QString bin = root.filePath(*v + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return {};
    }
    QString data() const { return dir_.filePath(QStringLiteral("data")); }

    bool run(const QString& program, const QStringList& args, bool asServer = true) {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (asServer && ::geteuid() == 0)
            p.start(QStringLiteral("runuser"),
                    QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program} + args);
        else
            p.start(program, args);
        const bool ended = p.waitForFinished(120000);
        output_ = QString::fromLocal8Bit(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString bin_;
    QTemporaryDir dir_;
    QString problem_, output_;
    bool running_ = false;
};
