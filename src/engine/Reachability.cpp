/*
 * Runs processes symbolically on a state holding a list of possibilities, each with its own
 * process, message record and side conditions. A step maps a state to a list of alternatives, and
 * initProcess gives a ready state a freshly renamed process for evaluate to run. Evaluation first
 * exhausts internal steps, which handle one possibility at a time and put its successors at the
 * head of the list through continuePossibility. Only when every possibility stands at a choice,
 * receive, send or end does a visible step act on the whole list, its kind set by the first entry.
 * Steps may yield several alternatives or none, and drive explores them depth first.
 */
#include "engine/Reachability.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/LazyIntruder.h"
#include "engine/Unification.h"

namespace tarvik {

namespace {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// The single alternative of a step that always yields exactly one.
template <class T>
Alternative<T> runSingle(const MState<T>& m, const State& s) {
  // Index 0 is read without a has(0) test, so the step passed in must not be able to come back
  // empty. decompose and freshLeftProcess meet this by building their result with single.
  Alternatives<T> all = m(s);
  return all[0];
}

Alternatives<Unit> one(State s) { return Alternatives<Unit>::single({Unit{}, std::move(s)}); }

const LeftProcess* leftOf(const Possibility& p) { return std::get_if<LeftProcess>(&p.pProc); }
const RightProcess* rightOf(const Possibility& p) { return std::get_if<RightProcess>(&p.pProc); }

template <class A>
const A* leftStep(const Possibility& p) {
  const LeftProcess* left = leftOf(p);
  return left ? left->as<A>() : nullptr;
}

template <class A>
const A* rightStep(const Possibility& p) {
  const RightProcess* right = rightOf(p);
  return right ? right->as<A>() : nullptr;
}

// Nil exists only on the right side, so a possibility still in a left process is never finished.
bool isFinished(const Possibility& p) { return rightStep<Nil>(p) != nullptr; }

// Nil counts as visible, which makes a ready state normalized as well. Whatever returns false here
// must be handled by internalStep.
bool isVisible(const Possibility& p) {
  if (const RightProcess* right = rightOf(p)) return right->is<Nil>() || right->is<Send>();
  const LeftProcess& left = std::get<LeftProcess>(p.pProc);
  return left.is<Choice>() || left.is<Receive>();
}

Possibility withProcess(Possibility p, Process proc) {
  p.pProc = std::move(proc);
  return p;
}

// ---------------------------------------------------------------------------
// Simultaneous renaming (installation and rule instances)
// ---------------------------------------------------------------------------

// Variable id to its replacement; applied once, never followed further.
using Renaming = PMap<Id, Term>;

// Rewrites the term bottom-up with explicit stacks. With x mapped to c, f(x, g(y)) pushes c, then
// finds g(y) unchanged and pushes the original node, and finally builds a new f from those two
// results. Ground subterms are skipped because they hold no variable to replace.
Term renameTerm(const Term& root, const Renaming& env) {
  if (env.empty() || root.ground()) return root;
  if (root.isVar()) {
    const Term* to = env.find(root.id());
    return to ? *to : root;
  }
  struct Frame {
    const Term* term;
    std::size_t next;
    // Position in results where this term's rewritten arguments begin; everything from there to
    // the end belongs to this frame once its arguments are done.
    std::size_t base;
  };
  std::vector<Frame> frames{{&root, 0, 0}};
  std::vector<Term> results;
  while (!frames.empty()) {
    // This reference dies when a new frame is pushed, since the vector may reallocate. The loop
    // therefore continues straight after a push and fetches the top again.
    Frame& f = frames.back();
    const std::vector<Term>& args = f.term->args();
    if (f.next < args.size()) {
      const Term& arg = args[f.next++];
      if (arg.ground()) {
        results.push_back(arg);
      } else if (arg.isVar()) {
        const Term* to = env.find(arg.id());
        results.push_back(to ? *to : arg);
      } else {
        frames.push_back({&arg, 0, results.size()});
      }
      continue;
    }
    // A node is rebuilt only if some argument is now a different node, so untouched subterms stay
    // shared with the input.
    bool changed = false;
    for (std::size_t i = 0; i < args.size() && !changed; ++i)
      changed = !results[f.base + i].sameNode(args[i]);
    Term out = *f.term;
    if (changed) {
      std::vector<Term> newArgs(results.begin() + static_cast<std::ptrdiff_t>(f.base), results.end());
      out = Comp(f.term->id(), std::move(newArgs));
    }
    // The argument results are replaced by one result for the whole term, which keeps the base of
    // the enclosing frame valid.
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(f.base), results.end());
    frames.pop_back();
    if (frames.empty()) return out;
    results.push_back(std::move(out));
  }
  return root;  // not reached
}

std::vector<Term> renameTerms(const std::vector<Term>& ts, const Renaming& env) {
  std::vector<Term> out;
  out.reserve(ts.size());
  for (const Term& t : ts) out.push_back(renameTerm(t, env));
  return out;
}

Formula renameFormula(const Formula& root, const Renaming& env) {
  if (env.empty()) return root;
  return mapFormulaTerms(root, [&](const Term& t) { return renameTerm(t, env); });
}

RightProcess renameRight(const RightProcess& root, const Renaming& env) {
  if (env.empty()) return root;
  return mapRightProcess(
      root, [&](const Term& t) { return renameTerm(t, env); },
      [&](const Formula& f) { return renameFormula(f, env); });
}

// Builds the installed copy of a stored process. Binders draw their ids in
// depth-first, left-to-right order (a binder before its scope, then-branch
// before else-branch); the copy is assembled bottom-up. Explicit stacks keep
// long processes off the call stack.
class Installer {
 public:
  explicit Installer(State s) : state_(std::move(s)) {}

