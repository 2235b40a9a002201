// The chip loop of a production run on the simulated board and its virtual clock, with a real
// SQLite record: which number each chip gets, what becomes of a number when its chip fails or no
// chip takes it, a chip put in twice, and the socket's polling.
#include "LinkFixture.h"
#include "link/LinkFactory.h"
#include "production/BatchRun.h"
#include "production/ChipOnBoard.h"
#include "production/SocketWatch.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;

namespace {

// Chips announced one by one: `before(n)` readies chip n (and may say the run ends).
struct Chips : ChipSource {
    int count = 0; // chips announced before the input ends
    std::function<void(int)> before = [](int) {};
    bool asks = false, answer = false;
    QList<QPair<int, quint64>> asked;

    Next next(int chip) override {
        if (count-- <= 0)
            return Next::EndOfInput;
        before(chip);
        return Next::Chip;
    }
    bool canAsk() const override { return asks; }
    bool programAgain(int chip, quint64 serial) override {
        asked.append({chip, serial});
        return answer;
    }
};

struct Events : BatchEvents {
    std::function<QByteArray()> flash;
    QList<ChipResult> chips;
    QList<QByteArray> flashes; // the chip's bytes as each chip's line is said
    QList<BatchError> errors;
    int empty = 0, leftAsItWas = 0;

    void emptySocket(int) override { ++empty; }
    void leftAlone(int) override { ++leftAsItWas; }
    bool chipDone(const ChipResult& r) override {
        chips.append(r);
        flashes.append(flash());
        return true;
    }
    void failed(const BatchError& e) override { errors.append(e); }
};

// Our board, connected, a record in a folder of its own, and a run that numbers its chips at
// 0x7F0 from 100.
struct Run : LinkFixture {
    Run() {
        link->board().setIdentity(simulatedIdentity());
        link->open();
        connected = ops.operations().connect().ok();
        settings.record = dir.filePath(QStringLiteral("serials.record"));
        settings.serial = SerialField{0x7F0, 100, 2, false};
        settings.station = QStringLiteral("bench");
        events.flash = [this] { return link->board().flash(); };
        image = erasedImage();
        for (int i = 0; i < 256; ++i)
            image[std::size_t(i)] = std::uint8_t(i * 3 + 1);
    }

    BatchRun::End run(
        int chips, std::function<void(int)> before = [](int) {}) {
        batch.emplace(settings, JobOptions{}, clock, events, [this] { return stop; });
        source.count = chips;
        source.before = std::move(before);
        if (!batch->begin(image, imageEnd))
            return BatchRun::End::Error;
        return batch->run(source, chip);
    }

    quint64 serialOnChip() const { return *readSerial(link->board().flash(), *settings.serial); }

    // the record's rows, each "result serial"
    QStringList history() const {
        ProductionRecord record;
        if (!record.openToRead(settings.record))
            return {QStringLiteral("no record")};
        QStringList rows;
        record.history({}, [&](const ChipRow& row) {
            rows.append(row.result + (row.serial ? QStringLiteral(" %1").arg(*row.serial) : QString()));
            return true;
        });
        return rows;
    }

    QTemporaryDir dir;
    bool connected = false;
    bool stop = false;
    BatchSettings settings;
    Image image{};
    int imageEnd = 256;
    Chips source;
    Events events;
    ChipOnBoard chip{ops.operations(), false};
    std::optional<BatchRun> batch;
};

QByteArray serialBytes(quint64 n) {
    return QByteArray(1, char(n & 0xFF)) + char(n >> 8);
}

} // namespace

class TestBatchRun : public QObject {
    Q_OBJECT
private slots:
    void eachChipItsOwnNumber();
    void whatBecomesOfANumber_data();
    void whatBecomesOfANumber();
    void noChipWouldTakeTheImage_data();
    void noChipWouldTakeTheImage();
    void sameChipTwice_data();
    void sameChipTwice();
    void socketWatch();
};

