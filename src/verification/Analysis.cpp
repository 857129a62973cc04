#include "verification/Analysis.h"

#include <algorithm>
#include <string>

#include "engine/LazyIntruder.h"
#include "engine/Reachability.h"
#include "verification/ComposeChecks.h"

namespace tarvik {

namespace {

Alternatives<Unit> only(State s) { return Alternatives<Unit>::single(Alternative<Unit>{Unit{}, std::move(s)}); }

Term labelConstant(Id label) { return Comp(label, {}); }

template <class T>
bool contains(const std::vector<T>& xs, const T& x) {
  return std::find(xs.begin(), xs.end(), x) != xs.end();
}

bool contains(const List<Id>& xs, Id x) { return std::find(xs.begin(), xs.end(), x) != xs.end(); }

Mark rootMark(const MarkTerm& marking) { return marking.id(); }

// The message received under `label` in p (the label constant itself when p
// has no such entry).
Term messageAt(Id label, const Possibility& p) { return cook(p.pFlic, labelConstant(label)); }

// ---------------------------------------------------------------------------
// The destructors message
// ---------------------------------------------------------------------------

// ["a","b"]
std::string nameList(const State& s, const std::vector<Id>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += '"' + findOrFail(s.nameTab, ids[i]) + '"';
  }
  return out + "]";
}

// [("crypt",["dcrypt"]),...] in ascending constructor id.
std::string destructorTable(const State& s) {
  std::string out = "[";
  bool first = true;
  for (const auto& entry : s.destructors) {
    if (!first) out += ',';
    first = false;
    out += "(\"" + findOrFail(s.nameTab, entry.key) + "\"," + nameList(s, entryValue(entry)) + ")";
  }
  return out + "]";
}

[[noreturn]] void destructorsFailure(const State& s, const std::vector<Id>& publicDestructors) {
  fatal("Analysis.applyOracle. Destructors are: " + nameList(s, publicDestructors) + "\n" +
        destructorTable(s));
}

// ---------------------------------------------------------------------------
// Reordering by matching possibilities
// ---------------------------------------------------------------------------

// The matching possibilities for (label, f), each changed by `change`, in
// front of all others; both groups keep their order.
template <class Change>
State reorder(const State& s, Id label, Id f, Change change) {
  std::vector<Possibility> matching;
  std::vector<Possibility> others;
  for (const Possibility& p : s.possibilities) {
    if (isCompWith(f, label, p))
      matching.push_back(change(p));
    else
      others.push_back(p);
  }
  matching.insert(matching.end(), others.begin(), others.end());
  State next = s;
  next.possibilities = List<Possibility>(std::move(matching));
  return next;
}

bool anyMatching(const State& s, Id label, Id f) {
  return std::any_of(s.possibilities.begin(), s.possibilities.end(),
                     [&](const Possibility& p) { return isCompWith(f, label, p); });
}

// Each argument of the message at `label` in p to its argument marking; a
// later equal argument wins. When the analysed entry carries a single mark
// (its message was a variable when received), there are no argument
// markings: the entries of `newLabels` keep the markings they were received
// with.
ArgumentMap argumentMap(const Possibility& p, Id label, const std::vector<Id>& newLabels) {
  Term message = messageAt(label, p);
  if (!message.isComp()) fatal("Analysis.argumentMap");
  MarkTerm marking = getMarking(label, p.pFlic);
  ArgumentMap arguments;
  if (marking.isVar()) {
    for (const Mapping& e : p.pFlic)
      if (const Rcv* r = std::get_if<Rcv>(&e); r && contains(newLabels, r->label))
        arguments = arguments.insert(r->message, r->marking);
    return arguments;
  }
  const std::vector<Term>& args = message.args();
  const std::vector<MarkTerm>& marks = marking.args();
  for (std::size_t i = 0; i < args.size() && i < marks.size(); ++i)
    arguments = arguments.insert(args[i], marks[i]);
  return arguments;
}

// True when the intruder can build t by composition alone: t is one of his
// own variables, or a message received under a label other than `own`, or
// a public function applied to terms he can build.
bool intruderCanBuild(const State& s, const Flic& flic, Id own, const Term& t) {
  auto received = [&](const Term& u) {
    for (const Mapping& e : flic)
      if (const Rcv* r = std::get_if<Rcv>(&e); r && r->label != own && r->message == u) return true;
    return false;
  };
  std::vector<const Term*> todo{&t};
  while (!todo.empty()) {
    const Term* u = todo.back();
    todo.pop_back();
    if (received(*u)) continue;
    if (u->isVar()) {
      const Symbol* kind = s.symTab.find(u->id());
      if (kind && std::holds_alternative<Ivar>(*kind)) continue;
      return false;
    }
    if (!contains(s.public_, u->id())) return false;
    for (const Term& arg : u->args()) todo.push_back(&arg);
  }
  return true;
}

// The marking of a decryption's plaintext that is no argument of the
// analysed message. A one-argument rule is matched against the key alone,
// so the plaintext comes from whatever key the intruder handed in: one he
// built himself, or a message received under another label. A rule may
// also yield a deeper subterm or a term of its own, such as a constant. A
// plaintext the intruder can build by composition teaches him nothing, and
// what he received is taken apart under its own label, so such a plaintext
// is `Done`; marking it to be analysed would let his own compositions feed
// the analysis forever. Any other plaintext is new knowledge and is marked
// as a newly received message is.
MarkTerm foreignPlaintextMarking(const State& s, const Flic& flic, const Rcv& plaintext) {
  if (intruderCanBuild(s, flic, plaintext.label, plaintext.message)) return Var(Mark::Done);
  return initialMarking(s, plaintext.message);
}

// The labels of the `Rcv` entries among `entries`, in order.
std::vector<Id> receivedLabels(const std::vector<Mapping>& entries) {
  std::vector<Id> labels;
  for (const Mapping& e : entries)
    if (const Rcv* r = std::get_if<Rcv>(&e)) labels.push_back(r->label);
  return labels;
}

// The labels of the head possibility that are not in `earlierLabels`.
std::vector<Id> newLabelsOf(const State& s, const std::vector<Id>& earlierLabels, const char* operation) {
  if (s.possibilities.empty()) fatal(operation);
  std::vector<Id> fresh;
  for (Id l : dom(s.possibilities.front().pFlic))
    if (!contains(earlierLabels, l)) fresh.push_back(l);
  return fresh;
}

MState<Unit> updateMarking(Id f, Id label, const std::vector<Id>& earlierLabels, MState<Unit> markNewEntries,
                           const char* operation) {
  return [=](const State& s) {
    if (newLabelsOf(s, earlierLabels, operation).empty()) return replaceTodo(label, Mark::Hold, f)(s);
    return then(replaceTodo(label, Mark::Done, f), then(markNewEntries, replaceHold()))(s);
  };
}

}  // namespace

