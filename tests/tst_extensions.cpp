// What our own board adds to the classic command language, against the simulated board on the
// virtual clock: the identity in the answer to "GC", the streamed write, the lock bits, and the
// window's side of them. A classic board must see none of it.
#include "LinkFixture.h"
#include "core/Colours.h"
#include "device/BoardCalibration.h"
#include "link/LinkFactory.h"
#include "protocol/FirmwareVersion.h"
#include "protocol/Protocol.h"

#include <QtTest>

using namespace tarnwick;

namespace {

const QByteArray kOurs = "Tarnwick 2.0 autobaud stream lock\r\n";
const QByteArray kGuarded = "Tarnwick 2.1 autobaud stream lock guard\r\n";
const QByteArray kBulkBoard = "Tarnwick 2.1 autobaud stream lock bulk\r\n";
const QByteArray kFastBoard = "Tarnwick 2.1 autobaud stream lock bulk fast\r\n";
const QByteArray kCalibrating = "Tarnwick 2.1 autobaud stream lock guard calibrate\r\n";

// An image of `end` bytes, byte i = (i * 7 + 3) & 0xFF, as the write image.
void setPattern(LinkFixture& f, int end) {
    f.images.writeData.fill(0xFF);
    for (int i = 0; i < end; ++i)
        f.images.writeData[std::size_t(i)] = std::uint8_t((i * 7 + 3) & 0xFF);
    f.images.writeEnd = end;
    f.images.flagI = true;
}

QByteArray patternBytes(int from, int count) {
    QByteArray b;
    for (int i = from; i < from + count; ++i)
        b += char((i * 7 + 3) & 0xFF);
    return b;
}

// A board of ours with the chip's own programming time, connected.
struct OurBoard : LinkFixture {
    explicit OurBoard(const QByteArray& identity = kOurs) {
        link->board().setIdentity(identity);
        link->board().programNsPerByte = 1'200'000;
        link->open();
        ok = ops.connect().ok();
        link->traffic.clear();
    }
    // the most rows sent and not yet answered at any moment of the traffic
    int mostInFlight() const {
        int sent = 0, answered = 0, most = 0;
        bool writing = false;
        for (const auto& e : link->traffic) {
            if (e.what == QLatin1String(">>") && e.bytes.size() == 1 + kRowBytes && e.bytes[0] == '+')
                most = std::max(most, ++sent - answered);
            if (e.what == QLatin1String("<<") && writing)
                answered += int(e.bytes.size());
            if (e.what == QLatin1String("<<"))
                writing = true; // after the answer to "GW"
        }
        return most;
    }
    bool ok = false;
};

} // namespace

class TestExtensions : public QObject {
    Q_OBJECT
private slots:
    void identityParse_data();
    void identityParse();
    void firmwareStandingOfIdentity_data();
    void firmwareStandingOfIdentity();
    void connectAnswers_data();
    void connectAnswers();
    void bannerStartingWithPlusOnce();
    void identityWithAGapTakenWhole_data();
    void identityWithAGapTakenWhole();
    void lateIdentityBeforeTheSignature_data();
    void lateIdentityBeforeTheSignature();
    void streamedWrite();
    void streamedWriteSlowHost();
    void streamedWriteEndsEarly_data();
    void streamedWriteEndsEarly();
    void classicForced();
    void bulkRead();
    void bulkReadEndsEarly_data();
    void bulkReadEndsEarly();
    void fastRead_data();
    void fastRead();
    void lockBits();
    void lockNeedsTheFeature_data();
    void lockNeedsTheFeature();
    void windowIdentityAndLock();
    void guardedRail_data();
    void guardedRail();
    void windowRefusalReason();
    void calibrationExchanges();
    void guardByCalibration_data();
    void guardByCalibration();
    void windowReadsInBulk();
    void framedRows_data();
    void framedRows();
    void newHostMidMode_data();
    void newHostMidMode();
};

void TestExtensions::identityParse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("identity");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("features");
    QTest::newRow("ours") << kOurs << true << "Tarnwick"
                          << "2.0" << QStringList{"autobaud", "stream", "lock"};
    QTest::newRow("no features, no line end") << QByteArray("Tarnwick 2.1") << true << "Tarnwick"
                                              << "2.1" << QStringList{};
    QTest::newRow("LF only") << QByteArray("Tarnwick 1 lock\n") << true << "Tarnwick"
                             << "1" << QStringList{"lock"};
    QTest::newRow("longest, 80 in all") << QByteArray("Tarnwick 1 ") + QByteArray(66, 'f') + "\r\n"
                                        << true << "Tarnwick"
                                        << "1" << QStringList{QString(66, QLatin1Char('f'))};
    const QStringList none;
    QTest::newRow("classic: nothing") << QByteArray() << false << ""
                                      << "" << none;
    QTest::newRow("line end alone") << QByteArray("\r\n") << false << ""
                                    << "" << none;
    QTest::newRow("one word") << QByteArray("OK\r\n") << false << ""
                              << "" << none;
    QTest::newRow("another firmware's words") << QByteArray("OK 2 stream lock\r\n") << false << ""
                                              << "" << none;
    QTest::newRow("our name as a prefix") << QByteArray("TarnwickX 2.0 stream lock") << false << ""
                                          << "" << none;
    QTest::newRow("our name, lower case") << QByteArray("tarnwick 2.0 stream lock") << false << ""
                                          << "" << none;
    QTest::newRow("81 in all") << QByteArray("Tarnwick 1 ") + QByteArray(67, 'f') + "\r\n"
                               << false << ""
                               << "" << none;
    QTest::newRow("double space") << QByteArray("Tarnwick  2.0\r\n") << false << ""
                                  << "" << none;
    QTest::newRow("leading space") << QByteArray(" Tarnwick 2.0") << false << ""
                                   << "" << none;
    QTest::newRow("trailing space") << QByteArray("Tarnwick 2.0 \r\n") << false << ""
                                    << "" << none;
    QTest::newRow("tab") << QByteArray("Tarnwick\t2.0") << false << ""
                         << "" << none;
    QTest::newRow("not ASCII") << QByteArray("Tarnwick 2.0 \xe9t\xe9") << false << ""
                               << "" << none;
    QTest::newRow("control byte") << QByteArray("Tarnwick 2.0\x01") << false << ""
                                  << "" << none;
    QTest::newRow("two line ends") << QByteArray("Tarnwick 2.0\r\n\r\n") << false << ""
                                   << "" << none;
}