  LeftProcess copy(const LeftProcess& root) {
    todo_.push_back({&root, Renaming{}, false, 0});
    while (!todo_.empty()) {
      Frame f = std::move(todo_.back());
      todo_.pop_back();
      if (f.expanded)
        assemble(f);
      else
        open(f);
    }
    return done_.back();
  }

  State& state() { return state_; }

 private:
  struct Frame {
    const LeftProcess* process;
    Renaming env;  // in force at this node, not including its own binder
    bool expanded;
    Id fresh;  // the new id of this node's binder
  };

  // Stores the state returned with the id, so that the next draw starts from the advanced state
  // and cannot repeat this one.
  Id draw(const MState<Id>& fresh) {
    Alternative<Id> a = runSingle(fresh, state_);
    state_ = std::move(a.second);
    return a.first;
  }

  // First visit to a node. The id is drawn here, before any child is opened, which is what puts a
  // binder ahead of its scope in the numbering.
  void open(Frame f) {
    const LeftProcess& p = *f.process;
    // New is the leaf of this walk: its continuation is a right process, which renameRight
    // rewrites in one go, so no second visit is scheduled.
    if (const auto* nw = p.as<New>()) {
      std::vector<Id> names;
      Renaming inner = f.env;
      for (Id a : nw->names) {
        Id c = draw(freshConst());
        names.push_back(c);
        // Names become constants without arguments, unlike the other binders, whose replacements
        // are variables.
        inner = inner.insert(a, Comp(c, {}));
      }
      done_.push_back(New{std::move(names), renameRight(nw->next, inner)});
      return;
    }
    if (const auto* c = p.as<Choice>()) {
      Id x = draw(freshPvar(c->domain));
      pushScope(f, x, &c->next, c->variable);
    } else if (const auto* r = p.as<Receive>()) {
      Id x = draw(freshIvar());
      pushScope(f, x, &r->next, r->variable);
    } else if (const auto* rd = p.as<Read>()) {
      Id x = draw(freshIvar());
      pushScope(f, x, &rd->next, rd->variable);
    } else if (const auto* t = p.as<Try>()) {
      Id x = draw(freshIvar());
      // The stack is last in, first out: the success branch goes on last, is opened first and so
      // draws its ids before the failure branch. Only success sees the new variable; failure keeps
      // the outer renaming.
      todo_.push_back({f.process, f.env, true, x});
      todo_.push_back({&t->failure, f.env, false, 0});
      todo_.push_back({&t->success, f.env.insert(t->variable, Var(x)), false, 0});
    } else {
      const auto& i = *p.as<If>();
      // As with Try, the then-branch is pushed last so that it is opened first. An If binds
      // nothing, so both branches share the renaming and the frame's id of 0 is not used.
      todo_.push_back({f.process, f.env, true, 0});
      todo_.push_back({&i.elseBranch, f.env, false, 0});
      todo_.push_back({&i.thenBranch, f.env, false, 0});
    }
  }

  void pushScope(const Frame& f, Id fresh, const LeftProcess* next, Id stored) {
    // The node's own frame keeps the outer renaming, because terms such as a Read index lie
    // outside the scope of the variable being bound.
    todo_.push_back({f.process, f.env, true, fresh});
    todo_.push_back({next, f.env.insert(stored, Var(fresh)), false, 0});
  }

  LeftProcess pop() {
    LeftProcess p = std::move(done_.back());
    done_.pop_back();
    return p;
  }

  // Second visit to a node: its children are finished and lie on top of done_, the last one
  // finished uppermost.
  void assemble(const Frame& f) {
    const LeftProcess& p = *f.process;
    if (const auto* c = p.as<Choice>()) {
      done_.push_back(Choice{c->mode, f.fresh, c->domain, pop()});
    } else if (p.is<Receive>()) {
      done_.push_back(Receive{f.fresh, pop()});
    } else if (const auto* rd = p.as<Read>()) {
      done_.push_back(Read{f.fresh, rd->cell, renameTerm(rd->index, f.env), pop()});
    } else if (const auto* t = p.as<Try>()) {
      // Success was finished first and so lies below failure; popping in the other order would
      // swap the branches.
      LeftProcess failure = pop();
      LeftProcess success = pop();
      done_.push_back(
          Try{f.fresh, t->destructor, renameTerms(t->args, f.env), std::move(success), std::move(failure)});
    } else {
      const auto& i = *p.as<If>();
      // Popped in reverse order of completion, so the else-branch comes off before the
      // then-branch.
      LeftProcess elseBranch = pop();
      LeftProcess thenBranch = pop();
      done_.push_back(If{renameFormula(i.condition, f.env), std::move(thenBranch), std::move(elseBranch)});
    }
  }

