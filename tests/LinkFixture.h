#pragma once

// A window without widgets, a simulated board in this process, and the session between them.
#include "core/HeadlessWindow.h"
#include "link/DeviceOperations.h"
#include "link/LinkSession.h"
#include "link/SimLink.h"

#include <QElapsedTimer>

struct LinkFixture {
    explicit LinkFixture(int deviceCode = 0x21, qint32 baud = 115200) : link(deviceCode) {
        link.setBaudRate(baud);
        link.recordTraffic = true;
        link.setPortName(QStringLiteral("Simulator"));
        window.baudText = QString::number(baud);
    }

    // connects, then forgets the handshake's traffic so a test sees only its own
    bool connectBoard() {
        const bool ok = ops.Connect(QStringLiteral("Simulator")) == tarnwick::OpResult::Ok;
        link.traffic.clear();
        return ok;
    }

    // the transcript as readable lines: ">> GC", "<< +", "purge"
    QStringList transcript() const {
        QStringList lines;
        for (const auto& e : link.traffic)
            lines.append(e.bytes.isEmpty() ? e.what : e.what + QLatin1Char(' ') + QString::fromLatin1(e.bytes));
        return lines;
    }

    tarnwick::MainState state;
    tarnwick::HeadlessWindow window;
    tarnwick::SimLink link;
    tarnwick::LinkSession session{link, state, window};
    tarnwick::DeviceOperations ops{session};
};
