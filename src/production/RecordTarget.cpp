#include "production/RecordTarget.h"

#include "core/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace tarnwick {

namespace {

// libpq waits for a server that does not answer as long as the network does; a bench should
// hear of it sooner
constexpr std::pair<const char*, const char*> kBounds[] = {{"connect_timeout", "10"}, {"keepalives", "1"},
                                                           {"keepalives_idle", "5"},  {"keepalives_interval", "2"},
                                                           {"keepalives_count", "3"}, {"tcp_user_timeout", "15000"}};

} // namespace

namespace {

// The URL as messages show it: never a password, whatever the text holds. The user part (all up
// to the last '@': an unencoded '/', '#', '?' or '@' in a password leaves no other end to trust)
// goes, and so does every query parameter whose name says password, in any case.
bool oddUserPart(const QString& userPart) {
    return userPart.contains(QLatin1Char('/')) || userPart.contains(QLatin1Char('?')) ||
           userPart.contains(QLatin1Char('#'));
}

QString shownUrl(const QString& text) {
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://")) + 3;
    QString rest = text.mid(schemeEnd);
    if (const qsizetype at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QString userPart = rest.left(at);
        // the user's name stays when the user part is one (USER or USER:PASSWORD); otherwise
        // nothing of it can be told from a password
        const QString user = oddUserPart(userPart) ? QString() : userPart.section(QLatin1Char(':'), 0, 0);
        rest = (user.isEmpty() ? QString() : user + QLatin1Char('@')) + rest.mid(at + 1);
    }
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    if (query < 0)
        return text.left(schemeEnd) + rest;
    QStringList kept;
    for (const QString& item : rest.mid(query + 1).split(QLatin1Char('&'))) {
        const QString key = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8());
        if (!key.contains(QLatin1String("password"), Qt::CaseInsensitive) &&
            !key.contains(QLatin1String("passwd"), Qt::CaseInsensitive))
            kept << item;
    }
    return text.left(schemeEnd) + rest.left(query) +
           (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join(QLatin1Char('&')));
}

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
    t.shown = shownUrl(text);
    QUrl url(text, QUrl::StrictMode);
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    const bool odd =
        at >= 0 &&
        oddUserPart(text.mid(text.indexOf(QLatin1String("://")) + 3).left(at - text.indexOf(QLatin1String("://")) - 3));
    // a '#' ends a URL's part that libpq reads: what follows it (a password's rest) would be lost
    if (!url.isValid() || url.hasFragment() || odd)
        return QStringLiteral("--record: '%1' is not a URL (%2); a '/', '#', '?' or '@' in a password must be "
                              "written %%2F, %%23, %%3F or %%40, or the password left to ~/.pgpass or PGPASSWORD")
            .arg(t.shown, url.hasFragment() ? QStringLiteral("it holds a '#'")
                                            : QStringLiteral("its user part or host is not one"));
    t.host = url.host();
    t.port = url.port(-1);
    t.user = url.userName();
    t.password = url.password();
    t.database = url.path().mid(1);
    QStringList options, given;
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
        else if (key.contains(QLatin1String("password"), Qt::CaseInsensitive) && key != QLatin1String("sslpassword"))
            return QStringLiteral("--record: unknown parameter '%1' (libpq's is 'password')").arg(key);
        else if (key == QLatin1String("dbname"))
            t.database = value;
        else if (key == QLatin1String("user"))
            t.user = value;
        else {
            if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char(' ')))
                return QStringLiteral("--record: the value of %1 holds a blank or a ';'").arg(key);
            options << key + QLatin1Char('=') + value;
            given << key;
        }
    }
    // a server that stops answering on a TCP line is found out by the keepalives within seconds
    // (libpq's defaults leave it to the system, hours); a Unix socket ignores them
    for (const auto& [key, value] : kBounds)
        if (!given.contains(QLatin1String(key)))
            options << QLatin1String(key) + QLatin1Char('=') + QLatin1String(value);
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

} // namespace tarnwick
