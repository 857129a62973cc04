#include "verification/Solver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "model/State.h"

extern char** environ;

namespace tarvik {

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------

std::string diagnosticText(const IntTerm& value, int) { return value.name; }

BoolTerm smtTrue() { return BoolConstant{true}; }
BoolTerm smtFalse() { return BoolConstant{false}; }
BoolTerm smtNot(BoolTerm operand) { return BoolNot{std::move(operand)}; }
BoolTerm smtAnd(BoolTerm left, BoolTerm right) { return BoolAnd{std::move(left), std::move(right)}; }
BoolTerm smtOr(BoolTerm left, BoolTerm right) { return BoolOr{std::move(left), std::move(right)}; }
BoolTerm smtEquals(IntTerm left, IntTerm right) { return IntEquality{std::move(left), std::move(right)}; }

BoolTerm smtDistinct(std::vector<IntTerm> terms) {
  if (terms.size() < 2) return smtTrue();
  return IntDistinct{std::move(terms)};
}

BoolTerm smtPredicate(std::string name, std::vector<IntTerm> args) {
  return PredicateApplication{std::move(name), std::move(args)};
}

BoolTerm smtAndAll(const std::vector<BoolTerm>& terms) {
  if (terms.empty()) return smtTrue();
  BoolTerm all = terms.front();
  for (std::size_t i = 1; i < terms.size(); ++i) all = smtAnd(all, terms[i]);
  return all;
}

BoolTerm smtOrAll(const std::vector<BoolTerm>& terms) {
  if (terms.empty()) return smtFalse();
  BoolTerm any = terms.front();
  for (std::size_t i = 1; i < terms.size(); ++i) any = smtOr(any, terms[i]);
  return any;
}

// ---------------------------------------------------------------------------
// Problems and scripts
// ---------------------------------------------------------------------------

IntTerm addSymbol(SmtProblem& problem, std::string name, Quantifier quantifier) {
  IntTerm symbol{name, problem.symbols.size()};
  problem.symbols.push_back({std::move(name), quantifier});
  return symbol;
}

namespace {

using PredicateKey = std::pair<std::string, std::size_t>;
using PredicateWires = std::map<PredicateKey, std::size_t>;

// Calls `visit` on every node of `term`, left to right, parents first.
template <class Visit>
void forEachNode(const BoolTerm& term, Visit visit) {
  std::vector<const BoolTerm*> todo{&term};
  while (!todo.empty()) {
    const BoolTerm* next = todo.back();
    todo.pop_back();
    visit(next->node());
    if (const auto* n = next->as<BoolNot>()) {
      todo.push_back(&n->operand);
    } else if (const auto* a = next->as<BoolAnd>()) {
      todo.push_back(&a->right);
      todo.push_back(&a->left);
    } else if (const auto* o = next->as<BoolOr>()) {
      todo.push_back(&o->right);
      todo.push_back(&o->left);
    }
  }
}

PredicateWires predicateWires(const std::vector<PredicateSignature>& predicates) {
  PredicateWires wires;
  for (std::size_t i = 0; i < predicates.size(); ++i)
    wires.emplace(PredicateKey{predicates[i].name, predicates[i].arity}, i);
  return wires;
}

std::string symbolWire(std::size_t slot) { return "s" + std::to_string(slot); }
std::string predicateWire(std::size_t index) { return "p" + std::to_string(index); }

void appendTerm(std::string& out, const BoolTerm& term, const PredicateWires& wires) {
  // A task is either a subterm to print or a fixed text to emit.
  using Task = std::variant<const BoolTerm*, const char*>;
  std::vector<Task> todo{&term};
  auto binary = [&](const char* open, const BoolTerm& left, const BoolTerm& right) {
    out += open;
    todo.push_back(")");
    todo.push_back(&right);
    todo.push_back(" ");
    todo.push_back(&left);
  };
  while (!todo.empty()) {
    Task task = todo.back();
    todo.pop_back();
    if (const char* const* text = std::get_if<const char*>(&task)) {
      out += *text;
      continue;
    }
    const BoolTerm& t = *std::get<const BoolTerm*>(task);
    if (const auto* c = t.as<BoolConstant>()) {
      out += c->value ? "true" : "false";
    } else if (const auto* e = t.as<IntEquality>()) {
      out += "(= " + symbolWire(e->left.slot) + " " + symbolWire(e->right.slot) + ")";
    } else if (const auto* d = t.as<IntDistinct>()) {
      out += "(distinct";
      for (const IntTerm& i : d->terms) out += " " + symbolWire(i.slot);
      out += ")";
    } else if (const auto* p = t.as<PredicateApplication>()) {
      std::string wire = predicateWire(wires.at(PredicateKey{p->name, p->args.size()}));
      if (p->args.empty()) {
        out += wire;
      } else {
        out += "(" + wire;
        for (const IntTerm& i : p->args) out += " " + symbolWire(i.slot);
        out += ")";
      }
    } else if (const auto* n = t.as<BoolNot>()) {
      out += "(not ";
      todo.push_back(")");
      todo.push_back(&n->operand);
    } else if (const auto* a = t.as<BoolAnd>()) {
      binary("(and ", a->left, a->right);
    } else if (const auto* o = t.as<BoolOr>()) {
      binary("(or ", o->left, o->right);
    }
  }
}

bool isConstantTrue(const BoolTerm& term) {
  const auto* c = term.as<BoolConstant>();
  return c && c->value;
}

}  // namespace

std::vector<PredicateSignature> problemPredicates(const SmtProblem& problem) {
  std::vector<PredicateSignature> found;
  std::set<PredicateKey> seen;
  for (const BoolTerm& assertion : problem.assertions) {
    forEachNode(assertion, [&](const BoolNode& node) {
      const auto* p = std::get_if<PredicateApplication>(&node);
      if (p && seen.emplace(p->name, p->args.size()).second) found.push_back({p->name, p->args.size()});
    });
  }
  return found;
}

std::string smtLibTerm(const BoolTerm& term, const std::vector<PredicateSignature>& predicates) {
  std::string out;
  appendTerm(out, term, predicateWires(predicates));
  return out;
}

std::string smtLibScript(const SmtProblem& problem) {
  const std::vector<PredicateSignature> predicates = problemPredicates(problem);
  const PredicateWires wires = predicateWires(predicates);
  std::string out = "(set-option :produce-models true)\n";
  std::vector<std::size_t> existential, universal;
  for (std::size_t slot = 0; slot < problem.symbols.size(); ++slot)
    (problem.symbols[slot].quantifier == Quantifier::Exists ? existential : universal).push_back(slot);
  for (std::size_t slot : existential) out += "(declare-fun " + symbolWire(slot) + " () Int)\n";
  bool anyWithArguments = false;
  for (std::size_t i = 0; i < predicates.size(); ++i) {
    out += "(declare-fun " + predicateWire(i) + " (";
    for (std::size_t k = 0; k < predicates[i].arity; ++k) out += k ? " Int" : "Int";
    out += ") Bool)\n";
    anyWithArguments = anyWithArguments || predicates[i].arity > 0;
  }
  std::vector<const BoolTerm*> assertions;
  for (const BoolTerm& a : problem.assertions)
    if (!isConstantTrue(a)) assertions.push_back(&a);
  if (universal.empty()) {
    for (const BoolTerm* a : assertions) {
      out += "(assert ";
      appendTerm(out, *a, wires);
      out += ")\n";
    }
  } else if (!assertions.empty()) {
    out += "(assert (forall (";
    for (std::size_t i = 0; i < universal.size(); ++i)
      out += (i ? " (" : "(") + symbolWire(universal[i]) + " Int)";
    out += ") ";
    if (assertions.size() > 1) out += "(and";
    for (const BoolTerm* a : assertions) {
      if (assertions.size() > 1) out += " ";
      appendTerm(out, *a, wires);
    }
    if (assertions.size() > 1) out += ")";
    out += "))\n";
  }
  out += "(check-sat)\n";
  if (!existential.empty()) {
    out += "(get-value (";
    for (std::size_t i = 0; i < existential.size(); ++i) out += (i ? " " : "") + symbolWire(existential[i]);
    out += "))\n";
  }
  if (anyWithArguments) out += "(get-model)\n";
  return out;
}

// ---------------------------------------------------------------------------
// Integers of any size
// ---------------------------------------------------------------------------

SmtInteger::SmtInteger(std::int64_t value) : decimal(std::to_string(value)) {}

std::optional<SmtInteger> SmtInteger::fromText(std::string_view text) {
  const bool minus = !text.empty() && text.front() == '-';
  std::string_view digits = minus ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  SmtInteger n;
  n.decimal = std::string(digits.substr(first));
  return minus ? n.negated() : n;
}

SmtInteger SmtInteger::negated() const {
  SmtInteger n;
  if (negative()) n.decimal = decimal.substr(1);
  else if (decimal != "0") n.decimal = "-" + decimal;
  return n;
}

std::strong_ordering SmtInteger::operator<=>(const SmtInteger& other) const {
  if (negative() != other.negative()) return negative() ? std::strong_ordering::less : std::strong_ordering::greater;
  // Same sign: the longer magnitude is the larger one, equal lengths compare
  // digit by digit; for negative numbers the order turns round.
  auto magnitude = [](const SmtInteger& n) { return std::string_view(n.decimal).substr(n.negative() ? 1 : 0); };
  const std::string_view a = magnitude(*this), b = magnitude(other);
  std::strong_ordering byMagnitude = a.size() != b.size() ? a.size() <=> b.size() : a.compare(b) <=> 0;
  return negative() ? 0 <=> byMagnitude : byMagnitude;
}

// ---------------------------------------------------------------------------
// Reading the solver's output
// ---------------------------------------------------------------------------

namespace {

// S-expressions in one flat arena, so that neither reading nor dropping a
// deeply nested answer recurses.
struct SexprNode {
  bool isList = false;
  std::string atom;                  // the text of an atom; |q| loses its bars
  std::vector<std::size_t> children; // of a list
};

struct Sexprs {
  std::vector<SexprNode> nodes;
  std::vector<std::size_t> top;  // the top-level expressions, in order

