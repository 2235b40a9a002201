#include "settings/IniDocument.h"

#include <QStringDecoder>

namespace tarnwick {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimBlanks(const QByteArray& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Names are compared as bytes: ours are ASCII, and a line in any other encoding is no match
// rather than a reason to refuse the file.
bool sameName(const QByteArray& bytes, const QString& name) {
    return bytes.compare(name.toUtf8(), Qt::CaseInsensitive) == 0;
}

// A value's bytes as text: UTF-8 where they are, else one character per byte (Latin-1).
QString valueText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

struct Parsed {
    enum Kind { Other, Section, Key } kind = Other;
    QByteArray name;          // the section's or the key's name
    qsizetype valueBegin = 0; // where the value starts in the line, after the blanks
    qsizetype valueEnd = 0;   // where it ends, before the trailing blanks
};

Parsed parse(const QByteArray& text, bool firstLine) {
    const qsizetype n = text.size();
    qsizetype i = firstLine && text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < n && isBlank(text.at(i)))
        ++i;
    if (i == n || text.at(i) == ';' || text.at(i) == '#')
        return {};
    if (text.at(i) == '[') {
        const qsizetype close = text.indexOf(']', i + 1);
        if (close < 0)
            return {};
        return {Parsed::Section, trimBlanks(text.mid(i + 1, close - i - 1))};
    }
    const qsizetype equals = text.indexOf('=', i);
    if (equals < 0)
        return {};
    Parsed p{Parsed::Key, trimBlanks(text.mid(i, equals - i)), equals + 1, n};
    while (p.valueBegin < n && isBlank(text.at(p.valueBegin)))
        ++p.valueBegin;
    while (p.valueEnd > p.valueBegin && isBlank(text.at(p.valueEnd - 1)))
        --p.valueEnd;
    return p;
}

} // namespace

IniDocument::IniDocument(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r')
            continue;
        const bool crlf = c == '\r' && i + 1 < n && bytes.at(i + 1) == '\n';
        lines_.append({bytes.mid(start, i - start), crlf ? QByteArray("\r\n") : QByteArray(1, c)});
        if (crlf)
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines_.append({bytes.mid(start), {}});
}

IniDocument::Found IniDocument::find(const QString& section, const QString& key) const {
    Found found;
    bool inSection = false;
    bool inFirstBlock = false;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const Parsed p = parse(lines_.at(i).text, i == 0);
        if (p.kind == Parsed::Section) {
            inSection = sameName(p.name, section);
            inFirstBlock = inSection && found.sectionLine < 0;
            if (inFirstBlock)
                found.sectionLine = i;
        } else if (p.kind == Parsed::Key && inSection) {
            if (inFirstBlock)
                found.lastKeyLine = i;
            if (found.keyLine < 0 && sameName(p.name, key))
                found.keyLine = i;
        }
    }
    return found;
}

std::optional<QString> IniDocument::value(const QString& section, const QString& key) const {
    const Found found = find(section, key);
    if (found.keyLine < 0)
        return std::nullopt;
    const QByteArray& text = lines_.at(found.keyLine).text;
    const Parsed p = parse(text, found.keyLine == 0);
    return valueText(text.mid(p.valueBegin, p.valueEnd - p.valueBegin));
}

void IniDocument::setValue(const QString& section, const QString& key, const QString& value) {
    QString oneLine = value;
    for (QChar& c : oneLine)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    const QByteArray utf8 = oneLine.toUtf8();
    const Found found = find(section, key);
    if (found.keyLine >= 0) {
        QByteArray& text = lines_[found.keyLine].text;
        const Parsed p = parse(text, found.keyLine == 0);
        const QByteArray old = text.mid(p.valueBegin, p.valueEnd - p.valueBegin);
        // a value written back as read keeps its bytes, whatever their encoding
        if (valueText(old) != oneLine)
            text = text.left(p.valueBegin) + utf8 + text.mid(p.valueEnd);
        return;
    }
    const QByteArray line = key.toUtf8() + '=' + utf8;
    if (found.sectionLine >= 0) {
        insertLine((found.lastKeyLine >= 0 ? found.lastKeyLine : found.sectionLine) + 1, line);
        return;
    }
    // a new section at the end, set off from what stands before it by a blank line
    if (!lines_.isEmpty() && !trimBlanks(lines_.last().text).isEmpty())
        insertLine(lines_.size(), {});
    insertLine(lines_.size(), '[' + section.toUtf8() + ']');
    insertLine(lines_.size(), line);
}

QByteArray IniDocument::newLineEnd() const {
    for (const Line& line : lines_)
        if (!line.end.isEmpty())
            return line.end; // new lines follow the file's own line ends
    return QByteArrayLiteral("\n");
}

void IniDocument::insertLine(qsizetype at, const QByteArray& text) {
    const QByteArray end = newLineEnd();
    if (at > 0 && lines_[at - 1].end.isEmpty())
        lines_[at - 1].end = end; // the old last line gains the end it lacked
    lines_.insert(at, {text, end});
}

QByteArray IniDocument::bytes() const {
    QByteArray out;
    for (const Line& line : lines_)
        out += line.text + line.end;
    return out;
}

} // namespace tarnwick