  State state_;
  std::vector<Frame> todo_;
  std::vector<LeftProcess> done_;
};

// ---------------------------------------------------------------------------
// Driving steps to the end
// ---------------------------------------------------------------------------

// Runs `stepFor` on `start` and on every state its steps produce, depth
// first and in order, and hands out every state for which `stepFor` gives no
// step. Computed on demand; the pending alternatives live on an explicit
// stack, so neither the number of steps nor the number of alternatives
// deepens the call stack. Alternatives that are known in full are moved out
// of their list, so a state that has been handed on is not kept alive by
// the stack.
template <class StepFor>
Alternatives<Unit> drive(const State& start, StepFor stepFor) {
  struct Frame {
    std::vector<State> known;  // the remaining alternatives, last one first
    // Set while the number of alternatives is still unknown. A frame holds its alternatives either
    // here or in known, and a frame without lazy is never left on the stack with known empty.
    std::optional<Alternatives<Unit>> lazy;
    std::size_t index = 0;
  };
  struct Cursor {
    // The state to step next; when it is empty, the next one comes from the stack.
    std::optional<State> pending;
    std::vector<Frame> stack;

    void push(const Alternatives<Unit>& next) {
      std::optional<std::size_t> size = next.knownSize();
      if (!size) {
        stack.push_back(Frame{{}, next, 0});
        return;
      }
      // A lone successor goes straight to pending without a frame, so a long run of unbranched
      // steps does not grow the stack. With no successors pending stays empty and the search
      // backtracks.
      if (*size == 1) pending = next[0].second;
      if (*size <= 1) return;
      Frame frame;
      // Stored in reverse so that taking from the back restores the order: alternatives a, b, c
      // are kept as c, b, a and a comes out first.
      for (std::size_t i = *size; i-- > 0;) frame.known.push_back(next[i].second);
      stack.push_back(std::move(frame));
    }

    // Takes the next pending alternative off the stack; false when none is
    // left.
    bool advance() {
      while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.lazy) {
          // Asking for this index may compute the next alternative. If there is none, the frame is
          // spent and the search goes on below it.
          if (!top.lazy->has(top.index)) {
            stack.pop_back();
            continue;
          }
          pending = (*top.lazy)[top.index++].second;
          // Once the length is known, the rest moves to known and the lazy list is released. With
          // three alternatives and the first just taken, index is 1, so entries 2 and 1 are pushed
          // and entry 1 comes out next.
          if (std::optional<std::size_t> size = top.lazy->knownSize()) {
            for (std::size_t i = *size; i-- > top.index;) top.known.push_back((*top.lazy)[i].second);
            top.lazy.reset();
          }
        } else {
          pending = std::move(top.known.back());
          top.known.pop_back();
        }
        // Dropping an emptied frame now keeps known.back() valid on the next call.
        if (!top.lazy && top.known.empty()) stack.pop_back();
        return true;
      }
      return false;
    }
  };
  // The search position must survive between calls of the generator, and copies of the lambda
  // share this one cursor.
  auto cursor = std::make_shared<Cursor>();
  cursor->pending = start;
  return Alternatives<Unit>::generate([cursor, stepFor]() -> std::optional<Alternative<Unit>> {
    Cursor& c = *cursor;
    for (;;) {
      if (!c.pending && !c.advance()) return std::nullopt;
      State s = std::move(*c.pending);
      // Moving the state out leaves the optional engaged, so without the reset the moved-from
      // state would be taken as the next one.
      c.pending.reset();
      std::optional<MState<Unit>> step = stepFor(s);
      // No step means the state is final and is handed out. The search resumes from the stack on
      // the next request.
      if (!step) return Alternative<Unit>{Unit{}, std::move(s)};
      c.push((*step)(s));
    }
  });
}

// A normalized state that is not ready, whose first possibility has ended
// and in which nothing sends: the send-or-terminate step would hand it back
// unchanged forever. The possibilities still running stand at a receive or
// a choice that the ended ones cannot take, which is the situation the
// visible steps reject when such a possibility comes first; reject it the
// same way here. The message depends on what waits, never on the order of
// the possibilities: a choice waiting anywhere names the choice.
void rejectStalled(const State& s) {
  // front() is valid because evaluate calls this only after isNormalized, which is false for an
  // empty list.
  if (!isFinished(s.possibilities.front())) return;
  // A sending possibility guarantees progress, since sendOrTerminate splits it off from the rest.
  for (const Possibility& p : s.possibilities)
    if (rightStep<Send>(p)) return;
  for (const Possibility& p : s.possibilities)
    if (leftStep<Choice>(p)) fatal("Reachability.removeChoice");
  fatal("Reachability.removeReceive");
}