// Chip after chip, each is written and verified with the next number before its line is said;
// the count ends the run, and the record keeps every chip with its number.
void TestBatchRun::eachChipItsOwnNumber() {
    Run r;
    QVERIFY(r.connected);
    r.settings.count = 3;
    QCOMPARE(r.run(10), BatchRun::End::Count);
    QCOMPARE(r.events.chips.size(), 3);
    for (int k = 0; k < 3; ++k) {
        QVERIFY(r.events.chips[k].passed);
        QCOMPARE(r.events.chips[k].serial, std::optional<quint64>(100 + k));
        QCOMPARE(r.events.flashes[k].mid(0x7F0, 2), serialBytes(100 + k));
        QCOMPARE(r.events.flashes[k].left(256), QByteArray(reinterpret_cast<const char*>(r.image.data()), 256));
        QVERIFY(r.events.chips[k].seconds > 0); // on the virtual clock
    }
    QCOMPARE(r.batch->totals().passed, 3);
    QCOMPARE(r.batch->closing().nextSerial, std::optional<quint64>(103));
    QCOMPARE(r.history(), (QStringList{"pass 100", "pass 101", "pass 102"}));
}

// A chip that fails before any byte went out gives its number back to the next chip; one that
// fails once the write began may hold it, so it is void; no chip in the socket is no chip of the
// run; a board that goes away ends the run.
void TestBatchRun::whatBecomesOfANumber_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("chips");
    QTest::addColumn<quint64>("next");
    QTest::addColumn<int>("end");
    // 0: no chip in the socket for chip 1's first try
    QTest::newRow("empty socket") << 0 << QStringList{"pass 100", "pass 101"} << 2 << 2 << quint64(102)
                                  << int(BatchRun::End::EndOfInput);
    // 1: chip 1's row 3 refused by the board
    QTest::newRow("write row refused") << 1 << QStringList{"fail 100", "pass 101"} << 1 << 2 << quint64(102)
                                       << int(BatchRun::End::EndOfInput);
    // 2: a stop asked before chip 1's erase
    QTest::newRow("stopped before the erase")
        << 2 << QStringList{"cancelled"} << 0 << 1 << quint64(100) << int(BatchRun::End::Stopped);
    // 3: the adapter unplugged during chip 1's write
    QTest::newRow("board gone mid-write")
        << 3 << QStringList{"fail 100"} << 0 << 1 << quint64(101) << int(BatchRun::End::Error);
}

void TestBatchRun::whatBecomesOfANumber() {
    QFETCH(int, fault);
    QFETCH(QStringList, history);
    QFETCH(int, passed);
    QFETCH(int, chips);
    QFETCH(quint64, next);
    QFETCH(int, end);
    Run r;
    QVERIFY(r.connected);
    bool first = true;
    const auto before = [&](int) {
        if (fault == 0)
            first ? r.link->board().removeChip() : r.link->board().insertChip();
        if (fault == 1)
            r.link->board().faults.refuseWriteRow = first ? 3 : -1;
        if (fault == 2)
            r.stop = true;
        if (fault == 3 && first)
            r.link->board().onRowDone = [&](SimulatedBoard::Mode mode, int rows) {
                if (mode == SimulatedBoard::Mode::Write && rows == 4)
                    r.link->unplug();
            };
        first = false;
    };
    QCOMPARE(int(r.run(fault == 0 ? 3 : 2, before)), end);
    QCOMPARE(r.events.empty, fault == 0 ? 1 : 0);
    QCOMPARE(r.batch->totals().passed, passed);
    QCOMPARE(r.batch->totals().chips, chips);
    QCOMPARE(r.events.chips.last().boardGone, fault == 3);
    r.stop = false;
    QCOMPARE(r.batch->closing().nextSerial, std::optional<quint64>(next));
    QCOMPARE(r.history(), history);
}

// A field or an image that no chip would take ends the run before any chip is touched, and the
// number goes back.
void TestBatchRun::noChipWouldTakeTheImage_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("imageEnd");
    QTest::addColumn<int>("kind");
    QTest::newRow("image past the chip") << 0x7F0 << 4096 << int(BatchError::Kind::ImageTooLarge);
    QTest::newRow("field past the chip") << 0x7FF << 256 << int(BatchError::Kind::SerialPastChip);
    QTest::newRow("field over the program") << 0x80 << 256 << int(BatchError::Kind::SerialOverData);
}

