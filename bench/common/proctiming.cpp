/*
 * Compares pairs of commands, ours and theirs, by wall time, CPU time and instruction count, and
 * prints a Markdown table on standard output. CompareTable leads: it filters the rows, has their
 * instructions counted, possibly in several threads, and then times them one run at a time,
 * subtracting the start-up row from the others. Every run goes through RunTo. CPU time is the
 * change in one total for the whole process, so no other child may end during a timed run. A count
 * of -1 means none was had and prints as "-".
 */
#include "proctiming.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"

namespace benchproc {

namespace {

namespace fs = std::filesystem;

// Covers the children that have ended and been waited for since this process began, so only the
// difference of two readings says something about one run. A time of 1 s and 250000 us becomes
// 1250 ms.
double ChildrenCpuMs() {
  struct rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs a command with its standard output and error going to `out` (a path; /dev/null when
// empty); true when it exited with 0.
bool RunTo(const Command& command, const std::string& out) {
  FILE* sink = fopen(out.empty() ? "/dev/null" : out.c_str(), "w");
  if (!sink) return false;
  platform::SpawnOptions options;
  options.stdoutFd = fileno(sink);
  options.stderrFd = fileno(sink);
  options.environment = command.env;
  options.searchPath = true;
  platform::ChildProcess child;
  std::string error;
  bool ok = platform::Spawn(command.argv, options, child, error);
  // The exit code is read only after the wait has reported 1; a command that can't be started
  // counts as failed, just like one that exits with another code than 0.
  if (ok) ok = platform::Process_Wait(child, -1) == 1 && child.exitCode == 0;
  platform::Process_Close(child);
  fclose(sink);
  return ok;
}

std::string TempFile(const char* tag) {
  static int serial = 0;
  return (fs::temp_directory_path() /
          ("varnel-bench-" + std::to_string(platform::CurrentProcessId()) + "-" + tag + std::to_string(serial++)))
      .string();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// perf stat's count in its CSV form ("123456,,instructions:u,..."); negative when absent.
double PerfCount(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("instructions") == std::string::npos) continue;
    char* end = nullptr;
    double v = strtod(line.c_str(), &end);
    // The number has to be followed directly by a comma: "123456,,instructions:u" gives 123456,
    // while a line with words in place of the count fails the test and the search goes on.
    if (end != line.c_str() && *end == ',') return v;
  }
  return -1;
}

// callgrind's "Collected : N" line; negative when absent.
double CallgrindCount(const std::string& text) {
  size_t at = text.find("Collected :");
  if (at == std::string::npos) return -1;
  return strtod(text.c_str() + at + strlen("Collected :"), nullptr);
}

// Runs the command behind the counting tool and reads the figure from the tool's log. A failed
// command gives -1 whatever the log says, and so does a tool name other than these two, for which
// nothing is run.
double CountWith(const std::string& tool, const Command& command) {
  std::string log = TempFile("count");
  Command counted = command;
  if (tool == "perf") {
    counted.argv = {"perf", "stat", "-x,", "-e", "instructions:u", "-o", log, "--"};
  } else if (tool == "callgrind") {
    counted.argv = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--log-file=" + log};
  } else {
    return -1;
  }
  counted.argv.insert(counted.argv.end(), command.argv.begin(), command.argv.end());
  bool ok = RunTo(counted, "");
  std::string text = Slurp(log);
  // Removed before the result is looked at, so a failed run leaves no log behind.
  fs::remove(log);
  if (!ok) return -1;
  return tool == "perf" ? PerfCount(text) : CallgrindCount(text);
}

std::string Fixed(double v, int decimals) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// Gives "-" when a is negative or b isn't above 0, which covers missing counts, division by zero
// and runs that took less than the start-up row.
std::string Ratio(double a, double b) { return a >= 0 && b > 0 ? Fixed(a / b, 2) : "-"; }

}  // namespace

// The CPU total is read outside the two clock readings, so the cost of reading it isn't in the
// wall time. RunTo waits for the child to end, which is what brings its CPU time into the second
// total.
Sample RunOnce(const Command& command) {
  Sample s;
  double cpuBefore = ChildrenCpuMs();
  auto start = std::chrono::steady_clock::now();
  s.ok = RunTo(command, "");
  auto end = std::chrono::steady_clock::now();
  s.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  s.cpuMs = ChildrenCpuMs() - cpuBefore;
  return s;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Sorts its own copy. An odd number of values gives the middle one, an even number the mean of the
// middle two: 4, 1, 3, 2 gives 2.5. No values give 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const InstructionCounter& InstructionCounter::Get() {
  static InstructionCounter counter = [] {
    InstructionCounter c;
    const char* chosen = getenv("BENCH_COUNTER");
    if (chosen && *chosen) {
      // A name given by hand is taken without a probe, so with an unknown one each count comes out
      // as -1; "none" becomes the empty name, which CompareTable takes as no counting.
      c.tool_ = strcmp(chosen, "none") == 0 ? "" : chosen;
      return c;
    }
    Command probe{{"true"}, {}};
    for (const char* tool : {"perf", "callgrind"}) {
      // Being installed isn't enough: perf can be there and yet not be allowed to count, so a tool
      // has to give a count above 0 for a trivial command before it is chosen.
      if (CountWith(tool, probe) > 0) {
        c.tool_ = tool;
        break;
      }
    }
    return c;
  }();
  return counter;
}

double InstructionCounter::Count(const Command& command) const { return CountWith(tool_, command); }

Options ParseOptionsRuns(int argc, char** argv, const std::string& usage, int runs) {
  bool given = false;
  // The parsed options don't tell whether the runs were given or left at the default, so the
  // arguments are searched first; otherwise the caller's default would replace a user's -r.
  for (int i = 1; i < argc; i++)
    if (std::string(argv[i]) == "-r" || std::string(argv[i]) == "--runs") given = true;
  Options options = ParseOptions(argc, argv, usage);
  if (!given) options.runs = runs;
  return options;
}

Options ParseOptions(int argc, char** argv, const std::string& usage, std::vector<std::string>* rest) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Moves i on to the value, so the loop doesn't take it for an option next.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      printf("%s\n", usage.c_str());
      printf(
          "Common options:\n"
          "  -r, --runs N          counted runs of each command; the figures are their medians (default 7)\n"
          "  -f, --filter REGEX    only the rows whose name matches (extended regular expression)\n"
          "  -n, --no-instructions no instruction counts (they run each command once more, under\n"
          "                        callgrind when perf cannot count: some 50 times slower)\n"
          "  -c, --counts-only     instruction counts alone, no timed runs\n"
          "  -j, --count-jobs N    instruction counts of N commands at once (default 1); they all run\n"
          "                        before the timed runs, which run one at a time\n"
          "Environment: BENCH_COUNTER=perf|callgrind|none chooses the instruction counter.\n");
      exit(0);
    } else if (a == "-r" || a == "--runs") {
      o.runs = atoi(value().c_str());
      // Also catches words, which atoi turns into 0.
      if (o.runs < 1) {
        fprintf(stderr, "--runs needs a number above 0\n");
        exit(2);
      }
    } else if (a == "-f" || a == "--filter") {
      o.filter = value();
    } else if (a == "-n" || a == "--no-instructions") {
      o.instructions = false;
    } else if (a == "-c" || a == "--counts-only") {
      o.countsOnly = true;
    } else if (a == "-j" || a == "--count-jobs") {
      o.countJobs = atoi(value().c_str());
      if (o.countJobs < 1) {
        fprintf(stderr, "--count-jobs needs a number above 0\n");
        exit(2);
      }
    } else if (rest) {
      rest->push_back(a);
    } else {
      fprintf(stderr, "unknown option %s (-h lists them)\n", a.c_str());
      exit(2);
    }
  }
  return o;
}