void TestExtensions::identityParse() {
    QFETCH(QByteArray, text);
    QFETCH(bool, identity);
    QFETCH(QString, firmware);
    QFETCH(QString, version);
    QFETCH(QStringList, features);
    const auto id = BoardIdentity::parse(text);
    QCOMPARE(id.has_value(), identity);
    if (!id)
        return;
    QCOMPARE(id->firmware, firmware);
    QCOMPARE(id->version, version);
    QCOMPARE(id->features, features);
}

void TestExtensions::firmwareStandingOfIdentity_data() {
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QString>("shipped");
    QTest::addColumn<int>("standing");
    using S = FirmwareStanding;
    QTest::newRow("same") << QByteArray("Tarnwick 2.0") << "2.0" << int(S::Current);
    QTest::newRow("a missing part is zero") << QByteArray("Tarnwick 2") << "2.0" << int(S::Current);
    QTest::newRow("older") << QByteArray("Tarnwick 1.9 stream") << "2.0" << int(S::Older);
    QTest::newRow("numbers, not text") << QByteArray("Tarnwick 2.9") << "2.10" << int(S::Older);
    QTest::newRow("newer") << QByteArray("Tarnwick 2.10") << "2.9" << int(S::Newer);
    QTest::newRow("a longer version is newer") << QByteArray("Tarnwick 2.0.1") << "2.0" << int(S::Newer);
    // only our firmware's name makes an identity: another board is as a classic one
    QTest::newRow("another firmware") << QByteArray("Marlin 2.0") << "2.0" << int(S::Classic);
    QTest::newRow("classic") << QByteArray() << "2.0" << int(S::Classic);
}

// A board's identity against the shipped version: what board check and the window say of it.
void TestExtensions::firmwareStandingOfIdentity() {
    QFETCH(QByteArray, identity);
    QFETCH(QString, shipped);
    QFETCH(int, standing);
    const std::optional<BoardIdentity> id = BoardIdentity::parse(identity);
    QCOMPARE(id.has_value(), identity.startsWith("Tarnwick "));
    QCOMPARE(int(firmwareStanding(id, shipped)), standing);
}

void TestExtensions::connectAnswers_data() {
    QTest::addColumn<QByteArray>("identity"); // after "+"
    QTest::addColumn<bool>("ours");
    QTest::newRow("classic +") << QByteArray() << false;
    QTest::newRow("ours") << kOurs << true;
    QTest::newRow("+ and a word") << QByteArray("OK\r\n") << false;
    QTest::newRow("+ and text, no line end") << QByteArray("ready") << false;
    QTest::newRow("ours, no line end") << QByteArray("Tarnwick 2.0 stream") << true;
}

// Any answer that starts with "+", confirmed by a second one, connects at once; the identity is
// kept only when the text is one of ours.
void TestExtensions::connectAnswers() {
    QFETCH(QByteArray, identity);
    QFETCH(bool, ours);
    for (const qint32 baud : {9600, 115200}) {
        LinkFixture f(0x21, baud);
        f.link->board().setIdentity(identity);
        f.link->open();
        const auto c = f.ops.connect();
        QVERIFY(c);
        QCOMPARE(c->attempts, 2);
        QCOMPARE(c->answer, "+" + identity);
        QCOMPARE(c->board.has_value(), ours);
        QCOMPARE(f.session.board, c->board);
        QCOMPARE(f.link->sentBytes(), QByteArray("GCGC"));
        // two exchanges, each complete at the end of its line, or else after 20 ms of quiet; an
        // identity of ours is waited for to its line end, which one without it never brings
        const auto line = std::chrono::duration_cast<Millis>(protocol::lineTime(baud, 3 + int(identity.size())));
        const qint64 quiet =
            identity.endsWith('\n') ? 0
            : ours                  ? std::chrono::duration_cast<Millis>(protocol::kOurAnswerWait +
                                                        protocol::lineTime(baud, protocol::kIdentityMaxLength))
                         .count()
                   : protocol::kConnectSettle.count();
        QVERIFY2(f.nowMs() <= 2 * (line.count() + quiet + 2), qPrintable(QString::number(f.nowMs())));
    }
}

void TestExtensions::identityWithAGapTakenWhole_data() {
    QTest::addColumn<int>("splitAfter");
    QTest::newRow("in our name") << 4;
    QTest::newRow("in the features") << 20;
    QTest::newRow("before the line end") << int(kOurs.size() - 1);
}

// An adapter's packet boundary and a stalled machine put a gap longer than the quiet rule's into
// our board's identity: it is still taken to its line end, so the features are all known and
// nothing of it is left for the signature's answer.
void TestExtensions::identityWithAGapTakenWhole() {
    QFETCH(int, splitAfter);
    LinkFixture f;
    f.link->board().setIdentity(kOurs);
    f.link->board().faults.splitAfter = splitAfter;
    f.link->board().faults.splitGapMs = 300;
    f.link->open();
    const auto c = f.ops.connect();
    QVERIFY(c);
    QCOMPARE(c->answer, "+" + kOurs);
    QVERIFY(c->board);
    QCOMPARE(c->board->features.size(), BoardIdentity::parse(kOurs)->features.size());
    f.link->board().faults.splitAfter = 0;
    const auto sig = f.ops.readSignature();
    QVERIFY(sig);
    QCOMPARE(sig->answer, QStringLiteral("+1E21"));
}

void TestExtensions::lateIdentityBeforeTheSignature_data() {
    QTest::addColumn<int>("headUs"); // how long the late line has been coming when "GS" goes
    QTest::newRow("the whole line") << 0;
    QTest::newRow("its tail, the head purged") << 1000;
}

