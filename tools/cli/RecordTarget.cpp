#include "RecordTarget.h"

#include "core/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace tarnwick::cli {

namespace {

// libpq waits for a server that does not answer as long as the network does; a bench should
// hear of it sooner
constexpr int kConnectTimeoutSeconds = 10;

} // namespace

Result<RecordTarget, QString> parseRecordTarget(const QString& text) {
    RecordTarget t;
    if (text.isEmpty())
        return QStringLiteral("--record needs a file or a postgresql:// URL");
    if (!text.startsWith(QLatin1String("postgresql://")) && !text.startsWith(QLatin1String("postgres://"))) {
        t.path = text;
        t.shown = text;
        return t;
    }
    t.kind = RecordTarget::Kind::PostgreSQL;
    QUrl url(text, QUrl::StrictMode);
    // what is said of the URL never carries its password, whether or not the rest parses
    QUrl shown(text, QUrl::TolerantMode);
    shown.setPassword(QString());
    QUrlQuery shownQuery(shown);
    shownQuery.removeAllQueryItems(QStringLiteral("password"));
    shown.setQuery(shownQuery);
    t.shown = shown.toString();
    if (!url.isValid())
        return QStringLiteral("--record: '%1' is not a URL: %2")
            .arg(t.shown, url.errorString().section(QLatin1Char(';'), 0, 0));
    t.host = url.host();
    t.port = url.port(-1);
    t.user = url.userName();
    t.password = url.password();
    t.database = url.path().mid(1);
    QStringList options;
    bool timeout = false;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            t.host = value;
        else if (key == QLatin1String("port")) {
            bool ok = false;
            t.port = value.toInt(&ok);
            if (!ok)
                return QStringLiteral("--record: the port '%1' is not a number").arg(value);
        } else if (key == QLatin1String("password"))
            t.password = value;
        else if (key == QLatin1String("dbname"))
            t.database = value;
        else if (key == QLatin1String("user"))
            t.user = value;
        else {
            if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char(' ')))
                return QStringLiteral("--record: the value of %1 holds a blank or a ';'").arg(key);
            options << key + QLatin1Char('=') + value;
            timeout = timeout || key == QLatin1String("connect_timeout");
        }
    }
    if (!timeout)
        options << QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds);
    t.options = options.join(QLatin1Char(';'));
    if (t.database.isEmpty())
        return QStringLiteral("--record: %1 names no database (postgresql://USER@HOST/DATABASE)").arg(t.shown);
    return t;
}

QString refusedRecordFile(const QString& path, QByteArray* head) {
    if (const QString kind = specialFileKind(path); !kind.isEmpty())
        return QStringLiteral("it is %1, not a file").arg(kind);
    // a link to a record not made yet is a record to make
    if (!QFileInfo::exists(path))
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return f.errorString();
    if (head)
        *head = f.read(sizeof kSqliteHeader);
    return {};
}

} // namespace tarnwick::cli
