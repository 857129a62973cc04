// The symbolic model: value types of the analysis, the step action over the
// analysis state, the name tables with fresh names, substitution, the goal
// formula builders, equality and order, and the diagnostic text forms.
//
// Conventions used throughout:
// - Every value is immutable. Trees are small handles to shared nodes, so
//   copying a value never copies its structure.
// - Lists keep the order stated for each field; "newest first" means that a
//   new element is put in front.
// - Equality is structural everywhere; only terms over ids are ordered.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/Collections.h"

namespace tarvik {

// ---------------------------------------------------------------------------
// Fatal errors
// ---------------------------------------------------------------------------

// A user's mistake or an unsupported situation: the run stops with `message`
// on standard error and exit status 1. Thrown by `fatal`; only the program's
// entry catches it (see `reportFatal`).
struct Fatal {
  std::string message;
};

[[noreturn]] void fatal(std::string message);

// Flushes standard output, writes the message of `error` to standard error
// (with a line break unless it already ends in one) and returns exit status 1.
int reportFatal(const Fatal& error);

// ---------------------------------------------------------------------------
// Identifiers, marks and modes
// ---------------------------------------------------------------------------

using Id = std::int64_t;

// The variable standing for the index inside a cell's default content.
inline constexpr Id hole = -1;
// The name of the meta function registered first by the built-in signature.
inline const std::string meta = "gamma";

// `Covered` is a `Hold` that no new label wakes: a sibling state already
// made the same experiment succeed. It prints as `Hold` does.
enum class Mark : std::uint8_t { Done, Hold, Todo, Covered };
enum class Mode : std::uint8_t { Star, Diamond };

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------

// A term over identifiers of kind I: `Var` of an identifier or `Comp` of a
// head identifier and an argument list. Terms over ids (`Term`) are messages,
// recipes and rule patterns; terms over marks (`MarkTerm`) are marking trees;
// terms over names (`NameTerm`) are the terms of the parse tree.
//
// The hash and the size of a term are computed once, when it is built.
// Equality, destruction and the order work with explicit stacks, so terms of
// any depth are safe.
template <class I>
class BasicTerm {
 public:
  struct Node {
    I id;
    bool isVar;
    std::vector<BasicTerm> args;
    std::size_t hash;
    bool ground;  // no `Var` anywhere inside
  };

  static BasicTerm var(I id);
  static BasicTerm comp(I head, std::vector<BasicTerm> args);

  BasicTerm(const BasicTerm&) = default;
  BasicTerm(BasicTerm&&) noexcept = default;
  BasicTerm& operator=(BasicTerm other) noexcept {
    node_.swap(other.node_);
    return *this;
  }
  ~BasicTerm() { detail::release(std::move(node_)); }

  bool isVar() const { return node_->isVar; }
  bool isComp() const { return !node_->isVar; }
  // The variable of a `Var`, the head of a `Comp`.
  const I& id() const { return node_->id; }
  // The arguments of a `Comp`; empty for a `Var`.
  const std::vector<BasicTerm>& args() const { return node_->args; }
  std::size_t hash() const { return node_->hash; }
  bool ground() const { return node_->ground; }
  // The address of the shared node: equal for copies of one term. Serves as a
  // memo key; never as an order.
  const void* identity() const { return node_.get(); }
  // True when more than one handle holds this node, so that a traversal may
  // meet it again.
  bool isShared() const { return node_.use_count() > 1; }
  bool sameNode(const BasicTerm& other) const { return node_.get() == other.node_.get(); }

  friend bool operator==(const BasicTerm& a, const BasicTerm& b) { return equalTerms(a, b); }