// A board that lagged behind the connect still owes the answer to a "GC" when the signature is
// asked: that identity line, or what is left of it, is no signature, and the signature's own
// answer is read after it.
void TestExtensions::lateIdentityBeforeTheSignature() {
    QFETCH(int, headUs);
    OurBoard f;
    QVERIFY(f.ok);
    f.session.send(QStringLiteral("GC"));
    f.session.Delay(std::chrono::microseconds(headUs));
    const auto sig = f.ops.readSignature();
    QVERIFY(sig);
    QCOMPARE(sig->answer, QStringLiteral("+1E21"));
}

// A sketch that prints a "+"-led banner as it starts: the banner is the first answer and the
// board's own "+" confirms it, so it connects at once; words that do not name our firmware give
// no identity, and the classic commands are all the board sees.
void TestExtensions::bannerStartingWithPlusOnce() {
    LinkFixture f;
    BoardStartup::Config config;
    QVERIFY(BoardStartup::parseLoader(QStringLiteral("fixed:100"), config));
    config.banner = "+ready, sketch v1 stream lock\r\n";
    f.link->setStartup(config);
    f.link->open();
    const auto c = f.ops.connect();
    QVERIFY(c);
    QCOMPARE(c->answer, config.banner);
    QVERIFY(!c->board);
    QVERIFY(!f.session.board);
    QCOMPARE(c->attempts, 2);
    QCOMPARE(f.ops.lock(1).error().kind, DeviceErrorKind::Unsupported);
}

// Rows go out without the pause and without waiting for the answer of the row before: the
// write takes the chip's time, never more than two rows are unanswered, and every row is
// answered and reported in order.
void TestExtensions::streamedWrite() {
    OurBoard f;
    QVERIFY(f.ok);
    setPattern(f, 2048);
    QList<int> reported;
    TransferHooks hooks;
    hooks.rowDone = [&](int row, int lastRow) {
        QCOMPARE(lastRow, 127);
        reported.append(row);
    };
    const auto r = f.ops.write(hooks);
    QVERIFY(r);
    QCOMPARE(r->rows, 128);
    QCOMPARE(reported.size(), 128);
    QCOMPARE(reported.last(), 127);
    QVERIFY(std::is_sorted(reported.begin(), reported.end()));
    QCOMPARE(f.link->board().flash(), patternBytes(0, 2048));
    QCOMPARE(f.mostInFlight(), 2);
    QByteArray expected = "GW";
    for (int row = 0; row < 128; ++row)
        expected += "+" + patternBytes(row * 16, 16);
    QCOMPARE(f.link->sentBytes(), expected + "-");
    // the chip's programming time and little more: the rows' line time hides behind it
    const double chipMs = 2048 * 1.2;
    const double ms = std::chrono::duration<double, std::milli>(r->elapsed).count();
    QVERIFY2(ms < chipMs + 10, qPrintable(QString::number(ms)));
    f.session.Delay(Millis(20));
    QCOMPARE(f.link->board().mode(), SimulatedBoard::Mode::Idle);
}

// A host that is slow to look at the answers loses none of them.
void TestExtensions::streamedWriteSlowHost() {
    OurBoard f;
    QVERIFY(f.ok);
    setPattern(f, 500);
    TransferHooks hooks;
    hooks.rowDone = [&](int, int) { f.session.Delay(Millis(45)); };
    const auto r = f.ops.write(hooks);
    QVERIFY(r);
    QCOMPARE(f.link->board().flash().left(500), patternBytes(0, 500));
    QVERIFY(f.mostInFlight() <= 2);
}

void TestExtensions::streamedWriteEndsEarly_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("written");   // rows 0 .. written-1 hold the image
    QTest::addColumn<int>("untouched"); // rows from here on were never programmed
    // the simulated board programs a refused row (and a silent board the rows it is sent); a
    // refused row's followers are only read
    QTest::newRow("refused row") << "refuse" << int(DeviceErrorKind::Refused) << 5 << QByteArray("-") << 5 << 6;
    QTest::newRow("silent row") << "silent" << int(DeviceErrorKind::NoAnswer) << 5 << QByteArray() << 5 << 7;
    QTest::newRow("cancel") << "cancel" << int(DeviceErrorKind::Cancelled) << 6 << QByteArray() << 6 << 6;
}

// A refused or silent row is named and the write ends with "-"; a cancel stops at a row
// boundary after the rows in flight are answered. The board is idle afterwards, nothing is left
// on the line for the next command, and no row after the failing one is programmed.
void TestExtensions::streamedWriteEndsEarly() {
    QFETCH(QString, how);
    QFETCH(int, kind);
    QFETCH(int, row);
    QFETCH(QByteArray, received);
    QFETCH(int, written);
    QFETCH(int, untouched);
    OurBoard f;
    QVERIFY(f.ok);
    setPattern(f, 400);
    SimulatedBoard& board = f.link->board();
    TransferHooks hooks;
    if (how == QLatin1String("refuse"))
        board.faults.refuseWriteRow = 5;
    if (how == QLatin1String("silent"))
        board.faults.silentAfterRows = 5;
    bool stop = false;
    hooks.rowDone = [&](int done, int) { stop = done == 4; };
    hooks.cancelled = [&] { return how == QLatin1String("cancel") && stop; };
    const qint64 start = f.nowMs();
    const auto r = f.ops.write(hooks);
    QVERIFY(!r);
    QCOMPARE(int(r.error().kind), kind);
    QCOMPARE(r.error().row, row);
    QCOMPARE(r.error().rows, f.images.nSt() + 1);
    QCOMPARE(r.error().received, received);
    QVERIFY(f.nowMs() - start < 1000);
    QVERIFY(f.link->sentBytes().endsWith('-'));
    QVERIFY(f.mostInFlight() <= 2);
    const qint64 before = f.session.bytesReceived();
    f.session.Delay(Millis(200));
    QCOMPARE(f.session.bytesReceived(), before); // every answer was taken
    QCOMPARE(board.mode(), SimulatedBoard::Mode::Idle);
    QCOMPARE(board.flash().left(written * 16), patternBytes(0, written * 16));
    QCOMPARE(board.flash().mid(untouched * 16), QByteArray(2048 - untouched * 16, char(0xFF)));
    board.faults = {};
    QVERIFY(f.ops.readSignature());
    QVERIFY(f.ops.write());
}

