#pragma once
// Timing helpers for the benchmark programs: each prints "name: median X ms (n=N)".

#include <QString>
#include <functional>
#include <vector>

namespace BenchKit {

// Runs `body` n times and prints the median (and the 99th percentile when asked).
double measure(const QString &name, int n, const std::function<void()> &body, bool withP99 = false);
// Prints a line for durations measured elsewhere (milliseconds).
void report(const QString &name, std::vector<double> samplesMs, bool withP99 = false);
// A private documents root for benchmarks that write files (KOVRA_HOME is set to it).
QString privateHome();
// The resident set of the process in MiB (Linux), 0 elsewhere.
double residentMiB();

} // namespace BenchKit
