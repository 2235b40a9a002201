#pragma once

// The command-line programs speak in one voice, "PROGRAM: message": also where the words come
// from Qt (its option parser's errors, its warnings).
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>

namespace tarnwick {

// Qt's parser says "Unknown option 'foo'." (without the dashes the user typed), "Missing value
// after '-p'.", "Unexpected value after '--json=1'."; this is the same in the tool's words.
inline QString parserProblem(const QString& qtText) {
    auto dashed = [](const QString& name) {
        return name.startsWith(QLatin1Char('-'))
                   ? name
                   : (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    };
    static const QRegularExpression unknownOne(QStringLiteral("^Unknown option '(.*)'\\.$"));
    static const QRegularExpression unknownMany(QStringLiteral("^Unknown options: (.*)\\.$"));
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.*)'\\.$"));
    QRegularExpressionMatch m;
    if ((m = unknownOne.match(qtText)).hasMatch())
        return QStringLiteral("unknown option '%1'").arg(dashed(m.captured(1)));
    if ((m = unknownMany.match(qtText)).hasMatch()) {
        QStringList names;
        for (const QString& name : m.captured(1).split(QStringLiteral(", ")))
            names.append(QLatin1Char('\'') + dashed(name) + QLatin1Char('\''));
        return QStringLiteral("unknown options %1").arg(names.join(QStringLiteral(", ")));
    }
    if ((m = missing.match(qtText)).hasMatch())
        return QStringLiteral("option '%1' needs a value").arg(dashed(m.captured(1)));
    if ((m = unexpected.match(qtText)).hasMatch())
        return QStringLiteral("option '%1' takes no value").arg(dashed(m.captured(1).section(QLatin1Char('='), 0, 0)));
    QString text = qtText;
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// Qt's own warnings (a failing notifier, a plugin) carry the program's name in front as well.
inline void useToolVoiceForQt(const char* program) {
    static const char* name = nullptr;
    name = program;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        std::fprintf(stderr, "%s: %s\n", name, message.toLocal8Bit().constData());
        std::fflush(stderr);
    });
}

} // namespace tarnwick
