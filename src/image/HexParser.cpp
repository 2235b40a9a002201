#include "image/HexParser.h"

#include "image/RecordMarker.h"

#include <algorithm>

namespace tarnwick {

namespace {

int hexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Stores a record's bytes; stores past the images' capacity are dropped.
void store(Image& image, int address, const QByteArray& bytes) {
    for (int k = 0; k < bytes.size(); ++k)
        if (address + k < kImageCapacity)
            image[std::size_t(address + k)] = std::uint8_t(bytes[k]);
}

void fillErased(Image& image, Chip chip) {
    std::fill(image.begin(), image.begin() + chipSize(chip), std::uint8_t(0xFF));
}

} // namespace

std::optional<int> hexField(QStringView field) {
    if (field.isEmpty() || field.size() > 8)
        return std::nullopt;
    unsigned value = 0;
    for (QChar ch : field) {
        const int digit = hexDigitValue(ch.unicode());
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | unsigned(digit);
    }
    return int(value);
}

std::optional<QByteArray> hexBytes(QStringView digits) {
    if (digits.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes(digits.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int hi = hexDigitValue(digits[2 * i].unicode());
        const int lo = hexDigitValue(digits[2 * i + 1].unicode());
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = char(hi * 16 + lo);
    }
    return bytes;
}

ParseOutcome parseHexLines(const QStringList& lines, Image& image, Chip chip) {
    ParseOutcome outcome;
    fillErased(image, chip);
    auto badField = [&](int ns, QStringView field) {
        outcome.stop = ParseOutcome::Stop::BadField;
        outcome.line = ns;
        outcome.field = field.toString();
        return outcome;
    };

    // The end is the highest address any data record reaches: linkers put records out of
    // address order (interrupt vectors last), and the last record in line order would drop data.
    int end = 0;
    for (int ns = 0; ns < lines.size(); ++ns) {
        const QStringView line = lines[ns];
        if (!markerPasses(line.left(1).toString())) {
            outcome.stop = ParseOutcome::Stop::NoMarker;
            outcome.line = ns;
            return outcome;
        }
        if (line.mid(7, 2) != u"00")
            continue;
        const auto address = hexField(line.mid(3, 4));
        if (!address)
            return badField(ns, line.mid(3, 4));
        const auto count = hexField(line.mid(1, 2));
        if (!count)
            return badField(ns, line.mid(1, 2));
        const int sSt = *address & 0xFFFF; // unsigned 16-bit load address
        for (int k = 0; k < *count; ++k) {
            const QStringView digits = line.mid(9 + 2 * k, 2);
            const auto value = hexField(digits);
            if (!value)
                return badField(ns, digits);
            if (sSt + k < kImageCapacity)
                image[std::size_t(sSt + k)] = std::uint8_t(*value);
        }
        end = std::max(end, sSt + *count);
    }
    outcome.end = end;
    return outcome;
}

std::optional<StrictProblem> parseHexStrict(const QStringList& lines, Image& image, Chip chip, int& end) {
    using Kind = StrictProblem::Kind;
    Image staged = image;
    fillErased(staged, chip);
    int reach = 0;
    bool ended = false;
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        if (ended)
            return StrictProblem{Kind::DataAfterEnd, number, {}};
        if (!line.startsWith(QLatin1Char(':')))
            return StrictProblem{Kind::NoColon, number, line.left(1)};
        const auto bytes = hexBytes(QStringView(line).mid(1));
        if (!bytes || bytes->size() < 5)
            return StrictProblem{Kind::BadDigits, number, {}};
        const auto* b = reinterpret_cast<const std::uint8_t*>(bytes->constData());
        const int count = b[0];
        if (bytes->size() != count + 5)
            return StrictProblem{
                Kind::CountMismatch, number,
                QStringLiteral("%1 data bytes announced, %2 present").arg(count).arg(bytes->size() - 5)};
        std::uint8_t sum = 0;
        for (qsizetype k = 0; k < bytes->size(); ++k)
            sum = std::uint8_t(sum + b[k]);
        if (sum != 0) {
            const std::uint8_t expected = std::uint8_t(b[bytes->size() - 1] - sum);
            return StrictProblem{Kind::BadChecksum, number,
                                 QStringLiteral("checksum %1, expected %2")
                                     .arg(QString::number(b[bytes->size() - 1], 16).rightJustified(2, u'0').toUpper(),
                                          QString::number(expected, 16).rightJustified(2, u'0').toUpper())};
        }
        const int address = b[1] * 256 + b[2];
        switch (b[3]) {
        case 0x00:
            store(staged, address, bytes->mid(4, count));
            reach = std::max(reach, address + count);
            break;
        case 0x01:
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (count != 2 || b[4] != 0 || b[5] != 0)
                return StrictProblem{Kind::ExtendedAddress, number,
                                     QStringLiteral("type %1, base %2")
                                         .arg(b[3], 2, 10, QLatin1Char('0'))
                                         .arg(QString::fromLatin1(bytes->mid(4, count).toHex()).toUpper())};
            break;
        case 0x03:
        case 0x05:
            break; // start addresses mean nothing to the chip
        default:
            return StrictProblem{Kind::UnknownType, number, QString::number(b[3])};
        }
    }
    image = staged;
    end = reach;
    return std::nullopt;
}

} // namespace tarnwick