 private:
  explicit BasicTerm(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  static bool equalTerms(const BasicTerm& a, const BasicTerm& b);

  std::shared_ptr<const Node> node_;
};

using Term = BasicTerm<Id>;
using MarkTerm = BasicTerm<Mark>;
using NameTerm = BasicTerm<std::string>;

Term Var(Id id);
Term Comp(Id head, std::vector<Term> args);
MarkTerm Var(Mark mark);
MarkTerm Comp(Mark head, std::vector<MarkTerm> args);
NameTerm Var(std::string name);
NameTerm Comp(std::string head, std::vector<NameTerm> args);

// The order of terms over ids: every `Var` before every `Comp`, ids as signed
// integers, a `Comp` by head and then by argument list (a proper prefix
// first). It agrees with equality.
std::strong_ordering operator<=>(const Term& a, const Term& b);

// ---------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------

struct Pvar {  // privacy variable ranging over the listed constants
  std::vector<Id> domain;
  bool operator==(const Pvar&) const = default;
};
struct Ivar {  // intruder variable
  bool operator==(const Ivar&) const = default;
};
struct Rvar {  // recipe variable
  bool operator==(const Rvar&) const = default;
};
struct Fun {  // function symbol; constants, labels and fresh names have arity 0
  std::int64_t arity;
  bool operator==(const Fun&) const = default;
};
struct Rel {  // relation symbol
  std::int64_t arity;
  bool operator==(const Rel&) const = default;
};
struct Cell {  // memory cell
  bool operator==(const Cell&) const = default;
};

using Symbol = std::variant<Pvar, Ivar, Rvar, Fun, Rel, Cell>;

// ---------------------------------------------------------------------------
// Formulas
// ---------------------------------------------------------------------------

struct FormulaNode;
// False is Neg{Top{}}; a disjunction is the negation of the conjunction of the
// negated members (see `disjunction`).
using Formula = Handle<FormulaNode>;

struct Top {
  bool operator==(const Top&) const = default;
};
struct Equality {
  Term left, right;
  bool operator==(const Equality&) const = default;
};
struct Relational {
  Id relation;
  std::vector<Term> args;
  bool operator==(const Relational&) const = default;
};
// Beware: `Neg{Neg{f}}` is a copy of the inner Neg (a braced list holding one
// value of the same type copies it); write `Neg{Formula(Neg{f})}` for a
// double negation.
struct Neg {
  Formula formula;
  bool operator==(const Neg&) const = default;
};
struct And {
  Formula left, right;
  bool operator==(const And&) const = default;
};

struct FormulaNode : std::variant<Top, Equality, Relational, Neg, And> {
  using variant::variant;
};

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

struct LeftNode;
struct RightNode;
// The steps that bind variables or branch; every path ends in a `New`.
using LeftProcess = Handle<LeftNode>;
// The straight-line steps after the fresh names.
using RightProcess = Handle<RightNode>;

struct Send {
  Term message;
  RightProcess next;
  bool operator==(const Send&) const = default;
};
struct Write {
  Id cell;
  Term index;
  Term value;
  RightProcess next;
  bool operator==(const Write&) const = default;
};
struct Release {
  Mode mode;
  Formula formula;
  RightProcess next;
  bool operator==(const Release&) const = default;
};
struct Nil {
  bool operator==(const Nil&) const = default;
};

struct RightNode : std::variant<Send, Write, Release, Nil> {
  using variant::variant;
};

struct Choice {
  Mode mode;
  Id variable;
  std::vector<Id> domain;
  LeftProcess next;
  bool operator==(const Choice&) const = default;
};
struct Receive {
  Id variable;
  LeftProcess next;
  bool operator==(const Receive&) const = default;
};
struct Read {
  Id variable;
  Id cell;
  Term index;
  LeftProcess next;
  bool operator==(const Read&) const = default;
};
struct Try {
  Id variable;
  Id destructor;
  std::vector<Term> args;
  LeftProcess success;
  LeftProcess failure;
  bool operator==(const Try&) const = default;
};
struct If {
  Formula condition;
  LeftProcess thenBranch;
  LeftProcess elseBranch;
  bool operator==(const If&) const = default;
};
struct New {
  std::vector<Id> names;
  RightProcess next;
  bool operator==(const New&) const = default;
};

struct LeftNode : std::variant<Choice, Receive, Read, Try, If, New> {
  using variant::variant;
};

// The rest of the process of one possibility: either layer. A possibility
// whose process is the right process `Nil` has ended.
using Process = std::variant<LeftProcess, RightProcess>;

// ---------------------------------------------------------------------------
// Frames, memory and disequalities
// ---------------------------------------------------------------------------

struct Rcv {  // the intruder received `message` under the fresh label
  Id label;
  Term message;
  MarkTerm marking;
  bool operator==(const Rcv&) const = default;
};
struct Snd {  // the intruder must produce `message`, built by the recipe variable
  Id recipeVar;
  Term message;
  bool operator==(const Snd&) const = default;
};
using Mapping = std::variant<Rcv, Snd>;
// Oldest entry first.
using Flic = List<Mapping>;

struct MemoryUpdate {
  Id cell;
  Term index;
  Term value;
  bool operator==(const MemoryUpdate&) const = default;
};
// Newest write first.
using Memory = List<MemoryUpdate>;

// For every value of the bound ids, the equations do not all hold at once.
using Disequality = std::pair<std::vector<Id>, std::vector<std::pair<Term, Term>>>;

// ---------------------------------------------------------------------------
// Substitutions and the tables of the state
// ---------------------------------------------------------------------------

// Variable id to term, in triangular form: applying it follows chains of
// bound variables; a variable bound to itself counts as unbound.
using Substitution = PMap<Id, Term>;
// A rewrite rule: the argument patterns and the result.
using Rule = std::pair<std::vector<Term>, Term>;

// ---------------------------------------------------------------------------
// Resolved pairs
// ---------------------------------------------------------------------------

// The (label, recipe) pairs the composition checks have resolved, newest
// first, with an index by pair so that a lookup reads no other pair. It
// compares, iterates and prints as the list of pairs. A settled state keeps
// the list alone (`listOnly`): the index costs more memory than the list, and
// a level holds many settled states.
class CheckedPairs {
 public:
  using value_type = std::pair<Id, Term>;
  using const_iterator = List<value_type>::const_iterator;