// Expects a possibility for which isVisible is false. New and Release are the fall-through cases,
// so a visible process passed here would end in the fatal check of newStep or release.
MState<Unit> internalStep(const Possibility& p) {
  if (const LeftProcess* left = leftOf(p)) {
    if (left->is<Read>()) return cellRead(p);
    if (left->is<Try>()) return tryStep(p);
    if (left->is<If>()) return conditional(p);
    return newStep(p);
  }
  if (rightStep<Write>(p)) return cellWrite(p);
  return release(p);
}

// ---------------------------------------------------------------------------
// Initial marking
// ---------------------------------------------------------------------------

}  // namespace

// ---------------------------------------------------------------------------
// Transaction executor
// ---------------------------------------------------------------------------

bool isReady(const State& s) {
  // all_of holds for an empty list, so a state without possibilities has to be ruled out
  // explicitly.
  if (s.possibilities.empty()) return false;
  return std::all_of(s.possibilities.begin(), s.possibilities.end(), isFinished);
}

bool isNormalized(const State& s) {
  // An empty state counts as not normalized, so drive passes it to normalizeOne, which gives no
  // alternative, and that line of search ends.
  if (s.possibilities.empty()) return false;
  return std::all_of(s.possibilities.begin(), s.possibilities.end(), isVisible);
}

MState<Unit> initProcess(LeftProcess stored) {
  return [stored = std::move(stored)](const State& s) {
    if (!isReady(s)) fatal("Reachability.initProcess");
    // The process is installed once and the same copy goes to each possibility. They therefore
    // agree on the ids of their bound variables, which removeChoice and removeReceive insist on.
    Alternative<LeftProcess> installed = runSingle(freshLeftProcess(stored), s);
    State next = std::move(installed.second);
    std::vector<Possibility> ps;
    ps.reserve(next.possibilities.size());
    for (const Possibility& p : next.possibilities) ps.push_back(withProcess(p, installed.first));
    next.possibilities = List<Possibility>(std::move(ps));
    return one(std::move(next));
  };
}

MState<Unit> evaluate() {
  return [](const State& s) {
    return drive(s, [](const State& st) -> std::optional<MState<Unit>> {
      // Must come before the other tests: a ready state is also normalized, and evaluateOne would
      // return it unchanged without end.
      if (isReady(st)) return std::nullopt;
      if (!isNormalized(st)) return normalizeOne();
      rejectStalled(st);
      return evaluateOne();
    });
  };
}

MState<Unit> normalize() {
  return [](const State& s) {
    return drive(s, [](const State& st) -> std::optional<MState<Unit>> {
      if (isNormalized(st)) return std::nullopt;
      return normalizeOne();
    });
  };
}

MState<Unit> normalizeOne() {
  return [](const State& s) {
    // Takes the first possibility in list order that is not at a visible step. Since successors go
    // to the head of the list, the same possibility is usually followed until it becomes visible.
    for (const Possibility& p : s.possibilities)
      if (!isVisible(p)) return internalStep(p)(s);
    return Alternatives<Unit>();
  };
}

MState<Unit> evaluateOne() {
  return [](const State& s) {
    if (s.possibilities.empty()) return Alternatives<Unit>();
    // The first possibility picks the step. Choice and receive then require all others to match
    // it, while sendOrTerminate separates those that send from those that do not.
    const Possibility& first = s.possibilities.front();
    if (leftStep<Choice>(first)) return choice()(s);
    if (leftStep<Receive>(first)) return receive()(s);
    if (rightStep<Send>(first) || isFinished(first)) return sendOrTerminate()(s);
    fatal("Reachability.evaluateOne");
  };
}

MState<LeftProcess> freshLeftProcess(LeftProcess stored) {
  return [stored = std::move(stored)](const State& s) {
    Installer installer(s);
    LeftProcess copy = installer.copy(stored);
    // The state is taken after copy has run, so it carries the advance made by the drawn ids.
    return Alternatives<LeftProcess>::single({std::move(copy), std::move(installer.state())});
  };
}

MState<Unit> terminate(List<Possibility> ps) {
  return [ps = std::move(ps)](const State& s) {
    // An empty group gives no alternative rather than a state without possibilities; send does the
    // same, so sendOrTerminate yields only the groups that exist.
    if (ps.empty()) return Alternatives<Unit>();
    State next = s;
    next.possibilities = ps;
    return one(std::move(next));
  };
}

