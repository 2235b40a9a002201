#include "image/HexParser.h"

#include "image/RecordMarker.h"
#include "image/TextFile.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Every address a record can reach: a 16-bit load address and up to 255 bytes.
constexpr int kAddressReach = 0x10000 + 0xFF;
// Where data under a non-zero extended address counts as ending: past the 64 KB that 16-bit
// addresses reach, so past either chip, while the dump stays within its 16-bit address column.
constexpr int kBeyondAddressSpace = 0x10000;

int hexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

void fillErased(Image& image, Chip chip) {
    std::fill(image.begin(), image.begin() + chipSize(chip), std::uint8_t(0xFF));
}

QString hexByte(int value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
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

HexLineParse::HexLineParse(Image& image, Chip chip) : image_(image) {
    fillErased(image_, chip);
}

bool HexLineParse::stop(ParseOutcome::Stop why, QStringView field) {
    outcome_.stop = why;
    outcome_.line = index_;
    outcome_.field = field.toString();
    return false;
}

bool HexLineParse::addLine(QStringView line) {
    if (!outcome_.completed())
        return false;
    // most lines start with the marker itself, or are empty: no collation needed for those
    if (!line.isEmpty() && line.front() != u':' && !markerPasses(line.left(1).toString()))
        return stop(ParseOutcome::Stop::NoMarker);
    const QStringView type = line.mid(7, 2);
    if (type == u"02" || type == u"04") {
        // the base of the addresses that follow; a field that is not hexadecimal leaves it
        if (const auto base = hexField(line.mid(9, 4)))
            based_ = *base != 0;
    }
    if (type != u"00") {
        ++index_;
        return true;
    }
    const auto address = hexField(line.mid(3, 4));
    if (!address)
        return stop(ParseOutcome::Stop::BadField, line.mid(3, 4));
    const auto count = hexField(line.mid(1, 2));
    if (!count)
        return stop(ParseOutcome::Stop::BadField, line.mid(1, 2));
    const int sSt = *address & 0xFFFF; // unsigned 16-bit load address
    for (int k = 0; k < *count; ++k) {
        const QStringView digits = line.mid(9 + 2 * k, 2);
        const auto value = hexField(digits);
        if (!value)
            return stop(ParseOutcome::Stop::BadField, digits);
        // data above 64 KB is nowhere on either chip; it is not stored at its low address
        if (!based_ && sSt + k < kImageCapacity)
            image_[std::size_t(sSt + k)] = std::uint8_t(*value);
    }
    // The end is the highest address any data record reaches: linkers put records out of
    // address order (interrupt vectors last), and the last record in line order would drop data.
    end_ = std::max(end_, based_ ? kBeyondAddressSpace : sSt + *count);
    ++index_;
    return true;
}

ParseOutcome HexLineParse::outcome() const {
    ParseOutcome o = outcome_;
    if (o.completed())
        o.end = end_;
    return o;
}

ParseOutcome parseHexLines(const QStringList& lines, Image& image, Chip chip) {
    HexLineParse parse(image, chip);
    for (const QString& line : lines)
        if (!parse.addLine(line))
            break;
    return parse.outcome();
}

ParseOutcome parseHexLines(const TextLines& lines, Image& image, Chip chip) {
    HexLineParse parse(image, chip);
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!parse.addLine(lines[i]))
            break;
    return parse.outcome();
}

StrictHexReader::StrictHexReader(Chip chip) : stored_(kAddressReach, 0), storedBy_(kAddressReach, 0) {
    fillErased(image_, chip);
}

bool StrictHexReader::refuse(StrictProblem problem) {
    problem_ = std::move(problem);
    return false;
}

