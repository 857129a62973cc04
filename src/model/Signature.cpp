/*
 * Turns a fixed table of symbols into registered ids and then builds everything that refers to
 * those ids: the destructor rules, the constructor-to-destructor table and the symbol lists.
 * `stdOps` threads the registrations through the state and passes the collected ids to
 * `withSignature`. The table, the `Sym` positions and the id vector must stay in the same order,
 * because rules pick symbols by position.
 */
#include "model/Signature.h"

#include <array>
#include <string_view>

namespace tarvik {

namespace {

struct BuiltIn {
  std::string_view name;
  std::int64_t arity;
};

// Registration order fixes the ids: the symbol at position k gets counter + k.
constexpr std::array<BuiltIn, 13> kBuiltIns{{
    {"gamma", 1},
    {"crypt", 3},
    {"dcrypt", 2},
    {"scrypt", 3},
    {"dscrypt", 2},
    {"sign", 2},
    {"open", 2},
    {"inv", 1},
    {"pubk", 1},
    {"pk", 1},
    {"pair", 2},
    {"proj1", 1},
    {"proj2", 1},
}};

// Positions in kBuiltIns.
enum Sym : std::size_t {
  // Starts at 1 because position 0, "gamma", appears in no rule or list below.
  Crypt = 1, Dcrypt, Scrypt, Dscrypt, Sign, Open, Inv, Pubk, Pk, Pair, Proj1, Proj2
};

State withSignature(const State& registered, const std::vector<Id>& id) {
  // Rule variables belong to their rule alone; they are numbered from 0
  // whatever the counter is.
  const Term X0 = Var(Id{0});
  const Term X1 = Var(Id{1});
  const Term X2 = Var(Id{2});
  auto f = [&](Sym sym, std::vector<Term> args) { return Comp(id[sym], std::move(args)); };

  State next = registered;
  // A rule holds argument patterns and a result: dcrypt(inv(X0),crypt(X0,X1,X2)) gives X1.
  next.theory = PMap<Id, Rule>{
      {id[Dcrypt], Rule{{f(Inv, {X0}), f(Crypt, {X0, X1, X2})}, X1}},
      {id[Dscrypt], Rule{{X0, f(Scrypt, {X0, X1, X2})}, X1}},
      {id[Open], Rule{{X0, f(Sign, {f(Inv, {X0}), X1})}, X1}},
      {id[Pubk], Rule{{f(Inv, {X0})}, X0}},
      {id[Proj1], Rule{{f(Pair, {X0, X1})}, X0}},
      {id[Proj2], Rule{{f(Pair, {X0, X1})}, X1}},
  };
  next.destructors = PMap<Id, std::vector<Id>>{
      {id[Crypt], {id[Dcrypt]}},
      {id[Scrypt], {id[Dscrypt]}},
      {id[Sign], {id[Open]}},
      {id[Inv], {id[Pubk]}},
      {id[Pair], {id[Proj1], id[Proj2]}},
  };
  // "gamma" and "inv" are left out, so neither becomes public here.
  List<Id> builtInPublic{id[Crypt], id[Dcrypt], id[Scrypt], id[Dscrypt], id[Sign], id[Open],
                         id[Pubk],  id[Pk],     id[Pair],   id[Proj1],   id[Proj2]};
  next.public_ = builtInPublic.concat(registered.public_);
  next.transparent = List<Id>{id[Inv], id[Pair]}.concat(registered.transparent);
  return next;
}

}  // namespace

MState<Unit> stdOps() {
  // Folds the table into one action; each step copies the ids so far, since a continuation
  // receives them as const.
  MState<std::vector<Id>> ids = pure(std::vector<Id>{});
  for (const BuiltIn& symbol : kBuiltIns) {
    ids = bind(ids, [symbol](const std::vector<Id>& done) {
      return bind(registerName(std::string(symbol.name), Fun{symbol.arity}), [done](const Id& id) {
        std::vector<Id> more = done;
        more.push_back(id);
        return pure(std::move(more));
      });
    });
  }
  return bind(ids, [](const std::vector<Id>& registered) -> MState<Unit> {
    return [registered](const State& s) {
      return Alternatives<Unit>::single({Unit{}, withSignature(s, registered)});
    };
  });
}

}  // namespace tarvik