  const SexprNode& at(std::size_t i) const { return nodes[i]; }
  bool isAtom(std::size_t i, const char* text) const { return !nodes[i].isList && nodes[i].atom == text; }
  // The head atom of a non-empty list, else empty text.
  std::string head(std::size_t i) const {
    const SexprNode& n = nodes[i];
    if (!n.isList || n.children.empty() || nodes[n.children[0]].isList) return "";
    return nodes[n.children[0]].atom;
  }
};

bool isDelimiter(char c) {
  return c == '(' || c == ')' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '"' ||
         c == '|';
}

// Reads every expression of `text`. An unbalanced text yields nothing.
std::optional<Sexprs> readSexprs(const std::string& text) {
  Sexprs result;
  std::vector<std::size_t> open;  // the lists being read, innermost last
  auto add = [&](SexprNode node) {
    std::size_t index = result.nodes.size();
    result.nodes.push_back(std::move(node));
    if (open.empty()) result.top.push_back(index);
    else result.nodes[open.back()].children.push_back(index);
    return index;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == ';') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '(') {
      open.push_back(add(SexprNode{true, "", {}}));
      ++i;
    } else if (c == ')') {
      if (open.empty()) return std::nullopt;
      open.pop_back();
      ++i;
    } else if (c == '|') {
      std::size_t end = text.find('|', i + 1);
      if (end == std::string::npos) return std::nullopt;
      add(SexprNode{false, text.substr(i + 1, end - i - 1), {}});
      i = end + 1;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (;;) {
        if (j >= text.size()) return std::nullopt;
        if (text[j] == '"') {
          if (j + 1 < text.size() && text[j + 1] == '"') j += 2;
          else break;
        } else {
          ++j;
        }
      }
      add(SexprNode{false, text.substr(i, j + 1 - i), {}});
      i = j + 1;
    } else {
      std::size_t j = i;
      while (j < text.size() && !isDelimiter(text[j])) ++j;
      add(SexprNode{false, text.substr(i, j - i), {}});
      i = j;
    }
  }
  if (!open.empty()) return std::nullopt;
  return result;
}

