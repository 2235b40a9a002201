// libFuzzer target: the board's answers. Any bytes, as the answers of a scripted board with its
// own timing, to the device operations: the connect sequence, the signature, erase, the
// voltages, a write, a read (hex digits, bulk, fast), a lock and the calibration, to a classic
// board and to ours.
// Besides ASan and UBSan it checks that an operation succeeds only over answers that said so.
#include "ScriptedLink.h"

#include "device/BoardCalibration.h"
#include "device/DeviceOperations.h"
#include "link/LinkFactory.h"
#include "protocol/BoardIdentity.h"
#include "protocol/Protocol.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace tarnwick;

// A success the answers did not give: a finding.
void finding(const char* what) {
    std::fprintf(stderr, "fuzz_device: %s\n", what);
    std::abort();
}

int plusCount(const QByteArray& bytes) {
    return int(bytes.count('+'));
}

// The read's rows as the board must have sent them: hex digits, or raw bytes with their check.
void checkRead(const Images& images, const Transfer& t, const QByteArray& delivered, bool bulk) {
    const int rows = chipLastRow(images.Sign) + 1;
    if (t.rows != rows)
        finding("a read that took a number of rows other than the chip's");
    for (int r = 0; r < rows; ++r) {
        QByteArray row(reinterpret_cast<const char*>(images.readData.data()) + r * kRowBytes, kRowBytes);
        QByteArray said = bulk ? row + protocol::bulkCheck(r, row.constData(), kRowBytes) : row.toHex().toUpper();
        // a classic board's digits may come in either case
        if (!delivered.contains(said) && !(!bulk && delivered.toUpper().contains(said)))
            finding("a read row that the board never sent");
    }
}

} // namespace

// The first byte chooses the board and the operation: bits 0-1 the board (0: the script answers
// the connect sequence too, 1: a classic board, 2 and 3: ours), bit 2 the AT89C4051, bits 3-5
// the operation, bit 6 lock level 2, bit 7 the classic exchanges only. The second: the image's
// rows (low 7 bits), an adapter without the fast rate (bit 7). The rest is the script.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t how = data[0];
    const std::uint8_t image = data[1];
    VirtualClock clock;
    auto owned = std::make_unique<fuzz::ScriptedLink>(clock, fuzz::scriptFrom(data + 2, size - 2));
    fuzz::ScriptedLink* link = owned.get();
    link->fastestRate = image & 0x80 ? 115200 : 0;
    LinkSession session(&clock);
    session.attach(std::move(owned));
    link->open();
    Images images;
    images.Sign = how & 4 ? Chip::AT89C4051 : Chip::AT89C2051;
    images.writeEnd = (image & 0x7F) * kRowBytes + 5;
    for (int k = 0; k < kImageCapacity; ++k)
        images.writeData[std::size_t(k)] = std::uint8_t(k * 7);
    DeviceOperations ops(session);
    ops.classic = how & 0x80;

    switch (how & 3) {
    case 0: {
        const auto c = ops.connect();
        if (!c)
            return 0;
        if (!link->delivered.contains(c->answer) || !c->answer.startsWith('+') || plusCount(link->delivered) < 2)
            finding("a connection that no two answers starting with '+' made");
        if (c->board != session.board)
            finding("a session whose board is not the one the answer named");
        break;
    }
    case 1:
        session.board.reset();
        break;
    default:
        session.board = BoardIdentity::parse(simulatedIdentity().trimmed());
        break;
    }
    link->delivered.clear();

    switch ((how >> 3) & 7) {
    case 0:
        break;
    case 1:
        if (const auto s = ops.readSignature()) {
            if (!s->answer.startsWith(QLatin1Char('+')) || !link->delivered.contains(s->answer.toLatin1()))
                finding("a signature the board did not send");
        }
        break;
    case 2:
        if (ops.erase() && !link->delivered.contains('+'))
            finding("an erase that no '+' acknowledged");
        break;
    case 3:
        if (const auto v = ops.measureVoltages()) {
            if (!link->delivered.contains((v->programming + v->reading).toLatin1()))
                finding("voltages the board did not send");
            bool programming = false, reading = false;
            v->programming.trimmed().toDouble(&programming);
            v->reading.trimmed().toDouble(&reading);
            if (!programming || !reading)
                finding("voltages from an answer that holds no figures");
            ops.endMeasurement();
        }
        break;
    case 5: {
        BoardCalibration calibration(session);
        const auto c = how & 0x40 ? calibration.store(1205) : calibration.read();
        if (c && !link->delivered.contains(QByteArray("+") + QByteArray::number(c->referenceMv).rightJustified(4, '0')))
            finding("a calibration the board did not send");
        if (c && (how & 0x40) && !c->calibrated())
            finding("a calibration stored as none");
        break;
    }
    case 4:
        if (const auto w = ops.write(images.writeData, images.writeEnd, images.Sign)) {
            // "GW" and every row acknowledged
            if (plusCount(link->delivered) < w->rows + 1)
                finding("a write whose rows were not all acknowledged");
            if (w->rows != std::min(images.nSt(), chipLastRow(images.Sign)) + 1)
                finding("a write of a number of rows other than the image's");
        }
        break;
    case 6:
        if (const auto r = ops.read(images.Sign)) {
            std::copy(r->data.begin(), r->data.end(), images.readData.begin());
            checkRead(images, *r, link->delivered, ops.readsInBulk());
        }
        break;
    case 7:
        if (ops.lock(how & 0x40 ? 2 : 1) && !link->delivered.contains('+'))
            finding("a lock that no '+' acknowledged");
        break;
    }
    return 0;
}