  CheckedPairs() = default;
  CheckedPairs(std::initializer_list<value_type> pairs) : CheckedPairs(List<value_type>(pairs)) {}
  CheckedPairs(List<value_type> pairs);  // NOLINT: implicit by design

  const List<value_type>& list() const { return pairs_; }
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }
  const value_type& operator[](std::size_t i) const { return pairs_[i]; }
  const_iterator begin() const { return pairs_.begin(); }
  const_iterator end() const { return pairs_.end(); }

  // The pairs with `pair` in front, indexed.
  CheckedPairs pushFront(value_type pair) const;
  // The same pairs without the index; lookups then read the list.
  CheckedPairs listOnly() const;
  // The same pairs with the index, built when missing.
  CheckedPairs indexed() const;
  // True when (label, recipe) is one of the pairs (the recipe compared
  // structurally).
  bool contains(Id label, const Term& recipe) const;
  // True when this value was made from `earlier` by `pushFront`s, so that
  // it holds every pair of `earlier`. Costs one step per pair pushed since.
  bool extends(const CheckedPairs& earlier) const;

  friend bool operator==(const CheckedPairs& a, const CheckedPairs& b) { return a.pairs_ == b.pairs_; }

 private:
  // Identifies the value and the values it was pushed from.
  struct Origin {
    std::shared_ptr<const Origin> from;
    std::size_t pushes;
    ~Origin() { detail::release(std::move(from)); }
  };

