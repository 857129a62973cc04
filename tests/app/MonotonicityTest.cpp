// Property test of the `tarvik` command: one more message sent to the
// intruder never removes a violation. The intruder of the longer
// specification sees everything the intruder of the shorter one sees, so
// whatever it could conclude about the secrets it can still conclude.
//
// Each pair is a small specification S, generated at random from a fixed
// seed, and S' = S with one more `send`. When tarvik finds a violation in S
// at bound 1, it must find one in S' too, or stop with an error (exit status
// 1, a message on standard error); a run of S' past the time limit fails
// as well.
//
// The pairs are written into a temporary folder; when the environment
// variable TARVIK_KEEP_GENERATED names a folder, every pair is also kept
// there, S as NAME.tarvik and S' as NAME_plus.tarvik.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppTestSupport.h"

namespace {

using namespace tarvik::apptest;

// ---------------------------------------------------------------------------
// Random choices that come out the same with every standard library: the
// engine is fully specified, and the ranges are our own.

using Random = std::mt19937;

// A number in [0, n), for n > 0. The slight bias of the remainder is of no
// concern here.
std::size_t below(Random& random, std::size_t n) { return static_cast<std::size_t>(random() % n); }

bool percent(Random& random, unsigned chance) { return below(random, 100) < chance; }

template <class T>
const T& pick(Random& random, const std::vector<T>& items) {
  return items[below(random, items.size())];
}

// ---------------------------------------------------------------------------
// Specifications: a fixed set of constants, user functions from a menu and
// one or two transactions that choose secrets and send messages.

// A name when `arguments` is empty, a function application otherwise. The
// generator nests terms a few levels at most, so the functions below recurse.
struct Term {
  std::string head;
  std::vector<Term> arguments;
};

Term leaf(const std::string& name) { return Term{name, {}}; }
Term apply(const std::string& function, std::vector<Term> arguments) { return Term{function, std::move(arguments)}; }
Term privateKey(const std::string& name) { return apply("inv", {apply("pk", {leaf(name)})}); }

void print(const Term& term, std::ostream& out) {
  out << term.head;
  if (term.arguments.empty()) return;
  out << '(';
  for (std::size_t i = 0; i < term.arguments.size(); ++i) {
    if (i > 0) out << ", ";
    print(term.arguments[i], out);
  }
  out << ')';
}

std::string text(const Term& term) {
  std::ostringstream out;
  print(term, out);
  return out.str();
}

// Every subterm of `term`, `term` itself first.
void collectSubterms(const Term& term, std::vector<Term>& subterms) {
  subterms.push_back(term);
  for (const Term& argument : term.arguments) collectSubterms(argument, subterms);
}

// User functions that go together, as a user would declare them: the
// declaration lines, the rewrite rule (empty for none) and the constructor
// that generated terms apply. Each rule has a destructor of its own.
struct Family {
  std::vector<std::string> declarations;
  std::string rule;
  std::string constructor;
  std::size_t arity;
  bool intruderOpens;  // the destructor of the rule is public
};

const std::vector<Family> menu = {
    // Anybody takes f apart; only the protocol builds it.
    {{"private f/1", "public d/1"}, "d(f(x)) -> x", "f", 1, true},
    // e opens w whatever its first argument.
    {{"public e/2", "private w/1"}, "e(k, w(y)) -> y", "w", 1, true},
    // A hash, with no way back.
    {{"public h/1"}, "", "h", 1, false},
    // Opened with the key it was made with, as a MAC is checked.
    {{"private g/2", "public dg/2"}, "dg(x, g(x, y)) -> y", "g", 2, true},
    // Sealed for a party that only the protocol could play.
    {{"public seal/2", "private unseal/1"}, "unseal(seal(x, y)) -> x", "seal", 2, false},
};

const std::vector<std::string> publicConstants = {"a", "b", "c"};
const std::vector<std::string> privateConstants = {"k1", "k2", "s1", "s2"};
const std::vector<std::string> keyNames = {"k1", "k2"};

struct Choice {
  std::string variable;
  std::vector<std::string> domain;
};

// The sends of one outcome of a transaction's condition (or of a transaction
// without one), with the fresh names made just before them.
struct Path {
  std::vector<std::string> fresh;
  std::vector<Term> sends;
};

// With a condition, `paths` holds the branch where it holds and the one
// where it does not; without, the one path.
struct Transaction {
  std::string name;
  std::vector<Choice> choices;
  std::string condition;
  std::vector<Path> paths;
};

struct Specification {
  std::vector<std::size_t> families;  // positions in `menu`
  std::vector<Transaction> transactions;
};

void printList(const std::vector<std::string>& items, std::ostream& out) {
  for (std::size_t i = 0; i < items.size(); ++i) out << (i > 0 ? ", " : "") << items[i];
}

void print(const Path& path, const std::string& indent, std::ostream& out) {
  if (!path.fresh.empty()) {
    out << indent << "new ";
    printList(path.fresh, out);
    out << ".\n";
  }
  for (const Term& send : path.sends) out << indent << "send " << text(send) << ".\n";
  out << indent << "nil\n";
}

// The specification as a file, with `comment` as its first line.
std::string text(const Specification& specification, const std::string& comment) {
  std::ostringstream out;
  out << "# " << comment << "\n";
  out << "Sigma0:\n  public a/0 b/0 c/0\n  private k1/0 k2/0 s1/0 s2/0\n";
  for (std::size_t family : specification.families)
    for (const std::string& declaration : menu[family].declarations) out << "  " << declaration << "\n";
  bool rules = false;
  for (std::size_t family : specification.families) {
    if (menu[family].rule.empty()) continue;
    if (!rules) out << "Algebra:\n";
    rules = true;
    out << "  " << menu[family].rule << "\n";
  }
  for (const Transaction& transaction : specification.transactions) {
    out << "Transaction " << transaction.name << ":\n";
    for (const Choice& choice : transaction.choices) {
      out << "  * " << choice.variable << " in {";
      printList(choice.domain, out);
      out << "}.\n";
    }
    if (transaction.condition.empty()) {
      print(transaction.paths[0], "  ", out);
    } else {
      out << "  if " << transaction.condition << " then\n";
      print(transaction.paths[0], "    ", out);
      out << "  else\n";
      print(transaction.paths[1], "    ", out);
    }
  }
  out << "Bound: 1\n";
  return out.str();
}

// ---------------------------------------------------------------------------
// The generator.

// What the terms of one path are built from.
struct Vocabulary {
  std::vector<std::string> variables;
  std::vector<std::string> fresh;
  std::vector<std::size_t> families;
};

Term randomLeaf(Random& random, const Vocabulary& vocabulary) {
  switch (below(random, 10)) {
    case 0:
    case 1:
    case 2:
    case 3:
      return leaf(pick(random, vocabulary.variables));
    case 4:
    case 5:
      return leaf(pick(random, publicConstants));
    case 6:
    case 7:
      return leaf(pick(random, privateConstants));
    default:
      return leaf(pick(random, vocabulary.fresh));
  }
}

// The randomness of an encryption: mostly a fresh name; now and then a
// public constant, which makes the encryption deterministic.
Term randomness(Random& random, const Vocabulary& vocabulary) {
  return leaf(percent(random, 85) ? pick(random, vocabulary.fresh) : pick(random, publicConstants));
}

// The elements of a braced list are evaluated from left to right, so the
// random choices below come in the same order with every compiler.
Term randomTerm(Random& random, const Vocabulary& vocabulary, int depth) {
  if (depth == 0 || percent(random, 35)) return randomLeaf(random, vocabulary);
  auto inner = [&] { return randomTerm(random, vocabulary, depth - 1); };
  auto key = [&] { return leaf(pick(random, keyNames)); };
  // A secret under encryption is what a leaked key gives away.
  auto plaintext = [&] { return percent(random, 30) ? leaf(pick(random, vocabulary.variables)) : inner(); };
  const std::size_t shape = below(random, 6 + vocabulary.families.size());
  switch (shape) {
    case 0:
      return apply("crypt", {apply("pk", {key()}), plaintext(), randomness(random, vocabulary)});
    case 1:
      return apply("scrypt", {percent(random, 80) ? key() : inner(), plaintext(), randomness(random, vocabulary)});
    case 2:
      return apply("sign", {privateKey(pick(random, keyNames)), inner()});
    case 3:
      return apply("pair", {inner(), inner()});
    case 4:
      return apply("pk", {randomLeaf(random, vocabulary)});
    case 5:
      return privateKey(pick(random, keyNames));
    default: {
      const Family& family = menu[vocabulary.families[shape - 6]];
      std::vector<Term> arguments;
      for (std::size_t i = 0; i < family.arity; ++i) arguments.push_back(inner());
      return apply(family.constructor, std::move(arguments));
    }
  }
}

// A send that hands the intruder a key, so that decryptions succeed; half
// of the time inside a pair, which the intruder must take apart first.
Term keyLeak(Random& random) {
  const std::string& name = pick(random, keyNames);
  Term key = percent(random, 50) ? leaf(name) : privateKey(name);
  if (percent(random, 50)) return key;
  return apply("pair", {leaf(pick(random, publicConstants)), std::move(key)});
}

// One to three random sends, and half of the time a key among them. A sent
// term has at most two levels of functions above its names, not counting
// the keys of encryptions and signatures: deeper ones add little but
// states, and so time.
Path randomPath(Random& random, const std::vector<std::string>& variables, const std::vector<std::size_t>& families) {
  Path path;
  const std::size_t freshCount = 1 + below(random, 3);
  for (std::size_t i = 1; i <= freshCount; ++i) path.fresh.push_back("r" + std::to_string(i));
  const Vocabulary vocabulary{variables, path.fresh, families};
  const std::size_t sendCount = 1 + below(random, 3);
  for (std::size_t i = 0; i < sendCount; ++i) path.sends.push_back(randomTerm(random, vocabulary, 2));
  if (percent(random, 50)) {
    const std::size_t at = below(random, path.sends.size() + 1);
    path.sends.insert(path.sends.begin() + static_cast<std::ptrdiff_t>(at), keyLeak(random));
  }
  return path;
}

Transaction randomTransaction(Random& random, const std::string& name, const std::vector<std::size_t>& families) {
  Transaction transaction;
  transaction.name = name;
  transaction.choices.push_back({"v", {"a", "b"}});
  if (percent(random, 20))
    transaction.choices.push_back(
        {"u", pick(random, std::vector<std::vector<std::string>>{{"a", "b"}, {"a", "c"}, {"b", "c"}})});
  std::vector<std::string> variables;
  for (const Choice& choice : transaction.choices) variables.push_back(choice.variable);
  if (percent(random, 35)) {
    // Different sends in the two branches leave the intruder with states of
    // several possibilities.
    transaction.condition = "v = a";
    transaction.paths.push_back(randomPath(random, variables, families));
    transaction.paths.push_back(randomPath(random, variables, families));
  } else {
    transaction.paths.push_back(randomPath(random, variables, families));
  }
  return transaction;
}

// How many applications of a constructor that the intruder opens with a
// rule of the specification it is sent.
std::size_t openedByRule(const Specification& specification) {
  std::vector<std::string> constructors;
  for (std::size_t family : specification.families)
    if (menu[family].intruderOpens) constructors.push_back(menu[family].constructor);
  std::size_t count = 0;
  for (const Transaction& transaction : specification.transactions)
    for (const Path& path : transaction.paths)
      for (const Term& send : path.sends) {
        std::vector<Term> subterms;
        collectSubterms(send, subterms);
        for (const Term& subterm : subterms)
          count += static_cast<std::size_t>(std::count(constructors.begin(), constructors.end(), subterm.head));
      }
  return count;
}

Specification randomSpecification(Random& random) {
  Specification specification;
  const std::size_t familyCount = below(random, 3);
  std::vector<std::size_t> remaining(menu.size());
  for (std::size_t i = 0; i < remaining.size(); ++i) remaining[i] = i;
  for (std::size_t i = 0; i < familyCount; ++i) {
    const std::size_t at = below(random, remaining.size());
    specification.families.push_back(remaining[at]);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(at));
  }
  specification.transactions.push_back(randomTransaction(random, "T", specification.families));
  if (percent(random, 10)) specification.transactions.push_back(randomTransaction(random, "U", specification.families));
  return specification;
}