// With `classic` set, a board that streams still gets the one-row exchange with its pause.
void TestExtensions::classicForced() {
    OurBoard f;
    QVERIFY(f.ok);
    setPattern(f, 40);
    f.ops.classic = true;
    QVERIFY(f.ops.write());
    QStringList expected{"purge", ">> GW", "<< +"};
    for (int row = 0; row < 3; ++row) {
        const QByteArray bytes = row < 2 ? patternBytes(row * 16, 16) : patternBytes(32, 8) + QByteArray(8, char(0xFF));
        expected << ">> +"
                 << ">> " + QString::fromLatin1(bytes) << "<< +";
    }
    expected << ">> -";
    QCOMPARE(f.transcript(), expected);
    for (int i = 3; i + 1 < f.link->traffic.size(); i += 3)
        QVERIFY(f.link->traffic[i + 1].ms - f.link->traffic[i].ms >= 10);
}

namespace {

// the most rows of a bulk read asked for ("*") and not yet answered at any moment of the traffic
int mostAskedAhead(const SimLink& link) {
    int asked = 0, most = 0;
    qsizetype received = -1; // the first answer is the "+" of "GR"
    for (const auto& e : link.traffic) {
        if (e.what == QLatin1String(">>"))
            asked += int(e.bytes.count('*'));
        if (e.what == QLatin1String("<<"))
            received += e.bytes.size();
        most = std::max(most, asked - int(std::max<qsizetype>(received, 0) / protocol::kBulkRowLength));
    }
    return most;
}

} // namespace

// A board that names "bulk" is read in raw bytes, rows asked ahead: the same bytes and records
// as the hex digits give, and no "+" asks for a row. With `classic` set it gets the hex digits.
void TestExtensions::bulkRead() {
    OurBoard f(kBulkBoard);
    QVERIFY(f.ok);
    QVERIFY(f.ops.readSignature());
    SimulatedBoard& board = f.link->board();
    for (int i = 0; i < 2048; ++i)
        board.flash()[i] = char((i * 37) % 255);
    board.flash()[17] = char(0xFF);
    f.link->traffic.clear();
    const auto bulk = f.ops.read();
    QVERIFY(bulk);
    const QByteArray sent = f.link->sentBytes();
    QCOMPARE(sent, "GR" + QByteArray(128, '*') + "-");
    QCOMPARE(mostAskedAhead(*f.link), protocol::kBulkWindow);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.images.readData.data()), 2048), board.flash());
    f.images.readData.fill(0);
    f.link->traffic.clear();
    f.ops.classic = true;
    const auto digits = f.ops.read();
    QVERIFY(digits);
    QCOMPARE(f.link->sentBytes(), "GR" + QByteArray(128, '+') + "-");
    QCOMPARE(bulk->records, digits->records);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.images.readData.data()), 2048), board.flash());
}

void TestExtensions::bulkReadEndsEarly_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("row");
    QTest::newRow("a bit flipped") << "garble" << int(DeviceErrorKind::BadAnswer) << 5;
    // the two bytes missing put every later row out of step
    QTest::newRow("a short row") << "short" << int(DeviceErrorKind::BadAnswer) << 5;
    QTest::newRow("silent") << "silent" << int(DeviceErrorKind::NoAnswer) << 5;
    // the rows asked for when the cancel came are taken: it names the first row not asked for
    QTest::newRow("cancel") << "cancel" << int(DeviceErrorKind::Cancelled) << -1;
}

// A bulk read that ends early names the row, takes the answers of the rows it asked for and
// ends read mode: the board is idle, nothing is left on the line, the next command works.
void TestExtensions::bulkReadEndsEarly() {
    QFETCH(QString, how);
    QFETCH(int, kind);
    QFETCH(int, row);
    OurBoard f(kBulkBoard);
    QVERIFY(f.ok);
    QVERIFY(f.ops.readSignature());
    SimulatedBoard& board = f.link->board();
    if (how == QLatin1String("garble"))
        board.faults.garbleReadRow = 5;
    if (how == QLatin1String("short"))
        board.faults.shortReadRow = 5;
    if (how == QLatin1String("silent"))
        board.faults.silentAfterRows = 5;
    bool stop = false;
    TransferHooks hooks;
    hooks.rowDone = [&](int done, int) { stop = stop || done == 4; };
    hooks.cancelled = [&] { return how == QLatin1String("cancel") && stop; };
    const qint64 start = f.nowMs();
    const auto r = f.ops.read(hooks);
    QVERIFY(!r);
    QCOMPARE(int(r.error().kind), kind);
    if (row >= 0)
        QCOMPARE(r.error().row, row);
    else
        QVERIFY2(r.error().row > 4 && r.error().row <= 5 + protocol::kBulkWindow,
                 qPrintable(QString::number(r.error().row)));
    QCOMPARE(r.error().rows, 128);
    QVERIFY(f.nowMs() - start < 2000);
    QVERIFY(f.link->sentBytes().endsWith('-'));
    QVERIFY(mostAskedAhead(*f.link) <= protocol::kBulkWindow);
    const qint64 before = f.session.bytesReceived();
    f.session.Delay(Millis(200));
    QCOMPARE(f.session.bytesReceived(), before); // every answer was taken
    QCOMPARE(board.mode(), SimulatedBoard::Mode::Idle);
    board.faults = {};
    QVERIFY(f.ops.readSignature());
    QVERIFY(f.ops.read());
}

void TestExtensions::fastRead_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("sent");
    const QByteArray rows(128, '*');
    QTest::newRow("confirmed") << ""
                               << "GF3" + rows + "-";
    QTest::newRow("refused") << "refuse"
                             << "GF3GR" + rows + "-";
    // the one row asked at the new rate is lost; the read starts again at the connect rate
    QTest::newRow("not confirmed") << "deaf"
                                   << "GF3*GR" + rows + "-";
    // the host's adapter cannot make the rate: nothing goes out at it, and the board goes back
    QTest::newRow("rate beyond the adapter") << "adapter"
                                             << "GF3GR" + rows + "-";
}