// The expression on one line, atoms separated by single blanks.
std::string sexprText(const Sexprs& s, std::size_t root) {
  std::string out;
  using Task = std::variant<std::size_t, const char*>;
  std::vector<Task> todo{root};
  while (!todo.empty()) {
    Task task = todo.back();
    todo.pop_back();
    if (const char* const* text = std::get_if<const char*>(&task)) {
      out += *text;
      continue;
    }
    const SexprNode& n = s.at(std::get<std::size_t>(task));
    if (!n.isList) {
      out += n.atom;
      continue;
    }
    out += "(";
    todo.push_back(")");
    for (std::size_t k = n.children.size(); k-- > 0;) {
      todo.push_back(n.children[k]);
      if (k > 0) todo.push_back(" ");
    }
  }
  return out;
}

std::optional<SmtInteger> numeral(const std::string& text) {
  if (text.empty() || text.front() == '-') return std::nullopt;
  return SmtInteger::fromText(text);
}

// An integer literal: a numeral, or (- numeral).
std::optional<SmtInteger> integerLiteral(const Sexprs& s, std::size_t i) {
  const SexprNode& n = s.at(i);
  if (!n.isList) return numeral(n.atom);
  if (n.children.size() != 2 || s.head(i) != "-" || s.at(n.children[1]).isList) return std::nullopt;
  std::optional<SmtInteger> magnitude = numeral(s.at(n.children[1]).atom);
  if (!magnitude) return std::nullopt;
  return magnitude->negated();
}

// The beginning of a text the solver wrote, fit to be quoted on one line of
// a message: line breaks and tabs become blanks, every other byte that is
// not printable ASCII is written as \xHH, and "..." marks a cut.
std::string excerpt(const std::string& text) {
  constexpr std::size_t limit = 200;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  std::size_t i = 0;
  for (; i < text.size() && out.size() < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c > 0x7e) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (i < text.size()) out += "...";
  return out;
}

[[noreturn]] void unreadable(const std::string& output) {
  fatal("Unreadable answer from the SMT solver z3: " + excerpt(output));
}

// The text of an (error ...) answer: its string without the quotes, or
// whatever else it holds.
std::string errorText(const Sexprs& s, std::size_t error) {
  const std::vector<std::size_t>& parts = s.at(error).children;
  if (parts.size() == 2 && !s.at(parts[1]).isList && s.at(parts[1]).atom.starts_with('"')) {
    const std::string& quoted = s.at(parts[1]).atom;
    std::string text;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
      text += quoted[i];
      if (quoted[i] == '"') ++i;  // "" stands for one quote
    }
    return text;
  }
  std::string text;
  for (std::size_t k = 1; k < parts.size(); ++k) text += (k > 1 ? " " : "") + sexprText(s, parts[k]);
  return text;
}

// Stops the run when the solver answered a query with an error.
void failOnError(const Sexprs& s, std::size_t answer) {
  if (s.head(answer) == "error")
    fatal("The SMT solver z3 reported an error: " + excerpt(errorText(s, answer)));
}

// ---------------------------------------------------------------------------
// Evaluating a predicate's definition
// ---------------------------------------------------------------------------

using Value = std::variant<bool, SmtInteger>;
using Environment = std::vector<std::pair<std::string, Value>>;

std::optional<Value> applyOperator(const std::string& op, const std::vector<Value>& args) {
  auto allBool = [&] {
    return std::all_of(args.begin(), args.end(), [](const Value& v) { return std::holds_alternative<bool>(v); });
  };
  auto sameKind = [&] {
    return std::all_of(args.begin(), args.end(), [&](const Value& v) { return v.index() == args[0].index(); });
  };
  auto truth = [&](std::size_t i) { return std::get<bool>(args[i]); };
  if (op == "not" && args.size() == 1 && allBool()) return Value{!truth(0)};
  if ((op == "and" || op == "or" || op == "xor" || op == "=>") && !args.empty() && allBool()) {
    bool acc = truth(0);
    if (op == "=>") {
      acc = truth(args.size() - 1);
      for (std::size_t i = args.size() - 1; i-- > 0;) acc = !truth(i) || acc;
      return Value{acc};
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (op == "and") acc = acc && truth(i);
      else if (op == "or") acc = acc || truth(i);
      else acc = acc != truth(i);
    }
    return Value{acc};
  }
  if (op == "=" && args.size() >= 2 && sameKind()) {
    for (std::size_t i = 1; i < args.size(); ++i)
      if (args[i] != args[0]) return Value{false};
    return Value{true};
  }
  if (op == "distinct" && args.size() >= 2 && sameKind()) {
    for (std::size_t i = 0; i < args.size(); ++i)
      for (std::size_t j = i + 1; j < args.size(); ++j)
        if (args[i] == args[j]) return Value{false};
    return Value{true};
  }
  if (op == "ite" && args.size() == 3 && std::holds_alternative<bool>(args[0]) &&
      args[1].index() == args[2].index())
    return truth(0) ? args[1] : args[2];
  if (op == "-" && args.size() == 1 && std::holds_alternative<SmtInteger>(args[0]))
    return Value{std::get<SmtInteger>(args[0]).negated()};
  return std::nullopt;
}

