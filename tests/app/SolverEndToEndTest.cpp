// End-to-end tests of how the `tarvik` command deals with its solver: each
// test puts a stand-in `z3` script, written at run time into a folder of its
// own, first on the search path. Stand-ins that need real answers call
// /usr/bin/z3 by its full path.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"

namespace {

using namespace tarvik::apptest;
using namespace std::chrono_literals;

const fs::path casesFolder = fs::path(TARVIK_TEST_DATA) / "app" / "cases";
const std::string leak = "../../../examples/leak.tarvik";
const std::string leakStart = "Reading file: " + leak + "\n2 states.\n";

// Polls `done` until it holds or `limit` has passed; returns whether it held.
template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

#ifdef TARVIK_BINARY

class StandInSolver : public testing::Test {
 protected:
  StandInSolver() {
    std::string pattern = (fs::temp_directory_path() / "tarvik-solver-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder = pattern;
  }
  ~StandInSolver() override { fs::remove_all(folder); }

  // The stand-in `z3`: a shell script running `body`, in which $DIR is the
  // stand-in's folder.
  void standIn(const std::string& body, fs::perms mode = fs::perms::owner_all) {
    {
      std::ofstream script(folder / "z3");
      script << "#!/bin/sh\nDIR='" << folder.string() << "'\n" << body << "\n";
    }
    fs::permissions(folder / "z3", mode);
  }

  // The search path with the stand-in's folder first.
  std::string searchPath() const {
    const char* path = std::getenv("PATH");
    return folder.string() + ":" + (path ? path : "/usr/bin:/bin");
  }

  Outcome run(const std::vector<std::string>& args) {
    return runTarvik(TARVIK_BINARY, args, casesFolder, nullptr, searchPath());
  }

  // Runs tarvik on `args` through a stand-in that notes each start with
  // `note` and then runs the real z3; the run must print the golden output
  // of `goldenCase`, nothing on standard error, and end with status 0.
  void expectRealAnswers(const std::string& note, const std::vector<std::string>& args,
                         const std::string& goldenCase) {
    standIn(note + "\nexec /usr/bin/z3 \"$@\"");
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.out, readWhole(casesFolder / (goldenCase + ".out")));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }

  // The pid that the stand-in wrote to $DIR/pid, once it is there.
  std::optional<pid_t> standInPid() const {
    std::string text;
    if (!within(10s, [&] { return !(text = readWhole(folder / "pid")).empty() && text.back() == '\n'; }))
      return std::nullopt;
    return static_cast<pid_t>(std::stol(text));
  }

