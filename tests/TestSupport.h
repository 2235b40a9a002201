#pragma once

// Shared helpers of the tests: the fixtures and their reference images.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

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

} // namespace testsupport
