// Timing whole processes, for the drivers that compare a program of ours with a peer on the same
// input (strandel and pshost against Ghostscript today; the font and graphics tools next).
//
// A driver describes each row as two commands and hands the rows, with a start-up row (the same
// commands on an empty input), to CompareTable.  Every command runs once to warm the caches and
// then `runs` times, ours and the peer's in turn, and the table gives for each row the median wall
// time of both, their ratio, the same net of each side's own start-up (the start-up row's median
// taken off), the median processor time, and the instructions one run takes (perf stat when the
// kernel lets us read the counter, else callgrind under valgrind, else none), whole and net.
//
// A row whose net median is below `minSeconds` on either side is marked: its ratio says more
// about noise than about the interpreters.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace benchproc {

struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // "NAME=value" entries added to (or replacing) ours
};

// One run, its output thrown away.  `ok` when it started and exited with status 0.
struct Sample {
  bool ok = false;
  double wallMs = 0;
  double cpuMs = 0;  // user and system time of the child
};
Sample RunOnce(const Command& command);

// One run of a program (its output thrown away) in seconds, wall and processor time; a program
// that failed is named on the standard error.
struct Seconds {
  double wall = 0, cpu = 0;
};
Seconds TimeRun(const std::vector<std::string>& argv);

// The median of a list (the mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> values);

// Seconds on the steady clock, for timing a part of one process.
double Now();

// User-space instructions of one run of a command.
class InstructionCounter {
 public:
  // Probed once: "perf", "callgrind" or "" (none).  $BENCH_COUNTER set to one of those, or to
  // "none", chooses instead.
  static const InstructionCounter& Get();
  const std::string& Tool() const { return tool_; }
  // Negative when nothing counts or the run failed.
  double Count(const Command& command) const;

 private:
  std::string tool_;
};

// The figures of one command over repeated runs.
struct Figures {
  bool ok = false;
  std::vector<double> wallMs, cpuMs;  // every counted run
  double wall = 0, cpu = 0;           // medians
  double instructions = -1;           // one run, when counted
};

struct Row {
  std::string name;
  Command ours, theirs;
};

struct Options {
  int runs = 7;               // counted runs of each command (medians of these)
  double minSeconds = 0.5;    // rows that run shorter net are marked
  bool instructions = true;   // count instructions beside the times
  int countJobs = 1;          // instruction counts run this many at a time, before the timed runs
  bool countsOnly = false;    // instruction counts alone, no timed runs
  std::string filter;         // extended regular expression over the row names; empty: all
  std::string oursName = "ours", theirsName = "theirs";
};

// Reads the common options: -r/--runs N, -f/--filter REGEX, -n/--no-instructions,
// -c/--counts-only, -j/--count-jobs N, -h/--help (prints `usage` and the options, and exits).  Unknown options go back in `rest`.
Options ParseOptions(int argc, char** argv, const std::string& usage, std::vector<std::string>* rest = nullptr);
// The same with `runs` counted runs unless -r (--runs) gives another number: for drivers whose
// rows take seconds each.
Options ParseOptionsRuns(int argc, char** argv, const std::string& usage, int runs);

// Counts the instructions of every chosen row first (options.countJobs at a time), then times the
// start-up row and each chosen row alone, printing a Markdown table to standard output (and
// progress and every run's time to standard error).  Returns 0, or 1 when some command failed (its row says so).
int CompareTable(const Row& startup, const std::vector<Row>& rows, const Options& options);

}  // namespace benchproc