// ---------------------------------------------------------------------------
// Loop and oracles
// ---------------------------------------------------------------------------

MState<Unit> analyze() {
  return untilFinal([](const State& s) -> std::optional<Alternatives<Unit>> {
    if (isAnalyzed(s)) return std::nullopt;
    return analyzeOne()(s);
  });
}

MState<Unit> analyzeOne() {
  return [](const State& s) {
    if (s.possibilities.empty()) return Alternatives<Unit>();
    std::optional<std::pair<Id, Possibility>> found =
        findTodo(dom(s.possibilities.front().pFlic), s.possibilities);
    if (!found) fatal("Analysis.analyzeOne");
    return applyOracle(found->first, found->second)(s);
  };
}

bool isAnalyzed(const State& s) {
  if (s.possibilities.empty()) return false;
  for (const Possibility& p : s.possibilities)
    for (const Mapping& e : p.pFlic)
      if (const Rcv* r = std::get_if<Rcv>(&e); r && isTodo(r->marking)) return false;
  return true;
}

bool isTodo(const MarkTerm& marking) {
  if (marking.isVar()) {
    if (marking.id() == Mark::Todo) fatal("Analysis.isTodo");
    return false;
  }
  return marking.id() == Mark::Todo;
}

std::optional<std::pair<Id, Possibility>> findTodo(const std::vector<Id>& labels,
                                                   const List<Possibility>& possibilities) {
  for (Id label : labels)
    for (const Possibility& p : possibilities)
      if (isTodo(getMarking(label, p.pFlic))) return std::pair<Id, Possibility>{label, p};
  return std::nullopt;
}

