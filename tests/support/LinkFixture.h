#pragma once

// A simulated board in this process on a virtual clock, the session to it, its operations, and
// the window's presenter on a window without widgets. Nothing in it waits on the wall clock.
#include "ImagesOperations.h"
#include "image/Images.h"
#include "link/LinkSession.h"
#include "link/SimLink.h"
#include "window/presenter/HeadlessWindow.h"
#include "window/presenter/WindowPresenter.h"

struct LinkFixture {
    explicit LinkFixture(int deviceCode = 0x21, qint32 baud = 115200) {
        auto sim = std::make_unique<tarnwick::SimLink>(deviceCode, &clock);
        link = sim.get();
        link->setBaudRate(baud);
        link->recordTraffic = true;
        link->setPortName(QStringLiteral("Simulator"));
        session.attach(std::move(sim));
        window.baudText = QString::number(baud);
        presenter.pause = tarnwick::Millis(0);
    }

    // connects, then forgets the handshake's traffic so a test sees only its own
    bool connectBoard() {
        presenter.Connect(QStringLiteral("Simulator"));
        link->traffic.clear();
        return window.isCommandEnabled(tarnwick::Command::Read);
    }

    // the transcript as readable lines: ">> GC", "<< +", "purge"
    QStringList transcript() const {
        QStringList lines;
        for (const auto& e : link->traffic)
            lines.append(e.bytes.isEmpty() ? e.what : e.what + QLatin1Char(' ') + QString::fromLatin1(e.bytes));
        return lines;
    }

    // milliseconds on the virtual clock
    qint64 nowMs() const { return std::chrono::duration_cast<tarnwick::Millis>(clock.now()).count(); }

    tarnwick::VirtualClock clock;
    tarnwick::Images images;
    tarnwick::HeadlessWindow window;
    tarnwick::LinkSession session{&clock};
    tarnwick::SimLink* link = nullptr;
    tarnwick::WindowPresenter presenter{window, session, images};
    tarnwick::ImagesOperations ops{session, images};
};
