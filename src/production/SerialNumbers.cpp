/*
 * Parses the --serial field text into a checked SerialField, writes a number into an image at that
 * field and reads it back from a chip's bytes, and parses the old text serial state. patchSerial
 * and readSerial pick each byte's shift with the same formula, so a number written in either byte
 * order reads back equal. SerialState::parse checks the whole state before returning it, so a
 * caller gets either a consistent state or the reason in words.
 */
#include "production/SerialNumbers.h"

namespace tarnwick {

namespace {

// decimal, or hexadecimal after 0x (a leading 0 is not octal here)
std::optional<quint64> number(const QString& text) {
    // A text such as "-1", " 5" or a bare "0x" leaves ok false and gives no number.
    bool ok = false;
    quint64 value = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toULongLong(&ok, 16);
    else if (!text.isEmpty() && text.front().isDigit())
        value = text.toULongLong(&ok, 10);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

// "7FE" is no decimal number, but the hexadecimal one the user surely meant
QString hexHint(const QString& text) {
    bool ok = false;
    // Only the success flag matters here. For "7FE" it gives " (hexadecimal needs 0x: 0x7FE)".
    text.toULongLong(&ok, 16);
    return ok ? QStringLiteral(" (hexadecimal needs 0x: 0x%1)").arg(text) : QString();
}

} // namespace

Result<SerialField, QString> parseSerialField(const QString& text) {
    // Two to four parts: address and start, with an optional width and byte order.
    const QStringList f = text.split(QLatin1Char(':'));
    if (f.size() < 2 || f.size() > 4)
        return QStringLiteral("--serial needs ADDR:START[:WIDTH[:le|be]], not '%1'").arg(text);
    SerialField s;
    const auto address = number(f[0]);
    const auto start = number(f[1]);
    // An absent width is 2 bytes.
    const auto width = f.size() > 2 ? number(f[2]) : std::optional<quint64>(2);
    if (!address || *address >= 4096)
        return QStringLiteral("--serial: the address '%1' is not one of the chip's (0 to 0xFFF)%2")
            .arg(f[0], address ? QString() : hexHint(f[0]));
    if (!start)
        return QStringLiteral("--serial: the start '%1' is not a number%2").arg(f[1], hexHint(f[1]));
    if (!width || *width < 1 || *width > 4)
        return QStringLiteral("--serial: the width '%1' is not 1 to 4 bytes").arg(f.value(2));
    s.address = int(*address);
    s.start = *start;
    s.width = int(*width);
    if (f.size() == 4) {
        if (f[3] != QLatin1String("le") && f[3] != QLatin1String("be"))
            return QStringLiteral("--serial: the byte order '%1' is not le or be").arg(f[3]);
        s.bigEndian = f[3] == QLatin1String("be");
    }
    // For example, address 0xFFE with width 4 ends at 4098 and is refused.
    if (s.end() > 4096)
        return QStringLiteral("--serial: %1 bytes at 0x%2 go past the largest chip's end")
            .arg(s.width)
            .arg(s.address, 3, 16, QLatin1Char('0'));
    // For example, width 1 holds at most 255, so a start of 300 is refused.
    if (s.start > s.largest())
        return QStringLiteral("--serial: %1 does not fit in %2 bytes").arg(s.start).arg(s.width);
    return s;
}

void patchSerial(Image& image, const SerialField& field, quint64 number) {
    for (int k = 0; k < field.width; ++k) {
        const int at = field.address + k;
        // Bytes outside the image are skipped instead of written.
        if (at < 0 || at >= int(image.size()))
            continue; // a field is checked against the chip where it is parsed; never past the image
        // For 0x1234 in 2 bytes: little-endian puts 0x34 at the address and 0x12 after it, and
        // big-endian the reverse.
        const int shift = 8 * (field.bigEndian ? field.width - 1 - k : k);
        image[std::size_t(at)] = std::uint8_t(number >> shift);
    }
}

std::optional<quint64> readSerial(const QByteArray& data, const SerialField& field) {
    // Data that ends before the field gives no number rather than a partial one.
    if (field.address < 0 || field.end() > data.size())
        return std::nullopt;
    quint64 held = 0;
    for (int k = 0; k < field.width; ++k) {
        const int shift = 8 * (field.bigEndian ? field.width - 1 - k : k);
        // The quint8 cast keeps a byte of 0x80 or more from sign-extending into the high bits.
        held |= quint64(quint8(data[field.address + k])) << shift;
    }
    return held;
}

Result<SerialState, QString> SerialState::parse(const QByteArray& text) {
    SerialState s;
    bool hasNext = false;
    int lineNumber = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++lineNumber;
        // simplified() trims a trailing CR and collapses runs of spaces, so "held  5 123\r" splits
        // into three words.
        const QList<QByteArray> f = raw.simplified().split(' ');
        // A blank line splits into one empty word and is skipped.
        if (f.size() == 1 && f[0].isEmpty())
            continue;
        // ok2 starts true because only a "held" line has a second number to check.
        bool ok1 = false, ok2 = true;
        quint64 n = 0;
        qint64 pid = 0;
        // A bare number counts as "next N" only on the first line.
        if (f.size() == 1 && lineNumber == 1) {
            s.next = f[0].toULongLong(&ok1);
            hasNext = ok1;
        } else if (f.size() == 2 && f[0] == "next") {
            s.next = f[1].toULongLong(&ok1);
            hasNext = ok1;
        } else if (f.size() == 2 && f[0] == "free") {
            n = f[1].toULongLong(&ok1);
            s.free.insert(n);
        } else if (f.size() == 3 && f[0] == "held") {
            n = f[1].toULongLong(&ok1);
            pid = f[2].toLongLong(&ok2);
            s.held.insert(n, pid);
        }
        // A line of any other form leaves ok1 false and is refused.
        if (!ok1 || !ok2)
            return QStringLiteral("line %1 is not \"next N\", \"free N\" or \"held N PID\"").arg(lineNumber);
    }
    // A later "next" line overrides an earlier one, but at least one must be present. A repeated
    // "free" number counts once, and a repeated "held" number keeps the last process id.
    if (!hasNext)
        return QStringLiteral("it holds no \"next N\" line");
    // a number given back or held was handed out before: below next, and in one place only
    for (quint64 n : s.free)
        if (n >= s.next || s.held.contains(n))
            return QStringLiteral("it gives back %1, which it %2")
                .arg(n)
                .arg(n >= s.next ? QStringLiteral("never handed out") : QStringLiteral("also holds"));
    for (auto it = s.held.begin(); it != s.held.end(); ++it)
        if (it.key() >= s.next)
            return QStringLiteral("it holds %1, which it never handed out").arg(it.key());
    return s;
}

} // namespace tarnwick
