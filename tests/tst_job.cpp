// The programming job on the simulated board, on its virtual clock: the steps in their order,
// each way it ends early, and what it leaves on the chip and the wire.
#include "LinkFixture.h"
#include "job/ProgrammingJob.h"
#include "link/LinkFactory.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// Bytes below end get (i * 7 + 3) & 0xFF, so byte 1 is 10, while the rest keep erasedImage's
// contents.
Image pattern(int end) {
    Image image = erasedImage();
    for (int i = 0; i < end; ++i)
        image[std::size_t(i)] = std::uint8_t((i * 7 + 3) & 0xFF);
    return image;
}

// A connected board: ours (every feature) or a classic one.
struct Board : LinkFixture {
    explicit Board(bool ours) {
        if (ours)
            link->board().setIdentity(simulatedIdentity());
        link->open();
        connected = ops.operations().connect().ok();
        // Clearing the connection's traffic leaves only the job's own exchanges for the
        // anythingSent check.
        link->traffic.clear();
    }
    bool connected = false;
};

} // namespace

class TestJob : public QObject {
    Q_OBJECT
private slots:
    void wholeJob();
    void endsEarly_data();
    void endsEarly();
};

// Erase, write, read back, verify and lock, in that order; the chip holds the image, locked.
void TestJob::wholeJob() {
    Board f(true);
    QVERIFY(f.connected);
    // Filling the flash with 0x00 makes an erase visible as a change to 0xFF.
    f.link->board().flash().fill(char(0x00));
    const Image image = pattern(2048);
    QList<JobStep> steps;
    JobHooks hooks;
    hooks.stepDone = [&](JobStep step, const JobResult&) { steps.append(step); };
    const auto r =
        ProgrammingJob(f.ops.operations()).run(image, 2048, Chip::AT89C2051, JobOptions{true, true, 2, false}, hooks);
    QVERIFY(r);
    QCOMPARE(steps,
             (QList<JobStep>{JobStep::Erase, JobStep::Write, JobStep::ReadBack, JobStep::Verify, JobStep::Lock}));
    // 2048 bytes in 128 rows is 16 bytes per row.
    QCOMPARE(r->written->rows, 128);
    QCOMPARE(r->readBack->data, QByteArray(reinterpret_cast<const char*>(image.data()), 2048));
    QCOMPARE(r->lockLevel, 2);
    QCOMPARE(f.link->board().lockLevel(), 2);
}

void TestJob::endsEarly_data() {
    QTest::addColumn<bool>("ours");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("lock");
    QTest::addColumn<int>("refuseRow");
    QTest::addColumn<int>("stopBefore"); // a step the caller's hook stops; -1 none
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("anythingSent");

    using K = JobFailure::Kind;
    QTest::newRow("lock bits asked of a classic board: nothing sent")
        << false << 2048 << 1 << -1 << -1 << int(K::LockUnsupported) << int(JobStep::Lock) << false;
    QTest::newRow("an image past the chip: nothing sent")
        << true << 2049 << 0 << -1 << -1 << int(K::TooLarge) << int(JobStep::Erase) << false;
    QTest::newRow("a row the board refuses")
        << true << 2048 << 0 << 3 << -1 << int(K::Device) << int(JobStep::Write) << true;
    QTest::newRow("stopped after the erase")
        << true << 2048 << 0 << -1 << int(JobStep::Write) << int(K::Cancelled) << int(JobStep::Write) << true;
}

void TestJob::endsEarly() {
    QFETCH(bool, ours);
    QFETCH(int, end);
    QFETCH(int, lock);
    QFETCH(int, refuseRow);
    QFETCH(int, stopBefore);
    QFETCH(int, kind);
    QFETCH(int, step);
    QFETCH(bool, anythingSent);

    Board f(ours);
    QVERIFY(f.connected);
    f.link->board().flash().fill(char(0x00));
    f.link->board().faults.refuseWriteRow = refuseRow;
    JobHooks hooks;
    // mayBegin refuses only the step equal to stopBefore; -1 matches no step.
    hooks.mayBegin = [&](JobStep s) { return int(s) != stopBefore; };
    const auto r = ProgrammingJob(f.ops.operations())
                       .run(pattern(end), end, Chip::AT89C2051, JobOptions{true, true, lock, false}, hooks);
    QVERIFY(!r);
    QCOMPARE(int(r.error().kind), kind);
    QCOMPARE(int(r.error().step), step);
    QCOMPARE(!f.link->traffic.isEmpty(), anythingSent);
    if (r.error().kind == JobFailure::Kind::Device)
        QCOMPARE(r.error().device->row, refuseRow);
    if (r.error().kind == JobFailure::Kind::Cancelled) // erased, nothing written
        QCOMPARE(f.link->board().flash(), QByteArray(2048, char(0xFF)));
    // No row reaches the lock step, so the lock level stays 0 in every case.
    QCOMPARE(f.link->board().lockLevel(), 0);
}

QTEST_GUILESS_MAIN(TestJob)
#include "tst_job.moc"
