#include "verification/Analysis.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/LazyIntruder.h"
#include "engine/Reachability.h"
#include "engine/Unification.h"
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

std::vector<Id> publicDestructorsOf(const State& s, Id f) {
  std::vector<Id> found;
  for (Id d : findOrFail(s.destructors, f))
    if (contains(s.public_, d)) found.push_back(d);
  return found;
}

// ---------------------------------------------------------------------------
// Reordering by matching possibilities
// ---------------------------------------------------------------------------

// The matching possibilities for (label, f), each changed by `change`, in
// front of all others, each changed by `changeOther`; both groups keep their
// order.
template <class Change, class ChangeOther>
State reorder(const State& s, Id label, Id f, Change change, ChangeOther changeOther) {
  std::vector<Possibility> matching;
  std::vector<Possibility> others;
  for (const Possibility& p : s.possibilities) {
    if (isCompWith(f, label, p))
      matching.push_back(change(p));
    else
      others.push_back(changeOther(p));
  }
  matching.insert(matching.end(), others.begin(), others.end());
  State next = s;
  next.possibilities = List<Possibility>(std::move(matching));
  return next;
}

template <class Change>
State reorder(const State& s, Id label, Id f, Change change) {
  return reorder(s, label, f, change, [](const Possibility& p) { return p; });
}

bool anyMatching(const State& s, Id label, Id f) {
  return std::any_of(s.possibilities.begin(), s.possibilities.end(),
                     [&](const Possibility& p) { return isCompWith(f, label, p); });
}

// The term as p's choices of privacy values make it. A frame keeps its
// messages over the privacy variables, while an oracle run after a choice
// sends terms with the chosen values in their place.
Term underChoices(const Substitution& choices, const Term& t) { return choices.empty() ? t : substitute(choices, t); }
Term underChoices(const Possibility& p, const Term& t) { return underChoices(p.pSigma, t); }

// Each argument of the message at `label` in p, under p's choices, to its
// argument marking; a later equal argument wins. Requires a composed
// marking at `label`.
ArgumentMap argumentMap(const Possibility& p, Id label) {
  Term message = messageAt(label, p);
  MarkTerm marking = getMarking(label, p.pFlic);
  if (!message.isComp() || !marking.isComp()) fatal("Analysis.argumentMap");
  ArgumentMap arguments;
  const std::vector<Term>& args = message.args();
  const std::vector<MarkTerm>& marks = marking.args();
  for (std::size_t i = 0; i < args.size() && i < marks.size(); ++i)
    arguments = arguments.insert(underChoices(p, args[i]), marks[i]);
  return arguments;
}

// The map without `message`, so that looking it up stops the run.
ArgumentMap without(const ArgumentMap& arguments, const Term& message) {
  ArgumentMap kept;
  for (const auto& entry : arguments)
    if (entry.key != message) kept = kept.insert(entry.key, entryValue(entry));
  return kept;
}

// ---------------------------------------------------------------------------
// The order in which a rule's result is smaller than what it came from
// ---------------------------------------------------------------------------

// A strict order on function symbols read off the rules: the constructor a
// rule takes apart stands above every symbol of its result, unless the
// rules also lead back from that symbol to the constructor.
class SymbolPrecedence {
 public:
  explicit SymbolPrecedence(const State& s) {
    for (const auto& entry : s.destructors)
      for (Id d : entryValue(entry))
        if (const Rule* rule = s.theory.find(d)) addResultSymbols(entry.key, rule->second);
    closeTransitively();
  }

  bool above(Id f, Id g) const { return reaches(f, g) && !reaches(g, f); }

 private:
  std::map<Id, std::set<Id>> below_;

  bool reaches(Id f, Id g) const {
    auto at = below_.find(f);
    return at != below_.end() && at->second.contains(g);
  }

  void addResultSymbols(Id constructor, const Term& result) {
    std::vector<const Term*> todo{&result};
    while (!todo.empty()) {
      const Term* u = todo.back();
      todo.pop_back();
      if (u->isVar()) continue;
      below_[constructor].insert(u->id());
      for (const Term& arg : u->args()) todo.push_back(&arg);
    }
  }

  void closeTransitively() {
    for (bool grew = true; grew;) {
      grew = false;
      for (auto& [f, reached] : below_)
        for (Id g : std::vector<Id>(reached.begin(), reached.end()))
          if (auto at = below_.find(g); at != below_.end())
            for (Id h : at->second) grew = reached.insert(h).second || grew;
    }
  }
};

// The lexicographic path order over `precedence`. Each pair of subterms is
// compared once and its answer remembered, which keeps a comparison
// polynomial in the sizes of the two terms. A budget of comparisons and a
// depth limit guard against pathological input: when either runs out the
// answer is "not smaller", which only ever stops a run.
class PathOrder {
 public:
  explicit PathOrder(const SymbolPrecedence& precedence) : precedence_(precedence) {}

  bool greater(const Term& s, const Term& t) { return greater(s, t, 0); }

 private:
  static constexpr int budget = 100000;
  static constexpr int maxDepth = 500;
  const SymbolPrecedence& precedence_;
  int spent_ = 0;

