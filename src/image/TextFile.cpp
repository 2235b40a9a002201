#include "image/TextFile.h"

#include <QStringDecoder>

namespace tarnwick {

TextLines::TextLines(const QStringList& lines) {
    for (const QString& line : lines)
        append(line);
}

void TextLines::append(QStringView line) {
    text_.append(line);
    starts_.push_back(quint32(text_.size()));
}

QStringList TextLines::toStringList() const {
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append((*this)[i].toString());
    return lines;
}

LineSplitter::LineSplitter(std::function<bool(QStringView)> line) : line_(std::move(line)) {}

void LineSplitter::choose() {
    chosen_ = true;
    if (head_.startsWith("\xEF\xBB\xBF")) {
        unicode_.emplace(QStringDecoder::Utf8);
        head_.remove(0, 3);
    } else if (head_.startsWith("\xFF\xFE")) {
        unicode_.emplace(QStringDecoder::Utf16LE);
        head_.remove(0, 2);
    } else if (head_.startsWith("\xFE\xFF")) {
        unicode_.emplace(QStringDecoder::Utf16BE);
        head_.remove(0, 2);
    }
    const QByteArray first = std::exchange(head_, {});
    decode(first);
}

void LineSplitter::decode(const QByteArray& bytes) {
    if (unicode_)
        addText(QString((*unicode_)(bytes)));
    else
        addText(QString::fromLatin1(bytes));
}

void LineSplitter::addBytes(const QByteArray& bytes) {
    if (stopped_)
        return;
    if (chosen_) {
        decode(bytes);
        return;
    }
    head_ += bytes;
    if (head_.size() >= 3)
        choose();
}

bool LineSplitter::pass(QStringView piece) {
    if (partial_.isEmpty()) {
        stopped_ = !line_(piece);
    } else {
        partial_.append(piece);
        stopped_ = !line_(partial_);
        partial_.clear();
    }
    return !stopped_;
}

void LineSplitter::addText(QStringView text) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size() && !stopped_; ++i) {
        const char16_t c = text[i].unicode();
        if (afterCR_) {
            afterCR_ = false;
            if (c == u'\n') {
                start = i + 1;
                continue;
            }
        }
        if (c != u'\r' && c != u'\n')
            continue;
        if (!pass(text.mid(start, i - start)))
            return;
        afterCR_ = c == u'\r';
        start = i + 1;
    }
    if (!stopped_)
        partial_.append(text.mid(start));
}

void LineSplitter::finish() {
    if (!chosen_)
        choose();
    if (!stopped_ && !partial_.isEmpty())
        pass(QStringView());
}

QStringList decodeTextLines(const QByteArray& bytes) {
    QStringList lines;
    LineSplitter split([&lines](QStringView line) {
        lines.append(line.toString());
        return true;
    });
    split.addBytes(bytes);
    split.finish();
    return lines;
}

} // namespace tarnwick
