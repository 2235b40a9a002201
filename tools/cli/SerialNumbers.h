#pragma once

#include "core/Result.h"
#include "image/Images.h"

#include <QMap>
#include <QString>
#include <optional>
#include <set>

namespace tarnwick::cli {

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

// What the serial state holds: the next new number, the numbers given back by chips that did
// not pass (handed out again first, smallest first), and the numbers chips are being programmed
// with right now, each with the process that holds it.
struct SerialState {
    quint64 next = 0;
    std::set<quint64> free;
    QMap<quint64, qint64> held; // number -> process id

    // The file's text: "next N", then a line "free N" or "held N PID" for each.
    QByteArray text() const;
    // A bare number is taken as "next N" too, so that a hand-written file works.
    static Result<SerialState, QString> parse(const QByteArray& text);
};

// Hands out the chips' numbers: in memory, or kept in a state file that several runs (and
// several boards at once) share. The file is only changed under an exclusive lock on FILE.lock
// and written to a temporary file that is then renamed. A held number whose process has died is
// free again, so only a chip that passed ever uses a number up.
class SerialPool {
public:
    SerialPool(const SerialField& field, const QString& stateFile);

    // The number for the next chip, held until used() or giveBack().
    Result<quint64, QString> take();
    // The chip passed: its number is used up (written to the state file before this returns).
    Result<Done, QString> used(quint64 number);
    // The chip did not pass: the next chip gets its number.
    Result<Done, QString> giveBack(quint64 number);
    // The number the next chip would get, or why the state cannot say.
    Result<quint64, QString> peek();

    const QString& stateFile() const { return file_; }

private:
    // runs `change` on the state under the lock, then saves it when it returns true
    Result<Done, QString> update(const std::function<bool(SerialState&)>& change);

    SerialField field_;
    QString file_;
    SerialState memory_; // without a file
};

} // namespace tarnwick::cli