// A term the intruder can build from public constants alone. It cannot
// open the encryption under the public key of a constant.
Term publicTerm(Random& random) {
  auto constant = [&] { return leaf(pick(random, publicConstants)); };
  switch (below(random, 6)) {
    case 0:
      return constant();
    case 1:
      return apply("pair", {constant(), constant()});
    case 2:
      return apply("pk", {constant()});
    case 3:
    case 4:
      return apply("crypt", {apply("pk", {constant()}), constant(), constant()});
    default:
      return apply("scrypt", {constant(), constant(), constant()});
  }
}

// S' of a pair, with a few words on what its extra send is.
struct Extension {
  Specification specification;
  std::string description;
};

enum class ExtraKind { buildable, copy, fresh, subterm };

// The extra message for `path`, of the given kind; a fresh name may be new
// and then joins the path's fresh names.
Term extraMessage(Random& random, ExtraKind kind, const Term& buildable, Path& path) {
  switch (kind) {
    case ExtraKind::buildable:
      return buildable;
    case ExtraKind::copy:
      return pick(random, path.sends);
    case ExtraKind::fresh:
      if (percent(random, 50)) return leaf(pick(random, path.fresh));
      path.fresh.push_back("r" + std::to_string(path.fresh.size() + 1));
      return leaf(path.fresh.back());
    case ExtraKind::subterm:
      break;
  }
  std::vector<Term> subterms;
  for (const Term& send : path.sends) collectSubterms(send, subterms);
  return pick(random, subterms);
}