// A board that names "fast" is read at 1000000 baud and the line goes back to the connect rate
// at the end; one that refuses the faster line or does not confirm it is read as without it:
// the same bytes either way, the board idle at the host's rate after.
void TestExtensions::fastRead() {
    QFETCH(QString, how);
    QFETCH(QByteArray, sent);
    OurBoard f(kFastBoard);
    QVERIFY(f.ok);
    SimulatedBoard& board = f.link->board();
    board.faults.refuseFast = how == QLatin1String("refuse");
    board.faults.deafFast = how == QLatin1String("deaf");
    f.link->fastestRate = how == QLatin1String("adapter") ? 115200 : 0;
    for (int i = 0; i < 2048; ++i)
        board.flash()[i] = char((i * 37) % 255);
    const qint32 connectRate = f.link->baudRate();
    QList<qint32> rowRates;
    TransferHooks hooks;
    hooks.rowDone = [&](int, int) { rowRates.append(f.link->baudRate()); };
    const auto r = f.ops.read(hooks);
    QVERIFY(r);
    QCOMPARE(f.link->sentBytes(), sent);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.images.readData.data()), 2048), board.flash());
    QCOMPARE(rowRates.size(), 128);
    QCOMPARE(rowRates.front(), how.isEmpty() ? protocol::kFastRate : connectRate);
    QCOMPARE(f.link->baudRate(), connectRate);
    QCOMPARE(board.mode(), SimulatedBoard::Mode::Idle);
    QCOMPARE(board.lineRate(), 0);
    const qint64 before = f.session.bytesReceived();
    f.session.Delay(Millis(200));
    QCOMPARE(f.session.bytesReceived(), before); // the "+" of the "-" was taken
    QVERIFY(f.ops.readSignature());

    // a cancel in the middle takes the rows asked for, and the line goes back
    board.faults = {};
    f.link->fastestRate = 0;
    bool stop = false;
    hooks.rowDone = [&](int done, int) { stop = stop || done == 40; };
    hooks.cancelled = [&] { return stop; };
    const auto cancelled = f.ops.read(hooks);
    QVERIFY(!cancelled);
    QCOMPARE(int(cancelled.error().kind), int(DeviceErrorKind::Cancelled));
    QCOMPARE(f.link->baudRate(), connectRate);
    QCOMPARE(board.mode(), SimulatedBoard::Mode::Idle);
    QCOMPARE(board.lineRate(), 0);
    QVERIFY(f.ops.readSignature());
}

// LB1 keeps the chip from being programmed, LB2 from being read; the erase clears both.
void TestExtensions::lockBits() {
    OurBoard f;
    QVERIFY(f.ok);
    SimulatedBoard& board = f.link->board();
    setPattern(f, 64);
    QVERIFY(f.ops.write());
    f.link->traffic.clear();
    QVERIFY(f.ops.lock(1));
    QCOMPARE(f.transcript(), (QStringList{"purge", ">> GL1", "<< +"}));
    QCOMPARE(board.lockLevel(), 1);
    f.images.writeData.fill(0x00);
    // the chip keeps what it had, so the first row does not read back as sent
    const auto refused = f.ops.write();
    QCOMPARE(refused.error().kind, DeviceErrorKind::Refused);
    QCOMPARE(refused.error().row, 0);
    QCOMPARE(board.flash().left(64), patternBytes(0, 64));
    auto read = f.ops.read();
    QVERIFY(read);
    QCOMPARE(f.images.readData[5], quint8(board.flash()[5]));
    QVERIFY(!read->lockMayHide); // what it holds shows
    QVERIFY(f.ops.lock(2));
    QCOMPARE(board.lockLevel(), 2);
    read = f.ops.read();
    QVERIFY(read);
    QCOMPARE(f.images.readData[5], quint8(board.lockedByte));
    QVERIFY(read->lockMayHide); // all FF: the read cannot tell
    QVERIFY(f.ops.erase());
    QCOMPARE(board.lockLevel(), 0);
    // erased, it reads all FF as well, and a board that can lock cannot tell that from LB2
    read = f.ops.read();
    QVERIFY(read && read->lockMayHide);
    QVERIFY(f.ops.write());
    QCOMPARE(board.flash().left(64), QByteArray(64, 0));
    board.faults.answerWith = "-";
    QCOMPARE(f.ops.lock(1).error().kind, DeviceErrorKind::Refused);
}

void TestExtensions::lockNeedsTheFeature_data() {
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<int>("level");
    QTest::newRow("classic board") << QByteArray() << 1;
    QTest::newRow("not an identity") << QByteArray("lock\r\n") << 2;
    QTest::newRow("ours without lock") << QByteArray("Tarnwick 2.0 stream\r\n") << 1;
    QTest::newRow("level 3") << kOurs << 3;
    QTest::newRow("level 0") << kOurs << 0;
}

// Nothing is sent to a board that has not said it can lock, nor for a level it does not know.
void TestExtensions::lockNeedsTheFeature() {
    QFETCH(QByteArray, identity);
    QFETCH(int, level);
    OurBoard f(identity);
    QVERIFY(f.ok);
    const auto r = f.ops.lock(level);
    QCOMPARE(r.error().kind, DeviceErrorKind::Unsupported);
    QCOMPARE(r.error().exchange, Exchange::Lock);
    QVERIFY(f.link->traffic.isEmpty());
}

