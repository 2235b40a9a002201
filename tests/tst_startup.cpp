// The start-up of an Arduino after a reset, on a simulated clock: which bytes the bootloader
// takes, when the sketch starts, and what the board sends meanwhile.
#include "sim/BoardStartup.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// bytes of the host and when they reach the board, in ms after the reset
struct Feed {
    int ms;
    QByteArray bytes;
};
using Feeds = QList<Feed>;

constexpr qint64 kMs = 1'000'000;
constexpr qint64 kResetAt = 5000 * kMs; // an arbitrary origin: nothing may assume 0

// a host that sends "GC" every 200 ms from the open on, as a connect loop does
Feeds connectLoop(int untilMs) {
    Feeds f;
    for (int ms = 0; ms <= untilMs; ms += 200)
        f.append({ms, "GC"});
    return f;
}

} // namespace

Q_DECLARE_METATYPE(Feeds)

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void loaders_data();
    void loaders();
    void parse_data();
    void parse();
    void resetDropsWhatWasOnItsWay();
};

void TestStartup::loaders_data() {
    QTest::addColumn<QString>("loader");
    QTest::addColumn<Feeds>("feeds");
    QTest::addColumn<QByteArray>("sketchGets"); // every byte the sketch received, in order
    QTest::addColumn<int>("sketchMs");          // when the sketch started; -1: never reset
    QTest::addColumn<QByteArray>("boardSent");  // noise "~", bootloader answers, banner "Hi"

    const QByteArray sync("\x14\x10", 2);
    QTest::newRow("none: no reset, every byte reaches the sketch")
        << "none" << Feeds{{0, "GC"}} << QByteArray("GC") << -1 << QByteArray();
    QTest::newRow("fixed:0: noise and banner at once")
        << "fixed:0" << Feeds{{0, "GC"}} << QByteArray("GC") << 0 << QByteArray("~Hi");
    QTest::newRow("fixed:300: deaf until 300 ms")
        << "fixed:300" << connectLoop(400) << QByteArray("GC") << 300 << QByteArray("~Hi");
    // deaf to 440 ms; the "G" at 600 ms is foreign: the sketch starts at 680 ms, so the "C" is
    // lost and the next "GC" (800 ms) is the first it hears
    QTest::newRow("optiboot: connect loop")
        << "optiboot" << connectLoop(1000) << QByteArray("GCGC") << 680 << QByteArray("~Hi");
    QTest::newRow("optiboot: silent host, sketch after 1 s of listening")
        << "optiboot" << Feeds{{2000, "GC"}} << QByteArray("GC") << 1440 << QByteArray("~Hi");
    QTest::newRow("optiboot: sync answered, its wait starts again")
        << "optiboot" << Feeds{{500, "0 "}, {1400, "GC"}, {1600, "GC"}} << QByteArray("GC") << 1480
        << QByteArray("~") + sync + "Hi";
    QTest::newRow("optiboot: sync, then silence")
        << "optiboot" << Feeds{{500, "0 "}, {3000, "GC"}} << QByteArray("GC") << 1500 << QByteArray("~") + sync + "Hi";
    QTest::newRow("optiboot: '0' then a foreign byte")
        << "optiboot" << Feeds{{500, "0G"}, {550, "GC"}, {700, "GC"}} << QByteArray("GC") << 580 << QByteArray("~Hi");
    // deaf to 270 ms; "GC" at 400 and 600 ms are four unknown bytes, the "G" at 800 the fifth
    QTest::newRow("oldboot: connect loop")
        << "oldboot" << connectLoop(1000) << QByteArray("CGC") << 800 << QByteArray("~Hi");
    QTest::newRow("oldboot: silent host")
        << "oldboot" << Feeds{{3000, "GC"}} << QByteArray("GC") << 1270 << QByteArray("~Hi");
    QTest::newRow("oldboot: each byte restarts its wait")
        << "oldboot" << Feeds{{300, "G"}, {1200, "C"}, {2100, "G"}, {3200, "GC"}} << QByteArray("GC") << 3100
        << QByteArray("~Hi");
    // "E" swallows five bytes and wants a ' ' after them: only the "C" after them is an error,
    // so the sketch starts at the fifth error, the last "C" at 400 ms
    QTest::newRow("oldboot: E swallows the next bytes")
        << "oldboot" << Feeds{{300, "EGCGCGC"}, {400, "GCGC"}, {600, "GC"}} << QByteArray("GC") << 400
        << QByteArray("~Hi");
    QTest::newRow("oldboot: sync answered")
        << "oldboot" << Feeds{{300, "0 "}, {2000, "GC"}} << QByteArray("GC") << 1300 << QByteArray("~") + sync + "Hi";
}