// `specification` with one more send in one of its transactions: a term
// the intruder can build already, a copy of a sent term, a fresh name, or a
// subterm of a sent term. A transaction with two branches gets it in both,
// at the same place, counted from the start (or at the end of each): then
// the intruder of S' can leave that message out and sees all that the
// intruder of S sees. An extra message in one branch alone could make the
// branches look alike and so rightly hide a violation.
Extension withOneMoreSend(Random& random, Specification specification) {
  Transaction& transaction = specification.transactions[below(random, specification.transactions.size())];
  std::size_t shortest = transaction.paths[0].sends.size();
  for (const Path& path : transaction.paths) shortest = std::min(shortest, path.sends.size());
  const std::size_t place = below(random, shortest + 2);  // shortest + 1: at the end
  const std::size_t draw = below(random, 8);
  const ExtraKind kind = draw < 3    ? ExtraKind::buildable
                         : draw == 3 ? ExtraKind::copy
                         : draw == 4 ? ExtraKind::fresh
                                     : ExtraKind::subterm;
  const Term buildable = publicTerm(random);
  const char* kindName = kind == ExtraKind::buildable ? "a term the intruder can build"
                         : kind == ExtraKind::copy    ? "a copy of a sent term"
                         : kind == ExtraKind::fresh   ? "a fresh name"
                                                      : "a subterm of a sent term";
  std::string description = std::string(kindName) + ", in transaction " + transaction.name + ":";
  for (std::size_t i = 0; i < transaction.paths.size(); ++i) {
    Path& path = transaction.paths[i];
    Term extra = extraMessage(random, kind, buildable, path);
    description += (i > 0 ? " and send " : " send ") + text(extra);
    if (transaction.paths.size() > 1) description += i == 0 ? " when " + transaction.condition : " otherwise";
    const std::size_t at = place > shortest ? path.sends.size() : place;
    path.sends.insert(path.sends.begin() + static_cast<std::ptrdiff_t>(at), std::move(extra));
  }
  return {std::move(specification), description};
}