  struct PairHash {
    std::size_t operator()(const std::pair<const void*, const void*>& p) const {
      return std::hash<const void*>{}(p.first) * 31 + std::hash<const void*>{}(p.second);
    }
  };
  // Keyed by the nodes of the two terms, which both roots keep alive for the
  // whole comparison.
  std::unordered_map<std::pair<const void*, const void*>, bool, PairHash> answers_;

  bool greaterOrEqual(const Term& s, const Term& t, int depth) { return s == t || greater(s, t, depth); }

  bool greater(const Term& s, const Term& t, int depth) {
    if (s.isVar()) return false;
    const std::pair<const void*, const void*> key{s.identity(), t.identity()};
    if (auto known = answers_.find(key); known != answers_.end()) return known->second;
    const bool answer = compare(s, t, depth);
    answers_.emplace(key, answer);
    return answer;
  }

  bool compare(const Term& s, const Term& t, int depth) {
    if (++spent_ > budget || depth > maxDepth) return false;
    if (t.isVar()) return s != t && occursIn(t.id(), s);
    for (const Term& si : s.args())
      if (greaterOrEqual(si, t, depth + 1)) return true;
    if (!aboveEveryArgument(s, t, depth)) return false;
    if (precedence_.above(s.id(), t.id())) return true;
    return s.id() == t.id() && lexicographicallyGreater(s.args(), t.args(), depth);
  }

  bool aboveEveryArgument(const Term& s, const Term& t, int depth) {
    for (const Term& tj : t.args())
      if (!greater(s, tj, depth + 1)) return false;
    return true;
  }

  bool lexicographicallyGreater(const std::vector<Term>& ss, const std::vector<Term>& ts, int depth) {
    for (std::size_t i = 0; i < ss.size() && i < ts.size(); ++i)
      if (ss[i] != ts[i]) return greater(ss[i], ts[i], depth + 1);
    return ss.size() > ts.size();
  }
};

// True when every variable of t is a privacy variable. Privacy variables
// only ever become constants, so such a term keeps its size for good.
bool onlyPrivacyVariables(const State& s, const Term& t) {
  if (t.ground()) return true;
  return std::ranges::all_of(vars(t), [&](Id x) {
    const Symbol* kind = s.symTab.find(x);
    return kind && std::holds_alternative<Pvar>(*kind);
  });
}

// A received entry of a possibility.
struct ReceivedEntry {
  Id label;
  Term message;
  const MarkTerm* marking;
};

// p's received entries, oldest first.
std::vector<ReceivedEntry> receivedEntries(const Possibility& p) {
  std::vector<ReceivedEntry> entries;
  entries.reserve(p.pFlic.size());
  for (const Mapping& e : p.pFlic)
    if (const Rcv* r = std::get_if<Rcv>(&e)) entries.push_back({r->label, r->message, &r->marking});
  return entries;
}

// The message under `label` among `frame`.
const Term* messageUnder(const std::vector<ReceivedEntry>& frame, Id label) {
  for (const ReceivedEntry& r : frame)
    if (r.label == label) return &r.message;
  return nullptr;
}

// True when the entry's message is, or will be, taken apart under its own
// label: its marking is composed. A single mark on a message with
// something to take apart (a key the intruder supplied, a message that was
// his variable when received) promises no analysis. The entries of
// `excluded`, whose markings are being decided, never count.
bool takenApartUnderItsLabel(const State& s, const ReceivedEntry& r, const std::vector<Id>& excluded) {
  if (contains(excluded, r.label)) return false;
  return r.marking->isComp() || r.message.isVar() || !hasPublicDestructor(s, r.message.id());
}

// True when another frame entry, taken apart under its own label, holds the
// same message.
bool receivedElsewhere(const State& s, const std::vector<ReceivedEntry>& frame, const Term& message,
                       const std::vector<Id>& excluded) {
  return std::ranges::any_of(frame, [&](const ReceivedEntry& r) {
    return r.message == message && takenApartUnderItsLabel(s, r, excluded);
  });
}

// True when t is a proper subterm of a message, free of intruder
// variables, that the frame held when the analysis began (its label is
// older than `analysisStart`).
bool insideAnEarlierMessage(const State& s, const std::vector<ReceivedEntry>& frame, Id analysisStart,
                            const Term& t) {
  for (const ReceivedEntry& r : frame) {
    if (r.label >= analysisStart || r.message == t || !onlyPrivacyVariables(s, r.message)) continue;
    std::vector<const Term*> todo{&r.message};
    while (!todo.empty()) {
      const Term* u = todo.back();
      todo.pop_back();
      if (*u == t) return true;
      for (const Term& arg : u->args()) todo.push_back(&arg);
    }
  }
  return false;
}

// True when `result` is built with public functions alone over the
// variables among `arguments`: whoever holds the arguments builds it.
bool builtFromArguments(const State& s, const Term& result, const std::vector<Term>& arguments) {
  std::vector<const Term*> todo{&result};
  while (!todo.empty()) {
    const Term* u = todo.back();
    todo.pop_back();
    if (u->isVar()) {
      if (!contains(arguments, *u)) return false;
      continue;
    }
    if (!contains(s.public_, u->id())) return false;
    for (const Term& arg : u->args()) todo.push_back(&arg);
  }
  return true;
}

