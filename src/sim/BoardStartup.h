#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>
#include <utility>

namespace tarnwick {

// What an Arduino does between a reset (the host opening its port raises DTR) and the moment
// its sketch listens: the bootloader runs first, deaf for a while, then waiting for its own
// protocol, and any byte it takes never reaches the sketch. The line may carry a glitch at the
// reset and the sketch may print a banner when it starts.
//
// Time is passed in, in nanoseconds of a monotonic clock, so the model runs under a poll loop,
// under an event loop and in tests with a simulated clock alike. Times passed in never go back.
class BoardStartup {
public:
    enum class Loader {
        None,     // the board does not reset on open
        Optiboot, // Uno and newer Nano
        OldBoot,  // older Nano (ATmegaBOOT)
        Fixed,    // deaf for a fixed time, then the sketch
    };

    struct Config {
        Loader loader = Loader::None;
        qint64 fixedDeafNs = 0; // Fixed only
        QByteArray noise;       // sent at each reset
        QByteArray banner;      // sent when the sketch starts
    };

    static constexpr qint64 kMs = 1'000'000;
    static constexpr qint64 kOptibootDeafNs = 440 * kMs;
    static constexpr qint64 kOptibootStartNs = 80 * kMs; // from a foreign byte to the sketch
    static constexpr qint64 kOldBootDeafNs = 270 * kMs;
    static constexpr qint64 kLoaderTimeoutNs = 1000 * kMs; // the bootloaders' wait for a byte
    static constexpr int kOldBootMaxErrors = 5;
    static constexpr int kOldBootESwallows = 5;

    // Parses "none", "optiboot", "oldboot" or "fixed:MS" into config.loader (and fixedDeafNs);
    // false, with config untouched, for anything else.
    static bool parseLoader(const QString& text, Config& config);

    BoardStartup() = default;
    explicit BoardStartup(Config config) : config_(std::move(config)) {}
    const Config& config() const { return config_; }

    // The host opened the port at `nowNs`. True when the board resets: the caller then puts its
    // firmware model back to its start (SimulatedBoard::reset) and drops the answers on their
    // way. False for Loader::None, which changes nothing.
    bool reset(qint64 nowNs);

    // A byte reaches the board at `atNs`: true when the sketch receives it, false when it is
    // lost (deaf) or the bootloader takes it.
    bool take(char byte, qint64 atNs);

    // The bytes the board has sent by `nowNs` apart from the sketch's answers: the noise, the
    // bootloader's own answers and the banner.
    QByteArray advance(qint64 nowNs);

    // When advance() next has something to do, if anything is pending.
    std::optional<qint64> nextEventNs() const;

    // Whether the sketch was running at the latest time passed in, and since when (none while
    // the bootloader runs, nor for a board that was never reset).
    bool sketchRunning() const { return phase_ == Phase::Sketch; }
    std::optional<qint64> sketchStartNs() const { return sketchStart_; }

private:
    enum class Phase { Deaf, Listening, Starting, Sketch };

    void settle(qint64 nowNs);
    void startSketch(qint64 atNs);
    void startAfter(qint64 atNs, qint64 delayNs);
    void optibootTakes(char byte, qint64 atNs);
    void oldBootTakes(char byte, qint64 atNs);
    void oldBootError(qint64 atNs);

    Config config_;
    Phase phase_ = Phase::Sketch;
    qint64 deafUntil_ = 0;
    qint64 deadline_ = 0; // Listening: the sketch starts then unless a byte comes
    qint64 sketchAt_ = 0; // Starting: when the sketch starts
    std::optional<qint64> sketchStart_;
    bool awaitingEop_ = false; // optiboot and oldboot: a command waits for its closing ' '
    int swallow_ = 0;          // oldboot: bytes an "E" still swallows
    int errors_ = 0;           // oldboot: unknown bytes so far
    std::deque<std::pair<qint64, QByteArray>> out_;
};

} // namespace tarnwick