bool StrictHexReader::addLine(QStringView text) {
    using Kind = StrictProblem::Kind;
    if (problem_)
        return false;
    const int number = ++number_;
    QStringView line = text.trimmed();
    if (ended_) {
        // what old tools leave after the end: blank lines and a Ctrl-Z
        while (line.endsWith(QChar(0x1A)))
            line = line.chopped(1).trimmed();
        if (line.isEmpty())
            return true;
        return refuse({Kind::DataAfterEnd, number, {}});
    }
    if (line.isEmpty())
        return true;
    if (!line.startsWith(QLatin1Char(':')))
        return refuse({Kind::NoColon, number, line.left(1).toString()});
    // a Ctrl-Z may follow the end-of-file record on its own line
    const QStringView record = line.endsWith(QChar(0x1A)) && line.startsWith(u":00000001FF") ? line.left(11) : line;
    const auto bytes = hexBytes(record.mid(1));
    if (!bytes || bytes->size() < 5)
        return refuse({Kind::BadDigits, number, {}});
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes->constData());
    const int count = b[0];
    if (bytes->size() != count + 5)
        return refuse({Kind::CountMismatch, number,
                       QStringLiteral("%1 data bytes announced, %2 present").arg(count).arg(bytes->size() - 5)});
    std::uint8_t sum = 0;
    for (qsizetype k = 0; k < bytes->size(); ++k)
        sum = std::uint8_t(sum + b[k]);
    if (sum != 0) {
        const std::uint8_t expected = std::uint8_t(b[bytes->size() - 1] - sum);
        return refuse(
            {Kind::BadChecksum, number,
             QStringLiteral("checksum %1, expected %2").arg(hexByte(b[bytes->size() - 1]), hexByte(expected))});
    }
    const int address = b[1] * 256 + b[2];
    ++records_;
    switch (b[3]) {
    case 0x00:
        for (int k = 0; k < count; ++k) {
            const int at = address + k;
            const std::uint8_t value = b[4 + k];
            if (storedBy_[std::size_t(at)] && stored_[std::size_t(at)] != value)
                return refuse(
                    {Kind::Overlap, number,
                     QStringLiteral("%1 here, %2 there").arg(hexByte(value), hexByte(stored_[std::size_t(at)])),
                     storedBy_[std::size_t(at)], at});
            stored_[std::size_t(at)] = value;
            storedBy_[std::size_t(at)] = number;
            if (at < kImageCapacity)
                image_[std::size_t(at)] = value;
        }
        reach_ = std::max(reach_, address + count);
        break;
    case 0x01:
        if (count != 0)
            return refuse({Kind::EndWithData, number, QString::number(count)});
        ended_ = true;
        break;
    case 0x02:
    case 0x04:
        if (count != 2 || b[4] != 0 || b[5] != 0)
            return refuse({Kind::ExtendedAddress, number,
                           QStringLiteral("type %1, base %2")
                               .arg(b[3], 2, 10, QLatin1Char('0'))
                               .arg(QString::fromLatin1(bytes->mid(4, count).toHex()).toUpper())});
        break;
    case 0x03:
    case 0x05:
        break; // start addresses mean nothing to the chip
    default:
        return refuse({Kind::UnknownType, number, QString::number(b[3])});
    }
    return true;
}

QByteArray StrictHexReader::bytes() const {
    QByteArray all(reach_, char(0xFF));
    for (int at = 0; at < reach_; ++at)
        if (storedBy_[std::size_t(at)])
            all[at] = char(stored_[std::size_t(at)]);
    return all;
}

std::optional<StrictProblem> StrictHexReader::finish() {
    // a file without any record is not cut short but empty, which its caller says
    if (!problem_ && !ended_ && records_ > 0)
        problem_ = StrictProblem{StrictProblem::Kind::NoEnd, number_, {}};
    return problem_;
}

std::optional<StrictProblem> parseHexStrict(const QStringList& lines, Image& image, Chip chip, int& end) {
    StrictHexReader reader(chip);
    for (const QString& line : lines)
        if (!reader.addLine(line))
            break;
    if (auto problem = reader.finish())
        return problem;
    image = reader.image();
    end = reader.end();
    return std::nullopt;
}

} // namespace tarnwick