// True when every public destructor of f yields, from an f-term, only what
// its arguments and the key the intruder hands in build with public
// functions (an argument itself, most often), so that the intruder, taking
// apart an f-term, gets back nothing he could not build from what it was
// made of and what he holds. Private destructors serve the protocol's own
// `try`s, and the public rules of one's own over a transparent constructor
// give nothing the projections do not.
bool yieldsOnlyArguments(const State& s, Id f) {
  // The intruder takes pairs and private keys apart with the built-in
  // projections alone, which give back arguments.
  if (isTransparent(s, f)) return true;
  const std::vector<Id>* destructors = s.destructors.find(f);
  if (!destructors) return true;
  for (Id d : *destructors) {
    if (!contains(s.public_, d)) continue;
    const Rule* rule = s.theory.find(d);
    if (!rule) return false;
    bool found = false;
    for (const Term& pattern : rule->first) {
      if (!pattern.isComp() || pattern.id() != f) continue;
      std::vector<Term> known = pattern.args();
      // A key that is a bare variable is whatever the intruder hands in.
      if (rule->first.size() == 2 && rule->first.front().isVar()) known.push_back(rule->first.front());
      found = found || builtFromArguments(s, rule->second, known);
    }
    if (!found) return false;
  }
  return true;
}

// True when the intruder builds t from messages of entries taken apart under
// their own labels and his own variables, applying only public functions
// whose destructors give back nothing but their arguments: taking t apart
// then yields only what he used to build it.
bool intruderBuildsHarmlessly(const State& s, const std::vector<ReceivedEntry>& frame,
                              const std::vector<Id>& excluded, const Term& t) {
  std::vector<const Term*> todo{&t};
  while (!todo.empty()) {
    const Term* u = todo.back();
    todo.pop_back();
    if (receivedElsewhere(s, frame, *u, excluded)) continue;
    if (u->isVar()) {
      const Symbol* kind = s.symTab.find(u->id());
      if (kind && std::holds_alternative<Ivar>(*kind)) continue;
      return false;
    }
    if (!contains(s.public_, u->id()) || !yieldsOnlyArguments(s, u->id())) return false;
    for (const Term& arg : u->args()) todo.push_back(&arg);
  }
  return true;
}

// True when the rule of f's one public destructor has a single argument
// pattern, which the decryption oracle matches against the key.
bool matchedAgainstTheKey(const State& s, Id f) {
  std::vector<Id> destructors = publicDestructorsOf(s, f);
  const Rule* rule = destructors.size() == 1 ? s.theory.find(destructors.front()) : nullptr;
  return rule && rule->first.size() < 2;
}

// True when `message` is, free of intruder variables, the message of an
// entry that the frame held when the analysis began.
bool heldAtTheStart(const State& s, const std::vector<ReceivedEntry>& frame, Id analysisStart, const Term& message) {
  for (const ReceivedEntry& r : frame)
    if (r.label < analysisStart && r.message == message) return onlyPrivacyVariables(s, message);
  return false;
}

// True when every variable of the rule's result occurs in the pattern of
// the analysed message, its last argument pattern: the key it is handed
// does not change the result.
bool resultFixedByTheMessage(const Rule& rule) {
  if (rule.first.size() < 2) return false;
  const std::vector<Id> inMessage = vars(rule.first.back());
  return std::ranges::all_of(vars(rule.second), [&](Id x) { return contains(inMessage, x); });
}

// True when the rule of f's destructor read only messages that the frame held
// when the analysis began: the key, unless the result does not depend on
// it, and the analysed message unless the rule is matched against the key
// alone. Its result is then one of finitely many.
bool fromMessagesHeldAtTheStart(const State& s, const std::vector<ReceivedEntry>& frame, Id f, Id label,
                                Id analysisStart, const Term& key) {
  std::vector<Id> destructors = publicDestructorsOf(s, f);
  const Rule* rule = destructors.size() == 1 ? s.theory.find(destructors.front()) : nullptr;
  if (!rule) return false;
  if (!resultFixedByTheMessage(*rule) && !heldAtTheStart(s, frame, analysisStart, key)) return false;
  const Term* analysed = messageUnder(frame, label);
  return rule->first.size() < 2 || (analysed && heldAtTheStart(s, frame, analysisStart, *analysed));
}

// The marking of a term that an experiment added and that no argument
// marking covers, or nothing when the run must stop on it: a decryption's
// plaintext that is no argument of the analysed message (a one-argument
// rule is matched against the key alone, and a rule may yield a deeper
// subterm or a term of its own), or a key whose head can be taken apart.
//
// A term with nothing to take apart is marked as a received message is.
// One that another entry holds and that entry is taken apart under its own
// label is `Done`. So is one that the intruder builds from such entries with
// functions whose destructors give back only arguments: taking it apart
// teaches him nothing. Any other term is analysed as a newly received
// message only when it holds no intruder variable and either lies below the
// message at `label` in the path order that the rules give, or inside a
// message the frame held when the analysis began, or is the plaintext of a
// rule that read only such messages. That keeps the analysis finite: such a
// term and all that is derived from it are fixed terms, each below the one
// it came from in a well-founded order, except for finitely many new terms
// taken from inside, or made by one rule out of, the messages held at the
// start. Whatever else a rule yields (a term that grows, or one that embeds
// a key the intruder still chooses) could feed the analysis forever, and
// analysing nothing of it could lose knowledge.
//
// `frame` holds p's received entries. The path order compares the two terms
// as p's choices of privacy values make them: an oracle run after a choice
// sends terms with the chosen values where the frame keeps the variables.
std::optional<MarkTerm> markingOfANewTerm(const State& s, const Possibility& p,
                                          const std::vector<ReceivedEntry>& frame, Id f, Id label, Id analysisStart,
                                          const Term& message, const Term* keyOfThePlaintext,
                                          const std::vector<Id>& excluded) {
  MarkTerm received = initialMarking(s, message);
  if (received.isVar()) return received;
  if (intruderBuildsHarmlessly(s, frame, excluded, message)) return MarkTerm(Var(Mark::Done));
  if (!onlyPrivacyVariables(s, message)) return std::nullopt;
  const Term* analysed = messageUnder(frame, label);
  if (!analysed) fatal("Analysis.markingOfANewTerm");
  SymbolPrecedence precedence(s);
  if (PathOrder(precedence).greater(underChoices(p, *analysed), underChoices(p, message)) ||
      insideAnEarlierMessage(s, frame, analysisStart, message) ||
      (keyOfThePlaintext && fromMessagesHeldAtTheStart(s, frame, f, label, analysisStart, *keyOfThePlaintext)))
    return received;
  return std::nullopt;
}