// Removes the first entry equal to p and puts the given ones at the head in their order: with
// possibilities [a, p, b] and front [x, y] the result is [x, y, a, b]. An empty front just removes
// p.
State continuePossibility(const State& s, const Possibility& p, std::vector<Possibility> front) {
  List<Possibility> rest = s.possibilities;
  std::size_t at = 0;
  for (const Possibility& q : s.possibilities) {
    if (q == p) {
      rest = rest.eraseAt(at);
      break;
    }
    ++at;
  }
  // Walked backwards because each pushFront lands ahead of the previous one.
  for (auto it = front.rbegin(); it != front.rend(); ++it) rest = rest.pushFront(std::move(*it));
  State next = s;
  next.possibilities = std::move(rest);
  return next;
}

// ---------------------------------------------------------------------------
// Visible steps
// ---------------------------------------------------------------------------

MState<Unit> choice() {
  // Removes the same choice from every possibility in one step, then records its variable once for
  // the state, in alphaVars for mode Star and otherwise in betaVars.
  return [](const State& s) {
    if (s.possibilities.empty()) return one(s);
    const Choice* head = leftStep<Choice>(s.possibilities.front());
    if (!head) fatal("Reachability.choice");
    Mode mode = head->mode;
    Id x = head->variable;
    std::vector<Id> domain = head->domain;
    std::vector<Possibility> ps;
    ps.reserve(s.possibilities.size());
    for (const Possibility& p : s.possibilities) ps.push_back(removeChoice(mode, x, domain, p));
    State next = s;
    next.possibilities = List<Possibility>(std::move(ps));
    if (mode == Mode::Star)
      next.alphaVars = s.alphaVars.pushFront(x);
    else
      next.betaVars = s.betaVars.pushFront(x);
    return one(std::move(next));
  };
}

// Mode, variable and domain must all agree with the first possibility's choice, because the state
// records a single variable for everyone.
Possibility removeChoice(Mode mode, Id variable, const std::vector<Id>& domain, const Possibility& p) {
  const Choice* c = leftStep<Choice>(p);
  if (!c || c->mode != mode || c->variable != variable || c->domain != domain)
    fatal("Reachability.removeChoice");
  return withProcess(p, c->next);
}

MState<Unit> receive() {
  return [](const State& s) {
    if (s.possibilities.empty()) return one(s);
    const Receive* head = leftStep<Receive>(s.possibilities.front());
    if (!head) fatal("Reachability.receive");
    Id x = head->variable;
    // One id is drawn for the whole state and the same entry is appended to each possibility, so
    // their pFlic lists record this exchange identically.
    Alternative<Id> r = runSingle(freshRvar(), s);
    State next = std::move(r.second);
    Mapping entry = Snd{r.first, Var(x)};
    std::vector<Possibility> ps;
    ps.reserve(s.possibilities.size());
    for (const Possibility& p : s.possibilities) ps.push_back(removeReceive(entry, x, p));
    next.possibilities = List<Possibility>(std::move(ps));
    return one(std::move(next));
  };
}

Possibility removeReceive(const Mapping& entry, Id variable, const Possibility& p) {
  const Receive* r = leftStep<Receive>(p);
  if (!r || r->variable != variable) fatal("Reachability.removeReceive");
  Possibility next = withProcess(p, r->next);
  // Appended at the end, so pFlic keeps the order in which messages were exchanged.
  next.pFlic = p.pFlic.pushBack(entry);
  return next;
}

MState<Unit> sendOrTerminate() {
  return [](const State& s) {
    std::vector<Possibility> sending;
    std::vector<Possibility> others;
    // With possibilities [a, b, c] where only a and c send, the alternatives are a state with [a,
    // c] after the send and a state with [b]. If none sends, the only alternative equals the
    // input, which is why evaluate calls rejectStalled first.
    for (const Possibility& p : s.possibilities) (rightStep<Send>(p) ? sending : others).push_back(p);
    // Both sides are cheap to build, so the list is made whole: callers
    // then need not keep the sending state alive while they wait for the
    // other one.
    std::vector<Alternative<Unit>> out;
    for (const MState<Unit>& side :
         {send(List<Possibility>(std::move(sending))), terminate(List<Possibility>(std::move(others)))}) {
      Alternatives<Unit> alternatives = side(s);
      if (alternatives.has(0)) out.push_back(alternatives[0]);
    }
    return Alternatives<Unit>::of(std::move(out));
  };
}

MState<Unit> send(List<Possibility> ps) {
  return [ps = std::move(ps)](const State& s) {
    if (ps.empty()) return Alternatives<Unit>();
    // All sending possibilities get the same label, though the message and its marking may differ
    // between them.
    Alternative<Id> l = runSingle(freshLabel(), s);
    State next = std::move(l.second);
    std::vector<Possibility> sent;
    sent.reserve(ps.size());
    for (const Possibility& p : ps) sent.push_back(removeSend(l.first, next, p));
    next.possibilities = List<Possibility>(std::move(sent));
    return one(std::move(next));
  };
}

Possibility removeSend(Id label, const State& s, const Possibility& p) {
  const Send* send = rightStep<Send>(p);
  if (!send) fatal("Reachability.removeSend");
  Possibility next = withProcess(p, send->next);
  next.pFlic = p.pFlic.pushBack(Rcv{label, send->message, initialMarking(s, send->message)});
  return next;
}