// A pair as files: S and S'.
struct SpecificationPair {
  std::string name;
  std::string shorter;
  std::string longer;
};

constexpr std::size_t pairCount = 240;
constexpr std::uint32_t seed = 20240611;

// The first pair is fixed: adding a ciphertext that the intruder cannot open
// to a transaction that leaks its secret through a key it gives away.
SpecificationPair fixedPair() {
  Transaction transaction{"T", {{"v", {"a", "b"}}}, "", {Path{{"r1", "r2"}, {}}}};
  transaction.paths[0].sends = {apply("crypt", {apply("pk", {leaf("k2")}), leaf("v"), leaf("r2")}),
                                apply("pair", {leaf("c"), privateKey("k2")})};
  const Specification shorter{{}, {transaction}};
  transaction.paths[0].sends.insert(transaction.paths[0].sends.begin(),
                                    apply("crypt", {apply("pk", {leaf("k1")}), leaf("s1"), leaf("r1")}));
  const Specification longer{{}, {transaction}};
  return {"pair_000", text(shorter, "pair_000: S"),
          text(longer,
               "pair_000: S with one more send, a ciphertext nobody can open, in transaction T: "
               "send crypt(pk(k1), s1, r1)")};
}

SpecificationPair generatedPair(std::size_t index) {
  if (index == 0) return fixedPair();
  std::ostringstream name;
  name << "pair_" << std::setw(3) << std::setfill('0') << index;
  // A generator of its own for every pair, so that a pair does not depend on
  // which others are generated.
  Random random(seed + static_cast<std::uint32_t>(index));
  // Each message that the intruder opens with a rule of the specification
  // multiplies the states of the analysis: with two of them a run can take
  // half a minute, with more far longer. The generator draws again until
  // S' has one at most.
  for (;;) {
    const Specification shorter = randomSpecification(random);
    const Extension longer = withOneMoreSend(random, shorter);
    if (openedByRule(longer.specification) > 1) continue;
    return {name.str(), text(shorter, name.str() + ": S"),
            text(longer.specification, name.str() + ": S with one more send, " + longer.description)};
  }
}

// ---------------------------------------------------------------------------
// Running the pairs.