void TestBatchRun::noChipWouldTakeTheImage() {
    QFETCH(int, field);
    QFETCH(int, imageEnd);
    QFETCH(int, kind);
    Run r;
    QVERIFY(r.connected);
    r.settings.serial->address = field;
    r.imageEnd = imageEnd;
    r.link->board().flash().fill(char(0x5A));
    QCOMPARE(r.run(3), BatchRun::End::Error);
    QCOMPARE(r.events.errors.size(), 1);
    QCOMPARE(int(r.events.errors[0].kind), kind);
    QVERIFY(r.events.chips.isEmpty());
    QCOMPARE(r.link->board().flash(), QByteArray(2048, char(0x5A)));
    QCOMPARE(r.batch->totals().chips, 0);
    if (kind != int(BatchError::Kind::SerialOverData))
        QCOMPARE(r.batch->closing().nextSerial, std::optional<quint64>(100));
}

// The same chip put in again, at a terminal: the operator is asked; no leaves it as it was and
// its number stays; yes makes the old number void and gives the chip the next one.
void TestBatchRun::sameChipTwice_data() {
    QTest::addColumn<bool>("again");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<quint64>("onChip");
    QTest::newRow("left as it was") << false << QStringList{"pass 100"} << quint64(100);
    QTest::newRow("programmed again") << true << QStringList{"void 100", "pass 101"} << quint64(101);
}

void TestBatchRun::sameChipTwice() {
    QFETCH(bool, again);
    QFETCH(QStringList, history);
    QFETCH(quint64, onChip);
    Run r;
    QVERIFY(r.connected);
    r.source.asks = true;
    r.source.answer = again;
    QCOMPARE(r.run(2), BatchRun::End::EndOfInput);
    QCOMPARE(r.source.asked, (QList<QPair<int, quint64>>{{2, 100}}));
    QCOMPARE(r.events.leftAsItWas, again ? 0 : 1);
    QCOMPARE(r.batch->totals().chips, again ? 2 : 1);
    QCOMPARE(r.batch->renumbered(), again ? std::optional<quint64>(100) : std::nullopt);
    QCOMPARE(r.serialOnChip(), onChip);
    QCOMPARE(r.history(), history);
    QCOMPARE(r.batch->closing().nextSerial, std::optional<quint64>(again ? 102 : 101));
}

// The socket's polling: the last chip is asked out, something that is no chip is said once, a
// chip counts once it answers alike twice; the pauses pass on the virtual clock; a board that
// is gone ends the wait with its failure.
void TestBatchRun::socketWatch() {
    Run r;
    QVERIFY(r.connected);
    QList<SocketNotice::Kind> notices;
    int pauses = 0;
    SocketWatch watch(
        r.ops.operations(), r.clock, false,
        [&](Millis pause) {
            ++pauses;
            if (pauses == 2)
                r.link->board().removeChip();
            if (pauses == 3) {
                r.link->board().insertChip();
                r.link->board().setDeviceCode(0x55); // not a chip this tool knows
            }
            if (pauses == 5)
                r.link->board().setDeviceCode(0x21);
            r.session.Delay(pause);
        },
        [] { return false; }, [&](const SocketNotice& n) { notices.append(n.kind); });
    const qint64 start = r.nowMs();
    QCOMPARE(watch.next(1), ChipSource::Next::Chip);
    QCOMPARE(notices, (QList<SocketNotice::Kind>{SocketNotice::Kind::TakeChipOut, SocketNotice::Kind::Waiting,
                                                 SocketNotice::Kind::NotAChip}));
    QVERIFY(r.nowMs() - start >= 5 * 250);

    r.link->unplug();
    QCOMPARE(watch.next(2), ChipSource::Next::BoardFailed);
    QCOMPARE(watch.boardFailure()->kind, DeviceErrorKind::PortGone);
}

QTEST_GUILESS_MAIN(TestBatchRun)
#include "tst_batchrun.moc"