// The window shows what the board is in the connection panel's tooltip and offers the lock in
// the chip picture's menu only when the board can do it; the lock asks first.
void TestExtensions::windowIdentityAndLock() {
    LinkFixture f;
    QVERIFY(f.connectBoard()); // classic
    QCOMPARE(f.window.boardTip, QStringLiteral("Board: classic protocol (no name, version or features)"));
    QCOMPARE(f.window.lockEntry, QString());
    QString connected = f.window.statusText;

    f.presenter.Connect(QStringLiteral("sim:tarnwick"));
    QCOMPARE(f.window.statusText, connected.replace(QLatin1String("Simulator"), QLatin1String("sim:tarnwick")));
    QCOMPARE(f.window.boardTip,
             QStringLiteral(
                 "Board: Tarnwick %1\nFeatures: autobaud, stream, lock, guard, bulk, fast, crc, family, calibrate")
                 .arg(shippedFirmwareVersion()));
    QCOMPARE(f.window.lockEntry, QStringLiteral("Lock chip…"));
    auto* sim = dynamic_cast<SimLink*>(f.session.link());
    QVERIFY(sim);
    sim->recordTraffic = true;

    f.window.askAnswers.enqueue(std::nullopt); // closed: nothing happens
    QVERIFY(!f.presenter.lockChipClick());
    QVERIFY(sim->traffic.isEmpty());
    f.window.askAnswers.enqueue(1); // LB1 and LB2
    QVERIFY(f.presenter.lockChipClick());
    QCOMPARE(sim->sentBytes(), QByteArray("GL2"));
    QCOMPARE(sim->board().lockLevel(), 2);
    QCOMPARE(f.window.statusColour, luckCol);
    QVERIFY(!f.window.busy);
    // the locked chip reads all FF: the read says so in its tooltip, and so does a verification
    QVERIFY(f.presenter.btnReadClick());
    QVERIFY2(f.window.statusTip.contains(QLatin1String("lock bit 2 may hide its content")),
             qPrintable(f.window.statusTip));
    f.images.flagI = true;
    f.images.writeEnd = 16;
    f.images.writeData.fill(0x12);
    QVERIFY(!f.presenter.btnVerifyClick());
    QVERIFY(f.window.statusTip.contains(QLatin1String("lock bit 2 may hide its content")));

    // the measurement mode takes the device commands, and the lock with them
    f.presenter.btnVControlClick(true);
    QCOMPARE(f.window.lockEntry, QString());
    f.presenter.btnVControlClick(false);
    QCOMPARE(f.window.lockEntry, QStringLiteral("Lock chip…"));

    // a port that fails to connect forgets the board
    f.link = nullptr;
    f.presenter.Connect(QStringLiteral("/nonexistent/ttyNOPE"));
    QCOMPARE(f.window.boardTip, QString());
    QCOMPARE(f.window.lockEntry, QString());
}

void TestExtensions::guardedRail_data() {
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("voltages"); // what "GV" answers
    QTest::addColumn<bool>("refused");
    QTest::addColumn<double>("rail"); // the programming voltage the error carries; 0: none
    for (const QString& op : {QStringLiteral("erase"), QStringLiteral("write"), QStringLiteral("lock")}) {
        QTest::newRow(qPrintable(op + QStringLiteral(" at 9.4 V")))
            << kGuarded << op << QByteArray(" 9.405.01") << true << 9.4;
        QTest::newRow(qPrintable(op + QStringLiteral(" at 12.05 V")))
            << kGuarded << op << QByteArray("12.055.01") << false << 0.0;
    }
    QTest::newRow("lock at 12.6 V") << kGuarded << "lock" << QByteArray("12.605.01") << true << 12.6;
    // a board that does not guard its rail programs at whatever it has, and is asked nothing
    QTest::newRow("without the feature") << kOurs << "erase" << QByteArray(" 9.405.01") << false << 0.0;
}

// A board that guards its rail refuses outside 11.5 to 12.5 V; the host asks "GV" why, ends the
// measurement with "+", and the error carries the rails. Nothing else is sent.
void TestExtensions::guardedRail() {
    QFETCH(QByteArray, identity);
    QFETCH(QString, operation);
    QFETCH(QByteArray, voltages);
    QFETCH(bool, refused);
    QFETCH(double, rail);
    OurBoard f(identity);
    QVERIFY(f.ok);
    SimulatedBoard& board = f.link->board();
    board.voltages = voltages;
    setPattern(f, 32);
    const auto run = [&]() -> std::optional<DeviceError> {
        if (operation == QLatin1String("erase")) {
            const auto r = f.ops.erase();
            return r ? std::nullopt : std::optional(r.error());
        }
        if (operation == QLatin1String("write")) {
            const auto r = f.ops.write();
            return r ? std::nullopt : std::optional(r.error());
        }
        const auto r = f.ops.lock(1);
        return r ? std::nullopt : std::optional(r.error());
    };
    const std::optional<DeviceError> e = run();
    QCOMPARE(e.has_value(), refused);
    const QStringList said = f.transcript();
    QCOMPARE(said.contains(QStringLiteral(">> GV")), refused);
    if (!refused)
        return;
    QCOMPARE(e->kind, DeviceErrorKind::Refused);
    QVERIFY(e->rails);
    QCOMPARE(e->rails->programming, rail);
    QCOMPARE(e->rails->reading, 5.01);
    QCOMPARE(said.mid(said.size() - 3), (QStringList{">> GV", "<< " + QString::fromLatin1(voltages), ">> +"}));
    QCOMPARE(board.flash(), QByteArray(2048, char(0xFF))); // untouched
    QCOMPARE(board.lockLevel(), 0);
    QCOMPARE(board.mode(), SimulatedBoard::Mode::Idle);
    // the rail set right, the same operation goes through
    board.voltages = "12.055.01";
    QVERIFY(!run());
}

