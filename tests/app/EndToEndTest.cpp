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

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path casesFolder = fs::path(TARVIK_TEST_DATA) / "app" / "cases";

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string readStream(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// Runs the binary with `args` in `folder`, without a shell, and captures both
// output streams completely; with `stdoutPath`, standard output goes to that
// file instead.
Outcome runTarvik(const std::string& binary, const std::vector<std::string>& args,
                  const fs::path& folder, const char* stdoutPath = nullptr) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (!out || !err) throw std::runtime_error("no temporary file");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int target = stdoutPath ? ::open(stdoutPath, O_WRONLY) : ::fileno(out);
    if (in < 0 || target < 0 || ::dup2(in, 0) < 0 || ::dup2(target, 1) < 0 ||
        ::dup2(::fileno(err), 2) < 0 || ::chdir(folder.c_str()) != 0)
      ::_exit(127);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  while (::waitpid(child, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Outcome outcome;
  outcome.out = readStream(out);
  outcome.err = readStream(err);
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::fclose(out);
  std::fclose(err);
  return outcome;
}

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

class GoldenCase : public testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, MatchesExpectedOutputAndStatus) {
#ifndef TARVIK_BINARY
  GTEST_SKIP() << "the tarvik command is not built";
#else
  const std::string& name = GetParam();
  Outcome outcome = runTarvik(TARVIK_BINARY, caseArguments(name), casesFolder);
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