void TestStartup::loaders() {
    QFETCH(QString, loader);
    QFETCH(Feeds, feeds);
    QFETCH(QByteArray, sketchGets);
    QFETCH(int, sketchMs);
    QFETCH(QByteArray, boardSent);

    BoardStartup::Config config;
    QVERIFY(BoardStartup::parseLoader(loader, config));
    config.noise = "~";
    config.banner = "Hi";
    BoardStartup startup(config);
    QCOMPARE(startup.reset(kResetAt), sketchMs >= 0);

    // Run the clock as a poll loop would: from event to event and from byte to byte, never
    // past anything due, collecting what the board sends on its way.
    QByteArray got, sent;
    auto runUntil = [&](qint64 t) {
        while (const auto next = startup.nextEventNs()) {
            if (*next > t)
                break;
            sent += startup.advance(*next);
        }
        sent += startup.advance(t);
    };
    for (const Feed& f : feeds) {
        const qint64 at = kResetAt + f.ms * kMs;
        runUntil(at);
        for (char b : f.bytes)
            if (startup.take(b, at))
                got += b;
    }
    runUntil(kResetAt + 10'000 * kMs);
    QVERIFY(!startup.nextEventNs()); // nothing left to wake for
    QVERIFY(startup.sketchRunning());

    QCOMPARE(got, sketchGets);
    QCOMPARE(sent, boardSent);
    if (sketchMs < 0)
        QVERIFY(!startup.sketchStartNs());
    else
        QCOMPARE(startup.sketchStartNs(), std::optional<qint64>(kResetAt + sketchMs * kMs));
}

void TestStartup::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("deafMs");
    QTest::newRow("none") << "none" << true << qint64(0);
    QTest::newRow("fixed:2500") << "fixed:2500" << true << qint64(2500);
    QTest::newRow("fixed without time") << "fixed:" << false << qint64(0);
    QTest::newRow("negative") << "fixed:-5" << false << qint64(0);
    QTest::newRow("unknown") << "arduino" << false << qint64(0);
    QTest::newRow("case matters") << "Optiboot" << false << qint64(0);
}

void TestStartup::parse() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, deafMs);
    BoardStartup::Config config;
    config.loader = BoardStartup::Loader::OldBoot;
    QCOMPARE(BoardStartup::parseLoader(text, config), ok);
    if (ok)
        QCOMPARE(config.fixedDeafNs, deafMs * kMs);
    else
        QCOMPARE(config.loader, BoardStartup::Loader::OldBoot); // untouched
}

// A second reset before the first start-up was over: the old banner and bootloader answers are
// lost, the noise comes again and the bootloader starts over.
void TestStartup::resetDropsWhatWasOnItsWay() {
    BoardStartup::Config config;
    config.loader = BoardStartup::Loader::Optiboot;
    config.noise = "~";
    config.banner = "Hi";
    BoardStartup startup(config);
    QVERIFY(startup.reset(0));
    QCOMPARE(startup.advance(0), QByteArray("~"));
    QVERIFY(!startup.take('0', 500 * kMs));
    QVERIFY(!startup.take(' ', 500 * kMs)); // its answer is due now, but not yet collected
    QVERIFY(startup.reset(500 * kMs));
    QCOMPARE(startup.advance(500 * kMs), QByteArray("~"));
    QVERIFY(!startup.take('G', 900 * kMs)); // deaf again: 440 ms from the second reset
    QCOMPARE(startup.advance(1900 * kMs), QByteArray());
    QVERIFY(!startup.sketchRunning());
    QCOMPARE(startup.advance(1940 * kMs), QByteArray("Hi"));
    QVERIFY(startup.take('G', 1940 * kMs));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