bool hasPublicDestructor(const State& s, Id f) {
  // A symbol without an entry counts as having no destructor, which makes initialMarking treat it
  // as Done.
  const std::vector<Id>* ds = s.destructors.find(f);
  if (!ds) return false;
  for (Id d : *ds)
    if (std::find(s.public_.begin(), s.public_.end(), d) != s.public_.end()) return true;
  return false;
}

MarkTerm initialMarking(const State& s, const Term& t) {
  if (t.isVar() || !hasPublicDestructor(s, t.id())) return Var(Mark::Done);
  struct Frame {
    const Term* term;
    std::size_t next;
    std::size_t base;
  };
  std::vector<Frame> frames{{&t, 0, 0}};
  std::vector<MarkTerm> results;
  for (;;) {
    Frame& f = frames.back();
    const std::vector<Term>& args = f.term->args();
    if (f.next < args.size()) {
      const Term& arg = args[f.next++];
      if (arg.isVar() || !hasPublicDestructor(s, arg.id()))
        results.push_back(Var(Mark::Done));
      else
        frames.push_back({&arg, 0, results.size()});
      continue;
    }
    // Each argument left exactly one marking from base onwards, so this slice lines up with the
    // arguments of the term.
    std::vector<MarkTerm> marks(results.begin() + static_cast<std::ptrdiff_t>(f.base), results.end());
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(f.base), results.end());
    MarkTerm out = Comp(Mark::Todo, std::move(marks));
    frames.pop_back();
    if (frames.empty()) return out;
    results.push_back(std::move(out));
  }
}

// ---------------------------------------------------------------------------
// Internal steps without decisions
// ---------------------------------------------------------------------------

MState<Unit> cellRead(Possibility p) {
  return [p = std::move(p)](const State& s) {
    const Read* rd = leftStep<Read>(p);
    if (!rd) fatal("Reachability.cellRead");
    std::vector<MemoryUpdate> updates;
    // Keeps the order of pDelta, which is newest first because cellWrite pushes to the front.
    for (const MemoryUpdate& u : p.pDelta)
      if (u.cell == rd->cell) updates.push_back(u);
    // The cell's entry in contextTab is a term with a hole; filling it with the index gives the
    // value read when no update matches.
    Substitution atIndex = Substitution{}.insert(hole, rd->index);
    Term fallback = substitute(atIndex, findOrFail(s.contextTab, rd->cell));
    LeftProcess unfolded = unfoldMemory(rd->variable, rd->index, rd->next, updates, fallback);
    return one(continuePossibility(s, p, {withProcess(p, unfolded)}));
  };
}

// Turns a read into nested equality tests. With updates (i1, v1), (i2, v2) it yields: if i1 =
// index then x is v1, else if i2 = index then x is v2, else x is the fallback. The continuation is
// repeated under each branch.
LeftProcess unfoldMemory(Id x, const Term& index, const LeftProcess& next,
                         const std::vector<MemoryUpdate>& updates, const Term& fallback) {
  LeftProcess chain = letInLeftProcess(x, fallback, next);
  // Built from the oldest update outwards, so the newest is tested first and hides earlier writes
  // to the same index.
  for (auto it = updates.rbegin(); it != updates.rend(); ++it)
    chain = If{Equality{it->index, index}, letInLeftProcess(x, it->value, next), std::move(chain)};
  return chain;
}

MState<Unit> cellWrite(Possibility p) {
  return [p = std::move(p)](const State& s) {
    const Write* w = rightStep<Write>(p);
    if (!w) fatal("Reachability.cellWrite");
    Possibility next = withProcess(p, w->next);
    // Must go to the front: unfoldMemory relies on newer updates coming first.
    next.pDelta = p.pDelta.pushFront(MemoryUpdate{w->cell, w->index, w->value});
    return one(continuePossibility(s, p, {std::move(next)}));
  };
}

MState<Unit> newStep(Possibility p) {
  return [p = std::move(p)](const State& s) {
    const New* nw = leftStep<New>(p);
    if (!nw) fatal("Reachability.new");
    // The names were already replaced by fresh constants when the process was installed, so only
    // the binder has to be dropped.
    return one(continuePossibility(s, p, {withProcess(p, nw->next)}));
  };
}

MState<Unit> release(Possibility p) {
  return [p = std::move(p)](const State& s) {
    const Release* rel = rightStep<Release>(p);
    // Only mode Star can be executed; a release in another mode is fatal.
    if (!rel || rel->mode != Mode::Star) fatal("Reachability.release");
    Possibility next = withProcess(p, rel->next);
    next.pAlpha = conjunction({p.pAlpha, rel->formula});
    return one(continuePossibility(s, p, {std::move(next)}));
  };
}

// ---------------------------------------------------------------------------
// Conditionals and destructor application
// ---------------------------------------------------------------------------