// The frame of p after a decryption added its last two entries, plaintext
// then key, compared as p's choices make them. The key, which the intruder
// supplied, is `Done` unless its head can be taken apart and a new term's
// decision says to analyse it; it is marked so in every possibility,
// whatever its message at `label`. A plaintext gets the argument marking of
// the argument it equals where the analysed entry has argument markings. Every other plaintext, also every one where the
// analysed entry has no argument markings (a possibility whose message at
// `label` has another head or was the intruder's variable when received),
// is a new term as `markingOfANewTerm` decides. A term the run must stop on
// is left out of the map, so that `setMarkings` stops on its lookup.
// `oneArgumentRule` tells whether the rule was matched against the key.
Flic markDecryptionEntries(const State& s, const Possibility& p, bool matching, bool oneArgumentRule, Id f,
                           Id label, std::optional<Id> analysisStart) {
  std::vector<Mapping> lastTwo = lastN(2, p.pFlic);
  const Rcv* plaintext = lastTwo.size() == 2 ? std::get_if<Rcv>(&lastTwo[0]) : nullptr;
  const Rcv* key = lastTwo.size() == 2 ? std::get_if<Rcv>(&lastTwo[1]) : nullptr;
  if (!plaintext || !key) {
    if (matching) fatal("Analysis.updateLast");
    return p.pFlic;
  }
  const Id start = analysisStart.value_or(plaintext->label);
  const std::vector<Id> excluded{plaintext->label, key->label};
  const bool argumentMarkings = matching && getMarking(label, p.pFlic).isComp();
  ArgumentMap arguments = argumentMarkings ? argumentMap(p, label) : ArgumentMap{};
  const std::vector<ReceivedEntry> frame = receivedEntries(p);
  const Term plaintextMessage = underChoices(p, plaintext->message);
  const Term keyMessage = underChoices(p, key->message);
  // The intruder supplied the key himself, and the analysis never takes
  // apart what he built: a key holding his own variables, a key a
  // one-argument rule has just taken apart (giving the plaintext), and a key
  // that nothing shows can be analysed to an end are `Done`. Only a key that
  // is also the plaintext must be settled as a new term.
  std::optional<MarkTerm> keyMarking = Var(Mark::Done);
  if (onlyPrivacyVariables(s, key->message) && !oneArgumentRule) {
    keyMarking = markingOfANewTerm(s, p, frame, f, label, start, key->message, nullptr, excluded);
    if (!keyMarking && plaintextMessage != keyMessage) keyMarking = Var(Mark::Done);
  }
  if (plaintextMessage != keyMessage && !arguments.contains(plaintextMessage))
    if (std::optional<MarkTerm> marking =
            markingOfANewTerm(s, p, frame, f, label, start, plaintext->message, &key->message, excluded))
      arguments = arguments.insert(plaintextMessage, *marking);
  arguments = keyMarking ? arguments.insert(keyMessage, *keyMarking) : without(arguments, keyMessage);
  return setMarkings({plaintext->label, key->label}, arguments, p.pFlic, p.pSigma);
}

