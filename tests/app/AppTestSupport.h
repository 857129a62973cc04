// Helpers of the command-line tests: running the built `tarvik` binary as a
// child process and reading files whole.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvik::apptest {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

inline std::string readWhole(const std::filesystem::path& path) {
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

// Runs `binary` with `args` in `folder`, without a shell, and captures both
// output streams completely; with `stdoutPath`, standard output goes to that
// file instead.
inline Outcome runTarvik(const std::string& binary, const std::vector<std::string>& args,
                         const std::filesystem::path& folder, const char* stdoutPath = nullptr) {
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

}  // namespace tarvik::apptest
