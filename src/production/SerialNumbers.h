#pragma once

#include "core/Result.h"
#include "image/Images.h"

#include <QMap>
#include <QString>
#include <optional>
#include <set>

namespace tarnwick {

// Where each chip of a batch carries its own number: WIDTH bytes at ADDR, counting up from START.
struct SerialField {
    int address = 0;
    quint64 start = 0;
    int width = 2;          // bytes, 1 to 4
    bool bigEndian = false; // the 8051 C compiler stores an int little-endian

    int end() const { return address + width; }
    quint64 largest() const { return (quint64(1) << (8 * width)) - 1; }
};

// "ADDR:START[:WIDTH[:le|be]]", numbers in decimal or with 0x in hexadecimal; the problem in
// words when the text is not one.
Result<SerialField, QString> parseSerialField(const QString& text);

// Writes `number` into the image at the place --serial names.
void patchSerial(Image& image, const SerialField& field, quint64 number);
// The number a chip's bytes hold where --serial puts it; none when they end before the field.
std::optional<quint64> readSerial(const QByteArray& data, const SerialField& field);

// What an old text serial state (before the record) held: the next new number, the numbers
// given back by chips that did not pass, and the numbers chips were being programmed with, each
// with the process that held it. Read once, to convert it into a record.
struct SerialState {
    quint64 next = 0;
    std::set<quint64> free;
    QMap<quint64, qint64> held; // number -> process id

    // "next N", then a line "free N" or "held N PID" for each; a bare number is "next N". Numbers
    // given back or held are below next, and none is both.
    static Result<SerialState, QString> parse(const QByteArray& text);
};

} // namespace tarnwick