// The markings of the components a transparency run added under
// `components`: the argument markings, or, where the analysed entry has none
// (its message was the intruder's variable when received), each component
// decided as a new term.
ArgumentMap componentMarkings(const State& s, const Possibility& p, Id f, Id label, std::optional<Id> analysisStart,
                              const std::vector<Id>& components) {
  if (getMarking(label, p.pFlic).isComp()) return argumentMap(p, label);
  ArgumentMap markings;
  const std::vector<ReceivedEntry> frame = receivedEntries(p);
  const Id start = analysisStart.value_or(components.front());
  for (const ReceivedEntry& r : frame) {
    if (!contains(components, r.label)) continue;
    if (std::optional<MarkTerm> marking =
            markingOfANewTerm(s, p, frame, f, label, start, r.message, nullptr, components))
      markings = markings.insert(underChoices(p, r.message), *marking);
  }
  return markings;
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

// The message under `label` in p, when p has that label.
const Term* messageUnder(const Possibility& p, Id label) {
  for (const Mapping& e : p.pFlic)
    if (const Rcv* r = std::get_if<Rcv>(&e); r && r->label == label) return &r->message;
  return nullptr;
}

// The messages of p's entries under `labels`, in order.
std::vector<Term> messagesUnder(const Possibility& p, const std::vector<Id>& labels) {
  std::vector<Term> messages;
  for (Id l : labels)
    if (const Term* m = messageUnder(p, l)) messages.push_back(*m);
  return messages;
}

// True when, in every possibility, the entry at `position` from the end
// holds the message of one and the same earlier label.
bool repeatsOneEarlierLabel(const State& after, const std::vector<Id>& earlierLabels, std::size_t position) {
  auto entryFromEnd = [&](const Possibility& p) -> const Rcv* {
    if (p.pFlic.size() < position) return nullptr;
    return std::get_if<Rcv>(&p.pFlic[p.pFlic.size() - position]);
  };
  return std::ranges::any_of(earlierLabels, [&](Id l) {
    return std::ranges::all_of(after.possibilities, [&](const Possibility& p) {
      const Rcv* entry = entryFromEnd(p);
      const Term* earlier = messageUnder(p, l);
      return entry && earlier && *earlier == entry->message;
    });
  });
}

// True when a decryption outcome taught the intruder nothing: every
// possibility of `before` is still there with its earlier messages
// unchanged, and the plaintext and the key it sent repeat, in every
// possibility, the messages of one earlier label each.
bool onlyRepeats(const State& before, const State& after, const std::vector<Id>& earlierLabels) {
  if (after.possibilities.size() != before.possibilities.size()) return false;
  if (dom(after.possibilities.front().pFlic).size() != earlierLabels.size() + 2) return false;
  if (!repeatsOneEarlierLabel(after, earlierLabels, 2) || !repeatsOneEarlierLabel(after, earlierLabels, 1))
    return false;
  std::vector<std::vector<Term>> earlierMessages;
  for (const Possibility& p : before.possibilities) earlierMessages.push_back(messagesUnder(p, earlierLabels));
  return std::ranges::all_of(after.possibilities, [&](const Possibility& p) {
    return contains(earlierMessages, messagesUnder(p, earlierLabels));
  });
}

// True when the key of the decryption that led from `before` to `after` is
// the message of an earlier label other than `label`, in every
// possibility: the intruder chose that label's message as the key. The
// key's recipe variable is the first the experiment registered; the
// message's, the second, is bound to `label`.
bool keyIsAnotherLabel(const State& before, const State& after, Id label, const std::vector<Id>& earlierLabels) {
  for (const auto& entry : after.stRho) {
    if (entry.key < before.counter) continue;
    const Term& recipe = entryValue(entry);
    return recipe.isComp() && recipe.args().empty() && recipe.id() != label && contains(earlierLabels, recipe.id());
  }
  return false;
}

// The experiment without the outcomes that only repeat what the frames held,
// as long as another outcome remains: that one knows at least as much. A
// one-argument rule is matched against any key the intruder can supply,
// including the keys that earlier experiments handed back, and each of them
// would otherwise be one more state.
MState<Unit> droppingRepeats(MState<Unit> experiment, Id label, std::vector<Id> earlierLabels) {
  return [experiment = std::move(experiment), label, earlierLabels = std::move(earlierLabels)](const State& s) {
    const Alternatives<Unit> outcomes = experiment(s);
    std::vector<Alternative<Unit>> kept;
    for (std::size_t i = 0; outcomes.has(i); ++i)
      if (!onlyRepeats(s, outcomes[i].second, earlierLabels) &&
          !keyIsAnotherLabel(s, outcomes[i].second, label, earlierLabels))
        kept.push_back(outcomes[i]);
    if (kept.empty()) return outcomes;
    return Alternatives<Unit>::of(std::move(kept));
  };
}

MState<Unit> updateMarking(Id f, Id label, const std::vector<Id>& earlierLabels, MState<Unit> markNewEntries,
                           const char* operation, Mark held = Mark::Hold) {
  return [=](const State& s) {
    if (newLabelsOf(s, earlierLabels, operation).empty()) return replaceTodo(label, held, f)(s);
    return then(replaceTodo(label, Mark::Done, f), then(markNewEntries, replaceHold()))(s);
  };
}

// Binds the last receive's recipe variable to `label` and runs the installed
// oracle to its end, without the composition checks.
MState<Unit> runWithLabel(Id label) {
  return [label](const State& s) {
    if (s.possibilities.empty() || s.possibilities.front().pFlic.empty()) fatal("Analysis.continueWithLabel");
    const Snd* last = std::get_if<Snd>(&s.possibilities.front().pFlic.back());
    if (!last) fatal("Analysis.continueWithLabel");
    State bound = s;
    bound.stRho = insertWithError(last->recipeVar, labelConstant(label), s.stRho);
    RecipeMap rho = RecipeMap{}.insert(last->recipeVar, labelConstant(label));
    return then(applyRho(std::move(rho)), evaluate())(bound);
  };
}

// The decryption oracle of `destructor` on `label`, run to its end, without
// the composition checks.
MState<Unit> decryptionRun(Id destructor, Id label) {
  return then(initProcess(decryptionOracle(destructor)), then(receive(), then(receive(), runWithLabel(label))));
}

// True when two frame entries are the same but for their markings.
bool sameEntry(const Mapping& a, const Mapping& b) {
  if (const Rcv* r = std::get_if<Rcv>(&a)) {
    const Rcv* o = std::get_if<Rcv>(&b);
    return o && o->label == r->label && o->message == r->message;
  }
  const Snd* r = std::get_if<Snd>(&a);
  const Snd* o = std::get_if<Snd>(&b);
  return o && o->recipeVar == r->recipeVar && o->message == r->message;
}

// True when the disequality constrains variables of the state before the
// experiment alone: it has free variables, all drawn from the counter
// before `firstNew`. One over the experiment's own variables, or one that
// their binding made ground (and so true), says nothing about the state.
bool aboutTheStateAlone(const Disequality& d, Id firstNew) {
  bool any = false;
  for (const auto& [left, right] : d.second)
    for (const Term* side : {&left, &right})
      for (Id x : vars(*side)) {
        if (contains(d.first, x)) continue;
        if (x >= firstNew) return false;
        any = true;
      }
  return any;
}

bool sameDiseqsAboutTheState(const List<Disequality>& a, const List<Disequality>& b, Id firstNew) {
  auto aboutTheState = [firstNew](const List<Disequality>& ds) {
    std::vector<Disequality> kept;
    for (const Disequality& d : ds)
      if (aboutTheStateAlone(d, firstNew)) kept.push_back(d);
    return kept;
  };
  return aboutTheState(a) == aboutTheState(b);
}

// True when two possibilities have the same choices, excluded bindings,
// relations, releases and memory: all but the frame and the disequalities.
bool sameBesideTheFrame(const Possibility& a, const Possibility& b) {
  return a.pSigma == b.pSigma && a.pTaus == b.pTaus && a.pRelations == b.pRelations && a.pAlpha == b.pAlpha &&
         a.pDelta == b.pDelta;
}

// True when `after` is `before` with entries added at the end of its frame
// and nothing else changed: no choice, excluded binding, relation, release,
// memory or earlier message, and no disequality but over variables drawn
// from `firstNew` on (the experiment's own).
bool onlyGrew(const Possibility& before, const Possibility& after, Id firstNew) {
  if (after.pFlic.size() <= before.pFlic.size() || !sameBesideTheFrame(before, after)) return false;
  for (std::size_t i = 0; i < before.pFlic.size(); ++i)
    if (!sameEntry(before.pFlic[i], after.pFlic[i])) return false;
  return sameDiseqsAboutTheState(after.pDiseqs, before.pDiseqs, firstNew);
}

// True when a decryption run ended with new labels in every possibility of
// `before`, each grown only by the experiment's entries (`onlyGrew`): the
// destructor applied whatever the intruder's and the protocol's variables
// are, and nothing but the key's recipe was chosen.
bool succeededUnconditionally(const State& before, const State& after, const std::vector<Id>& earlierLabels) {
  if (after.possibilities.size() != before.possibilities.size()) return false;
  if (dom(after.possibilities.front().pFlic).size() == earlierLabels.size()) return false;
  std::vector<bool> used(before.possibilities.size(), false);
  for (const Possibility& q : after.possibilities) {
    bool found = false;
    for (std::size_t i = 0; i < before.possibilities.size() && !found; ++i)
      if (!used[i] && onlyGrew(before.possibilities[i], q, before.counter)) found = used[i] = true;
    if (!found) return false;
  }
  return true;
}

// True when the frame ends with the two entries a successful decryption
// sends: plaintext, then key.
bool endsWithPlaintextAndKey(const Flic& flic) {
  return flic.size() >= 2 && std::holds_alternative<Rcv>(flic[flic.size() - 2]) &&
         std::holds_alternative<Rcv>(flic[flic.size() - 1]);
}

// The first `count` entries of a decryption outcome's frame but the requests
// the experiment made of the intruder (recipe variables drawn from
// `firstNew` on), which hold the key he handed in.
std::vector<const Mapping*> entriesBesideTheRequests(const Flic& flic, std::size_t count, Id firstNew) {
  std::vector<const Mapping*> entries;
  for (std::size_t i = 0; i < count && i < flic.size(); ++i) {
    const Snd* request = std::get_if<Snd>(&flic[i]);
    if (!request || request->recipeVar < firstNew) entries.push_back(&flic[i]);
  }
  return entries;
}

bool sameEntries(const std::vector<const Mapping*>& a, const std::vector<const Mapping*>& b) {
  return std::ranges::equal(a, b, [](const Mapping* x, const Mapping* y) { return sameEntry(*x, *y); });
}

// True when two possibilities of decryption outcomes from one state differ
// at most in the key the intruder handed in: its entry at the end of the
// frame, the requests the experiment made of him for it, and the
// disequalities on his choices.
bool sameButTheKey(const Possibility& a, const Possibility& b, Id firstNew) {
  if (!sameBesideTheFrame(a, b) || !endsWithPlaintextAndKey(a.pFlic) || !endsWithPlaintextAndKey(b.pFlic))
    return false;
  return sameEntries(entriesBesideTheRequests(a.pFlic, a.pFlic.size() - 1, firstNew),
                     entriesBesideTheRequests(b.pFlic, b.pFlic.size() - 1, firstNew));
}

// True when the key of a successful decryption outcome is, in every
// possibility, a variable the experiment drew: the intruder's free choice.
bool keyLeftFree(const State& outcome, Id firstNew) {
  return std::ranges::all_of(outcome.possibilities, [&](const Possibility& p) {
    if (!endsWithPlaintextAndKey(p.pFlic)) return false;
    const Term& key = std::get<Rcv>(p.pFlic.back()).message;
    return key.isVar() && key.id() >= firstNew;
  });
}

// True when p's frame still holds a request of the experiment for a key
// that the intruder left open: a variable the experiment drew.
bool keyRequestOpen(const Possibility& p, Id firstNew) {
  return std::ranges::any_of(p.pFlic, [&](const Mapping& e) {
    const Snd* request = std::get_if<Snd>(&e);
    return request && request->recipeVar >= firstNew && request->message.isVar() && request->message.id() >= firstNew;
  });
}

// True when two possibilities of failed decryption outcomes from one state
// differ at most in the requests the experiment made of the intruder and
// in the disequalities on what he handed in.
bool sameButTheRequests(const Possibility& a, const Possibility& b, Id firstNew) {
  return sameBesideTheFrame(a, b) && sameEntries(entriesBesideTheRequests(a.pFlic, a.pFlic.size(), firstNew),
                                                 entriesBesideTheRequests(b.pFlic, b.pFlic.size(), firstNew));
}

template <class Same>
bool samePossibilities(const State& a, const State& b, Same same) {
  if (a.possibilities.size() != b.possibilities.size()) return false;
  for (std::size_t i = 0; i < a.possibilities.size(); ++i)
    if (!same(a.possibilities[i], b.possibilities[i])) return false;
  return true;
}

// The outcomes of a decryption experiment without those that teach nothing
// another outcome does not, because they differ from it only in the key the
// intruder handed in:
// - a success that is the same as an earlier kept one but for the key, where
//   an outcome that is the same but for a key left free shows that the key
//   does not matter. A rule whose key is a bare variable otherwise splits
//   the state once for every message the key could equal.
// - a failure that is the same as another failure but for the key, where
//   that other one left the key open: handing in, say, his own earlier
//   input as a key that fails only narrows what that input was. Each retry
//   of a held entry would otherwise split every such state again.
std::vector<Alternative<Unit>> withoutKeyInstances(const State& s, const Alternatives<Unit>& outcomes,
                                                   const std::vector<Id>& earlierLabels) {
  const Id firstNew = s.counter;
  auto failed = [&](const State& o) { return dom(o.possibilities.front().pFlic).size() == earlierLabels.size(); };
  auto keyOpen = [&](const State& o) {
    return std::ranges::all_of(o.possibilities, [&](const Possibility& p) { return keyRequestOpen(p, firstNew); });
  };
  auto sameButTheKeyAs = [&](const State& o, const State& other) {
    return samePossibilities(o, other, [&](const Possibility& a, const Possibility& b) {
      return sameButTheKey(a, b, firstNew);
    });
  };
  auto sameButTheRequestsAs = [&](const State& o, const State& other) {
    return samePossibilities(o, other, [&](const Possibility& a, const Possibility& b) {
      return sameButTheRequests(a, b, firstNew);
    });
  };
  std::vector<const State*> free;
  std::vector<const State*> openFailures;
  for (std::size_t i = 0; outcomes.has(i); ++i) {
    const State& o = outcomes[i].second;
    if (keyLeftFree(o, firstNew)) free.push_back(&o);
    if (failed(o) && keyOpen(o)) openFailures.push_back(&o);
  }
  std::vector<Alternative<Unit>> kept;
  auto repeats = [&](const State& o) {
    if (failed(o))
      return !keyOpen(o) &&
             std::ranges::any_of(openFailures, [&](const State* f) { return sameButTheRequestsAs(o, *f); });
    return std::ranges::any_of(kept, [&](const Alternative<Unit>& k) { return sameButTheKeyAs(o, k.second); }) &&
           std::ranges::any_of(free, [&](const State* f) { return sameButTheKeyAs(o, *f); });
  };
  for (std::size_t i = 0; outcomes.has(i); ++i)
    if (!repeats(outcomes[i].second)) kept.push_back(outcomes[i]);
  return kept;
}

MState<Unit> constant(Alternatives<Unit> alternatives) {
  return [alternatives = std::move(alternatives)](const State&) { return alternatives; };
}

// The oracle run, then the composition checks, then `update` on each
// outcome with the mark an outcome without new labels gets: the intruder
// handed in a key that fails. When the run succeeded unconditionally in
// another outcome, new labels could only make that sibling again, so the
// failed outcome is `Covered`, which never wakes; otherwise it is `Hold`.
// The outcomes that differ only in a key that does not matter are dropped,
// and so, after a one-argument rule, are those that only repeat earlier
// messages.
template <class Update>
MState<Unit> settlingSiblings(MState<Unit> run, bool oneArgumentRule, Id label, std::vector<Id> earlierLabels,
                              Update update) {
  return [=](const State& s) {
    const Alternatives<Unit> ran = run(s);
    bool covered = false;
    for (std::size_t i = 0; ran.has(i) && !covered; ++i)
      covered = succeededUnconditionally(s, ran[i].second, earlierLabels);
    MState<Unit> checked = then(constant(ran), composeCheck());
    if (oneArgumentRule) checked = droppingRepeats(std::move(checked), label, earlierLabels);
    const Alternatives<Unit> outcomes = checked(s);
    std::vector<Alternative<Unit>> kept = withoutKeyInstances(s, outcomes, earlierLabels);
    return then(constant(Alternatives<Unit>::of(std::move(kept))), update(covered ? Mark::Covered : Mark::Hold))(s);
  };
}

}  // namespace

