// Running the built `tarvik` command in the end-to-end tests: without a
// shell, in a given folder, optionally with a different search path, with
// both output streams captured completely.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvik::apptest {

namespace fs = std::filesystem;

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal that ended it
  int signal = 0;   // the signal that ended it, 0 when it exited
};

inline std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string readStream(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// A started run of the command; `finish` waits for it.
struct RunningTarvik {
  pid_t pid = -1;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

// Starts the binary with `args` in `folder`; with `stdoutPath`, standard
// output goes to that file; with `searchPath`, PATH is that text.
inline RunningTarvik startTarvik(const std::string& binary, const std::vector<std::string>& args,
                                 const fs::path& folder, const char* stdoutPath = nullptr,
                                 const std::optional<std::string>& searchPath = std::nullopt) {
  RunningTarvik run;
  run.out = std::tmpfile();
  run.err = std::tmpfile();
  if (!run.out || !run.err) throw std::runtime_error("no temporary file");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (!searchPath || std::strncmp(*e, "PATH=", 5) != 0) environment.emplace_back(*e);
  if (searchPath) environment.push_back("PATH=" + *searchPath);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  run.pid = ::fork();
  if (run.pid < 0) throw std::runtime_error("fork failed");
  if (run.pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int target = stdoutPath ? ::open(stdoutPath, O_WRONLY) : ::fileno(run.out);
    if (in < 0 || target < 0 || ::dup2(in, 0) < 0 || ::dup2(target, 1) < 0 || ::dup2(::fileno(run.err), 2) < 0 ||
        ::chdir(folder.c_str()) != 0)
      ::_exit(127);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return run;
}

inline Outcome finishTarvik(RunningTarvik& run) {
  int wstatus = 0;
  while (::waitpid(run.pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  Outcome outcome;
  outcome.out = readStream(run.out);
  outcome.err = readStream(run.err);
  if (WIFEXITED(wstatus)) {
    outcome.status = WEXITSTATUS(wstatus);
  } else {
    outcome.signal = WTERMSIG(wstatus);
    outcome.status = 128 + outcome.signal;
  }
  std::fclose(run.out);
  std::fclose(run.err);
  return outcome;
}

inline Outcome runTarvik(const std::string& binary, const std::vector<std::string>& args, const fs::path& folder,
                         const char* stdoutPath = nullptr,
                         const std::optional<std::string>& searchPath = std::nullopt) {
  RunningTarvik run = startTarvik(binary, args, folder, stdoutPath, searchPath);
  return finishTarvik(run);
}

// A run that was given a time limit.
struct LimitedOutcome {
  Outcome outcome;
  bool endedAtLimit = false;  // it ran past the limit and was ended with SIGKILL
};

// Runs the binary as `runTarvik` does, but ends it with SIGKILL once it has
// run longer than `limit`, so that an analysis that never ends fails a test
// instead of holding up the suite.
inline LimitedOutcome runWithinLimit(const std::string& binary, const std::vector<std::string>& args,
                                     const fs::path& folder, std::chrono::milliseconds limit) {
  RunningTarvik run = startTarvik(binary, args, folder);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool endedAtLimit = false;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child to `finishTarvik` to reap.
    if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(run.pid, SIGKILL);
      endedAtLimit = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {finishTarvik(run), endedAtLimit};
}

// Does the process `leader`, or a process of the group it leads, still run?
// Zombies do not count: nobody may be left to reap a process whose parent
// has gone.
inline bool processOrGroupRuns(pid_t leader) {
  DIR* proc = ::opendir("/proc");
  if (!proc) throw std::runtime_error("no /proc");
  bool runs = false;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (*name < '0' || *name > '9') continue;
    std::string stat = readWhole(fs::path("/proc") / name / "stat");
    // pid (comm) state ppid pgrp ...; the command name may hold anything.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, processGroup = 0;
    if (!(fields >> state >> parent >> processGroup)) continue;
    const bool member = std::atol(name) == leader || processGroup == leader;
    if (member && state != 'Z' && state != 'X') runs = true;
  }
  ::closedir(proc);
  return runs;
}

}  // namespace tarvik::apptest
