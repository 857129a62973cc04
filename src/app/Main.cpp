// The `tarvik` command: reads a specification file, chooses the bound and
// runs the exploration, printing its progress lines and the verdict.
//
// Standard output carries the help, the progress and the verdict; every
// failure goes to standard error with exit status 1 (see `reportFatal`).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/ParserTreiber.h"
#include "frontend/TarvikLexer.h"
#include "frontend/TarvikParser.h"
#include "model/State.h"
#include "verification/Verification.h"

namespace tarvik {
namespace {

constexpr std::string_view usageText =
    "Usage\n"
    "tarvik [--help|-h]     Display help\n"
    "tarvik [--version|-v]  Display version\n"
    "tarvik file [n]        Analyze protocol specified in <file>,\n"
    "                       exploring traces with up to <n> transactions";

constexpr std::string_view versionText = "tarvik version 0.1";

// The command line of a run. The bound stays text until the file has been
// opened: an unreadable file is reported before a malformed bound.
struct Args {
  std::string filename;
  std::optional<std::string> bounding;  // absent: no second argument
};

// The exit status when the command line only asks for help or the version
// (or is malformed), after the answer has been printed.
struct Answered {
  int status;
};

void usage() { std::cout << usageText << '\n'; }
void version() { std::cout << versionText << '\n'; }

// An option counts only as the one and only argument; with a second argument
// it is a file name like any other.
std::variant<Args, Answered> parseArgs(const std::vector<std::string>& args) {
  if (args.size() == 1) {
    const std::string& only = args[0];
    if (only == "--help" || only == "-h") {
      usage();
      return Answered{0};
    }
    if (only == "--version" || only == "-v") {
      version();
      return Answered{0};
    }
    return Args{only, std::nullopt};
  }
  if (args.size() == 2) return Args{args[0], args[1]};
  usage();
  return Answered{1};
}

// The whole content of the file at `path`, opened as a path and nothing else.
std::string readFile(const std::string& path) {
  auto failure = [&path](int error) -> std::string {
    return "Cannot read file \"" + path + "\": " + std::strerror(error);
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal(failure(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      fatal(failure(error));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The command-line bound: a decimal integer, optionally negative, and nothing
// else around it. Values beyond the 64-bit range are refused alike in both
// directions.
std::int64_t readBound(const std::optional<std::string>& bounding) {
  if (!bounding) return 0;
  const std::string& text = *bounding;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc::result_out_of_range)
    fatal("The bound \"" + text + "\" is out of range.");
  if (error != std::errc() || stop != end || text.empty())
    fatal("The bound \"" + text + "\" is not an integer.");
  return value;
}

// A positive bound from the command line wins; otherwise the file's.
std::int64_t chooseBound(std::int64_t fromCommandLine, std::int64_t fromFile) {
  if (fromCommandLine > 0) return fromCommandLine;
  if (fromFile > 0) return fromFile;
  fatal("Please specify bound.");
}

int run(const Args& args) {
  std::cout << "Reading file: " << args.filename << '\n';
  std::string text = readFile(args.filename);
  std::int64_t bounding = readBound(args.bounding);
  ParseResult spec = tarvikparser(alexScanTokens(std::move(text)));
  std::int64_t bound = chooseBound(bounding, spec.bound);
  std::string result = verifyProtocol(abstractSyntaxTree(spec), bound);
  std::cout << result << '\n';
  return 0;
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  // Ending tarvik ends the solver it is waiting for.
  tarvik::endSolverWithThisProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    auto parsed = tarvik::parseArgs(args);
    int status = std::holds_alternative<tarvik::Answered>(parsed)
                     ? std::get<tarvik::Answered>(parsed).status
                     : tarvik::run(std::get<tarvik::Args>(parsed));
    // A verdict that never reached its reader must not pass for a success.
    std::cout.flush();
    if (!std::cout) tarvik::fatal("Cannot write to standard output.");
    return status;
  } catch (const tarvik::Fatal& error) {
    return tarvik::reportFatal(error);
  } catch (const std::bad_alloc&) {
    return tarvik::reportFatal(tarvik::Fatal{"Out of memory."});
  } catch (const std::exception& error) {
    return tarvik::reportFatal(tarvik::Fatal{std::string("Internal error: ") + error.what()});
  }
}