void writeFile(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes S as NAME.tarvik and S' as NAME_plus.tarvik into `folder`.
void writePair(const fs::path& folder, const SpecificationPair& pair) {
  writeFile(folder / (pair.name + ".tarvik"), pair.shorter);
  writeFile(folder / (pair.name + "_plus.tarvik"), pair.longer);
}

#ifdef TARVIK_BINARY
enum class Verdict { violation, noViolation, error, timeout, other };

// Long enough for every pair, which takes a few seconds at most; a run
// past it is ended.
constexpr std::chrono::seconds runTimeLimit{20};

struct VerdictRun {
  Verdict verdict;
  Outcome outcome;
};

VerdictRun runAtBoundOne(const fs::path& folder, const std::string& file) {
  auto [outcome, endedAtLimit] = runWithinLimit(TARVIK_BINARY, {file, "1"}, folder, runTimeLimit);
  Verdict verdict = Verdict::other;
  if (endedAtLimit)
    verdict = Verdict::timeout;
  else if (outcome.status == 0 && outcome.out.find("\nPrivacy violation found") != std::string::npos)
    verdict = Verdict::violation;
  else if (outcome.status == 0 && outcome.out.find("\nNo privacy violation found") != std::string::npos)
    verdict = Verdict::noViolation;
  else if (outcome.status == 1 && !outcome.err.empty())
    verdict = Verdict::error;
  return {verdict, outcome};
}

// What tarvik did with S' instead of finding a violation.
std::string shortfall(Verdict verdict, const std::string& file) {
  switch (verdict) {
    case Verdict::timeout:
      return "runs past " + std::to_string(runTimeLimit.count()) + " s on " + file;
    case Verdict::noViolation:
      return "none in " + file;
    default:
      return "gives no verdict on " + file;
  }
}

// Checks the property on `pair`, written into `folder`, and reports a
// failure when the pair breaks it; returns whether S' has a violation.
bool checkPair(const fs::path& folder, const SpecificationPair& pair) {
  const std::string shorterFile = pair.name + ".tarvik", longerFile = pair.name + "_plus.tarvik";
  // S' first: when it has a violation or stops with an error, the pair
  // holds whatever S gives, and S need not run at all.
  const VerdictRun longer = runAtBoundOne(folder, longerFile);
  if (longer.verdict == Verdict::violation) return true;
  if (longer.verdict == Verdict::error) return false;
  if (runAtBoundOne(folder, shorterFile).verdict != Verdict::violation) return false;
  ADD_FAILURE() << pair.name << ": at bound 1, tarvik finds a violation in " << shorterFile << " but "
                << shortfall(longer.verdict, longerFile) << ".\n--- " << shorterFile << "\n"
                << pair.shorter << "--- " << longerFile << "\n"
                << pair.longer << "--- tarvik " << longerFile << " 1, exit status " << longer.outcome.status << "\n"
                << longer.outcome.out << longer.outcome.err;
  return false;
}
#endif

constexpr std::size_t chunkCount = 8;

// Every chunk takes every eighth pair, so that ctest runs the chunks side
// by side.
class MonotonicityChunk : public testing::TestWithParam<std::size_t> {
 protected:
  MonotonicityChunk() {
    std::string pattern = (fs::temp_directory_path() / "tarvik-monotonicity-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder = pattern;
  }
  ~MonotonicityChunk() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path folder;
};

TEST_P(MonotonicityChunk, OneMoreSendKeepsEveryViolation) {
  const char* keep = std::getenv("TARVIK_KEEP_GENERATED");
  if (keep && *keep) fs::create_directories(keep);
  std::size_t pairs = 0;
  [[maybe_unused]] std::size_t longerViolations = 0;
  for (std::size_t index = GetParam(); index < pairCount; index += chunkCount) {
    const SpecificationPair pair = generatedPair(index);
    writePair(folder, pair);
    if (keep && *keep) writePair(keep, pair);
    ++pairs;
#ifdef TARVIK_BINARY
    if (checkPair(folder, pair)) ++longerViolations;
#endif
  }
#ifndef TARVIK_BINARY
  GTEST_SKIP() << "the tarvik command is not built; " << pairs << " pairs were only generated";
#else
  // The share of S' with a violation stands in for that of S, which does
  // not run when S' has one; with few violations the property would hardly
  // be tested.
  EXPECT_GE(longerViolations * 4, pairs) << "too few of the generated specifications have a violation";
#endif
}

INSTANTIATE_TEST_SUITE_P(Chunks, MonotonicityChunk, testing::Range<std::size_t>(0, chunkCount));

}  // namespace