// "GK?" reads what the board keeps, "GK" and the meter's figure stores the reference that makes
// the board read the same; a figure that asks for a reference outside the part's spread is
// refused. Nothing goes to a board that does not name the feature; an answer of another form is
// no calibration.
void TestExtensions::calibrationExchanges() {
    {
        OurBoard f(kGuarded);
        QVERIFY(f.ok);
        QCOMPARE(BoardCalibration(f.session).read().error().kind, DeviceErrorKind::Unsupported);
        QCOMPARE(BoardCalibration(f.session).store(1205).error().kind, DeviceErrorKind::Unsupported);
        QVERIFY(f.link->traffic.isEmpty());
    }
    OurBoard f(kCalibrating);
    QVERIFY(f.ok);
    SimulatedBoard& board = f.link->board();
    board.referenceMv = 1075; // a reference 2.3 % low: it reads 12.33 V for 12.05
    BoardCalibration calibration(f.session);
    auto r = calibration.read();
    QVERIFY(r && !r->calibrated());
    QCOMPARE(f.transcript(), (QStringList{"purge", ">> GK?", "<< +0000"}));
    QCOMPARE(f.ops.measureVoltages()->programming, QStringLiteral("12.33"));
    f.ops.endMeasurement();
    f.link->traffic.clear();
    // 9 V on a meter for a rail the board reads 12.33 V would be a reference of 0.80 V
    QCOMPARE(calibration.store(900).error().kind, DeviceErrorKind::Refused);
    QCOMPARE(f.transcript(), (QStringList{"purge", ">> GK0900", "<< -"}));
    QCOMPARE(board.calibratedMv(), 0);
    r = calibration.store(1205);
    QVERIFY(r);
    QCOMPARE(r->referenceMv, 1075);
    QCOMPARE(calibration.read()->referenceMv, 1075);
    QCOMPARE(f.ops.measureVoltages()->programming, QStringLiteral("12.05"));
    f.ops.endMeasurement();
    for (const QByteArray& odd : {QByteArray("+12"), QByteArray("+0999"), QByteArray("+1O75"), QByteArray("?")}) {
        board.faults.answerWith = odd;
        const auto e = calibration.read();
        QVERIFY2(!e && e.error().kind != DeviceErrorKind::Unsupported, odd.constData());
        QCOMPARE(e.error().received, odd);
    }
    board.faults.answerWith = "+0000"; // stored, it says, yet nothing
    QCOMPARE(calibration.store(1205).error().kind, DeviceErrorKind::BadAnswer);
}

void TestExtensions::guardByCalibration_data() {
    QTest::addColumn<int>("referenceMv"); // the part's own
    QTest::addColumn<QByteArray>("rail"); // as a meter reads it
    QTest::addColumn<bool>("calibrated");
    QTest::addColumn<bool>("refused");
    // uncalibrated, a good 12 V passes whatever the reference; so does what may be good
    QTest::newRow("12.05 V, a reference 9 % low, uncalibrated") << 1000 << QByteArray("12.055.01") << false << false;
    QTest::newRow("12.05 V, a reference 9 % high, uncalibrated") << 1200 << QByteArray("12.055.01") << false << false;
    QTest::newRow("11.3 V, uncalibrated") << 1100 << QByteArray("11.305.01") << false << false;
    QTest::newRow("13.0 V, uncalibrated") << 1100 << QByteArray("13.005.01") << false << false;
    // what no reference brings into range is refused all the same
    QTest::newRow("9.4 V, uncalibrated") << 1000 << QByteArray(" 9.405.01") << false << true;
    QTest::newRow("15.5 V, uncalibrated") << 1200 << QByteArray("15.505.01") << false << true;
    // calibrated: the datasheet's 11.5 to 12.5 V
    QTest::newRow("12.05 V, a reference 9 % low, calibrated") << 1000 << QByteArray("12.055.01") << true << false;
    QTest::newRow("11.3 V, calibrated") << 1100 << QByteArray("11.305.01") << true << true;
    QTest::newRow("12.6 V, a reference 9 % high, calibrated") << 1200 << QByteArray("12.605.01") << true << true;
}

// The guard of a board that can keep a calibration: the datasheet's range once calibrated,
// before that only what is out of range whatever the part's reference.
void TestExtensions::guardByCalibration() {
    QFETCH(int, referenceMv);
    QFETCH(QByteArray, rail);
    QFETCH(bool, calibrated);
    QFETCH(bool, refused);
    OurBoard f(kCalibrating);
    QVERIFY(f.ok);
    SimulatedBoard& board = f.link->board();
    board.referenceMv = referenceMv;
    board.voltages = rail;
    if (calibrated)
        QVERIFY(BoardCalibration(f.session).store(QByteArray(rail.left(5)).trimmed().replace(".", "").toInt()));
    const auto r = f.ops.erase();
    QCOMPARE(!r, refused);
    if (refused)
        QVERIFY(r.error().rails); // the host asked why, and says the rail
}

// A classic board's refusal is followed by nothing; the window puts the rail of ours in the
// status line's tooltip and keeps its texts.
void TestExtensions::windowRefusalReason() {
    {
        OurBoard classic(QByteArray{});
        QVERIFY(classic.ok);
        classic.link->board().faults.answerWith = "-";
        const auto r = classic.ops.erase();
        QCOMPARE(r.error().kind, DeviceErrorKind::Refused);
        QVERIFY(!r.error().rails);
        QCOMPARE(classic.transcript(), (QStringList{"purge", ">> GE", "<< -"}));
    }
    LinkFixture f;
    f.presenter.Connect(QStringLiteral("sim:tarnwick"));
    auto* sim = dynamic_cast<SimLink*>(f.session.link());
    QVERIFY(sim);
    sim->board().voltages = " 9.405.01";
    setPattern(f, 32);
    const QString reason = QStringLiteral("The programming voltage is 9.4 V; the board needs 11.5 to 12.5 V");
    QVERIFY(!f.presenter.btnEraseClick());
    QCOMPARE(f.window.statusText, QStringLiteral("Failed to erase"));
    QVERIFY2(f.window.statusTip.contains(reason), qPrintable(f.window.statusTip));
    QVERIFY(!f.presenter.btnWriteClick());
    QCOMPARE(f.window.statusText, QStringLiteral("Write"));
    QVERIFY2(f.window.statusTip.contains(reason), qPrintable(f.window.statusTip));
    QVERIFY(!f.window.busy);
    // the next command starts without the old reason
    sim->board().voltages = "12.055.01";
    QVERIFY(f.presenter.btnEraseClick());
    QCOMPARE(f.window.statusTip, QString());
}

