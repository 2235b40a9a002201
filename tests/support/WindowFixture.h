#pragma once

// A window whose settings live in a temporary folder of the test's own, with dialogs that
// answer from queues and an error box that only records its text.
#include "link/SimLink.h"
#include "window/TfrmMain.h"

#include <QQueue>
#include <QTemporaryDir>
#include <memory>

struct WindowFixture {
    // `ini`: the settings file's text before the window is made (none when null)
    explicit WindowFixture(const char* ini = nullptr) : WindowFixture(ini ? QByteArray(ini) : QByteArray()) {}
    // `ini`: the settings file's bytes (none when null)
    explicit WindowFixture(const QByteArray& ini) {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        if (!ini.isNull()) {
            QFile f(iniPath());
            f.open(QIODevice::WriteOnly);
            f.write(ini);
        }
        tarnwick::TfrmMain::Dialogs d;
        d.open = [this] { return openAnswers.isEmpty() ? std::nullopt : openAnswers.dequeue(); };
        d.save = [this] { return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.dequeue(); };
        d.error = [this](const QString& text) { errors.append(text); };
        d.ask = [this](const QString&, const QStringList&) {
            return askAnswers.isEmpty() ? std::nullopt : askAnswers.dequeue();
        };
        window = std::make_unique<tarnwick::TfrmMain>(d);
        // the half-second pause of an import or a verification shows nothing a test can see
        window->presenter().pause = tarnwick::Millis(0);
    }

    QString iniPath() const { return config.path() + QStringLiteral("/Tarnwick.ini"); }
    QString iniText() const {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // the window's built-in simulated board, once the simulator is chosen
    static tarnwick::SimLink& simulator(tarnwick::TfrmMain& w) {
        return dynamic_cast<tarnwick::SimLink&>(w.ArduinoCom());
    }

    // picks an entry of a chooser as the operator does, or types the port's name when the list
    // has no such entry ("sim")
    static void choose(QComboBox* combo, const QString& text) {
        if (auto* ports = qobject_cast<tarnwick::PortChooser*>(combo); ports && combo->findText(text) < 0) {
            ports->setEditText(text);
            emit ports->typed();
            return;
        }
        combo->setCurrentIndex(combo->findText(text));
        emit combo->activated(combo->currentIndex());
    }

    QTemporaryDir config;
    QQueue<std::optional<QString>> openAnswers;
    QQueue<std::optional<tarnwick::SaveChoice>> saveAnswers;
    QStringList errors;
    QQueue<std::optional<int>> askAnswers;
    std::unique_ptr<tarnwick::TfrmMain> window;
};