std::optional<Value> atomValue(const std::string& atom, const Environment& env) {
  if (atom == "true") return Value{true};
  if (atom == "false") return Value{false};
  if (std::optional<SmtInteger> n = numeral(atom)) return Value{*n};
  for (std::size_t i = env.size(); i-- > 0;)
    if (env[i].first == atom) return env[i].second;
  return std::nullopt;
}

// The value of the expression at `root` under `env`, for the Boolean core,
// equalities, ite and let; nothing for anything else.
std::optional<Value> evaluate(const Sexprs& s, std::size_t root, Environment env) {
  struct Frame {
    explicit Frame(std::size_t n) : node(n) {}
    std::size_t node;
    std::size_t next = 0;  // 1 once a let's bindings are in the environment
    std::vector<Value> values;
    std::size_t envMark = 0;
  };
  std::vector<Frame> frames{Frame{root}};
  std::optional<Value> delivered;
  while (!frames.empty()) {
    Frame& f = frames.back();
    const SexprNode& n = s.at(f.node);
    if (delivered) {
      f.values.push_back(*delivered);
      delivered.reset();
    }
    std::optional<Value> result;
    if (!n.isList) {
      result = atomValue(n.atom, env);
      if (!result) return std::nullopt;
    } else if (s.head(f.node) == "let") {
      // (let ((name expr) ...) body): the bindings' expressions, then the body.
      if (n.children.size() != 3 || !s.at(n.children[1]).isList) return std::nullopt;
      const std::vector<std::size_t>& bindings = s.at(n.children[1]).children;
      if (f.values.size() < bindings.size()) {
        const SexprNode& b = s.at(bindings[f.values.size()]);
        if (!b.isList || b.children.size() != 2 || s.at(b.children[0]).isList) return std::nullopt;
        frames.push_back(Frame{b.children[1]});
        continue;
      }
      if (f.values.size() == bindings.size() && f.next == 0) {
        f.envMark = env.size();
        for (std::size_t k = 0; k < bindings.size(); ++k)
          env.emplace_back(s.at(s.at(bindings[k]).children[0]).atom, f.values[k]);
        f.next = 1;
        frames.push_back(Frame{n.children[2]});
        continue;
      }
      env.resize(f.envMark);
      result = f.values.back();
    } else {
      std::string op = s.head(f.node);
      if (op.empty()) return std::nullopt;
      if (f.values.size() + 1 < n.children.size()) {
        frames.push_back(Frame{n.children[f.values.size() + 1]});
        continue;
      }
      result = applyOperator(op, f.values);
      if (!result) return std::nullopt;
    }
    frames.pop_back();
    delivered = result;
  }
  return delivered;
}

// The integer literals that each parameter is compared with, when the body
// uses its parameters in no other way.
std::optional<std::vector<std::set<SmtInteger>>> comparedLiterals(const Sexprs& s, std::size_t root,
                                                                  const std::vector<std::string>& params) {
  std::vector<std::set<SmtInteger>> literals(params.size());
  std::vector<std::pair<std::size_t, std::optional<std::size_t>>> todo{{root, std::nullopt}};
  while (!todo.empty()) {
    auto [node, parent] = todo.back();
    todo.pop_back();
    const SexprNode& n = s.at(node);
    if (n.isList) {
      for (std::size_t child : n.children) todo.emplace_back(child, node);
      continue;
    }
    auto param = std::find(params.begin(), params.end(), n.atom);
    if (param == params.end()) continue;
    if (!parent) return std::nullopt;
    const SexprNode& p = s.at(*parent);
    std::string op = s.head(*parent);
    if ((op != "=" && op != "distinct") || p.children.size() != 3) return std::nullopt;
    std::size_t other = p.children[1] == node ? p.children[2] : p.children[1];
    std::optional<SmtInteger> literal = integerLiteral(s, other);
    if (!literal) return std::nullopt;
    literals[static_cast<std::size_t>(param - params.begin())].insert(*literal);
  }
  return literals;
}

// The point of an ite condition that fixes every parameter to an integer
// literal: (= x!0 3), or (and (= x!0 3) (= x!1 (- 1))) in any order of the
// parameters.
std::optional<std::vector<SmtInteger>> conditionPoint(const Sexprs& s, std::size_t condition,
                                                      const std::vector<std::string>& parameters) {
  std::vector<std::size_t> equalities;
  if (s.head(condition) == "and") {
    const std::vector<std::size_t>& children = s.at(condition).children;
    equalities.assign(children.begin() + 1, children.end());
  } else {
    equalities.push_back(condition);
  }
  std::vector<std::optional<SmtInteger>> fixed(parameters.size());
  for (std::size_t e : equalities) {
    const SexprNode& n = s.at(e);
    if (s.head(e) != "=" || n.children.size() != 3) return std::nullopt;
    for (std::size_t side = 1; side <= 2; ++side) {
      const SexprNode& name = s.at(n.children[side]);
      auto param = name.isList ? parameters.end() : std::find(parameters.begin(), parameters.end(), name.atom);
      if (param == parameters.end()) continue;
      std::optional<SmtInteger> literal = integerLiteral(s, n.children[3 - side]);
      std::optional<SmtInteger>& slot = fixed[static_cast<std::size_t>(param - parameters.begin())];
      if (!literal || slot) return std::nullopt;
      slot = literal;
      break;
    }
  }
  std::vector<SmtInteger> point;
  for (const std::optional<SmtInteger>& v : fixed) {
    if (!v) return std::nullopt;
    point.push_back(*v);
  }
  return point;
}

