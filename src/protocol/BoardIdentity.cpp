#include "protocol/BoardIdentity.h"

#include "protocol/Protocol.h"

namespace tarnwick {

std::optional<BoardIdentity> BoardIdentity::parse(const QByteArray& afterPlus) {
    QByteArray text = afterPlus;
    if (text.endsWith("\r\n"))
        text.chop(2);
    else if (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    // "+", the text and its CR LF
    if (text.isEmpty() || text.size() + 3 > protocol::kIdentityMaxLength)
        return std::nullopt;
    const QList<QByteArray> words = text.split(' ');
    // another board's "+OK 2" or "+ready v1" is no identity of ours
    if (words.size() < 2 || words[0] != protocol::kFirmwareName)
        return std::nullopt;
    for (const QByteArray& word : words) {
        // an empty word is a doubled, leading or trailing space
        if (word.isEmpty())
            return std::nullopt;
        for (char c : word)
            if (c <= ' ' || c > '~')
                return std::nullopt;
    }
    BoardIdentity id;
    id.firmware = QString::fromLatin1(words[0]);
    id.version = QString::fromLatin1(words[1]);
    for (qsizetype i = 2; i < words.size(); ++i)
        id.features.append(QString::fromLatin1(words[i]));
    return id;
}

} // namespace tarnwick