MState<Unit> conditional(Possibility p) {
  return [p = std::move(p)](const State& s) -> Alternatives<Unit> {
    const If* cond = leftStep<If>(p);
    if (!cond) fatal("Reachability.conditional");
    // The condition is taken apart one connective per step; the rewritten If goes back into the
    // state and is examined again by the next internal step.
    const Formula& phi = cond->condition;
    auto continueWith = [&](LeftProcess proc) {
      return one(continuePossibility(s, p, {withProcess(p, std::move(proc))}));
    };
    if (phi.is<Top>()) return continueWith(cond->thenBranch);
    if (const auto* conj = phi.as<And>())
      return continueWith(
          If{conj->left, If{conj->right, cond->thenBranch, cond->elseBranch}, cond->elseBranch});
    // Swapping the branches removes the negation.
    if (const auto* neg = phi.as<Neg>())
      return continueWith(If{neg->formula, cond->elseBranch, cond->thenBranch});
    if (phi.is<Relational>()) {
      // A relation already assumed, or its negation, decides the branch, so one possibility never
      // takes both answers to the same question.
      const auto& facts = p.pRelations;
      if (std::find(facts.begin(), facts.end(), phi) != facts.end()) return continueWith(cond->thenBranch);
      Formula negated = Neg{phi};
      if (std::find(facts.begin(), facts.end(), negated) != facts.end())
        return continueWith(cond->elseBranch);
      // An undecided relation splits p into two possibilities within the same state, not into two
      // alternatives. Each half records the answer it assumed.
      Possibility thenHalf = withProcess(p, cond->thenBranch);
      thenHalf.pRelations = facts.pushFront(phi);
      Possibility elseHalf = withProcess(p, cond->elseBranch);
      elseHalf.pRelations = facts.pushFront(negated);
      return one(continuePossibility(s, p, {std::move(thenHalf), std::move(elseHalf)}));
    }
    const auto& eq = *phi.as<Equality>();
    // Without a unifier the two sides cannot be equal, so the else-branch follows at once.
    // Otherwise equality holds only under sigma, and tryOrConditional works out when that is met.
    std::optional<Substitution> sigma = unifierOf(s, Equation{eq.left, eq.right}, Substitution{});
    if (!sigma) return continueWith(cond->elseBranch);
    return tryOrConditional(p, std::move(*sigma))(s);
  };
}

MState<Unit> tryStep(Possibility p) {
  return [p = std::move(p)](const State& s) -> Alternatives<Unit> {
    const Try* t = leftStep<Try>(p);
    if (!t) fatal("Reachability.try");
    Alternative<std::optional<Substitution>> decomposed =
        runSingle(decompose(t->variable, t->destructor, t->args), s);
    // Failure continues from s, dropping the ids drawn for the rule. Success must use the state
    // returned by decompose, because the unifier may mention those ids.
    if (!decomposed.first) return one(continuePossibility(s, p, {withProcess(p, t->failure)}));
    return tryOrConditional(p, std::move(*decomposed.first))(decomposed.second);
  };
}

MState<std::optional<Substitution>> decompose(Id x, Id destructor, std::vector<Term> args) {
  return [x, destructor, args = std::move(args)](const State& s) {
    // The rule's variables are replaced by fresh ones so that they cannot clash with the state's.
    // For pattern pair(a, b) with result a, renamed to i1 and i2, the equations are x = i1 and
    // argument = pair(i1, i2).
    const auto& [patterns, result] = findOrFail(s.theory, destructor);
    // Each variable is listed once, those of the result first; this order fixes which fresh id
    // each one receives.
    std::vector<Id> ruleVars;
    for (Id v : vars(result))
      if (std::find(ruleVars.begin(), ruleVars.end(), v) == ruleVars.end()) ruleVars.push_back(v);
    for (Id v : vars(patterns))
      if (std::find(ruleVars.begin(), ruleVars.end(), v) == ruleVars.end()) ruleVars.push_back(v);
    State next = s;
    Renaming renaming;
    for (Id v : ruleVars) {
      Alternative<Id> fresh = runSingle(freshIvar(), next);
      next = std::move(fresh.second);
      renaming = renaming.insert(v, Var(fresh.first));
    }
    std::vector<Equation> eqs{{Var(x), renameTerm(result, renaming)}};
    for (std::size_t i = 0; i < args.size() && i < patterns.size(); ++i)
      eqs.emplace_back(args[i], renameTerm(patterns[i], renaming));
    std::optional<Substitution> unifier = unifierOfEqs(next, eqs, Substitution{});
    return Alternatives<std::optional<Substitution>>::single({std::move(unifier), std::move(next)});
  };
}