// The table of a body that is a chain (ite point value (ite ... default))
// of Boolean values, point by point as the solver lists them.
std::optional<PointTable> iteChainTable(const Sexprs& s, std::size_t root, const std::vector<std::string>& parameters) {
  std::vector<RelationPoint> points;
  std::size_t node = root;
  while (s.head(node) == "ite" && s.at(node).children.size() == 4) {
    const std::vector<std::size_t>& parts = s.at(node).children;
    std::optional<std::vector<SmtInteger>> point = conditionPoint(s, parts[1], parameters);
    std::optional<Value> value = atomValue(s.at(parts[2]).atom, {});
    if (!point || s.at(parts[2]).isList || !value || !std::holds_alternative<bool>(*value)) return std::nullopt;
    points.push_back({std::move(*point), std::get<bool>(*value)});
    node = parts[3];
  }
  std::optional<Value> otherwise = s.at(node).isList ? std::nullopt : atomValue(s.at(node).atom, {});
  if (points.empty() || !otherwise || !std::holds_alternative<bool>(*otherwise)) return std::nullopt;
  return PointTable{std::move(points), std::get<bool>(*otherwise)};
}

// The conditions by which the body picks out its points, in the order the
// solver wrote them: the conditions of a chain of ite, then the disjuncts of
// an or that ends it (or stands alone).
std::vector<std::size_t> pointSelectors(const Sexprs& s, std::size_t root) {
  std::vector<std::size_t> selectors;
  std::size_t node = root;
  while (s.head(node) == "ite" && s.at(node).children.size() == 4) {
    selectors.push_back(s.at(node).children[1]);
    node = s.at(node).children[3];
  }
  if (s.head(node) == "or")
    for (std::size_t k = 1; k < s.at(node).children.size(); ++k) selectors.push_back(s.at(node).children[k]);
  return selectors;
}

// Puts the points in the order of the first condition of the body that picks
// each of them; points that no condition picks keep their order at the end.
void inSolverOrder(const Sexprs& s, std::size_t root, const std::vector<std::string>& parameters,
                   std::vector<RelationPoint>& points) {
  const std::vector<std::size_t> selectors = pointSelectors(s, root);
  if (selectors.empty()) return;
  auto rank = [&](const RelationPoint& p) {
    Environment env;
    for (std::size_t k = 0; k < parameters.size(); ++k) env.emplace_back(parameters[k], Value{p.args[k]});
    for (std::size_t i = 0; i < selectors.size(); ++i) {
      std::optional<Value> picked = evaluate(s, selectors[i], env);
      if (picked && std::holds_alternative<bool>(*picked) && std::get<bool>(*picked)) return i;
    }
    return selectors.size();
  };
  std::vector<std::pair<std::size_t, RelationPoint>> ranked;
  for (RelationPoint& p : points) ranked.emplace_back(rank(p), std::move(p));
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = std::move(ranked[i].second);
}

// A value that none of the literals has: one with more digits than any.
SmtInteger apartFrom(const std::set<SmtInteger>& literals) {
  std::size_t longest = 0;
  for (const SmtInteger& l : literals) longest = std::max(longest, l.decimal.size());
  SmtInteger apart;
  apart.decimal = "1" + std::string(longest, '0');
  return apart;
}

// The point table of the body when it is constant on every cell where some
// parameter differs from all its literals. Each parameter ranges over its
// literals, ascending, and one value apart from all of them.
std::optional<PointTable> pointTable(const Sexprs& s, std::size_t root, const std::vector<std::string>& parameters,
                                     const std::vector<std::set<SmtInteger>>& literals) {
  std::vector<std::vector<SmtInteger>> candidates;
  std::size_t cells = 1;
  for (const std::set<SmtInteger>& l : literals) {
    std::vector<SmtInteger> c(l.begin(), l.end());
    c.push_back(apartFrom(l));
    cells *= c.size();
    if (cells > 65536) return std::nullopt;
    candidates.push_back(std::move(c));
  }
  std::vector<std::size_t> position(parameters.size(), 0);
  std::vector<RelationPoint> points;
  std::optional<bool> otherwise;
  for (std::size_t cell = 0; cell < cells; ++cell) {
    Environment env;
    std::vector<SmtInteger> args;
    bool apart = false;
    for (std::size_t k = 0; k < parameters.size(); ++k) {
      args.push_back(candidates[k][position[k]]);
      env.emplace_back(parameters[k], Value{args.back()});
      apart = apart || position[k] + 1 == candidates[k].size();
    }
    std::optional<Value> value = evaluate(s, root, std::move(env));
    if (!value || !std::holds_alternative<bool>(*value)) return std::nullopt;
    const bool truth = std::get<bool>(*value);
    if (apart) {
      if (otherwise && *otherwise != truth) return std::nullopt;
      otherwise = truth;
    } else {
      points.push_back({std::move(args), truth});
    }
    for (std::size_t k = parameters.size(); k-- > 0;) {
      if (++position[k] < candidates[k].size()) break;
      position[k] = 0;
    }
  }
  std::erase_if(points, [&](const RelationPoint& p) { return p.value == *otherwise; });
  inSolverOrder(s, root, parameters, points);
  return PointTable{std::move(points), *otherwise};
}