MState<Unit> applyOracle(Id label, Possibility p) {
  return [label, p = std::move(p)](const State& s) {
    Term message = messageAt(label, p);
    if (message.isVar()) fatal("Analysis.applyOracle");
    Id f = message.id();
    std::vector<Id> earlierLabels = dom(p.pFlic);
    if (isTransparent(s, f))
      return then(transparency(f, label), updateMarkingTransparency(f, label, earlierLabels))(s);
    std::vector<Id> publicDestructors;
    for (Id d : findOrFail(s.destructors, f))
      if (contains(s.public_, d)) publicDestructors.push_back(d);
    if (publicDestructors.size() != 1) destructorsFailure(s, publicDestructors);
    return then(decryption(publicDestructors.front(), label),
                updateMarkingDecryption(f, label, std::move(earlierLabels)))(s);
  };
}

bool isTransparent(const State& s, Id f) { return contains(s.transparent, f); }

LeftProcess decryptionOracle(Id destructor) {
  RightProcess sendResultThenKey = Send{Var(2), RightProcess(Send{Var(0), RightProcess(Nil{})})};
  LeftProcess tryIt = Try{2, destructor, {Var(0), Var(1)}, LeftProcess(New{{}, sendResultThenKey}),
                          LeftProcess(New{{}, RightProcess(Nil{})})};
  return Receive{0, LeftProcess(Receive{1, tryIt})};
}

LeftProcess transparencyOracle(const State& s, Id f) {
  const Fun* fun = std::get_if<Fun>(&findOrFail(s.symTab, f));
  if (!fun) fatal("Analysis.transparencyOracle");
  const std::int64_t arity = fun->arity;
  const std::vector<Id>& ds = findOrFail(s.destructors, f);
  // A component that no destructor yields could not be sent.
  if (static_cast<std::int64_t>(ds.size()) < arity) fatal("Analysis.transparencyOracle");
  RightProcess sends = Nil{};
  for (std::int64_t i = arity; i >= 1; --i) sends = Send{Var(i), sends};
  LeftProcess body = New{{}, sends};
  for (std::int64_t i = arity; i >= 1; --i)
    body = Try{i, ds[static_cast<std::size_t>(i - 1)], {Var(0)}, body, LeftProcess(New{{}, RightProcess(Nil{})})};
  return Receive{0, body};
}

MState<Unit> decryption(Id destructor, Id label) {
  return then(initProcess(decryptionOracle(destructor)),
              then(receive(), then(receive(), continueWithLabel(label))));
}

MState<Unit> transparency(Id f, Id label) {
  return [f, label](const State& s) {
    return then(initProcess(transparencyOracle(s, f)), then(receive(), continueWithLabel(label)))(s);
  };
}

MState<Unit> continueWithLabel(Id label) {
  return [label](const State& s) {
    if (s.possibilities.empty() || s.possibilities.front().pFlic.empty()) fatal("Analysis.continueWithLabel");
    const Snd* last = std::get_if<Snd>(&s.possibilities.front().pFlic.back());
    if (!last) fatal("Analysis.continueWithLabel");
    State bound = s;
    bound.stRho = insertWithError(last->recipeVar, labelConstant(label), s.stRho);
    RecipeMap rho = RecipeMap{}.insert(last->recipeVar, labelConstant(label));
    return then(applyRho(std::move(rho)), then(evaluate(), composeCheck()))(bound);
  };
}

// ---------------------------------------------------------------------------
// Markings
// ---------------------------------------------------------------------------

MarkTerm getMarking(Id label, const Flic& flic) {
  for (const Mapping& e : flic)
    if (const Rcv* r = std::get_if<Rcv>(&e); r && r->label == label) return r->marking;
  fatal("Analysis.getMarking");
}

bool isCompWith(Id f, Id label, const Possibility& p) {
  Term message = messageAt(label, p);
  return message.isComp() && message.id() == f;
}

Flic replaceTodoFlic(Id label, Mark mark, const Flic& flic) {
  for (std::size_t i = 0; i < flic.size(); ++i) {
    const Rcv* r = std::get_if<Rcv>(&flic[i]);
    if (!r || r->label != label) continue;
    if (rootMark(r->marking) != Mark::Todo) return flic;
    MarkTerm marking = r->marking.isVar() ? Var(mark) : Comp(mark, r->marking.args());
    return flic.replaceAt(i, Rcv{r->label, r->message, std::move(marking)});
  }
  fatal("Analysis.replaceTodoFlic");
}

