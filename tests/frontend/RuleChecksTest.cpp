// The load-time checks of the setup: rewrite rules (built-in destructors, one
// rule per destructor, public rules over the transparent constructors), the
// destructor of a `try`, and relation and cell names used as messages.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SetupTestSupport.h"
#include "frontend/ParserTreiber.h"
#include "model/Pretty.h"
#include "model/Signature.h"

namespace tarvik {

// Stands in tarvik itself, ahead of the unnamed namespace, because GoogleTest finds PrintTo by
// argument-dependent lookup, which does not look into an unnamed namespace nested in tarvik. Moved
// down there, a failed comparison would no longer show a term through diagnosticText.
static inline void PrintTo(const Term& term, std::ostream* out) { *out << diagnosticText(term); }

namespace {

using namespace setuptest;

// Expected terms are written with ids, as setup stores them, not with names. A variable and a
// constant with the same number are different terms, so v(14) and c(14) must not be swapped in the
// tables below.
Term v(Id id) { return Var(id); }
// A constant is a compound term with an empty argument list, which is why a declaration such as
// a/0 shows up in the expected values as c(13).
Term c(Id id) { return Comp(id, {}); }
// Takes the id of the head, so f(14, {v(15), v(16)}) is the function numbered 14 applied to two
// variables. It has nothing to do with the f that many specifications declare, whose id differs
// from case to case: 14 in one, 13 or 15 in others.
Term f(Id head, std::vector<Term> args) { return Comp(head, std::move(args)); }

// Built-in ids.
constexpr Id crypt = 1, dcrypt = 2, inv = 7, pubk = 8, pk = 9, pair = 10, proj1 = 11, proj2 = 12;

// The expected text is compared as a whole, so the rule has to be passed in the normalised
// spelling in which setup reports it, not as the specification happens to space it.
std::string builtIn(const std::string& rule, const std::string& destructor) {
  return rule + " is a rule for the built-in destructor " + destructor +
         ", whose rule cannot be changed; declare a destructor of your own";
}
// The rule to pass is the one reported, which is the later one that differs from the destructor's
// first rule. A mere repetition in between is not reported.
std::string secondRule(const std::string& rule, const std::string& destructor) {
  return rule + " is a second rule of the destructor " + destructor +
         "; a destructor has one rule; declare another destructor for the second";
}
// The constructor appears twice in the text and the destructor once, near the end. For "dk(inv(x))
// -> pk(x)", "inv" and "dk" the text reads: dk(inv(x)) -> pk(x) is a public rule over inv whose
// result is no argument of inv; make dk private or declare a constructor of your own.
std::string publicOver(const std::string& rule, const std::string& constructor,
                       const std::string& destructor) {
  return rule + " is a public rule over " + constructor + " whose result is no argument of " +
         constructor + "; make " + destructor + " private or declare a constructor of your own";
}
// Unlike the three messages above, this text names neither rule nor destructor, so it is a
// constant that every rule over a bare variable shares.
const std::string unsupportedDestructor =
    "Unsupported destructor: must have either one argument and constructor in there, or two "
    "arguments and constructor in second.";

// ---------------------------------------------------------------------------
// Rules that restate a built-in rule: dropped, the file is set up as if its
// Algebra section did not hold them
// ---------------------------------------------------------------------------

// Declarations that every rule below can use: a = 13, b = 14, aenc = 15,
// senc = 16, commit = 17, box = 18, sk = 19, tag = 20.
const std::string sigma = "Sigma: public a/0 b/0 aenc/2 senc/2 commit/2 box/2 sk/1 tag/1 ";

// The parameter is the content of an Algebra section. It is appended to sigma, so a case may use
// the functions declared there but cannot add declarations of its own.
class RestatedBuiltInRule : public ::testing::TestWithParam<std::string> {};

// Restating a rule has to be accepted and leave no trace. The first two checks narrow a failure
// down to the theory or the destructor lists, and the last one covers the rest of what State's
// equality compares.
TEST_P(RestatedBuiltInRule, IsDroppedAndChangesNothing) {
  State with = setUp(sigma + "Algebra: " + GetParam());
  // Equality with the standard state holds although sigma declares eight functions, because a
  // function without a rule adds no entry to the theory or to the destructor lists.
  EXPECT_EQ(with.theory, standardState().theory);
  EXPECT_EQ(with.destructors, standardState().destructors);
  // The counterpart here has to be a setup of sigma and not standardState(), since the
  // declarations themselves are expected to be part of the state.
  EXPECT_EQ(with, setUp(sigma));
}

// Rules count as equal when one renaming turns the whole built-in rule into the restated one. With
// k to y, m to x and r to z, dcrypt(inv(k), crypt(k, m, r)) -> m becomes dcrypt(inv(y), crypt(y,
// x, z)) -> x. The last value is a single string made of three adjacent literals: a comma between
// them would split it into separate cases, and the blank that ends each of the first two keeps the
// neighbouring rules apart.
INSTANTIATE_TEST_SUITE_P(
    EachBuiltInDestructor, RestatedBuiltInRule,
    ::testing::Values("dcrypt(inv(k), crypt(k, m, r)) -> m",
                      "dscrypt(k, scrypt(k, m, r)) -> m",
                      "open(k, sign(inv(k), m)) -> m",
                      "pubk(inv(k)) -> k",
                      "proj1(pair(x, y)) -> x",
                      "proj2(pair(x, y)) -> y",
                      // Other names, in another order of first occurrence.
                      "dcrypt(inv(y), crypt(y, x, z)) -> x",
                      "proj1(pair(y, x)) -> y",
                      "proj2(pair(y, x)) -> x",
                      // Restated twice, and all six at once.
                      "proj1(pair(x, y)) -> x  proj1(pair(u, w)) -> u",
                      "dcrypt(inv(k), crypt(k, m, r)) -> m  dscrypt(k, scrypt(k, m, r)) -> m "
                      "open(k, sign(inv(k), m)) -> m  pubk(inv(k)) -> k "
                      "proj1(pair(x, y)) -> x  proj2(pair(x, y)) -> y"));

// ---------------------------------------------------------------------------
// Faults, each with its exact message
// ---------------------------------------------------------------------------

struct FaultCase {
  // The complete text handed to setup. Sections may be left out: several cases have no Sigma
  // section and use built-in functions alone.
  std::string specification;
  // The whole expected message, compared for equality and not searched for as a part of a longer
  // text.
  std::string message;
};

// May stay in the unnamed namespace because FaultCase is declared there too, so argument-dependent
// lookup finds it. It prints the specification alone, which is enough to identify a case, as the
// message shows up in the failed comparison anyway.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.specification; }

// One suite serves all the fault tables below. Each table instantiates it under a prefix of its
// own, and the prefixes have to stay distinct, since GoogleTest builds identifiers and test names
// from them.
class LoadTimeFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LoadTimeFault, StopsWithItsMessage) {
  EXPECT_EQ(setupFailure(GetParam().specification), GetParam().message);
}

// Uses the same rule text as input and inside the expected message, so it fits only rules already
// written in normalised form and made of built-in names or those in sigma. The case with irregular
// blanks therefore spells out its FaultCase by hand.
FaultCase changed(const std::string& rule, const std::string& destructor) {
  return {sigma + "Algebra: " + rule, builtIn(rule, destructor)};
}

// Narrowed (a pattern made more special), widened (more general), with
// another result, and over another constructor.
INSTANTIATE_TEST_SUITE_P(
    ChangedBuiltInRules, LoadTimeFault,
    ::testing::Values(
        changed("dcrypt(inv(pk(k)), crypt(pk(k), m, r)) -> m", "dcrypt"),
        changed("dcrypt(inv(k), crypt(k, m, m)) -> m", "dcrypt"),
        changed("dcrypt(x, crypt(k, m, r)) -> m", "dcrypt"),
        changed("dcrypt(inv(j), crypt(k, m, r)) -> m", "dcrypt"),
        changed("dcrypt(inv(k), crypt(k, m, r)) -> r", "dcrypt"),
        changed("dcrypt(inv(k), aenc(k, m)) -> m", "dcrypt"),
        changed("dscrypt(pk(k), scrypt(pk(k), m, r)) -> m", "dscrypt"),
        changed("dscrypt(k, scrypt(k, m, k)) -> m", "dscrypt"),
        changed("dscrypt(x, scrypt(z, m, r)) -> m", "dscrypt"),
        changed("dscrypt(k, scrypt(k, m, r)) -> k", "dscrypt"),
        changed("dscrypt(k, senc(k, m)) -> m", "dscrypt"),
        changed("open(pk(k), sign(inv(pk(k)), m)) -> m", "open"),
        changed("open(k, sign(j, m)) -> m", "open"),
        changed("open(k, sign(inv(k), m)) -> pair(k, m)", "open"),
        changed("open(r, commit(r, m)) -> m", "open"),
        changed("pubk(inv(pk(k))) -> pk(k)", "pubk"),
        changed("pubk(inv(k)) -> pk(k)", "pubk"),
        changed("pubk(sk(x)) -> pk(x)", "pubk"),
        changed("proj1(pair(x, x)) -> x", "proj1"),
        changed("proj1(pair(pk(x), y)) -> pk(x)", "proj1"),
        changed("proj1(pair(x, y)) -> y", "proj1"),
        changed("proj1(box(x, y)) -> x", "proj1"),
        changed("proj2(pair(pk(x), y)) -> y", "proj2"),
        changed("proj2(pair(x, y)) -> x", "proj2"),
        changed("proj2(box(x, y)) -> y", "proj2"),
        changed("proj2(tag(x)) -> x", "proj2"),
        // The rule is written out normalised: one blank after each comma,
        // one around the arrow, none elsewhere.
        FaultCase{sigma + "Algebra: dcrypt( inv(k) ,aenc(k,m))->m",
                  builtIn("dcrypt(inv(k), aenc(k, m)) -> m", "dcrypt")},
        // A restatement after a change does not help: the change is reported.
        FaultCase{sigma + "Algebra: proj1(box(x, y)) -> x  proj1(pair(x, y)) -> x",
                  builtIn("proj1(box(x, y)) -> x", "proj1")},
        // The only pattern more general than the constructor term of a
        // one-argument destructor is a bare variable, which no rule may have.
        FaultCase{sigma + "Algebra: pubk(k) -> k", unsupportedDestructor},
        FaultCase{sigma + "Algebra: proj1(x) -> x", unsupportedDestructor},
        FaultCase{sigma + "Algebra: proj2(x) -> x", unsupportedDestructor}));

// A later rule passes as a repetition only if a one-to-one renaming maps the first rule onto it,
// result included. From d(f(x, y)) to d(f(y, x)) the patterns force x to y and y to x, so the
// result x would have to become y, but it is x. From d(k, f(x)) to d(k, f(k)) both k and x would
// have to become k, which is not one-to-one.
INSTANTIATE_TEST_SUITE_P(
    OneRulePerDestructor, LoadTimeFault,
    ::testing::Values(
        // The report's file: the later rule is named.
        FaultCase{"Sigma: public yes/0 no/0 d/1 private tag/1 box/1 "
                  "Algebra: d(tag(x)) -> x  d(box(x)) -> x",
                  secondRule("d(box(x)) -> x", "d")},
        // Over one constructor, and for a private destructor.
        FaultCase{"Sigma: public f/2 private d/1 Algebra: d(f(x, y)) -> x  d(f(x, y)) -> y",
                  secondRule("d(f(x, y)) -> y", "d")},
        // Renaming x and y the other way round is no bijection that maps
        // the first rule onto the second.
        FaultCase{"Sigma: public d/1 f/2 Algebra: d(f(x, y)) -> x  d(f(y, x)) -> x",
                  secondRule("d(f(y, x)) -> x", "d")},
        // A repetition is dropped; the third rule is still a second rule.
        FaultCase{"Sigma: public d/2 f/1 g/1 "
                  "Algebra: d(k, f(x)) -> x  d(j, f(y)) -> y  d(k, g(x)) -> x",
                  secondRule("d(k, g(x)) -> x", "d")},
        FaultCase{"Sigma: public d/2 f/1 Algebra: d(k, f(x)) -> x  d(k, f(k)) -> k",
                  secondRule("d(k, f(k)) -> k", "d")}));

// A public rule over pair or inv is refused when its result is neither an argument, nor reachable
// from one by projections, nor a public constant. In mid(pair(x, f(pair(y, z)))) the second
// projection yields f(pair(y, z)) and the f stops any further step, so y is refused. In get(k,
// pair(k, x)) both k and x are arguments, yet the new pair(x, k) is not. The last case declares
// nothing: pk is built in but has no built-in rule, hence this message and not the one about
// built-in destructors.
INSTANTIATE_TEST_SUITE_P(
    PublicRulesOverTransparentConstructors, LoadTimeFault,
    ::testing::Values(
        FaultCase{"Sigma: public swap/1 Algebra: swap(pair(x, y)) -> pair(y, x)",
                  publicOver("swap(pair(x, y)) -> pair(y, x)", "pair", "swap")},
        // A private constant is new to the intruder; a public one is not.
        FaultCase{"Sigma: public c/1 private a/0 Algebra: c(pair(x, y)) -> a",
                  publicOver("c(pair(x, y)) -> a", "pair", "c")},
        // The projections reach into pairs only.
        FaultCase{"Sigma: public f/1 mid/1 Algebra: mid(pair(x, f(pair(y, z)))) -> y",
                  publicOver("mid(pair(x, f(pair(y, z)))) -> y", "pair", "mid")},
        FaultCase{"Sigma: public f/1 deep/1 Algebra: deep(pair(f(x), y)) -> x",
                  publicOver("deep(pair(f(x), y)) -> x", "pair", "deep")},
        FaultCase{"Sigma: public get/2 Algebra: get(k, pair(k, x)) -> pair(x, k)",
                  publicOver("get(k, pair(k, x)) -> pair(x, k)", "pair", "get")},
        FaultCase{"Sigma: public dk/1 Algebra: dk(inv(x)) -> pk(x)",
                  publicOver("dk(inv(x)) -> pk(x)", "inv", "dk")},
        FaultCase{"Sigma: public dk/2 Algebra: dk(x, inv(x)) -> pk(x)",
                  publicOver("dk(x, inv(x)) -> pk(x)", "inv", "dk")},
        // A public built-in function is public as well.
        FaultCase{"Algebra: pk(inv(x)) -> pk(x)", publicOver("pk(inv(x)) -> pk(x)", "inv", "pk")}));

// Several faulty rules: the first in file order is reported, translation
// faults included.
INSTANTIATE_TEST_SUITE_P(
    FirstFaultyRuleInFileOrder, LoadTimeFault,
    ::testing::Values(
        FaultCase{"Sigma: public d/1 f/1 g/1 "
                  "Algebra: d(f(x)) -> x  d(g(x)) -> x  proj1(f(x)) -> x",
                  secondRule("d(g(x)) -> x", "d")},
        FaultCase{"Sigma: public d/1 f/1 g/1 "
                  "Algebra: proj1(f(x)) -> x  d(f(x)) -> x  d(g(x)) -> x",
                  builtIn("proj1(f(x)) -> x", "proj1")},
        FaultCase{"Sigma: public d/1 e/1 f/1 "
                  "Algebra: e(pair(x, y)) -> f(x)  proj1(f(x)) -> x",
                  publicOver("e(pair(x, y)) -> f(x)", "pair", "e")},
        FaultCase{"Sigma: public d/1 f/1 Algebra: proj1(f(x)) -> x  d(h(x)) -> x",
                  builtIn("proj1(f(x)) -> x", "proj1")},
        FaultCase{"Sigma: public d/1 f/1 Algebra: d(h(x)) -> x  proj1(f(x)) -> x",
                  "The key \"h\" is not in the map fromList [(\"crypt\",1),(\"d\",13),"
                  "(\"dcrypt\",2),(\"dscrypt\",4),(\"f\",14),(\"gamma\",0),(\"inv\",7),"
                  "(\"open\",6),(\"pair\",10),(\"pk\",9),(\"proj1\",11),(\"proj2\",12),"
                  "(\"pubk\",8),(\"scrypt\",3),(\"sign\",5),(\"x\",15)]"},
        // Rules come before the transactions.
        FaultCase{"Sigma: public f/1 Algebra: proj2(f(x)) -> x Transaction T: send g. nil",
                  builtIn("proj2(f(x)) -> x", "proj2")}));

// Two kinds of fault are told apart here. A function is judged by its number of arguments, and a
// constant counts as a function of none, so a(m) gives expected 0 but used 1. Any other name is
// reported by what it is, even if the count would fit: e is a relation of one argument and e(m)
// has one, but the message is about Rel 1.
INSTANTIATE_TEST_SUITE_P(
    TryChecksItsDestructor, LoadTimeFault,
    ::testing::Values(
        // The report's file.
        FaultCase{"Sigma0: public yes/0 no/0 Transaction S: * v in {yes, no}. receive m. "
                  "try x = dscrypt(m) in send pair(x, v). nil catch nil",
                  "dscrypt used with wrong number of arguments; expected 2 but used 1"},
        FaultCase{"Transaction T: receive m. try x = dscrypt(m, m, m) in nil catch nil",
                  "dscrypt used with wrong number of arguments; expected 2 but used 3"},
        FaultCase{"Transaction T: receive m. try x = proj1(m, m) in nil catch nil",
                  "proj1 used with wrong number of arguments; expected 1 but used 2"},
        FaultCase{"Sigma: public d/2 f/1 Algebra: d(k, f(x)) -> x "
                  "Transaction T: receive m. try x = d(m) in nil catch nil",
                  "d used with wrong number of arguments; expected 2 but used 1"},
        // A constant, a relation, a cell and a variable as the destructor.
        FaultCase{"Sigma: public a/0 Transaction T: receive m. try x = a(m) in nil catch nil",
                  "a used with wrong number of arguments; expected 0 but used 1"},
        FaultCase{"Sigma: rel e/1 Transaction T: receive m. try x = e(m) in nil catch nil",
                  "e not declared as a function but Rel 1"},
        FaultCase{"Sigma: public a/0 Cells: mem[i] := a "
                  "Transaction T: receive m. try x = mem(m) in nil catch nil",
                  "mem not declared as a function but Cell"},
        FaultCase{"Transaction T: receive m. try x = m(m) in nil catch nil",
                  "m not declared as a function but Ivar"},
        // The check is made in the catch-branch of an outer try as well.
        FaultCase{"Transaction T: receive m. try x = proj1(m) in nil "
                  "catch try y = pubk(m, m) in nil catch nil",
                  "pubk used with wrong number of arguments; expected 1 but used 2"}));

// Declarations for the next table: a = 13, f = 14, r = 15 (a relation of two
// arguments), z = 16 (one of none), mem = 17 (a cell).
const std::string declarations = "Sigma: public a/0 f/1 rel r/2 z/0 ";
// Depends on declarations being defined above it, as objects at namespace scope in one source file
// are initialised in the order of their definitions. Cases that need a gamma0 section or a Cells
// section of their own start from declarations instead.
const std::string names = declarations + "Cells: mem[i] := a ";
// The number in this text and the next is the one in declarations, r/2 and z/0, and has to change
// along with it. The first case of the table declares its own r/0 and so writes its message out.
const std::string relationR = "r declared as relation of 2 args but used as constant/variable";
// A relation of no arguments is the tempting case: a bare z has the right number of arguments, but
// is still refused where a message is expected.
const std::string relationZ = "z declared as relation of 0 args but used as constant/variable";
const std::string cellMem = "mem declared as cell but used as constant/variable";

// The place decides, not the name. In r(a, r) the outer r is a proper use and the inner one the
// fault, and in mem[mem] := a the fault is the index. Where a rule yields mem or gamma0 holds r:
// (mem, a), the Cells section comes later in the text, yet the message already says cell, so cell
// names have to be known before rules and gamma0 are translated.
INSTANTIATE_TEST_SUITE_P(
    RelationsAndCellsAreNoMessages, LoadTimeFault,
    ::testing::Values(
        // The report's files.
        FaultCase{"Sigma: public a/0 rel r/0 Transaction T: send pair(r, a). nil",
                  "r declared as relation of 0 args but used as constant/variable"},
        FaultCase{"Sigma: public a/0 Cells: c[i] := a Transaction T: send pair(c, a). nil",
                  "c declared as cell but used as constant/variable"},
        // Every place of a term.
        FaultCase{names + "Transaction T: send r. nil", relationR},
        FaultCase{names + "Transaction T: send f(z). nil", relationZ},
        FaultCase{names + "Transaction T: send mem. nil", cellMem},
        FaultCase{names + "Transaction T: receive m. if m = z then nil else nil", relationZ},
        FaultCase{names + "Transaction T: * f(mem) = a. nil", cellMem},
        FaultCase{names + "Transaction T: if r(a, r) then nil else nil", relationR},
        FaultCase{names + "Transaction T: try x = proj1(mem) in nil catch nil", cellMem},
        FaultCase{names + "Transaction T: x := mem[z]. nil", relationZ},
        FaultCase{names + "Transaction T: mem[mem] := a. nil", cellMem},
        FaultCase{"Cells: mem[i] := i Transaction T: mem := mem[mem]. send mem. nil", cellMem},
        FaultCase{names + "Transaction T: mem[a] := pair(a, r). nil", relationR},
        FaultCase{declarations + "Cells: mem[i] := a  other[i] := pair(i, mem)", cellMem},
        FaultCase{declarations + "Cells: mem[i] := z", relationZ},
        FaultCase{"Sigma: public d/1 f/1 rel z/0 Algebra: d(f(x)) -> pair(x, z)", relationZ},
        FaultCase{"Sigma: public a/0 d/1 f/1 Algebra: d(f(x)) -> mem Cells: mem[i] := a",
                  cellMem},
        FaultCase{names + "Transaction T: receive m. try x = dscrypt(m, z) in nil catch nil",
                  relationZ},
        FaultCase{declarations + "gamma0: r: (a, z)", relationZ},
        FaultCase{declarations + "gamma0: r: (mem, a) Cells: mem[i] := a", cellMem}));

// ---------------------------------------------------------------------------
// Accepted rules: the theory and the destructor lists they give
// ---------------------------------------------------------------------------

TEST(RuleChecksAccepted, TheoryAndDestructorsOfAcceptedRules) {
  // The theory maps a destructor to its rule, the argument patterns and then the result, while
  // destructors maps a constructor to the list of destructors over it. For d(f(x, y)) -> x with d
  // = 13 and f = 14 this means the entry 13 with f(14, {v(15), v(16)}) and v(15), and the entry 14
  // with {13}.
  struct Case {
    std::string name;
    std::string specification;
    PMap<Id, Rule> theory;
    PMap<Id, std::vector<Id>> destructors;
  };
  // The expected maps are built from this state by insert, which returns the extended map and
  // leaves the standard one as it is, so no case affects the next. An insert gives the whole list
  // for its key, which is why the lists for pair repeat proj1 and proj2. As an example of the
  // numbering, get/2 alone takes 13, so in get(k, pair(k, x)) k is 14 and x is 15, in order of
  // first occurrence.
  const State& standard = standardState();
  // In each specification the first user id is 13 and the rule variables
  // are numbered from C, which follows the declarations.
  const std::vector<Case> cases = {
      {"a repetition up to renaming is dropped: the destructor is listed once",
       "Sigma: public d/1 f/2 Algebra: d(f(x, y)) -> x  d(f(u, w)) -> u",
       standard.theory.insert(13, Rule{{f(14, {v(15), v(16)})}, v(15)}),
       standard.destructors.insert(14, {13})},
      {"an exact repetition of a private destructor's rule is dropped",
       "Sigma: public f/1 private d/2 Algebra: d(k, f(x)) -> k  d(k, f(x)) -> k",
       standard.theory.insert(14, Rule{{v(15), f(13, {v(16)})}, v(15)}),
       standard.destructors.insert(13, {14})},
      {"fst and snd over pair come after proj1 and proj2",
       "Sigma: public fst/1 snd/1 Algebra: fst(pair(x, y)) -> x  snd(pair(x, y)) -> y",
       standard.theory.insert(13, Rule{{f(pair, {v(15), v(16)})}, v(15)})
           .insert(14, Rule{{f(pair, {v(15), v(16)})}, v(16)}),
       standard.destructors.insert(pair, {proj1, proj2, 13, 14})},
      {"snd alone over pair comes after proj1 and proj2",
       "Sigma: public snd/1 Algebra: snd(pair(x, y)) -> y",
       standard.theory.insert(13, Rule{{f(pair, {v(14), v(15)})}, v(15)}),
       standard.destructors.insert(pair, {proj1, proj2, 13})},
      {"a private helper over pair comes after proj1 and proj2",
       "Sigma: private first/1 Algebra: first(pair(x, y)) -> x",
       standard.theory.insert(13, Rule{{f(pair, {v(14), v(15)})}, v(14)}),
       standard.destructors.insert(pair, {proj1, proj2, 13})},
      {"a public lookup over pair whose result is an argument",
       "Sigma: public get/2 Algebra: get(k, pair(k, x)) -> x",
       standard.theory.insert(13, Rule{{v(14), f(pair, {v(14), v(15)})}, v(15)}),
       standard.destructors.insert(pair, {proj1, proj2, 13})},
      {"a public rule over pair whose result is a compound argument",
       "Sigma: public g/1 h/1 Algebra: g(pair(h(x), y)) -> h(x)",
       standard.theory.insert(13, Rule{{f(pair, {f(14, {v(15)}), v(16)})}, f(14, {v(15)})}),
       standard.destructors.insert(pair, {proj1, proj2, 13})},
      {"private rules over pair and inv may yield anything",
       "Sigma: private swap/1 dk/1 Algebra: swap(pair(x, y)) -> pair(y, x)  dk(inv(x)) -> pk(x)",
       standard.theory.insert(13, Rule{{f(pair, {v(15), v(16)})}, f(pair, {v(16), v(15)})})
           .insert(14, Rule{{f(inv, {v(15)})}, f(pk, {v(15)})}),
       standard.destructors.insert(pair, {proj1, proj2, 13}).insert(inv, {pubk, 14})},
      {"a public test over pair whose result is a public constant",
       "Sigma: public ispair/1 ok/0 Algebra: ispair(pair(x, y)) -> ok",
       standard.theory.insert(13, Rule{{f(pair, {v(15), v(16)})}, c(14)}),
       standard.destructors.insert(pair, {proj1, proj2, 13})},
      {"a public rule over pair whose result the projections reach inside a pair",
       "Sigma: public mid/1 Algebra: mid(pair(x, pair(y, z))) -> y",
       standard.theory.insert(13, Rule{{f(pair, {v(14), f(pair, {v(15), v(16)})})}, v(15)}),
       standard.destructors.insert(pair, {proj1, proj2, 13})},
      {"a public rule over inv whose result the projections reach inside its argument",
       "Sigma: public first/1 Algebra: first(inv(pair(x, y))) -> x",
       standard.theory.insert(13, Rule{{f(inv, {f(pair, {v(14), v(15)})})}, v(14)}),
       standard.destructors.insert(inv, {pubk, 13})},
      {"a public rule over inv whose result is its argument comes after pubk",
       "Sigma: public key/1 Algebra: key(inv(x)) -> x",
       standard.theory.insert(13, Rule{{f(inv, {v(14)})}, v(14)}),
       standard.destructors.insert(inv, {pubk, 13})},
      {"a user destructor over crypt, which is not transparent, comes before dcrypt",
       "Sigma: public e/2 Algebra: e(x, crypt(x, y, z)) -> y",
       standard.theory.insert(13, Rule{{v(14), f(crypt, {v(14), v(15), v(16)})}, v(15)}),
       standard.destructors.insert(crypt, {13, dcrypt})},
      {"a repetition with the variables swapped is dropped",
       "Sigma: public d/1 f/2 Algebra: d(f(x, y)) -> x  d(f(y, x)) -> y",
       standard.theory.insert(13, Rule{{f(14, {v(15), v(16)})}, v(15)}),
       standard.destructors.insert(14, {13})},
      {"a restated built-in rule of proj1 is dropped",
       "Sigma: public f/1 Algebra: proj1(pair(x, y)) -> x",
       standard.theory,
       standard.destructors},
      {"every rule numbers its variables from the same C",
       "Sigma: public d/1 e/1 f/1 g/1 Algebra: d(f(x)) -> x  e(g(y)) -> y",
       standard.theory.insert(13, Rule{{f(15, {v(17)})}, v(17)})
           .insert(14, Rule{{f(16, {v(17)})}, v(17)}),
       standard.destructors.insert(15, {13}).insert(16, {14})},
      {"a restated built-in rule beside a rule of the user's",
       "Sigma: public d/1 f/1 Algebra: proj2(pair(x, y)) -> y  d(f(x)) -> x",
       standard.theory.insert(13, Rule{{f(14, {v(15)})}, v(15)}),
       standard.destructors.insert(14, {13})},
  };
  // All cases run inside one test, and EXPECT_EQ does not stop at a failure, so the name streamed
  // into each check is what tells which case went wrong.
  for (const Case& rule : cases) {
    State s = setUp(rule.specification);
    EXPECT_EQ(s.theory, rule.theory) << rule.name;
    // The lists are vectors, so their order is checked as well: user destructors follow the
    // built-in ones over pair and inv, but precede dcrypt over crypt. A dropped repetition shows
    // as well, because a destructor listed twice would make the vector longer.
    EXPECT_EQ(s.destructors, rule.destructors) << rule.name;
  }
}

// Counterpart of the faults above: a user destructor and a built-in one, each with two arguments
// and the second in the catch-branch of the first, pass the check and are stored with their ids.
TEST(RuleChecksAccepted, TryWithTheRightNumberOfArgumentsIsStored) {
  // d = 13, f = 14; C = 15.
  State s = setUp(
      "Sigma: public d/2 f/1 Algebra: d(k, f(x)) -> x "
      "Transaction T: receive m. try x = d(m, m) in nil catch try y = dscrypt(m, m) in nil catch nil");
  // The stored form of a branch that does nothing: a New without names around Nil, not a bare Nil.
  LeftProcess nil = New{{}, Nil{}};
  // The received m takes C, 15, and x the next number, 16. In the catch-branch x is not bound, so
  // y gets 16 again. The 4 is the id of dscrypt.
  EXPECT_EQ(findOrFail(s.transactions, std::string("T")),
            LeftProcess(Receive{15, Try{16, 13, {v(15), v(15)}, nil, Try{16, 4, {v(15), v(15)}, nil, nil}}}));
}

// Guards the other side of the refusal of such names as messages: as the head of a condition, in
// gamma0, and as the cell of a read or write they must still be accepted.
TEST(RuleChecksAccepted, RelationAndCellNamesStillServeRelationsAndCells) {
  // a = 13, r = 14, mem = 15; C = 16.
  State s = setUp(
      "Sigma: public a/0 rel r/1 gamma0: r: (a) Cells: mem[i] := a "
      "Transaction T: x := mem[a]. if r(x) then mem[x] := a. nil else nil");
  // The value read from the cell is bound to 16, which then serves both as the argument of the
  // relation and as the index of the write. The New without names encloses the write, and the Nil
  // after the write is bare.
  EXPECT_EQ(findOrFail(s.transactions, std::string("T")),
            LeftProcess(Read{16, 15, c(13),
                             If{Relational{14, {v(16)}}, New{{}, Write{15, v(16), c(13), Nil{}}},
                                New{{}, Nil{}}}}));
}

// ---------------------------------------------------------------------------
// Deep rules: comparing and writing out rules uses no recursion
// ---------------------------------------------------------------------------

constexpr int deep = 100000;
using testsupport::repeat;

// At 100000 levels a recursive walk would need a stack frame per level and could exhaust the
// stack. The three parts cover a comparison that runs to the bottom and succeeds, one that fails
// only at the bottom, and a built-in rule where x is replaced by the deep term, which has to be
// written out in full.
TEST(RuleChecksDeep, DeepRulesAreComparedAndWrittenOut) {
  const std::string pattern = repeat("f(", deep) + "x" + repeat(")", deep);
  const std::string renamed = repeat("f(", deep) + "y" + repeat(")", deep);
  // A repetition with other variable names is dropped.
  State s = setUp("Sigma: public d/1 f/1 Algebra: d(" + pattern + ") -> x  d(" + renamed + ") -> y");
  // Here d is 13, f is 14 and C is 15, so the result x is v(15). Looking at the result alone
  // avoids building a deep expected term.
  EXPECT_EQ(findOrFail(s.theory, Id{13}).second, v(15));
  // A single entry shows that the renamed rule was dropped and did not list d a second time.
  EXPECT_EQ(findOrFail(s.destructors, Id{14}), std::vector<Id>{13});

  // One level less is a second rule, written out whole.
  const std::string shorter = repeat("f(", deep - 1) + "x" + repeat(")", deep - 1);
  // The two patterns agree for 99999 levels of f and part only where one has f(x) and the other x,
  // so the difference is found at the very bottom. The expected message holds the shorter rule
  // uncut, about 300000 characters.
  EXPECT_EQ(setupFailure("Sigma: public d/1 f/1 Algebra: d(" + pattern + ") -> x  d(" + shorter +
                         ") -> x"),
            secondRule("d(" + shorter + ") -> x", "d"));

  // A deep change of a built-in rule.
  EXPECT_EQ(setupFailure("Sigma: public f/1 Algebra: proj1(pair(" + pattern + ", y)) -> x"),
            builtIn("proj1(pair(" + pattern + ", y)) -> x", "proj1"));
}

}  // namespace
}  // namespace tarvik