// The values of the existential symbols, from the answer to (get-value ...).
std::vector<ModelEntry> readEntries(const SmtProblem& problem, const Sexprs& s, std::size_t answer,
                                    const std::string& output) {
  std::map<std::string, std::size_t> slots;
  for (std::size_t slot = 0; slot < problem.symbols.size(); ++slot)
    if (problem.symbols[slot].quantifier == Quantifier::Exists) slots.emplace(symbolWire(slot), slot);
  failOnError(s, answer);
  if (!s.at(answer).isList) unreadable(output);
  std::vector<ModelEntry> entries;
  for (std::size_t pair : s.at(answer).children) {
    const SexprNode& p = s.at(pair);
    if (!p.isList || p.children.size() != 2 || s.at(p.children[0]).isList) unreadable(output);
    auto slot = slots.find(s.at(p.children[0]).atom);
    std::optional<SmtInteger> value = integerLiteral(s, p.children[1]);
    if (slot == slots.end() || !value) unreadable(output);
    entries.push_back({problem.symbols[slot->second].name, *value});
  }
  return entries;
}

// The interpretations of the predicates with arguments, from the answer to
// (get-model), in ascending name order.
std::vector<RelationTable> readTables(const std::vector<PredicateSignature>& predicates, const Sexprs& s,
                                      std::size_t answer, const std::string& output) {
  std::map<std::string, std::size_t> indices;
  for (std::size_t i = 0; i < predicates.size(); ++i)
    if (predicates[i].arity > 0) indices.emplace(predicateWire(i), i);
  failOnError(s, answer);
  if (!s.at(answer).isList) unreadable(output);
  std::vector<RelationTable> tables;
  for (std::size_t definition : s.at(answer).children) {
    // (define-fun wire ((x!0 Int) ...) Bool body); older solvers open with "model".
    if (s.head(definition) != "define-fun") continue;
    const SexprNode& d = s.at(definition);
    if (d.children.size() != 5 || s.at(d.children[1]).isList || !s.at(d.children[2]).isList) continue;
    auto found = indices.find(s.at(d.children[1]).atom);
    if (found == indices.end()) continue;
    std::vector<std::string> parameters;
    for (std::size_t param : s.at(d.children[2]).children) {
      const SexprNode& p = s.at(param);
      if (!p.isList || p.children.empty() || s.at(p.children[0]).isList) unreadable(output);
      parameters.push_back(s.at(p.children[0]).atom);
    }
    const PredicateSignature& signature = predicates[found->second];
    if (parameters.size() != signature.arity) unreadable(output);
    tables.push_back(
        {signature.name, signature.arity, relationInterpretation(parameters, sexprText(s, d.children[4]))});
  }
  std::stable_sort(tables.begin(), tables.end(),
                   [](const RelationTable& a, const RelationTable& b) { return a.name < b.name; });
  return tables;
}

}  // namespace

std::variant<PointTable, SolverDefinition> relationInterpretation(const std::vector<std::string>& parameters,
                                                                    const std::string& body) {
  std::optional<Sexprs> parsed = readSexprs(body);
  if (!parsed || parsed->top.size() != 1) return SolverDefinition{parameters, body};
  if (std::optional<PointTable> chain = iteChainTable(*parsed, parsed->top[0], parameters)) return *chain;
  auto literals = comparedLiterals(*parsed, parsed->top[0], parameters);
  if (!literals) return SolverDefinition{parameters, body};
  std::optional<PointTable> table = pointTable(*parsed, parsed->top[0], parameters, *literals);
  if (!table) return SolverDefinition{parameters, body};
  return *table;
}

SolverAnswer readSolverAnswer(const SmtProblem& problem, const std::string& output) {
  if (output.find_first_not_of(" \t\r\n") == std::string::npos) fatal("The SMT solver z3 gave no answer.");
  std::optional<Sexprs> parsed = readSexprs(output);
  if (!parsed || parsed->top.empty()) unreadable(output);
  const Sexprs& s = *parsed;
  // The script makes Z3 say nothing before its verdict, so anything else in
  // that place means the answer cannot be trusted.
  const std::size_t verdict = s.top[0];
  failOnError(s, verdict);
  if (s.isAtom(verdict, "unsat")) return SolverAnswer{SatStatus::Unsat, {}};
  if (s.isAtom(verdict, "unknown")) return SolverAnswer{SatStatus::Unknown, {}};
  if (!s.isAtom(verdict, "sat")) unreadable(output);
  std::size_t next = 1;

  // The answers to the queries of the script follow in their order.
  SatModel model;
  const bool anyExistential = std::any_of(problem.symbols.begin(), problem.symbols.end(),
                                          [](const SymbolDeclaration& d) { return d.quantifier == Quantifier::Exists; });
  if (anyExistential) {
    if (next >= s.top.size()) unreadable(output);
    model.entries = readEntries(problem, s, s.top[next++], output);
  }
  const std::vector<PredicateSignature> predicates = problemPredicates(problem);
  if (std::any_of(predicates.begin(), predicates.end(), [](const PredicateSignature& p) { return p.arity > 0; })) {
    if (next >= s.top.size()) unreadable(output);
    model.tables = readTables(predicates, s, s.top[next], output);
  }
  return SolverAnswer{SatStatus::Sat, std::move(model)};
}

// ---------------------------------------------------------------------------
// Running Z3
// ---------------------------------------------------------------------------

namespace {

struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The running solver's pid, which is also its process group; 0 when none
// runs. The signal handler reads it.
volatile std::sig_atomic_t runningSolver = 0;
static_assert(sizeof(pid_t) <= sizeof(std::sig_atomic_t));

constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t endingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : endingSignals) sigaddset(&set, signal);
  return set;
}