Flic replaceHoldFlic(const Flic& flic) {
  for (std::size_t i = 0; i < flic.size(); ++i) {
    const Rcv* r = std::get_if<Rcv>(&flic[i]);
    if (!r || !r->marking.isComp() || r->marking.id() != Mark::Hold) continue;
    return flic.replaceAt(i, Rcv{r->label, r->message, Comp(Mark::Todo, r->marking.args())});
  }
  return flic;
}

Flic setMarkings(const std::vector<Id>& labels, const ArgumentMap& arguments, const Flic& flic) {
  std::vector<Mapping> entries;
  entries.reserve(flic.size());
  bool any = false;
  for (const Mapping& e : flic) {
    const Rcv* r = std::get_if<Rcv>(&e);
    if (!r || !contains(labels, r->label)) {
      entries.push_back(e);
      continue;
    }
    any = true;
    entries.push_back(Rcv{r->label, r->message, findOrFail(arguments, r->message)});
  }
  if (!any) fatal("Analysis.setMarkings");
  return Flic(std::move(entries));
}

MState<Unit> replaceTodo(Id label, Mark mark, Id f) {
  return [=](const State& s) {
    return only(reorder(s, label, f, [&](const Possibility& p) {
      Possibility next = p;
      next.pFlic = replaceTodoFlic(label, mark, p.pFlic);
      return next;
    }));
  };
}

MState<Unit> replaceHold() {
  return [](const State& s) {
    std::vector<Possibility> updated;
    updated.reserve(s.possibilities.size());
    for (const Possibility& p : s.possibilities) {
      Possibility next = p;
      next.pFlic = replaceHoldFlic(p.pFlic);
      updated.push_back(std::move(next));
    }
    State next = s;
    next.possibilities = List<Possibility>(std::move(updated));
    return only(std::move(next));
  };
}

MState<Unit> updateLast(Id f, Id label) {
  return [=](const State& s) {
    return only(reorder(s, label, f, [&](const Possibility& p) {
      std::vector<Mapping> lastTwo = lastN(2, p.pFlic);
      const Rcv* plaintext = lastTwo.size() == 2 ? std::get_if<Rcv>(&lastTwo[0]) : nullptr;
      const Rcv* key = lastTwo.size() == 2 ? std::get_if<Rcv>(&lastTwo[1]) : nullptr;
      if (!plaintext || !key) fatal("Analysis.updateLast");
      ArgumentMap arguments = argumentMap(p, label, {plaintext->label, key->label});
      if (!arguments.contains(plaintext->message))
        arguments = arguments.insert(plaintext->message, foreignPlaintextMarking(s, p.pFlic, *plaintext));
      // The intruder supplied the key itself: nothing to learn from it.
      arguments = arguments.insert(key->message, Var(Mark::Done));
      Possibility next = p;
      next.pFlic = setMarkings({plaintext->label, key->label}, arguments, p.pFlic);
      return next;
    }));
  };
}

MState<Unit> updateLastN(Id f, Id label) {
  return [=](const State& s) {
    if (!anyMatching(s, label, f)) return only(s);
    const Fun* fun = std::get_if<Fun>(&findOrFail(s.symTab, f));
    if (!fun) fatal("Analysis.updateLastN");
    const std::int64_t arity = fun->arity;
    return only(reorder(s, label, f, [&](const Possibility& p) {
      std::vector<Id> components = receivedLabels(lastN(arity, p.pFlic));
      Possibility next = p;
      next.pFlic = setMarkings(components, argumentMap(p, label, components), p.pFlic);
      return next;
    }));
  };
}

MState<Unit> updateMarkingDecryption(Id f, Id label, std::vector<Id> earlierLabels) {
  return updateMarking(f, label, earlierLabels, updateLast(f, label), "Analysis.updateMarkingDecryption");
}

MState<Unit> updateMarkingTransparency(Id f, Id label, std::vector<Id> earlierLabels) {
  return updateMarking(f, label, earlierLabels, updateLastN(f, label), "Analysis.updateMarkingTransparency");
}

}  // namespace tarvik