MState<Unit> tryOrConditional(Possibility p, Substitution sigma) {
  return [p = std::move(p), sigma = std::move(sigma)](const State& s) {
    // If no entry needs solving once sigma is applied to pFlic, only the privacy variables are
    // left to decide. Otherwise the alternatives are the recipe solutions, followed by one in
    // which sigma is excluded.
    Flic flic = substituteFlic(sigma, p.pFlic);
    if (!splitFirstNonSimple(s, flic)) return splitPvars(p, sigma)(s);
    MState<Unit> solutions = bind(solve(p.pFlic, sigma), [](const RecipeMap& rho) { return applyRho(rho); });
    // The first alternative is needed at once. When the intruder cannot
    // meet the unifier, the exclusion is the only one, and nothing needs to
    // stay pending behind it.
    Alternatives<Unit> met = solutions(s);
    if (!met.has(0)) return excludeMguProc(p, sigma)(s);
    // The computed alternatives are wrapped as a step so that fork can join them without solving
    // again. Ignoring the argument is sound because fork runs on the same s. The solution side
    // takes no branch here; only the exclusion moves p to its else-branch.
    return fork<Unit>({[met](const State&) { return met; }, excludeMguProc(p, sigma)})(s);
  };
}

MState<Unit> splitPvars(Possibility p, Substitution sigma) {
  return [p = std::move(p), sigma = std::move(sigma)](const State& s) {
    // p is taken out first, so both halves are checked against the state without it and then put
    // back as needed.
    State rest = continuePossibility(s, p, {});
    Substitution privacy = partitionSub(rest, sigma).first;
    auto [thenBranch, elseBranch] = branches(p);
    // With no privacy part nothing is left open, so p takes the then-branch under sigma and no
    // else half arises.
    if (privacy.empty()) {
      rest.possibilities =
          rest.possibilities.pushFront(substitutePossibility(rest, sigma, withProcess(p, thenBranch)));
      return one(std::move(rest));
    }
    Possibility elseHalf = withProcess(p, elseBranch);
    // The else half records the privacy part it must not satisfy; the then half has sigma applied
    // through checkConstraints instead.
    elseHalf.pTaus = p.pTaus.pushFront(privacy);
    Alternatives<Possibility> elseChecked = checkConstraints(Substitution{}, elseHalf)(rest);
    Alternatives<Possibility> thenChecked = checkConstraints(sigma, withProcess(p, thenBranch))(rest);
    std::vector<Possibility> front;
    if (thenChecked.has(0)) front.push_back(thenChecked[0].first);
    if (elseChecked.has(0)) front.push_back(elseChecked[0].first);
    // Every value of the privacy variables either meets the binding or not,
    // so with both halves inconsistent p itself could not occur: it goes,
    // and a state left without possibilities goes with it.
    if (front.empty() && rest.possibilities.empty()) return Alternatives<Unit>();
    // Pushed in reverse so that the then half ends up ahead of the else half. If neither survived,
    // the state goes on with the other possibilities alone.
    for (auto it = front.rbegin(); it != front.rend(); ++it) rest.possibilities = rest.possibilities.pushFront(*it);
    return one(std::move(rest));
  };
}

MState<Unit> excludeMguProc(Possibility p, Substitution sigma) {
  return [p = std::move(p), sigma = std::move(sigma)](const State& s) {
    // Variables standing alone as the message of a Snd entry. Only the bindings of sigma for these
    // go into the disequality.
    std::vector<Id> sent;
    for (const Mapping& e : p.pFlic)
      if (const Snd* snd = std::get_if<Snd>(&e); snd && snd->message.isVar())
        sent.push_back(snd->message.id());
    auto isSent = [&](Id x) { return std::find(sent.begin(), sent.end(), x) != sent.end(); };
    std::vector<std::pair<Term, Term>> eqs;
    for (const auto& entry : sigma)
      if (isSent(entry.key)) eqs.emplace_back(Var(entry.key), substitute(sigma, Var(entry.key)));
    // Variables that occur in the excluded terms but were not sent themselves, each listed once.
    // If x was sent and sigma maps it to pair(y, z) with y and z unsent ivars, eqs is [(x, pair(y,
    // z))] and bound is [y, z].
    std::vector<Id> bound;
    for (const auto& eq : eqs)
      for (Id v : ivars(s, eq.second))
        if (!isSent(v) && std::find(bound.begin(), bound.end(), v) == bound.end()) bound.push_back(v);
    Possibility next = withProcess(p, branches(p).second);
    next.pDiseqs = p.pDiseqs.pushFront(Disequality{std::move(bound), std::move(eqs)});
    return one(continuePossibility(s, p, {std::move(next)}));
  };
}

MState<Unit> deletePossibility(Possibility p) {
  return [p = std::move(p)](const State& s) { return one(continuePossibility(s, p, {})); };
}

// Gives If and Try a common shape, so splitPvars and excludeMguProc need not know which of them
// produced the unifier. First is the branch taken when it holds.
std::pair<LeftProcess, LeftProcess> branches(const Possibility& p) {
  if (const If* i = leftStep<If>(p)) return {i->thenBranch, i->elseBranch};
  if (const Try* t = leftStep<Try>(p)) return {t->success, t->failure};
  fatal("Reachability.branches");
}

}  // namespace tarvik