// Kills the solver with everything it started and reaps it; only
// async-signal-safe calls. Returns its wait status.
int killAndReap(pid_t pid) {
  int status = 0;
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void endSolverAndThisProcess(int signal) {
  const pid_t solver = runningSolver;
  if (solver > 0) killAndReap(solver);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  ::sigaction(signal, &defaults, nullptr);
  // Delivered with the default action as soon as the handler returns.
  ::raise(signal);
}

// Holds back the ending signals until the solver's pid is known, so that the
// handler cannot miss a solver that has just been started.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held = endingSignalSet();
    ::sigprocmask(SIG_BLOCK, &held, &saved_);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  const sigset_t& saved() const { return saved_; }

 private:
  sigset_t saved_{};
};

// The running solver process. While it is held here the ending signals
// take it down with this process; when it is left behind (a failure stops
// the run) it is killed and reaped.
class SolverChild {
 public:
  explicit SolverChild(pid_t pid) : pid_(pid) { runningSolver = pid; }
  SolverChild(const SolverChild&) = delete;
  SolverChild& operator=(const SolverChild&) = delete;
  ~SolverChild() {
    if (pid_ > 0) kill();
  }
  // Waits for the solver to end by itself; returns its wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    release();
    return status;
  }
  // Ends the solver now; returns its wait status.
  int kill() {
    int status = killAndReap(pid_);
    release();
    return status;
  }

 private:
  void release() {
    runningSolver = 0;
    pid_ = 0;
  }
  pid_t pid_;
};

// The files that starting `program` tries, in order: the program itself when
// its name holds a slash, else the program in each folder of PATH (an empty
// entry is the current folder; "/bin:/usr/bin" when PATH is unset).
std::vector<std::string> programPaths(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  if (program.empty()) return {};
  const char* searchPath = std::getenv("PATH");
  std::string_view folders = searchPath ? searchPath : "/bin:/usr/bin";
  std::vector<std::string> paths;
  for (;;) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    paths.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (colon == std::string_view::npos) return paths;
    folders.remove_prefix(colon + 1);
  }
}

// Everything the child needs on its way to becoming the solver, prepared
// before it exists: until it runs the solver it shares this process's memory
// and stack, so it may make system calls only.
struct SolverStart {
  std::vector<std::string> paths;  // tried in order
  std::vector<char*> argv;         // ends with a null pointer
  int input = -1;                  // becomes the solver's standard input
  int output = -1;                 // becomes the solver's standard output
  pid_t parent = 0;                // this process
  sigset_t mask{};                 // the solver's signal mask
  volatile int error = 0;          // set by the child: why no program could be run
};

// Ends the child that could not become the solver, leaving `error` for
// this process to report.
[[noreturn]] void failToStart(SolverStart& start, int error) {
  start.error = error;
  ::_exit(127);
}

// Makes the child that shares this process's memory and stack (vfork) into
// the solver; returns only by ending the child.
[[noreturn]] void becomeSolver(SolverStart& start) {
  // No handler of this process may run here; SIGPIPE, which this process may
  // ignore, starts at its default too. Every signal is still blocked.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if (signal != SIGPIPE && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) continue;
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(signal, &defaults, nullptr);
  }
  // A group of its own, so that whatever the solver starts ends with it.
  if (::setpgid(0, 0) != 0) failToStart(start, errno);
  // The system kills the solver when this process ends, however it ends. It
  // watches the thread that started the child, which is fine as tarvik has
  // one thread. A parent gone before the request took effect is caught by
  // asking for the parent once more.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failToStart(start, errno);
  if (::getppid() != start.parent) ::_exit(127);
  // Both ends are closed on exec, their copies on the standard streams not.
  if ((start.input == STDIN_FILENO ? ::fcntl(STDIN_FILENO, F_SETFD, 0) : ::dup2(start.input, STDIN_FILENO)) < 0 ||
      (start.output == STDOUT_FILENO ? ::fcntl(STDOUT_FILENO, F_SETFD, 0) : ::dup2(start.output, STDOUT_FILENO)) < 0)
    failToStart(start, errno);
  ::sigprocmask(SIG_SETMASK, &start.mask, nullptr);
  // A place without the program, or that cannot be searched, passes the
  // search on; any other failure ends it. A program found but not to be run
  // is what is reported when no later place runs one.
  int error = ENOENT;
  bool denied = false;
  for (const std::string& path : start.paths) {
    ::execve(path.c_str(), start.argv.data(), environ);
    switch (errno) {
      case EACCES:
        denied = true;
        [[fallthrough]];
      case ENOENT:
      case ESTALE:
      case ENOTDIR:
      case ENODEV:
      case ETIMEDOUT:
        error = errno;
        continue;
      default:
        failToStart(start, errno);
    }
  }
  failToStart(start, denied ? EACCES : error);
}

// Starts `argv` as described at runSolverProcess, with `input` and `output`
// as its standard streams and `mask` as its signal mask; returns its pid,
// which is also its process group. Stops the run when it cannot be started.
pid_t startSolver(const std::vector<std::string>& argv, int input, int output, const sigset_t& mask) {
  SolverStart start;
  start.paths = programPaths(argv.at(0));
  for (const std::string& a : argv) start.argv.push_back(const_cast<char*>(a.c_str()));
  start.argv.push_back(nullptr);
  start.input = input;
  start.output = output;
  start.parent = ::getpid();
  start.mask = mask;
  // This process waits, with every signal held, until the child runs the
  // solver or has ended; the child cannot take over a handler meanwhile.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) becomeSolver(start);
  const int error = pid < 0 ? errno : start.error;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid > 0 && error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (error != 0)
    fatal("Could not start the SMT solver " + argv[0] + " (searched on PATH): " + std::strerror(error));
  return pid;
}

