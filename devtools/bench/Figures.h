#pragma once

// What the benchmarks measure of a run: its wall time and the processor time it used.
#include <algorithm>
#include <sys/resource.h>
#include <vector>

namespace tarnwick::bench {

// Processor seconds of this process (RUSAGE_SELF) or of the children it has waited for
// (RUSAGE_CHILDREN).
inline double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figure {
    double wallMs = 0;
    double cpuShare = 0; // processor time per wall time
    bool ok = true;
};

// The median of a few runs, so one scheduling hiccup of a busy machine does not decide it.
inline Figure median(std::vector<Figure> figures) {
    std::sort(figures.begin(), figures.end(), [](const Figure& a, const Figure& b) { return a.wallMs < b.wallMs; });
    return figures[figures.size() / 2];
}

} // namespace tarnwick::bench
