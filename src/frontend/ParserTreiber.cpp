#include "frontend/ParserTreiber.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/Signature.h"

namespace tarvik {

namespace {

Id resolve(const NameTable& names, const std::string& name) { return findOrFail(names, name); }

const Symbol& kindOf(const KindTable& kinds, Id id) { return findOrFail(kinds, id); }

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------

// A bare name: a constant when it is a function of arity 0, a variable of its
// id for a variable kind. A relation or a cell is no message: relation
// applications and cell reads and writes resolve their names themselves, so
// a bare relation or cell name in a term is always a slip.
Term translateBareName(const NameTable& names, const KindTable& kinds, const std::string& name) {
  Id id = resolve(names, name);
  const Symbol& kind = kindOf(kinds, id);
  if (const Fun* f = std::get_if<Fun>(&kind)) {
    if (f->arity != 0)
      fatal(name + " declared as function of " + std::to_string(f->arity) +
            " args but used as constant/variable");
    return Comp(id, {});
  }
  if (const Rel* r = std::get_if<Rel>(&kind))
    fatal(name + " declared as relation of " + std::to_string(r->arity) +
          " args but used as constant/variable");
  if (std::holds_alternative<Cell>(kind))
    fatal(name + " declared as cell but used as constant/variable");
  return Var(id);
}

// The id of `name`, checked to be a function of `usedCount` arguments.
Id checkedFunction(const NameTable& names, const KindTable& kinds, const std::string& name,
                   std::size_t usedCount) {
  Id id = resolve(names, name);
  const Symbol& kind = kindOf(kinds, id);
  const Fun* f = std::get_if<Fun>(&kind);
  if (!f) fatal(name + " not declared as a function but " + diagnosticText(kind));
  auto used = static_cast<std::int64_t>(usedCount);
  if (f->arity != used)
    fatal(name + " used with wrong number of arguments; expected " + std::to_string(f->arity) +
          " but used " + std::to_string(used));
  return id;
}

// The id of an application's head, checked against the number of arguments.
Id checkedHead(const NameTable& names, const KindTable& kinds, const NameTerm& application) {
  return checkedFunction(names, kinds, application.id(), application.args().size());
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

Scope bindName(const Scope& scope, const std::string& name, Symbol kind) {
  return Scope{scope.counter + 1, insertWithError(name, scope.counter, scope.names),
               insertWithError(scope.counter, std::move(kind), scope.kinds)};
}

// A translated left step whose continuations are still to be filled in.
using PendingStep = std::variant<Choice, Receive, Read, Try, If>;

struct ExpandTask {
  const PLeftProcess* process;
  Scope scope;
};
struct BuildTask {
  PendingStep step;
};
using LeftTask = std::variant<ExpandTask, BuildTask>;

LeftProcess pop(std::vector<LeftProcess>& results) {
  LeftProcess top = std::move(results.back());
  results.pop_back();
  return top;
}

// Fills the continuations of `step` from the results of its branches, which
// stand on top of `results` with the first branch below the second.
LeftProcess completeStep(PendingStep step, std::vector<LeftProcess>& results) {
  return std::visit(
      Overloaded{
          [&](Choice s) -> LeftProcess {
            s.next = pop(results);
            return s;
          },
          [&](Receive s) -> LeftProcess {
            s.next = pop(results);
            return s;
          },
          [&](Read s) -> LeftProcess {
            s.next = pop(results);
            return s;
          },
          [&](Try s) -> LeftProcess {
            s.failure = pop(results);
            s.success = pop(results);
            return s;
          },
          [&](If s) -> LeftProcess {
            s.elseBranch = pop(results);
            s.thenBranch = pop(results);
            return s;
          },
      },
      std::move(step));
}

std::vector<Term> translateTerms(const NameTable& names, const KindTable& kinds,
                                 const std::vector<NameTerm>& terms) {
  std::vector<Term> out;
  out.reserve(terms.size());
  for (const NameTerm& t : terms) out.push_back(translateM(names, kinds, t));
  return out;
}

// Translates the parts of one left step that are read in the scope before
// its binder, and queues the step with its branches. The first branch is
// queued last, so it is translated first and its result lies below the
// second's.
void expandLeft(const ExpandTask& task, std::vector<LeftTask>& tasks,
                std::vector<LeftProcess>& results) {
  const Scope& scope = task.scope;
  const NameTable& names = scope.names;
  const KindTable& kinds = scope.kinds;
  const Id c = scope.counter;
  std::visit(
      Overloaded{
          [&](const PChoice& p) {
            std::vector<Id> domain;
            domain.reserve(p.domain.size());
            for (const std::string& name : p.domain) domain.push_back(resolve(names, name));
            Scope inner = bindName(scope, p.variable, Pvar{domain});
            tasks.push_back(BuildTask{Choice{p.mode, c, std::move(domain), {}}});
            tasks.push_back(ExpandTask{&p.next, std::move(inner)});
          },
          [&](const PReceive& p) {
            tasks.push_back(BuildTask{Receive{c, {}}});
            tasks.push_back(ExpandTask{&p.next, bindName(scope, p.variable, Ivar{})});
          },
          [&](const PRead& p) {
            Id cell = resolve(names, p.cell);
            Term index = translateM(names, kinds, p.index);
            tasks.push_back(BuildTask{Read{c, cell, std::move(index), {}}});
            tasks.push_back(ExpandTask{&p.next, bindName(scope, p.variable, Ivar{})});
          },
          [&](const PTry& p) {
            // The destructor is checked like the head of an application.
            Id destructor = checkedFunction(names, kinds, p.destructor, p.args.size());
            std::vector<Term> args = translateTerms(names, kinds, p.args);
            tasks.push_back(BuildTask{Try{c, destructor, std::move(args), {}, {}}});
            // The variable is bound in the in-branch only; the catch-branch
            // starts from the same counter.
            tasks.push_back(ExpandTask{&p.failure, scope});
            tasks.push_back(ExpandTask{&p.success, bindName(scope, p.variable, Ivar{})});
          },
          [&](const PIf& p) {
            Formula condition = translateF(names, kinds, p.condition);
            tasks.push_back(BuildTask{If{std::move(condition), {}, {}}});
            tasks.push_back(ExpandTask{&p.elseBranch, scope});
            tasks.push_back(ExpandTask{&p.thenBranch, scope});
          },
          [&](const PNew& p) {
            Scope inner = trXs(c, names, kinds, p.names);
            std::vector<Id> ids;
            for (Id id = c; id < inner.counter; ++id) ids.push_back(id);
            results.push_back(New{std::move(ids), translateR(inner.names, inner.kinds, p.next)});
          },
      },
      static_cast<const PLeftNode::variant&>(task.process->node()));
}

// ---------------------------------------------------------------------------
// Setup
// ---------------------------------------------------------------------------

struct Sections {
  std::vector<Declaration> declarations;
  std::vector<RelationInterpretation> interpretation;
  std::vector<RewriteRule> algebra;
  std::vector<CellDeclaration> cells;
  std::vector<TransactionEntry> processes;
};

// Registers `name` in `s` and returns its id.
Id registerIn(State& s, const std::string& name, Symbol kind) {
  Alternative<Id> registered = registerName(name, std::move(kind))(s)[0];
  s = std::move(registered.second);
  return registered.first;
}

// The ids of the public functions, in file order.
std::vector<Id> registerDeclarations(State& s, const Sections& spec) {
  std::vector<Id> publicIds;
  for (const Declaration& d : spec.declarations)
    if (std::holds_alternative<Fun>(d.kind) && d.isPublic)
      publicIds.push_back(registerIn(s, d.name, d.kind));
  for (const Declaration& d : spec.declarations)
    if (std::holds_alternative<Fun>(d.kind) && !d.isPublic) registerIn(s, d.name, d.kind);
  for (const Declaration& d : spec.declarations)
    if (std::holds_alternative<Rel>(d.kind)) registerIn(s, d.name, d.kind);
  for (const CellDeclaration& c : spec.cells) registerIn(s, c.cell, Cell{});
  return publicIds;
}

template <class Ids>
bool listed(const Ids& ids, Id id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The text of a parse term as a specification writes it: a name, or a head
// with its arguments in parentheses, separated by ", ".
std::string termText(const NameTerm& term) {
  std::string out;
  // The applications on the current path, each with the index of its next
  // argument.
  std::vector<std::pair<const NameTerm*, std::size_t>> open;
  auto start = [&](const NameTerm& t) {
    out += t.id();
    if (t.args().empty()) return;
    out += '(';
    open.emplace_back(&t, 0);
  };
  start(term);
  while (!open.empty()) {
    auto& [application, next] = open.back();
    if (next == application->args().size()) {
      out += ')';
      open.pop_back();
      continue;
    }
    if (next > 0) out += ", ";
    const NameTerm& argument = application->args()[next++];
    start(argument);
  }
  return out;
}

// A rule written "l -> r", one blank around the arrow.
std::string ruleText(const RewriteRule& rule) {
  return termText(rule.left) + " -> " + termText(rule.right);
}

// True when the two rules have the same argument patterns, in order, and the
// same result, up to a bijection between their variables.
bool sameUpToRenaming(const Rule& a, const Rule& b) {
  if (a.first.size() != b.first.size()) return false;
  std::vector<std::pair<const Term*, const Term*>> todo{{&a.second, &b.second}};
  for (std::size_t i = 0; i < a.first.size(); ++i) todo.emplace_back(&a.first[i], &b.first[i]);
  std::map<Id, Id> forth;
  std::map<Id, Id> back;
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->isVar() != y->isVar()) return false;
    if (x->isVar()) {
      auto there = forth.emplace(x->id(), y->id()).first;
      auto here = back.emplace(y->id(), x->id()).first;
      if (there->second != y->id() || here->second != x->id()) return false;
      continue;
    }
    if (x->id() != y->id() || x->args().size() != y->args().size()) return false;
    for (std::size_t i = 0; i < x->args().size(); ++i)
      todo.emplace_back(&x->args()[i], &y->args()[i]);
  }
  return true;
}

// True when the intruder gets `result` from `taken`, a term over a
// transparent constructor, without the rule: it is a public constant, or a
// subterm that `pubk`, `proj1` and `proj2` reach, that is an argument of
// `taken` or lies inside one through pairs alone.
bool givesNothingNew(const State& s, const std::vector<Id>& publicIds, const Term& taken, const Term& result) {
  if (result.isComp() && result.args().empty() && (listed(publicIds, result.id()) || listed(s.public_, result.id())))
    return true;
  const Id pair = findOrFail(s.idTab, std::string("pair"));
  std::vector<const Term*> todo;
  for (const Term& arg : taken.args()) todo.push_back(&arg);
  while (!todo.empty()) {
    const Term* u = todo.back();
    todo.pop_back();
    if (*u == result) return true;
    if (u->isComp() && u->id() == pair)
      for (const Term& arg : u->args()) todo.push_back(&arg);
  }
  return false;
}

// Translates the rules and checks each in file order, so that the first
// faulty rule of the file is the one reported. Returns the rules to add:
// a rule that restates the built-in rule of its destructor, or the earlier
// rule of its destructor, up to a renaming of variables, is dropped. Any
// other rule for a destructor with a built-in rule, a second rule of a
// destructor, and a public rule over a transparent constructor (pair, inv)
// whose result the intruder would not get from the projections anyway stop
// the run.
// `s` holds the built-in rules only; `publicIds` are the user's public
// functions.
std::vector<TranslatedRule> checkedRules(const State& s, Id start, const NameTable& names,
                                         const KindTable& kinds,
                                         const std::vector<RewriteRule>& algebra,
                                         const std::vector<Id>& publicIds) {
  std::vector<TranslatedRule> kept;
  std::map<Id, Rule> first;  // the kept rule of each user destructor
  for (const RewriteRule& written : algebra) {
    TranslatedRule rule = translateRR(start, names, kinds, written);
    Rule stored{rule.args, rule.rhs};
    const std::string& destructor = written.left.id();
    if (const Rule* builtIn = s.theory.find(rule.destructor)) {
      if (sameUpToRenaming(stored, *builtIn)) continue;
      fatal(ruleText(written) + " is a rule for the built-in destructor " + destructor +
            ", whose rule cannot be changed; declare a destructor of your own");
    }
    if (auto earlier = first.find(rule.destructor); earlier != first.end()) {
      if (sameUpToRenaming(stored, earlier->second)) continue;
      fatal(ruleText(written) + " is a second rule of the destructor " + destructor +
            "; a destructor has one rule; declare another destructor for the second");
    }
    // The constructor stands in the last argument of every accepted shape.
    const Term& taken = rule.args.back();
    bool isPublic = listed(publicIds, rule.destructor) || listed(s.public_, rule.destructor);
    if (isPublic && listed(s.transparent, rule.constructor) && !givesNothingNew(s, publicIds, taken, rule.rhs)) {
      const std::string& constructor = written.left.args().back().id();
      fatal(ruleText(written) + " is a public rule over " + constructor +
            " whose result is no argument of " + constructor + "; make " + destructor +
            " private or declare a constructor of your own");
    }
    first.emplace(rule.destructor, std::move(stored));
    kept.push_back(std::move(rule));
  }
  return kept;
}

// Writes the checked rules, at most one per destructor and none for a
// destructor with a built-in rule, into `theory`, and their destructors into
// `destructors`, per constructor in file order: in front of the ones it had,
// except for a transparent constructor, whose own destructors stay in front
// (the transparency oracle takes apart with the first ones).
void addRules(State& s, const std::vector<TranslatedRule>& rules) {
  for (const TranslatedRule& r : rules)
    s.theory = s.theory.insert(r.destructor, Rule{r.args, r.rhs});
  std::map<Id, std::vector<Id>> added;
  for (const TranslatedRule& r : rules) added[r.constructor].push_back(r.destructor);
  for (auto& [constructor, ds] : added) {
    if (const std::vector<Id>* old = s.destructors.find(constructor)) {
      if (listed(s.transparent, constructor))
        ds.insert(ds.begin(), old->begin(), old->end());
      else
        ds.insert(ds.end(), old->begin(), old->end());
    }
    s.destructors = s.destructors.insert(constructor, std::move(ds));
  }
}

// Only the last definition of each name is translated.
PMap<std::string, LeftProcess> translateTransactions(Id start, const NameTable& names,
                                                     const KindTable& kinds,
                                                     const std::vector<TransactionEntry>& entries) {
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < entries.size(); ++i) last[entries[i].name] = i;
  PMap<std::string, LeftProcess> table;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (last[entries[i].name] == i)
      table = table.insert(entries[i].name, translate(start, names, kinds, entries[i].process));
  return table;
}

// Every relation name is resolved; only the last tuples of each are
// translated and kept.
PMap<Id, std::vector<std::vector<Term>>> translateInterpretation(
    const NameTable& names, const KindTable& kinds,
    const std::vector<RelationInterpretation>& entries) {
  std::vector<Id> ids;
  std::map<Id, std::size_t> last;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ids.push_back(resolve(names, entries[i].relation));
    last[ids.back()] = i;
  }
  PMap<Id, std::vector<std::vector<Term>>> table;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (last[ids[i]] != i) continue;
    std::vector<std::vector<Term>> tuples;
    tuples.reserve(entries[i].tuples.size());
    for (const std::vector<NameTerm>& tuple : entries[i].tuples)
      tuples.push_back(translateTerms(names, kinds, tuple));
    table = table.insert(ids[i], std::move(tuples));
  }
  return table;
}