  List<value_type> pairs_;
  PMap<value_type, std::size_t> index_;  // each pair with the number of its copies
  std::shared_ptr<const Origin> origin_;
  bool indexed_ = true;  // `index_` holds every pair
};

// ---------------------------------------------------------------------------
// Possibilities and states
// ---------------------------------------------------------------------------

struct Possibility {
  Process pProc;
  Substitution pSigma;
  List<Substitution> pTaus;     // newest first
  List<Formula> pRelations;
  Flic pFlic;                   // oldest first
  List<Disequality> pDiseqs;    // newest first
  Formula pAlpha;
  Memory pDelta;                // newest first
  bool operator==(const Possibility&) const = default;
};

struct State {
  Id counter = 0;
  PMap<std::string, Id> idTab;
  PMap<Id, std::string> nameTab;
  PMap<Id, Symbol> symTab;
  PMap<Id, Term> contextTab;
  PMap<Id, Rule> theory;
  PMap<Id, std::vector<Id>> destructors;
  List<Id> public_;  // `public` is a C++ keyword
  List<Id> transparent;
  PMap<std::string, LeftProcess> transactions;
  std::int64_t bound = 0;
  Substitution stRho;
  List<Id> alphaVars;  // newest first
  List<Id> betaVars;   // newest first
  PMap<Id, std::vector<std::vector<Term>>> gamma0;
  List<Possibility> possibilities;
  CheckedPairs checked;  // newest first
  SharedText debugMsg;
  bool operator==(const State&) const = default;
};

// The empty state: no names, one ended possibility.
const State& initialState();

// ---------------------------------------------------------------------------
// Step action
// ---------------------------------------------------------------------------

// No result value.
using Unit = std::monostate;

template <class T>
using Alternative = std::pair<T, State>;
template <class T>
using Alternatives = Lazy<Alternative<T>>;

// A function from a state to its alternatives, in order, computed on demand.
// An empty list ends the branch.
template <class T>
using MState = std::function<Alternatives<T>(const State&)>;

template <class T>
MState<T> pure(T value) {
  return [value = std::move(value)](const State& s) {
    return Alternatives<T>::single(Alternative<T>{value, s});
  };
}

// Runs `k` on every alternative of `m`, in order, and concatenates.
// `k` takes m's result and returns an MState.
template <class A, class K>
auto bind(MState<A> m, K k) -> std::invoke_result_t<K, const A&> {
  using MB = std::invoke_result_t<K, const A&>;
  using B = typename std::invoke_result_t<MB, const State&>::const_iterator::value_type::first_type;
  // Copies of the action share m and k, so building long chains stays linear.
  struct Parts {
    MState<A> m;
    K k;
  };
  auto parts = std::make_shared<const Parts>(Parts{std::move(m), std::move(k)});
  return [parts](const State& s) {
    struct Cursor {
      Alternatives<A> outer;
      std::size_t next = 0;
      std::optional<Alternatives<B>> inner;
      std::size_t innerNext = 0;
    };
    Alternatives<A> first = parts->m(s);
    // A step with exactly one known alternative needs no wrapper: its
    // continuation's list is the whole result. This keeps long chains of
    // deterministic steps flat when their alternatives are forced.
    if (first.knownSize() == std::size_t{1}) return parts->k(first[0].first)(first[0].second);
    auto cursor = std::make_shared<Cursor>(Cursor{std::move(first), 0, std::nullopt, 0});
    return Alternatives<B>::generate([cursor, parts]() -> std::optional<Alternative<B>> {
      Cursor& c = *cursor;
      for (;;) {
        if (c.inner && c.inner->has(c.innerNext)) return (*c.inner)[c.innerNext++];
        c.inner.reset();
        if (!c.outer.has(c.next)) return std::nullopt;
        const Alternative<A>& a = c.outer[c.next++];
        c.inner = parts->k(a.first)(a.second);
        c.innerNext = 0;
      }
    });
  };
}

// `m`, then `next` on each of its states; m's results are dropped.
template <class A, class B>
MState<B> then(MState<A> m, MState<B> next) {
  return bind(std::move(m), [next = std::move(next)](const A&) { return next; });
}

// Runs `m` n times in sequence and collects the results in run order.
template <class T>
MState<std::vector<T>> replicate(std::size_t n, MState<T> m);
// Runs the actions one after another (each on every state of the one
// before) and collects the results of each path in action order. Unlike a
// chain of `bind`s, any number of actions runs on a bounded stack.
template <class T>
MState<std::vector<T>> sequenceAll(std::vector<MState<T>> actions);

template <class T>
Alternatives<T> runMState(const MState<T>& m, const State& s) {
  return m(s);
}
template <class T>
Lazy<State> execMState(const MState<T>& m, const State& s);
template <class T>
Lazy<T> evalMState(const MState<T>& m, const State& s);

MState<Unit> put(State s);
MState<State> get();
template <class T>
MState<T> noway();
// The alternatives of m1 on s, then of m2 on s, and so on.
template <class T>
MState<T> fork(std::vector<MState<T>> actions);
// One alternative: the results of all actions' alternatives on s, computed on
// demand, and s itself; the states the actions built are dropped.
template <class T>
MState<Lazy<T>> collect(std::vector<MState<T>> actions);
template <class T>
MState<Lazy<T>> collectOne(MState<T> action);
// One alternative: the result of m's first alternative, if any, and s itself.
// Later alternatives of m are never computed.
template <class T>
MState<std::optional<T>> evalMaybe(MState<T> action);
MState<Unit> addDebugMsg(std::string text);

// ---------------------------------------------------------------------------
// Name tables and fresh names
// ---------------------------------------------------------------------------

// The map with `key` bound to `value`; when the key is already present its
// entry becomes a failure entry that stops the run when read. Never fails.
template <class K, class V, class L>
PMap<K, V, L> insertWithError(const K& key, V value, const PMap<K, V, L>& map);

// The value of `key`; stops the run when the key is missing ("The key …
// is not in the map …") or its entry is a failure entry.
template <class K, class V, class L>
const V& findOrFail(const PMap<K, V, L>& map, const K& key);

// The value of an entry met while walking a map; stops the run with the
// entry's text when it is a failure entry.
template <class Entry>
const auto& entryValue(const Entry& entry) {
  if (entry.failure) fatal((*entry.failure)());
  return entry.value;
}

MState<Id> lookupId(std::string name);
MState<Id> registerName(std::string name, Symbol symbol);  // `register` is a keyword
MState<Id> fresh(std::string prefix, Symbol symbol);
MState<Id> freshPvar(std::vector<Id> domain);
MState<Id> freshConst();
MState<Id> freshLabel();
MState<Id> freshIvar();
MState<Id> freshRvar();

// ---------------------------------------------------------------------------
// Term queries and substitution
// ---------------------------------------------------------------------------

std::vector<Id> vars(const Term& t);
std::vector<Id> vars(const std::vector<Term>& ts);
std::vector<Id> ivars(const State& s, const Term& t);
std::vector<Id> getDomain(const State& s, Id x);
Term substitute(const Substitution& sigma, const Term& t);
Term getRecipe(const State& s, const Term& t);
Mapping substituteMapping(const Substitution& sigma, const Mapping& e);
Flic substituteFlic(const Substitution& sigma, const Flic& flic);
Formula substituteFormula(const Substitution& sigma, const Formula& f);
Disequality substituteDisequality(const Substitution& sigma, const Disequality& d);
MemoryUpdate substituteMemoryUpdate(const Substitution& sigma, const MemoryUpdate& u);
Memory substituteMemory(const Substitution& sigma, const Memory& m);
// (privacy part, remainder with the privacy part applied inside its terms).
std::pair<Substitution, Substitution> partitionSub(const State& s, const Substitution& sigma);
bool isPriv(const State& s, const Substitution& sigma);

RightProcess substituteRightProcess(const State& s, const Substitution& sigma, const RightProcess& p);
LeftProcess substituteLeftProcess(const State& s, const Substitution& sigma, const LeftProcess& p);
Process substituteProcess(const State& s, const Substitution& sigma, const Process& p);
RightProcess letInRightProcess(Id x, const Term& t, const RightProcess& p);
LeftProcess letInLeftProcess(Id x, const Term& t, const LeftProcess& p);
Possibility substitutePossibility(const State& s, const Substitution& sigma, const Possibility& p);
// `f` with every term replaced through `onTerm`; unchanged nodes are kept.
Formula mapFormulaTerms(const Formula& f, const std::function<Term(const Term&)>& onTerm);
// `p` with every term replaced through `onTerm` and every released formula
// through `onReleased`; unchanged nodes are kept.
RightProcess mapRightProcess(const RightProcess& p, const std::function<Term(const Term&)>& onTerm,
                             const std::function<Formula(const Formula&)>& onReleased);


// ---------------------------------------------------------------------------
// Formula builders
// ---------------------------------------------------------------------------

Formula conjunction(const std::vector<Formula>& fs);
Formula disjunction(const std::vector<Formula>& fs);
Formula inDom(Id x, const std::vector<Id>& domain);
Formula alpha0(const State& s);
std::vector<std::pair<Term, Term>> substitutionEqs(const Substitution& sigma);
Formula substitutionFormula(const Substitution& sigma);
Formula constraintsFormula(const Substitution& sigma, const List<Substitution>& taus);
Formula getPhi(const Possibility& p);
std::pair<Formula, Formula> beta0(const State& s);

// ---------------------------------------------------------------------------
// Diagnostic text forms
// ---------------------------------------------------------------------------

// The one-line text in which a value stands inside a fatal failure text, at
// precedence 0 (a whole key or map) or 11 (a field of an alternative).
// Overloads exist for integers, texts, lists, pairs, maps and every model
// value.
std::string diagnosticText(std::int64_t value, int precedence = 0);
std::string diagnosticText(const std::string& value, int precedence = 0);
std::string diagnosticText(const Term& value, int precedence = 0);
std::string diagnosticText(const MarkTerm& value, int precedence = 0);
std::string diagnosticText(const NameTerm& value, int precedence = 0);
std::string diagnosticText(Mark value, int precedence = 0);
std::string diagnosticText(Mode value, int precedence = 0);
std::string diagnosticText(const Symbol& value, int precedence = 0);
std::string diagnosticText(const Formula& value, int precedence = 0);
std::string diagnosticText(const LeftProcess& value, int precedence = 0);
std::string diagnosticText(const RightProcess& value, int precedence = 0);
std::string diagnosticText(const Process& value, int precedence = 0);
std::string diagnosticText(const Mapping& value, int precedence = 0);
std::string diagnosticText(const MemoryUpdate& value, int precedence = 0);
std::string diagnosticText(const Possibility& value, int precedence = 0);
std::string diagnosticText(const State& value, int precedence = 0);
template <class T>
std::string diagnosticText(const std::vector<T>& value, int precedence = 0);
template <class T>
std::string diagnosticText(const List<T>& value, int precedence = 0);
template <class A, class B>
std::string diagnosticText(const std::pair<A, B>& value, int precedence = 0);
template <class K, class V, class L>
std::string diagnosticText(const PMap<K, V, L>& value, int precedence = 0);


// ===========================================================================
// Template definitions
// ===========================================================================

namespace detail {

inline std::size_t hashId(Id id) { return std::hash<Id>{}(id); }
inline std::size_t hashId(Mark m) { return static_cast<std::size_t>(m) * 0x9e3779b97f4a7c15ULL; }
inline std::size_t hashId(const std::string& s) { return std::hash<std::string>{}(s); }
inline std::size_t mixHash(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace detail

template <class I>
BasicTerm<I> BasicTerm<I>::var(I id) {
  std::size_t h = detail::mixHash(1, detail::hashId(id));
  return BasicTerm(detail::makePooled<const Node>(Node{std::move(id), true, {}, h, false}));
}

template <class I>
BasicTerm<I> BasicTerm<I>::comp(I head, std::vector<BasicTerm> args) {
  std::size_t h = detail::mixHash(2, detail::hashId(head));
  bool ground = true;
  for (const BasicTerm& a : args) {
    h = detail::mixHash(h, a.hash());
    ground = ground && a.ground();
  }
  return BasicTerm(
      detail::makePooled<const Node>(Node{std::move(head), false, std::move(args), h, ground}));
}

template <class I>
bool BasicTerm<I>::equalTerms(const BasicTerm& a, const BasicTerm& b) {
  std::vector<std::pair<const Node*, const Node*>> todo{{a.node_.get(), b.node_.get()}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x == y) continue;
    if (x->hash != y->hash || x->isVar != y->isVar || x->args.size() != y->args.size() ||
        !(x->id == y->id))
      return false;
    for (std::size_t i = 0; i < x->args.size(); ++i)
      todo.emplace_back(x->args[i].node_.get(), y->args[i].node_.get());
  }
  return true;
}

namespace detail {

// The results of one path of a sequence, newest first, shared between the
// paths that branch from it. Released without recursion.
template <class T>
struct ResultLink {
  T value;
  std::shared_ptr<const ResultLink> previous;
  ~ResultLink() { release(std::move(previous)); }
};

// The alternatives of running `count` steps in sequence from s, depth-first
// in order, with an explicit stack of the steps still open. `stepAt(i)` is
// the action of step i.
template <class T>
Alternatives<std::vector<T>> runSequence(std::function<const MState<T>&(std::size_t)> stepAt, std::size_t count,
                                         State s) {
  using Link = std::shared_ptr<const ResultLink<T>>;
  struct Frame {
    std::size_t step;
    Alternatives<T> alternatives;
    std::size_t next;
    Link results;
  };
  struct Cursor {
    bool started = false;
    std::vector<Frame> open;
  };
  auto cursor = std::make_shared<Cursor>();
  auto collectPath = [count](const Link& last) {
    std::vector<T> out;
    out.reserve(count);
    for (const ResultLink<T>* at = last.get(); at; at = at->previous.get()) out.push_back(at->value);
    std::reverse(out.begin(), out.end());
    return out;
  };
  return Alternatives<std::vector<T>>::generate(
      [stepAt = std::move(stepAt), count, s = std::move(s), cursor,
       collectPath]() -> std::optional<Alternative<std::vector<T>>> {
        Cursor& c = *cursor;
        if (!c.started) {
          c.started = true;
          if (count == 0) return Alternative<std::vector<T>>{std::vector<T>{}, s};
          c.open.push_back(Frame{0, stepAt(0)(s), 0, nullptr});
        }
        while (!c.open.empty()) {
          Frame& top = c.open.back();
          if (!top.alternatives.has(top.next)) {
            c.open.pop_back();
            continue;
          }
          const Alternative<T>& taken = top.alternatives[top.next++];
          Link results = std::make_shared<const ResultLink<T>>(ResultLink<T>{taken.first, top.results});
          std::size_t step = top.step + 1;
          State reached = taken.second;
          // A step whose alternatives are all taken needs no frame any more,
          // so a chain of deterministic steps keeps the stack short.
          if (top.alternatives.knownSize() == top.next) c.open.pop_back();
          if (step == count) return Alternative<std::vector<T>>{collectPath(results), std::move(reached)};
          c.open.push_back(Frame{step, stepAt(step)(reached), 0, std::move(results)});
        }
        return std::nullopt;
      });
}

}  // namespace detail

template <class T>
MState<std::vector<T>> replicate(std::size_t n, MState<T> m) {
  auto shared = std::make_shared<const MState<T>>(std::move(m));
  return [shared, n](const State& s) {
    return detail::runSequence<T>([shared](std::size_t) -> const MState<T>& { return *shared; }, n, s);
  };
}

template <class T>
MState<std::vector<T>> sequenceAll(std::vector<MState<T>> actions) {
  auto shared = std::make_shared<const std::vector<MState<T>>>(std::move(actions));
  return [shared](const State& s) {
    return detail::runSequence<T>([shared](std::size_t i) -> const MState<T>& { return (*shared)[i]; },
                                  shared->size(), s);
  };
}

template <class T, class F>
auto mapLazy(Lazy<T> list, F f) -> Lazy<std::invoke_result_t<F, const T&>> {
  using U = std::invoke_result_t<F, const T&>;
  auto next = std::make_shared<std::size_t>(0);
  return Lazy<U>::generate([list = std::move(list), f = std::move(f), next]() -> std::optional<U> {
    if (!list.has(*next)) return std::nullopt;
    return f(list[(*next)++]);
  });
}

template <class T>
Lazy<State> execMState(const MState<T>& m, const State& s) {
  return mapLazy(m(s), [](const Alternative<T>& a) { return a.second; });
}

template <class T>
Lazy<T> evalMState(const MState<T>& m, const State& s) {
  return mapLazy(m(s), [](const Alternative<T>& a) { return a.first; });
}

template <class T>
MState<T> noway() {
  return [](const State&) { return Alternatives<T>(); };
}

namespace detail {

// The alternatives of each action on s, one action after another, each action
// run only when the previous one is exhausted.
template <class T>
Alternatives<T> concatActions(std::shared_ptr<const std::vector<MState<T>>> actions, State s) {
  struct Cursor {
    std::size_t action = 0;
    std::optional<Alternatives<T>> current;
    std::size_t next = 0;
  };
  auto cursor = std::make_shared<Cursor>();
  return Alternatives<T>::generate(
      [actions = std::move(actions), s = std::move(s), cursor]() -> std::optional<Alternative<T>> {
        Cursor& c = *cursor;
        for (;;) {
          if (c.current && c.current->has(c.next)) return (*c.current)[c.next++];
          c.current.reset();
          if (c.action == actions->size()) return std::nullopt;
          c.current = (*actions)[c.action++](s);
          c.next = 0;
        }
      });
}

}  // namespace detail

template <class T>
MState<T> fork(std::vector<MState<T>> actions) {
  auto shared = std::make_shared<const std::vector<MState<T>>>(std::move(actions));
  return [shared](const State& s) { return detail::concatActions<T>(shared, s); };
}

template <class T>
MState<Lazy<T>> collect(std::vector<MState<T>> actions) {
  auto shared = std::make_shared<const std::vector<MState<T>>>(std::move(actions));
  return [shared](const State& s) {
    Lazy<T> results = mapLazy(detail::concatActions<T>(shared, s),
                              [](const Alternative<T>& a) { return a.first; });
    return Alternatives<Lazy<T>>::single(Alternative<Lazy<T>>{std::move(results), s});
  };
}

template <class T>
MState<Lazy<T>> collectOne(MState<T> action) {
  return collect(std::vector<MState<T>>{std::move(action)});
}

template <class T>
MState<std::optional<T>> evalMaybe(MState<T> action) {
  auto shared = std::make_shared<const MState<T>>(std::move(action));
  return [shared](const State& s) {
    Alternatives<T> all = (*shared)(s);
    std::optional<T> first;
    if (all.has(0)) first = all[0].first;
    return Alternatives<std::optional<T>>::single(Alternative<std::optional<T>>{std::move(first), s});
  };
}

template <class K, class V, class L>
PMap<K, V, L> insertWithError(const K& key, V value, const PMap<K, V, L>& map) {
  if (!map.contains(key)) return map.insert(key, std::move(value));
  return map.markFailed(key, [key, map]() {
    return "The key " + diagnosticText(key) + " is already defined in the map " + diagnosticText(map);
  });
}

template <class K, class V, class L>
const V& findOrFail(const PMap<K, V, L>& map, const K& key) {
  const auto* entry = map.findEntry(key);
  if (!entry) fatal("The key " + diagnosticText(key) + " is not in the map " + diagnosticText(map));
  if (entry->failure) fatal((*entry->failure)());
  return entry->value;
}

template <class T>
std::string diagnosticText(const std::vector<T>& value, int) {
  std::string out = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i) out += ',';
    out += diagnosticText(value[i], 0);
  }
  return out + "]";
}

template <class T>
std::string diagnosticText(const List<T>& value, int) {
  return diagnosticText(value.toVector(), 0);
}

template <class A, class B>
std::string diagnosticText(const std::pair<A, B>& value, int) {
  return "(" + diagnosticText(value.first, 0) + "," + diagnosticText(value.second, 0) + ")";
}

template <class K, class V, class L>
std::string diagnosticText(const PMap<K, V, L>& value, int precedence) {
  std::string out = "fromList [";
  bool first = true;
  for (const auto& entry : value) {
    if (!first) out += ',';
    first = false;
    out += "(" + diagnosticText(entry.key, 0) + "," + diagnosticText(entry.value, 0) + ")";
  }
  out += "]";
  return precedence >= 11 ? "(" + out + ")" : out;
}

}  // namespace tarvik