// The window's Read takes a board of ours in bulk and ends as with a classic board: the same
// status, gauge and dump.
void TestExtensions::windowReadsInBulk() {
    struct Shown {
        QString status;
        int gauge = 0, gaugeMax = 0;
        QStringList dump;
        QByteArray sent;
    };
    const auto readWith = [](const QString& port) {
        LinkFixture f;
        f.presenter.Connect(port);
        auto* sim = dynamic_cast<SimLink*>(f.session.link());
        if (!sim)
            return Shown{};
        for (int i = 0; i < 2048; ++i)
            sim->board().flash()[i] = char(i * 7 + 3);
        sim->recordTraffic = true;
        sim->traffic.clear();
        f.presenter.btnReadClick();
        return Shown{f.window.statusText, f.window.gaugeProgress, f.window.gaugeMax, f.window.dump, sim->sentBytes()};
    };
    const Shown classic = readWith(QStringLiteral("Simulator"));
    const Shown ours = readWith(QStringLiteral("sim:tarnwick"));
    QVERIFY(classic.sent.contains(QByteArray(128, '+')));
    // on the faster line: the first row confirms it, then the rest of the window
    QByteArray framedAsks;
    for (int row = 1; row < protocol::kBulkWindow; ++row)
        framedAsks += protocol::kFrameStart + protocol::frameAddress(row * kRowBytes);
    QVERIFY(ours.sent.contains("GF3#" + protocol::frameAddress(0) + framedAsks));
    QVERIFY(!ours.sent.contains('+'));
    // the same words; only the elapsed time is shorter
    const QRegularExpression time(QStringLiteral("\\d+\\.\\d+ Sec"));
    QCOMPARE(QString(ours.status).replace(time, QStringLiteral("T")),
             QString(classic.status).replace(time, QStringLiteral("T")));
    QCOMPARE(ours.gauge, classic.gauge);
    QCOMPARE(ours.gaugeMax, classic.gaugeMax);
    QCOMPARE(ours.dump, classic.dump);
    QVERIFY(classic.dump.size() > 100);
}

void TestExtensions::framedRows_data() {
    QTest::addColumn<QString>("op"); // "write", "refuse" (the chip does not take row 5), "read"
    QTest::addColumn<int>("spoilt"); // the times row 5's frame is spoilt on the line
    QTest::addColumn<bool>("fast");  // the board takes the faster line
    QTest::addColumn<int>("kind");   // the error's kind; -1 none
    const int bad = int(DeviceErrorKind::BadAnswer);
    QTest::newRow("write, one frame spoilt") << "write" << 1 << true << -1;
    QTest::newRow("write, three spoilt") << "write" << protocol::kRowTries - 1 << true << -1;
    QTest::newRow("write, spoilt on every try") << "write" << 99 << true << bad;
    QTest::newRow("write, the chip refuses: no retry") << "refuse" << 0 << true << int(DeviceErrorKind::Refused);
    QTest::newRow("fast read, one answer spoilt") << "read" << 1 << true << -1;
    // every try at the fast rate spoilt: the rest at the connect rate
    QTest::newRow("fast read, spoilt at the fast rate") << "read" << protocol::kRowTries << true << -1;
    QTest::newRow("read, one answer spoilt") << "read" << 1 << false << -1;
    QTest::newRow("read, spoilt on every try") << "read" << 99 << false << bad;
}

// A board that names "crc" gets framed rows both ways: a frame spoilt on the line costs a try of
// that row, a row that keeps failing fails the command by its number, a chip's refusal is not
// tried again, and the board is idle afterwards.
void TestExtensions::framedRows() {
    QFETCH(QString, op);
    QFETCH(int, spoilt);
    QFETCH(bool, fast);
    QFETCH(int, kind);
    OurBoard f(simulatedIdentity());
    QVERIFY(f.ok);
    QVERIFY(f.ops.readSignature());
    SimulatedBoard& board = f.link->board();
    board.faults.spoilRow = 5;
    board.faults.spoilTimes = spoilt;
    board.faults.refuseWriteRow = op == QLatin1String("refuse") ? 5 : -1;
    board.faults.refuseFast = !fast;
    setPattern(f, 2048);
    if (op == QLatin1String("read"))
        board.flash() = patternBytes(0, 2048);
    f.link->traffic.clear();
    const auto r = op == QLatin1String("read") ? f.ops.read() : f.ops.write();
    QCOMPARE(r ? -1 : int(r.error().kind), kind);
    const QByteArray row5 = protocol::kFrameStart + protocol::frameAddress(5 * kRowBytes);
    int row5Sent = 0;
    for (const auto& e : f.link->traffic)
        row5Sent += e.what == QLatin1String(">>") ? int(e.bytes.count(row5)) : 0;
    if (kind == -1) {
        QCOMPARE(row5Sent, 1 + spoilt);
        if (op == QLatin1String("read"))
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.images.readData.data()), 2048), board.flash());
        else
            QCOMPARE(board.flash(), patternBytes(0, 2048));
    } else {
        QCOMPARE(r.error().row, 5);
        QCOMPARE(row5Sent, kind == int(DeviceErrorKind::Refused) ? 1 : protocol::kRowTries);
    }
    QCOMPARE(f.link->baudRate(), 115200);
    QCOMPARE(board.mode(), SimulatedBoard::Mode::Idle);
    board.faults = {};
    QVERIFY(f.ops.readSignature());
}

void TestExtensions::newHostMidMode_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("answer"); // its length
    QTest::newRow("write") << "GW" << 1;
    QTest::newRow("read") << "GR" << 1;
    QTest::newRow("measurement") << "GV" << 9;
}

// A host that went away in a mode: the next host's "GC" ends the mode and connects.
void TestExtensions::newHostMidMode() {
    QFETCH(QString, command);
    QFETCH(int, answer);
    OurBoard f(simulatedIdentity());
    QVERIFY(f.ok);
    f.session.emptyStr();
    f.session.send(command);
    QVERIFY(f.session.waitFor([&] { return f.session.Str.size() >= answer; }, Millis(100)));
    QVERIFY(f.link->board().mode() != SimulatedBoard::Mode::Idle);
    QVERIFY(f.ops.connect().ok());
    QVERIFY(f.ops.readSignature());
}

QTEST_GUILESS_MAIN(TestExtensions)
#include "tst_extensions.moc"
