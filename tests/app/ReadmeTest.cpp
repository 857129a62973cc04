// The README's examples run as tests, so the manual cannot drift from the
// program.
//
// A fenced block with the info string "tarvik" shows a specification. A
// fenced block with the info string "console" whose first line is
// "$ tarvik" followed by arguments shows a run: the arguments are split at
// blanks, and the block's other lines are what the run prints, standard
// output followed by standard error. A last line "..." stands for the rest
// of the output, which is then not compared. A specification shown since the
// previous run is saved under the name of the run's first argument; each run
// takes place in a fresh folder that holds every specification saved so far.
//
// Every code span in a table column headed "Example" must appear verbatim in
// a specification of the README or in a file of examples/.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tarvik::apptest::Outcome;
using tarvik::apptest::readWhole;
using tarvik::apptest::runTarvik;

const fs::path projectFolder = fs::path(TARVIK_TEST_DATA).parent_path();
const fs::path readmePath = projectFolder / "README.md";

constexpr std::string_view commandPrompt = "$ tarvik";
constexpr std::string_view restNotShown = "...";

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct FencedBlock {
  std::string info;  // the word after the opening fence
  int line = 0;      // line number of the opening fence, from 1
  std::vector<std::string> lines;
};

std::vector<FencedBlock> fencedBlocks(const std::vector<std::string>& lines) {
  std::vector<FencedBlock> blocks;
  std::optional<FencedBlock> open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("```", 0) != 0) {
      if (open) open->lines.push_back(line);
      continue;
    }
    if (open) {
      blocks.push_back(std::move(*open));
      open.reset();
    } else {
      open = FencedBlock{trim(line.substr(3)), static_cast<int>(i + 1), {}};
    }
  }
  return blocks;
}

std::string joinLines(std::vector<std::string>::const_iterator begin,
                      std::vector<std::string>::const_iterator end) {
  std::string text;
  for (auto it = begin; it != end; ++it) text += *it + "\n";
  return text;
}

// One run shown in the README, with the specifications it can read.
struct ShownRun {
  int line = 0;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // name -> specification text
  std::string expected;
  bool wholeOutput = true;  // false when the rest of the output is not shown
};

std::vector<ShownRun> shownRuns() {
  std::vector<ShownRun> runs;
  std::map<std::string, std::string> saved;
  std::optional<std::string> pending;
  for (const FencedBlock& block : fencedBlocks(splitLines(readWhole(readmePath)))) {
    if (block.info == "tarvik") {
      pending = joinLines(block.lines.begin(), block.lines.end());
      continue;
    }
    if (block.info != "console" || block.lines.empty() ||
        block.lines[0].rfind(commandPrompt, 0) != 0)
      continue;
    ShownRun run;
    run.line = block.line;
    run.args = splitWords(block.lines[0].substr(commandPrompt.size()));
    if (pending && !run.args.empty()) saved[run.args[0]] = *pending;
    pending.reset();
    run.files = saved;
    auto end = block.lines.end();
    if (block.lines.size() > 1 && block.lines.back() == restNotShown) {
      run.wholeOutput = false;
      --end;
    }
    run.expected = joinLines(block.lines.begin() + 1, end);
    runs.push_back(std::move(run));
  }
  return runs;
}

void PrintTo(const ShownRun& run, std::ostream* out) { *out << "README.md line " << run.line; }

class ReadmeRun : public testing::TestWithParam<ShownRun> {};

TEST_P(ReadmeRun, PrintsWhatTheReadmeShows) {
#ifndef TARVIK_BINARY
  GTEST_SKIP() << "the tarvik command is not built";
#else
  const ShownRun& run = GetParam();
  std::string pattern = (fs::temp_directory_path() / "tarvik-readme-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  for (const auto& [name, text] : run.files) std::ofstream(folder / name) << text;
  Outcome outcome = runTarvik(TARVIK_BINARY, run.args, folder);
  fs::remove_all(folder);
  std::string printed = outcome.out + outcome.err;
  if (run.wholeOutput)
    EXPECT_EQ(printed, run.expected) << "README.md line " << run.line;
  else
    EXPECT_EQ(printed.substr(0, run.expected.size()), run.expected) << "README.md line " << run.line;
#endif
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeRun, testing::ValuesIn(shownRuns()),
                         [](const testing::TestParamInfo<ShownRun>& info) {
                           return "line_" + std::to_string(info.param.line);
                         });

// The code spans of the table columns headed "Example".
std::vector<std::string> tableExamples(const std::vector<std::string>& lines) {
  auto cells = [](const std::string& row) {
    std::vector<std::string> out;
    std::istringstream in(row.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) out.push_back(trim(cell));
    return out;
  };
  std::vector<std::string> examples;
  // The column of the table being read; `noTable` outside tables, and past
  // the last column when the table has no "Example" column.
  constexpr std::size_t noTable = std::string::npos;
  std::size_t column = noTable;
  for (const std::string& line : lines) {
    if (line.rfind("|", 0) != 0) {
      column = noTable;
      continue;
    }
    std::vector<std::string> row = cells(line);
    if (column == noTable) {
      column = static_cast<std::size_t>(std::find(row.begin(), row.end(), "Example") - row.begin());
      continue;
    }
    if (column >= row.size()) continue;
    const std::string& cell = row[column];
    for (std::size_t open = cell.find('`'); open != std::string::npos;) {
      std::size_t close = cell.find('`', open + 1);
      if (close == std::string::npos) break;
      examples.push_back(cell.substr(open + 1, close - open - 1));
      open = cell.find('`', close + 1);
    }
  }
  return examples;
}

TEST(Readme, EveryTableExampleIsPartOfACheckedSpecification) {
  std::vector<std::string> lines = splitLines(readWhole(readmePath));
  std::string checked;
  for (const FencedBlock& block : fencedBlocks(lines))
    if (block.info == "tarvik") checked += joinLines(block.lines.begin(), block.lines.end());
  for (const auto& entry : fs::directory_iterator(projectFolder / "examples"))
    if (entry.path().extension() == ".tarvik") checked += readWhole(entry.path());
  std::vector<std::string> examples = tableExamples(lines);
  EXPECT_GT(examples.size(), 40u);
  for (const std::string& example : examples)
    EXPECT_NE(checked.find(example), std::string::npos) << "not in a checked specification: " << example;
}

}  // namespace