State setUp(const Sections& spec, State s) {
  std::vector<Id> publicIds = registerDeclarations(s, spec);
  const Id start = s.counter;
  const NameTable names = s.idTab;
  const KindTable kinds = s.symTab;

  for (const CellDeclaration& c : spec.cells) {
    auto [cell, content] = translateCD(names, kinds, c);
    s.contextTab = s.contextTab.insert(cell, std::move(content));
  }
  addRules(s, checkedRules(s, start, names, kinds, spec.algebra, publicIds));
  s.public_ = List<Id>(std::move(publicIds)).concat(s.public_);
  s.transactions = translateTransactions(start, names, kinds, spec.processes);
  s.gamma0 = translateInterpretation(names, kinds, spec.interpretation);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Terms and formulas
// ---------------------------------------------------------------------------

Term translateM(const NameTable& names, const KindTable& kinds, const NameTerm& term) {
  if (term.isVar()) return translateBareName(names, kinds, term.id());
  // One frame per application on the current path; each collects the
  // translations of its arguments, left to right.
  struct Frame {
    const NameTerm* application;
    Id head;
    std::vector<Term> args;
  };
  std::vector<Frame> stack;
  stack.push_back({&term, checkedHead(names, kinds, term), {}});
  for (;;) {
    Frame& top = stack.back();
    const std::vector<NameTerm>& args = top.application->args();
    if (top.args.size() < args.size()) {
      const NameTerm& next = args[top.args.size()];
      if (next.isVar()) {
        top.args.push_back(translateBareName(names, kinds, next.id()));
      } else {
        Id head = checkedHead(names, kinds, next);
        stack.push_back({&next, head, {}});
      }
      continue;
    }
    Term built = Comp(top.head, std::move(top.args));
    stack.pop_back();
    if (stack.empty()) return built;
    stack.back().args.push_back(std::move(built));
  }
}

Formula translateF(const NameTable& names, const KindTable& kinds, const PFormula& formula) {
  // A connective is visited twice: first to queue its operands, then, once
  // they are translated, to combine them.
  struct Task {
    const PFormula* formula;
    bool combine;
  };
  std::vector<Task> tasks{{&formula, false}};
  std::vector<Formula> results;
  auto popResult = [&results] {
    Formula top = std::move(results.back());
    results.pop_back();
    return top;
  };
  while (!tasks.empty()) {
    Task task = tasks.back();
    tasks.pop_back();
    const auto& node = static_cast<const PFormulaNode::variant&>(task.formula->node());
    if (task.combine) {
      if (std::holds_alternative<PNeg>(node)) {
        results.push_back(Neg{popResult()});
      } else {
        Formula right = popResult();
        Formula left = popResult();
        results.push_back(And{std::move(left), std::move(right)});
      }
      continue;
    }
    std::visit(Overloaded{
                   [&](const PTop&) { results.push_back(Top{}); },
                   [&](const PEquality& f) {
                     Term left = translateM(names, kinds, f.left);
                     Term right = translateM(names, kinds, f.right);
                     results.push_back(Equality{std::move(left), std::move(right)});
                   },
                   [&](const PRelational& f) {
                     Id relation = resolve(names, f.relation);
                     results.push_back(Relational{relation, translateTerms(names, kinds, f.args)});
                   },
                   [&](const PNeg& f) {
                     tasks.push_back({task.formula, true});
                     tasks.push_back({&f.formula, false});
                   },
                   [&](const PAnd& f) {
                     tasks.push_back({task.formula, true});
                     tasks.push_back({&f.right, false});
                     tasks.push_back({&f.left, false});
                   },
               },
               node);
  }
  return popResult();
}

std::vector<std::string> pvars(const NameTerm& term) {
  std::vector<std::string> names;
  std::vector<const NameTerm*> todo{&term};
  while (!todo.empty()) {
    const NameTerm* next = todo.back();
    todo.pop_back();
    if (next->isVar()) {
      names.push_back(next->id());
      continue;
    }
    const std::vector<NameTerm>& args = next->args();
    for (auto it = args.rbegin(); it != args.rend(); ++it) todo.push_back(&*it);
  }
  return names;
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

LeftProcess translate(Id counter, const NameTable& names, const KindTable& kinds,
                      const PProcess& body) {
  return std::visit(Overloaded{
                        [&](const PLeftProcess& p) { return translateL(counter, names, kinds, p); },
                        [&](const PRightProcess& p) {
                          return LeftProcess(New{{}, translateR(names, kinds, p)});
                        },
                    },
                    body);
}

LeftProcess translateL(Id counter, const NameTable& names, const KindTable& kinds,
                       const PLeftProcess& process) {
  std::vector<LeftTask> tasks;
  tasks.push_back(ExpandTask{&process, Scope{counter, names, kinds}});
  std::vector<LeftProcess> results;
  while (!tasks.empty()) {
    LeftTask task = std::move(tasks.back());
    tasks.pop_back();
    if (auto* build = std::get_if<BuildTask>(&task))
      results.push_back(completeStep(std::move(build->step), results));
    else
      expandLeft(std::get<ExpandTask>(task), tasks, results);
  }
  return pop(results);
}

RightProcess translateR(const NameTable& names, const KindTable& kinds,
                        const PRightProcess& process) {
  // Steps are translated in order along the chain and linked from its end.
  using Step = std::variant<Send, Write, Release>;
  std::vector<Step> steps;
  const PRightProcess* rest = &process;
  for (bool more = true; more;) {
    std::visit(Overloaded{
                   [&](const PSend& p) {
                     steps.push_back(Send{translateM(names, kinds, p.message), {}});
                     rest = &p.next;
                   },
                   [&](const PWrite& p) {
                     Id cell = resolve(names, p.cell);
                     Term index = translateM(names, kinds, p.index);
                     Term value = translateM(names, kinds, p.value);
                     steps.push_back(Write{cell, std::move(index), std::move(value), {}});
                     rest = &p.next;
                   },
                   [&](const PRelease& p) {
                     steps.push_back(Release{p.mode, translateF(names, kinds, p.formula), {}});
                     rest = &p.next;
                   },
                   [&](const PNil&) { more = false; },
               },
               static_cast<const PRightNode::variant&>(rest->node()));
  }
  RightProcess linked = Nil{};
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    linked = std::visit(
        [&](auto step) -> RightProcess {
          step.next = std::move(linked);
          return step;
        },
        std::move(*it));
  }
  return linked;
}

Scope trXs(Id counter, const NameTable& names, const KindTable& kinds,
           const std::vector<std::string>& xs) {
  Scope scope{counter, names, kinds};
  for (const std::string& x : xs) scope = bindName(scope, x, Ivar{});
  return scope;
}

// ---------------------------------------------------------------------------
// Rewrite rules and cells
// ---------------------------------------------------------------------------

TranslatedRule translateRR(Id counter, const NameTable& names, const KindTable& kinds,
                           const RewriteRule& rule) {
  if (rule.left.isVar())
    fatal("Unsupported rewrite rule: its left side " + rule.left.id() +
          " is a bare name, but a rewrite rule must apply a destructor.");
  std::vector<std::string> variables;
  std::set<std::string> seen;
  for (std::string& name : pvars(rule.left))
    if (seen.insert(name).second) variables.push_back(std::move(name));

  // The rule is read as the process "new xs . send l . send r . nil", so its
  // variables are bound and its sides resolved as in a transaction.
  PLeftProcess asProcess =
      PNew{std::move(variables), PSend{rule.left, PSend{rule.right, PNil{}}}};
  LeftProcess translated = translateL(counter, names, kinds, asProcess);
  const Send& sendLeft = *translated.as<New>()->next.as<Send>();
  const Send& sendRight = *sendLeft.next.as<Send>();
  const Term& left = sendLeft.message;

  const std::vector<Term>& args = left.args();
  std::optional<Id> constructor;
  if (args.size() == 1 && args[0].isComp()) constructor = args[0].id();
  if (args.size() == 2 && args[1].isComp()) constructor = args[1].id();
  if (!constructor)
    fatal(
        "Unsupported destructor: must have either one argument and constructor in there, or two "
        "arguments and constructor in second.");
  return TranslatedRule{left.id(), args, sendRight.message, *constructor};
}

std::pair<Id, Term> translateCD(const NameTable& names, const KindTable& kinds,
                                const CellDeclaration& cell) {
  NameTable localNames = insertWithError(cell.parameter, hole, names);
  KindTable localKinds = insertWithError(hole, Symbol{Ivar{}}, kinds);
  Term content = translateM(localNames, localKinds, cell.defaultTerm);
  return {resolve(localNames, cell.cell), std::move(content)};
}

// ---------------------------------------------------------------------------
// Setup
// ---------------------------------------------------------------------------

MState<Unit> abstractSyntaxTree(std::vector<Declaration> declarations,
                                std::vector<RelationInterpretation> interpretation,
                                std::vector<RewriteRule> algebra,
                                std::vector<CellDeclaration> cells,
                                std::vector<TransactionEntry> processes) {
  auto spec = std::make_shared<const Sections>(Sections{std::move(declarations),
                                                        std::move(interpretation),
                                                        std::move(algebra), std::move(cells),
                                                        std::move(processes)});
  MState<Unit> declare = [spec](const State& s) {
    return Alternatives<Unit>::single({Unit{}, setUp(*spec, s)});
  };
  return then(stdOps(), std::move(declare));
}

MState<Unit> abstractSyntaxTree(const ParseResult& spec) {
  return abstractSyntaxTree(spec.declarations, spec.interpretation, spec.algebra, spec.cells,
                            spec.processes);
}

}  // namespace tarvik
