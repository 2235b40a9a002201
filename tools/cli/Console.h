#pragma once

#include <QString>
#include <cstdio>

namespace tarnwick::cli {

// The tool's voice on the terminal: status lines and errors on standard error (each error
// once), results on standard output, and a progress bar when standard error is a terminal.
class Console {
public:
    Console(bool quiet, const QString& prefix = {});

    void status(const QString& line);
    void error(const QString& line);
    void out(const QString& line);

    void progressBegin(const QString& what, int rows);
    void progress(int row);
    void progressEnd();

private:
    void finishBar();

    bool quiet_;
    bool terminal_;
    QString prefix_;
    QString what_;
    int rows_ = 0;
    bool barShown_ = false;
};

} // namespace tarnwick::cli
