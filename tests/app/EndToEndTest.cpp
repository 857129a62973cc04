// Golden end-to-end tests of the `tarvik` command.
//
// Every case in tests/app/cases is a set of files sharing one name:
//   NAME.out     the expected standard output (required; marks the case)
//   NAME.err     the expected standard error (empty when absent)
//   NAME.status  the expected exit status (0 when absent)
//   NAME.args    the arguments, one per line (NAME.tarvik when absent; an
//                empty file means no argument at all)
//   NAME.tarvik  the specification, when the case uses one
// The command runs in the cases folder, so file names in the arguments and
// in "Reading file: " are relative to it.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"

namespace {

using namespace tarvik::apptest;

const fs::path casesFolder = fs::path(TARVIK_TEST_DATA) / "app" / "cases";

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(casesFolder))
    if (entry.path().extension() == ".out") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> caseArguments(const std::string& name) {
  fs::path argsFile = casesFolder / (name + ".args");
  if (!fs::exists(argsFile)) return {name + ".tarvik"};
  std::vector<std::string> args;
  std::istringstream lines(readWhole(argsFile));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  return args;
}

// Every case ends within seconds; one that runs past this limit (an
// analysis that never ends, say) is ended and fails instead of holding up
// the suite.
constexpr std::chrono::seconds caseTimeLimit{120};

class GoldenCase : public testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, MatchesExpectedOutputAndStatus) {
#ifndef TARVIK_BINARY
  GTEST_SKIP() << "the tarvik command is not built";
#else
  const std::string& name = GetParam();
  auto [outcome, endedAtLimit] = runWithinLimit(TARVIK_BINARY, caseArguments(name), casesFolder, caseTimeLimit);
  EXPECT_FALSE(endedAtLimit) << name << " ran for more than " << caseTimeLimit.count() << " s";
  fs::path errFile = casesFolder / (name + ".err");
  fs::path statusFile = casesFolder / (name + ".status");
  int expectedStatus = fs::exists(statusFile) ? std::stoi(readWhole(statusFile)) : 0;
  EXPECT_EQ(outcome.out, readWhole(casesFolder / (name + ".out")));
  EXPECT_EQ(outcome.err, fs::exists(errFile) ? readWhole(errFile) : "");
  EXPECT_EQ(outcome.status, expectedStatus);
#endif
}

TEST(CommandLine, OutputThatCannotBeWrittenIsAFailure) {
#ifndef TARVIK_BINARY
  GTEST_SKIP() << "the tarvik command is not built";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"five_levels.tarvik", "1"}, std::vector<std::string>{"--version"}}) {
    Outcome outcome = runTarvik(TARVIK_BINARY, args, casesFolder, "/dev/full");
    EXPECT_EQ(outcome.err, "Cannot write to standard output.\n");
    EXPECT_EQ(outcome.status, 1);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCase, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