// Writes `input` and reads the output at the same time, so that neither side
// can block the other on a full buffer, and ends the input once it is all
// written. The input is a socket: a solver that closes it with input still
// unread leaves an error on this side, even after the whole input has been
// written. Returns false when the solver closes its input or stops reading
// before it has read all of it; otherwise goes on until the output ends.
bool exchange(FileDescriptor& toChild, FileDescriptor& fromChild, const std::string& input, std::string& output,
              const std::string& program) {
  auto failed = [&program](int error) -> std::string {
    return "The conversation with the SMT solver " + program + " failed: " + std::strerror(error);
  };
  std::size_t written = 0;
  bool inputEnded = false;
  auto endInput = [&] {
    ::shutdown(toChild.fd, SHUT_WR);
    inputEnded = true;
  };
  fcntl(toChild.fd, F_SETFL, fcntl(toChild.fd, F_GETFL) | O_NONBLOCK);
  if (input.empty()) endInput();
  char buffer[65536];
  while (fromChild.fd >= 0 || !inputEnded) {
    pollfd fds[2];
    nfds_t count = 0;
    if (toChild.fd >= 0) fds[count++] = pollfd{toChild.fd, static_cast<short>(inputEnded ? 0 : POLLOUT), 0};
    if (fromChild.fd >= 0) fds[count++] = pollfd{fromChild.fd, POLLIN, 0};
    if (count == 0) break;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      fatal(failed(errno));
    }
    for (nfds_t k = 0; k < count; ++k) {
      const short events = fds[k].revents;
      if (events == 0) continue;
      if (fds[k].fd == toChild.fd) {
        if (events & POLLERR) return false;
        if (inputEnded) {
          // Closed after reading everything: nothing more to watch.
          if (events & POLLHUP) toChild.reset();
          continue;
        }
        std::size_t chunk = std::min<std::size_t>(input.size() - written, sizeof buffer);
        ssize_t n = ::send(toChild.fd, input.data() + written, chunk, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          if (errno == EPIPE || errno == ECONNRESET) return false;
          fatal(failed(errno));
        }
        written += static_cast<std::size_t>(n);
        if (written == input.size()) endInput();
      } else {
        ssize_t n = ::read(fromChild.fd, buffer, sizeof buffer);
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          fatal(failed(errno));
        }
        if (n == 0) fromChild.reset();
        else output.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  return true;
}

}  // namespace

void endSolverWithThisProcess() {
  for (int signal : endingSignals) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = endSolverAndThisProcess;
    handler.sa_mask = endingSignalSet();
    handler.sa_flags = SA_RESTART;
    ::sigaction(signal, &handler, nullptr);
  }
}

std::string runSolverProcess(const std::vector<std::string>& argv, const std::string& input) {
  const std::string& program = argv.at(0);
  int inSockets[2], outPipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inSockets) != 0)
    fatal("Could not create the pipes to the SMT solver " + program + ": " + std::strerror(errno));
  FileDescriptor toChild(inSockets[0]), childInput(inSockets[1]);
  if (::pipe2(outPipe, O_CLOEXEC) != 0)
    fatal("Could not create the pipes to the SMT solver " + program + ": " + std::strerror(errno));
  FileDescriptor fromChild(outPipe[0]), childOutput(outPipe[1]);

  std::optional<SolverChild> child;
  {
    EndingSignalsHeld held;
    const pid_t pid = startSolver(argv, childInput.fd, childOutput.fd, held.saved());
    child.emplace(pid);
  }
  childInput.reset();
  childOutput.reset();

  std::string output;
  const bool complete = exchange(toChild, fromChild, input, output, program);
  toChild.reset();
  fromChild.reset();
  const int status = complete ? child->wait() : child->kill();
  // A solver that dies of a signal of its own says more than the broken
  // conversation that follows from it.
  if (WIFSIGNALED(status) && (complete || WTERMSIG(status) != SIGKILL))
    fatal("The SMT solver " + program + " was ended by signal " + std::to_string(WTERMSIG(status)) + ".");
  if (!complete) fatal("The SMT solver " + program + " stopped reading its input.");
  return output;
}

namespace {

// The states of a level differ mostly in what the intruder did, not in what
// the privacy goal says, so the same script comes up thousands of times on
// deep bounds. Z3 answers a script the same way in every fresh process, and
// starting one costs far more than reading its answer again. Only answers
// that let the run go on are kept (an error stops the run on first sight),
// and the store stops growing at a fixed size so a run of many distinct
// problems asks each of them as before.
struct SolverOutputStore {
  static constexpr std::size_t byteLimit = std::size_t{64} << 20;
  std::unordered_map<std::string, std::string> outputs;
  std::size_t bytes = 0;
};

SolverOutputStore& solverOutputStore() {
  static SolverOutputStore store;
  return store;
}

}  // namespace

SolverAnswer solveWithZ3(const SmtProblem& problem) {
  std::string script = smtLibScript(problem);
  SolverOutputStore& store = solverOutputStore();
  if (auto known = store.outputs.find(script); known != store.outputs.end())
    return readSolverAnswer(problem, known->second);
  std::string output = runSolverProcess({"z3", "-nw", "-in", "-smt2"}, script);
  SolverAnswer answer = readSolverAnswer(problem, output);
  const std::size_t size = script.size() + output.size();
  if (store.bytes + size <= SolverOutputStore::byteLimit) {
    store.bytes += size;
    store.outputs.emplace(std::move(script), std::move(output));
  }
  return answer;
}

}  // namespace tarvik