namespace {

// Both commands of a row: a warm-up run each, then `runs` counted runs in turn.
bool MeasureRow(const Row& row, const Options& options, Figures* ours, Figures* theirs) {
  // Warm-up: the times are dropped, but a failure here already skips the counted runs.
  ours->ok = RunOnce(row.ours).ok;
  theirs->ok = RunOnce(row.theirs).ok;
  for (int i = 0; i < options.runs && ours->ok && theirs->ok; i++) {
    // Taking turns spreads a change in the machine's speed over both sides instead of one.
    Sample a = RunOnce(row.ours);
    Sample b = RunOnce(row.theirs);
    ours->ok = a.ok;
    theirs->ok = b.ok;
    ours->wallMs.push_back(a.wallMs);
    ours->cpuMs.push_back(a.cpuMs);
    theirs->wallMs.push_back(b.wallMs);
    theirs->cpuMs.push_back(b.cpuMs);
  }
  if (!ours->ok || !theirs->ok) return false;
  ours->wall = Median(ours->wallMs);
  ours->cpu = Median(ours->cpuMs);
  theirs->wall = Median(theirs->wallMs);
  theirs->cpu = Median(theirs->cpuMs);
  return true;
}

// The instruction counts of every command, `jobs` at a time: [row][0] ours, [row][1] theirs.
std::vector<std::array<double, 2>> CountAll(const std::vector<const Row*>& rows, int jobs) {
  std::vector<std::array<double, 2>> counts(rows.size(), {-1, -1});
  std::atomic<size_t> next{0};
  auto work = [&] {
    // One index covers both sides: i / 2 is the row and i % 2 the side, so 7 is row 3, theirs. The
    // atomic increment gives each index to one thread.
    for (size_t i; (i = next++) < rows.size() * 2;) {
      const Row& row = *rows[i / 2];
      double n = InstructionCounter::Get().Count(i % 2 ? row.theirs : row.ours);
      // Each thread writes to elements no other thread touches, and counts doesn't grow meanwhile,
      // so no lock is needed.
      counts[i / 2][i % 2] = n;
      fprintf(stderr, "bench: counted %s (%s): %.0f instructions\n", row.name.c_str(), i % 2 ? "theirs" : "ours", n);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; t++) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return counts;
}

std::string Millions(double v) { return v >= 0 ? Fixed(v / 1e6, 1) : "-"; }

}  // namespace

int CompareTable(const Row& startup, const std::vector<Row>& rows, const Options& options) {
  std::regex filter(options.filter.empty() ? std::string(".*") : options.filter, std::regex::extended);
  const std::string counter = options.instructions ? InstructionCounter::Get().Tool() : "";
  const std::string& a = options.oursName;
  const std::string& b = options.theirsName;

  // The start-up row comes first and skips the filter, since the net figures of the others need it
  // at index 0.
  std::vector<const Row*> chosen = {&startup};
  for (const Row& row : rows)
    if (std::regex_search(row.name, filter)) chosen.push_back(&row);
  std::vector<std::array<double, 2>> counts(chosen.size(), {-1, -1});
  if (!counter.empty()) {
    fprintf(stderr, "bench: counting instructions with %s, %d at a time\n", counter.c_str(), options.countJobs);
    // Finished before the first timed run, so that parallel counting neither slows those runs nor
    // adds to their CPU time.
    counts = CountAll(chosen, options.countJobs);
  }

  if (options.countsOnly) {
    if (counter.empty()) {
      fprintf(stderr, "bench: no instruction counter (perf or valgrind) is at hand\n");
      return 1;
    }
    printf("Millions of user-space instructions of one run, by %s; ratio = %s / %s; net = less the start-up "
           "row's count.\n\n",
           counter.c_str(), a.c_str(), b.c_str());
    printf("| row | %s Minstr | %s Minstr | ratio | %s net | %s net | net ratio |\n", a.c_str(), b.c_str(), a.c_str(),
           b.c_str());
    printf("|---|---:|---:|---:|---:|---:|---:|\n");
    int status = 0;
    for (size_t i = 0; i < chosen.size(); i++) {
      const std::array<double, 2>& c = counts[i];
      if (c[0] < 0 || c[1] < 0) status = 1;
      // Counts of 5.0 and 1.2 million give a net of 3.8. The start-up row has no net, and a
      // missing count on either end gives -1.
      double netA = i && c[0] >= 0 && counts[0][0] >= 0 ? c[0] - counts[0][0] : -1;
      double netB = i && c[1] >= 0 && counts[0][1] >= 0 ? c[1] - counts[0][1] : -1;
      printf("| %s | %s | %s | %s | %s | %s | %s |\n", chosen[i]->name.c_str(), Millions(c[0]).c_str(),
             Millions(c[1]).c_str(), Ratio(c[0], c[1]).c_str(), i ? Millions(netA).c_str() : "",
             i ? Millions(netB).c_str() : "", i ? Ratio(netA, netB).c_str() : "");
    }
    return status;
  }

  Figures base[2];
  fprintf(stderr, "bench: %s\n", startup.name.c_str());
  // Without the start-up times no net figure can be worked out, so its failure ends the
  // comparison, while a failed later row only sets the status.
  if (!MeasureRow(startup, options, &base[0], &base[1])) {
    fprintf(stderr, "bench: the start-up row failed (%s)\n", base[0].ok ? b.c_str() : a.c_str());
    return 1;
  }
  base[0].instructions = counts[0][0];
  base[1].instructions = counts[0][1];

  printf("Median of %d runs each (after one warm-up run), milliseconds; ratio = %s / %s; net = less the "
         "median of the start-up row (%s: %.1f ms, %s: %.1f ms).\n",
         options.runs, a.c_str(), b.c_str(), a.c_str(), base[0].wall, b.c_str(), base[1].wall);
  printf("Instructions: %s.  Rows marked * ran under %.1f s net on a side.\n\n",
         counter.empty() ? "not counted" : ("millions of user-space instructions of one run, by " + counter).c_str(),
         options.minSeconds);
  printf("| row | %s ms | %s ms | ratio | %s net | %s net | net ratio | net cpu ratio | %s Minstr | %s Minstr | "
         "instr ratio | net instr ratio |\n",
         a.c_str(), b.c_str(), a.c_str(), b.c_str(), a.c_str(), b.c_str());
  printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  printf("| %s | %.1f | %.1f | %s | | | | | %s | %s | %s | |\n", startup.name.c_str(), base[0].wall, base[1].wall,
         Ratio(base[0].wall, base[1].wall).c_str(), Millions(base[0].instructions).c_str(),
         Millions(base[1].instructions).c_str(), Ratio(base[0].instructions, base[1].instructions).c_str());
  fflush(stdout);

  int status = 0;
  for (size_t i = 1; i < chosen.size(); i++) {
    const Row& row = *chosen[i];
    fprintf(stderr, "bench: %s\n", row.name.c_str());
    Figures f[2];
    if (!MeasureRow(row, options, &f[0], &f[1])) {
      printf("| %s | %s failed | | | | | | | | | | |\n", row.name.c_str(), f[0].ok ? b.c_str() : a.c_str());
      fflush(stdout);
      status = 1;
      continue;
    }
    double net[2], netCpu[2], netInstr[2];
    for (int s = 0; s < 2; s++) {
      f[s].instructions = counts[i][static_cast<size_t>(s)];
      // With 120 ms against 220 ms and 20 ms of start-up on both sides, the ratio is 0.55 but the
      // net ratio 100 / 200 = 0.50.
      net[s] = f[s].wall - base[s].wall;
      netCpu[s] = f[s].cpu - base[s].cpu;
      netInstr[s] = f[s].instructions >= 0 && base[s].instructions >= 0 ? f[s].instructions - base[s].instructions : -1;
    }
    // One short side is enough for the mark, since small net times make the net ratio unsteady;
    // minSeconds is in seconds, net in milliseconds.
    bool shortRow = net[0] < options.minSeconds * 1000 || net[1] < options.minSeconds * 1000;
    printf("| %s%s | %.1f | %.1f | %s | %.1f | %.1f | %s | %s | %s | %s | %s | %s |\n", row.name.c_str(),
           shortRow ? " *" : "", f[0].wall, f[1].wall, Ratio(f[0].wall, f[1].wall).c_str(), net[0], net[1],
           Ratio(net[0], net[1]).c_str(), Ratio(netCpu[0], netCpu[1]).c_str(), Millions(f[0].instructions).c_str(),
           Millions(f[1].instructions).c_str(), Ratio(f[0].instructions, f[1].instructions).c_str(),
           Ratio(netInstr[0], netInstr[1]).c_str());
    fflush(stdout);
    for (int s = 0; s < 2; s++) {
      std::string runs;
      for (double v : f[s].wallMs) {
        runs += ' ';
        runs += Fixed(v, 0);
      }
      fprintf(stderr, "bench:   %s:%s ms\n", (s ? b : a).c_str(), runs.c_str());
    }
  }
  return status;
}

// One run with no warm-up. The times come back even when the command failed; only the message on
// standard error tells.
Seconds TimeRun(const std::vector<std::string>& argv) {
  Sample sample = RunOnce(Command{argv, {}});
  if (!sample.ok) fprintf(stderr, "bench: %s failed\n", argv.empty() ? "" : argv[0].c_str());
  return {sample.wallMs / 1000.0, sample.cpuMs / 1000.0};
}

}  // namespace benchproc