  fs::path folder;
};

TEST_F(StandInSolver, ReceivesItsArgumentsAndTheRealAnswersGiveTheRealVerdict) {
  expectRealAnswers(R"(printf '%s ' "$@" >> "$DIR/args"; echo >> "$DIR/args")", {leak}, "example_leak");
  // One process per problem, each with the same arguments.
  EXPECT_EQ(readWhole(folder / "args"), "-nw -in -smt2 \n-nw -in -smt2 \n");
}

struct Failure {
  std::string name;
  std::string body;  // of the stand-in
  std::string err;
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class FailingSolver : public StandInSolver, public testing::WithParamInterface<Failure> {};

TEST_P(FailingSolver, StopsTheRunWithItsMessage) {
  standIn(GetParam().body);
  Outcome outcome = run({leak, "1"});
  EXPECT_EQ(outcome.out, leakStart);
  EXPECT_EQ(outcome.err, GetParam().err);
  EXPECT_EQ(outcome.status, 1);
}

const std::string reportedError =
    "The SMT solver z3 reported an error: line 6 column 14: unknown constant nosuch\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, FailingSolver,
    testing::Values(
        Failure{"ErrorAlone", R"(cat >/dev/null; echo '(error "line 6 column 14: unknown constant nosuch")')",
                reportedError},
        Failure{"ErrorBeforeUnsat",
                R"(cat >/dev/null; echo '(error "line 6 column 14: unknown constant nosuch")'; echo unsat)",
                reportedError},
        // Z3 itself, given a problem with an undeclared constant: it still
        // answers sat with a model after the error.
        Failure{"ErrorBeforeSatWithModel",
                R"(sed '0,/^(assert/s//(assert (= s0 nosuch))\n(assert/' | /usr/bin/z3 "$@")", reportedError},
        Failure{"TextBeforeTheVerdict", "cat >/dev/null; echo 'Segmentation fault? maybe'; echo unsat",
                "Unreadable answer from the SMT solver z3: Segmentation fault? maybe unsat \n"},
        Failure{"ControlBytesAreEscaped", R"(cat >/dev/null; printf 'sat\033[2J\r\n')",
                "Unreadable answer from the SMT solver z3: sat\\x1b[2J  \n"},
        Failure{"Silent", "cat >/dev/null", "The SMT solver z3 gave no answer.\n"},
        Failure{"Crashing", "cat >/dev/null; kill -SEGV $$", "The SMT solver z3 was ended by signal 11.\n"}),
    [](const testing::TestParamInfo<Failure>& info) { return info.param.name; });

TEST_F(StandInSolver, ASolverThatCannotBeStartedStopsTheRun) {
  // Nothing on the search path but the stand-in's folder, still empty.
  Outcome missing = runTarvik(TARVIK_BINARY, {leak, "1"}, casesFolder, nullptr, folder.string());
  EXPECT_EQ(missing.out, leakStart);
  EXPECT_EQ(missing.err, "Could not start the SMT solver z3 (searched on PATH): No such file or directory\n");
  EXPECT_EQ(missing.status, 1);

  standIn("echo unsat", fs::perms::owner_read | fs::perms::owner_write);
  Outcome notExecutable = runTarvik(TARVIK_BINARY, {leak, "1"}, casesFolder, nullptr, folder.string());
  EXPECT_EQ(notExecutable.err, "Could not start the SMT solver z3 (searched on PATH): Permission denied\n");
  EXPECT_EQ(notExecutable.status, 1);
}

TEST_F(StandInSolver, AnUndecidedCheckIsNoViolationAndIsSaidOnStandardError) {
  standIn("cat >/dev/null; echo unknown");
  Outcome one = run({"five_levels.tarvik", "1"});
  EXPECT_EQ(one.out, "Reading file: five_levels.tarvik\n1 states.\nNo privacy violation found after 1 transaction.\n");
  EXPECT_EQ(one.err,
            "Warning: the SMT solver z3 could not decide the privacy check of state 1 of level 1 (possibility 1); "
            "it counts as no violation.\n");
  EXPECT_EQ(one.status, 0);

  // One line per undecided check, naming the state by its level and place.
  Outcome two = run({leak, "1"});
  EXPECT_EQ(two.out, leakStart + "No privacy violation found after 1 transaction.\n");
  EXPECT_EQ(two.err,
            "Warning: the SMT solver z3 could not decide the privacy check of state 1 of level 1 (possibility 1); "
            "it counts as no violation.\n"
            "Warning: the SMT solver z3 could not decide the privacy check of state 2 of level 1 (possibility 1); "
            "it counts as no violation.\n");
  EXPECT_EQ(two.status, 0);
}

// Every one of the seven states of `sameGoal` poses the same script.
const std::string sameGoal = "same_goal_in_every_state.tarvik";

TEST_F(StandInSolver, AScriptAskedBeforeIsAnsweredWithoutANewProcess) {
  expectRealAnswers(R"(echo call >> "$DIR/calls")", {sameGoal}, "same_goal_in_every_state");
  EXPECT_EQ(readWhole(folder / "calls"), "call\n");
}

TEST_F(StandInSolver, AKeptUndecidedAnswerIsStillSaidForEveryState) {
  standIn(R"(echo call >> "$DIR/calls"; cat >/dev/null; echo unknown)");
  Outcome outcome = run({sameGoal});
  EXPECT_EQ(outcome.out, "Reading file: " + sameGoal + "\n2 states.\n5 states.\n"
                         "No privacy violation found after 2 transactions.\n");
  std::string warnings;
  for (const auto& [level, state] : {std::pair{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}})
    warnings += "Warning: the SMT solver z3 could not decide the privacy check of state " + std::to_string(state) +
                " of level " + std::to_string(level) + " (possibility 1); it counts as no violation.\n";
  EXPECT_EQ(outcome.err, warnings);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(readWhole(folder / "calls"), "call\n");
}

TEST_F(StandInSolver, ModelValuesOfAnySizeArePrintedAsGiven) {
  // yes, no, gamma(x15) and x15 of the first problem, x15 taking the value of no.
  standIn(R"(cat >/dev/null
printf 'sat\n((s0 123456789012345678901234567890)\n (s1 (- 987654321098765432109876543210))\n'
printf ' (s2 0)\n (s3 (- 987654321098765432109876543210)))\n')");
  Outcome outcome = run({leak});
  const std::string golden = readWhole(casesFolder / "example_leak.out");
  const std::string model = "SatResult: Satisfiable. Model:\n";
  ASSERT_NE(golden.find(model), std::string::npos);
  EXPECT_EQ(outcome.out, golden.substr(0, golden.find(model) + model.size()) +
                             "  yes        =  123456789012345678901234567890 :: Integer\n"
                             "  no         = -987654321098765432109876543210 :: Integer\n"
                             "  gamma(x15) =                               0 :: Integer\n"
                             "  x15        = -987654321098765432109876543210 :: Integer\n");
  EXPECT_NE(outcome.out.find("\nModel found: x15=no\n"), std::string::npos);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(StandInSolver, ASolverThatClosesItsInputIsEndedAtOnce) {
  // The sleep is a process of its own, started before the input is closed.
  standIn(R"(echo $$ > "$DIR/pid"; sleep 60 & exec 0<&-; wait)");
  const auto start = std::chrono::steady_clock::now();
  Outcome outcome = run({leak, "1"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(outcome.out, leakStart);
  EXPECT_EQ(outcome.err, "The SMT solver z3 stopped reading its input.\n");
  EXPECT_EQ(outcome.status, 1);
  // The stand-in leads a process group of its own; its sleep goes with it.
  std::optional<pid_t> pid = standInPid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(within(2s, [&] { return !processOrGroupRuns(*pid); }));
}

// Keeps the runs that end by a signal that dumps core from leaving a core
// file behind.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    const rlimit none{0, saved_.rlim_max};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  NoCoreFiles(const NoCoreFiles&) = delete;
  NoCoreFiles& operator=(const NoCoreFiles&) = delete;
  ~NoCoreFiles() { ::setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

struct Ending {
  int signal;
  std::string standIn;  // notes its pid in $DIR/pid, then waits for good
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << sigabbrev_np(ending.signal); }

class EndingSignal : public StandInSolver, public testing::WithParamInterface<Ending> {};

TEST_P(EndingSignal, TarvikEndsByTheSignalAndTheSolverWithIt) {
  const int signal = GetParam().signal;
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  if (current.sa_handler == SIG_IGN) GTEST_SKIP() << "the signal is ignored here, and so in tarvik";
  standIn(GetParam().standIn);
  RunningTarvik running = [&] {
    NoCoreFiles noCoreFiles;
    return startTarvik(TARVIK_BINARY, {leak, "1"}, casesFolder, nullptr, searchPath());
  }();
  std::optional<pid_t> pid = standInPid();
  if (pid) ::kill(running.pid, signal);
  siginfo_t info{};
  const bool ended = within(10s, [&] {
    info.si_pid = 0;
    return ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == running.pid;
  });
  if (!ended) ::kill(running.pid, SIGKILL);
  Outcome outcome = finishTarvik(running);
  const bool solverEnded = pid && within(2s, [&] { return !processOrGroupRuns(*pid); });
  if (pid && !solverEnded) ::kill(-*pid, SIGKILL);
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(ended);
  EXPECT_EQ(outcome.signal, signal);
  EXPECT_EQ(outcome.out, leakStart);
  EXPECT_TRUE(solverEnded);
}

// tarvik catches the first three and ends the solver with all it started;
// on any other end, the system ends the solver itself, so the stand-in
// there becomes a single waiting process.
const std::string waitsWithChildren = R"(echo $$ > "$DIR/pid"; cat >/dev/null; sleep 60; exit 0)";
const std::string waitsAlone = R"(echo $$ > "$DIR/pid"; exec sleep 60)";

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         testing::Values(Ending{SIGTERM, waitsWithChildren}, Ending{SIGINT, waitsWithChildren},
                                         Ending{SIGHUP, waitsWithChildren}, Ending{SIGQUIT, waitsAlone},
                                         Ending{SIGUSR1, waitsAlone}, Ending{SIGALRM, waitsAlone},
                                         Ending{SIGXCPU, waitsAlone}, Ending{SIGKILL, waitsAlone}),
                         [](const testing::TestParamInfo<Ending>& info) {
                           return std::string(sigabbrev_np(info.param.signal));
                         });

#endif

}  // namespace
