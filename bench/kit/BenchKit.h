#pragma once
// Timing helpers for the benchmark programs: each prints "name: median X ms (n=N)" for a
// reader, and beside it one machine line that scripts/bench.sh collects:
//
//   BENCH <figure> <value> <unit>
//
// <figure> is one word of letters, digits, '.', '-' and '_' (figure() makes it from the
// label: "10,000" becomes "10000", every other run of characters one '_'); <value> is a
// decimal number with a '.'; <unit> is one word such as ms, us, MiB, MB/s or count. A bench
// prints one such line per figure; a figure printed twice in one run counts as two.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace BenchKit {

// Runs `body` n times and prints the median (and the 99th percentile when asked).
double measure(const QString &name, int n, const std::function<void()> &body, bool withP99 = false);
// Prints a line for durations measured elsewhere (milliseconds).
void report(const QString &name, std::vector<double> samplesMs, bool withP99 = false);
// Prints the machine line of one figure (see above); the human line is the caller's.
void figure(const QString &name, double value, const QString &unit = QStringLiteral("ms"));
// That line, without its line end.
QString figureLine(const QString &name, double value, const QString &unit = QStringLiteral("ms"));
// The figure word of a label.
QString figureName(const QString &label);
// A private documents root for benchmarks that write files (KOVRA_HOME is set to it).
QString privateHome();
// The resident set of the process in MiB (Linux), 0 elsewhere.
double residentMiB();
// An integer option of the command line, "--name N" or "--name=N"; `fallback` when absent.
// Exits with a message when the value is not a whole number.
int intOption(const char *name, int fallback);
// The same over a given command line (its first entry is the program); nullopt when the value
// is not a whole number.
std::optional<int> intOptionOf(const QStringList &args, const char *name, int fallback);
// A count as the labels write it: thousands grouped with commas ("10,000").
QString countText(qint64 count);
// Points KOVRA_ASSETS at the build tree's asset folder when it is unset, and checks that
// `relative` (e.g. "jieba/jieba.dict.utf8") is found there; exits with a clear message
// otherwise.
void requireAsset(const QString &relative);

} // namespace BenchKit