// ---------------------------------------------------------------------------
// Loop and oracles
// ---------------------------------------------------------------------------

MState<Unit> analyze() {
  return [](const State& start) {
    // Every label that the analysis adds is drawn from the counter later.
    const std::optional<Id> analysisStart = start.counter;
    return untilFinal([analysisStart](const State& s) -> std::optional<Alternatives<Unit>> {
      if (isAnalyzed(s)) return std::nullopt;
      return analyzeOne(analysisStart)(s);
    })(start);
  };
}

MState<Unit> analyzeOne(std::optional<Id> analysisStart) {
  return [analysisStart](const State& s) {
    if (s.possibilities.empty()) return Alternatives<Unit>();
    std::optional<std::pair<Id, Possibility>> found =
        findTodo(dom(s.possibilities.front().pFlic), s.possibilities);
    if (!found) fatal("Analysis.analyzeOne");
    return applyOracle(found->first, found->second, analysisStart)(s);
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

MState<Unit> applyOracle(Id label, Possibility p, std::optional<Id> analysisStart) {
  return [label, p = std::move(p), analysisStart](const State& s) {
    Term message = messageAt(label, p);
    if (message.isVar()) fatal("Analysis.applyOracle");
    Id f = message.id();
    std::vector<Id> earlierLabels = dom(p.pFlic);
    if (isTransparent(s, f))
      return then(transparency(f, label), updateMarkingTransparency(f, label, earlierLabels, analysisStart))(s);
    std::vector<Id> publicDestructors = publicDestructorsOf(s, f);
    if (publicDestructors.size() != 1) destructorsFailure(s, publicDestructors);
    return settlingSiblings(decryptionRun(publicDestructors.front(), label), matchedAgainstTheKey(s, f), label,
                            earlierLabels, [=](Mark held) {
      return updateMarkingDecryption(f, label, earlierLabels, analysisStart, held);
    })(s);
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

MState<Unit> decryption(Id destructor, Id label) { return then(decryptionRun(destructor, label), composeCheck()); }

MState<Unit> transparency(Id f, Id label) {
  return [f, label](const State& s) {
    return then(initProcess(transparencyOracle(s, f)), then(receive(), continueWithLabel(label)))(s);
  };
}

MState<Unit> continueWithLabel(Id label) { return then(runWithLabel(label), composeCheck()); }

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
  Flic woken = flic;
  for (std::size_t i = 0; i < flic.size(); ++i) {
    const Rcv* r = std::get_if<Rcv>(&flic[i]);
    if (!r || !r->marking.isComp() || r->marking.id() != Mark::Hold) continue;
    woken = woken.replaceAt(i, Rcv{r->label, r->message, Comp(Mark::Todo, r->marking.args())});
  }
  return woken;
}

Flic setMarkings(const std::vector<Id>& labels, const ArgumentMap& arguments, const Flic& flic,
                 const Substitution& choices) {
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
    entries.push_back(Rcv{r->label, r->message, findOrFail(arguments, underChoices(choices, r->message))});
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

MState<Unit> updateLast(Id f, Id label, std::optional<Id> analysisStart) {
  return [=](const State& s) {
    const bool oneArgumentRule = matchedAgainstTheKey(s, f);
    auto mark = [&](bool matching) {
      return [&, matching](const Possibility& p) {
        Possibility next = p;
        next.pFlic = markDecryptionEntries(s, p, matching, oneArgumentRule, f, label, analysisStart);
        return next;
      };
    };
    return only(reorder(s, label, f, mark(true), mark(false)));
  };
}

MState<Unit> updateLastN(Id f, Id label, std::optional<Id> analysisStart) {
  return [=](const State& s) {
    if (!anyMatching(s, label, f)) return only(s);
    const Fun* fun = std::get_if<Fun>(&findOrFail(s.symTab, f));
    if (!fun) fatal("Analysis.updateLastN");
    const std::int64_t arity = fun->arity;
    return only(reorder(s, label, f, [&](const Possibility& p) {
      std::vector<Id> components = receivedLabels(lastN(arity, p.pFlic));
      Possibility next = p;
      next.pFlic =
          setMarkings(components, componentMarkings(s, p, f, label, analysisStart, components), p.pFlic, p.pSigma);
      return next;
    }));
  };
}

MState<Unit> updateMarkingDecryption(Id f, Id label, std::vector<Id> earlierLabels, std::optional<Id> analysisStart,
                                     Mark held) {
  return updateMarking(f, label, earlierLabels, updateLast(f, label, analysisStart),
                       "Analysis.updateMarkingDecryption", held);
}

MState<Unit> updateMarkingTransparency(Id f, Id label, std::vector<Id> earlierLabels,
                                       std::optional<Id> analysisStart) {
  return updateMarking(f, label, earlierLabels, updateLastN(f, label, analysisStart),
                       "Analysis.updateMarkingTransparency");
}

}  // namespace tarvik
