/*
 * Runs whole specifications through the setup and compares the resulting state, or the message
 * with which the run stops, against values written out by hand. Ids drive nearly every
 * expectation: built-in names hold 0 to 12, declared names follow from 13, and the variables of
 * rules and transactions are numbered from the counter left after that. The tests go from
 * registration and the merged tables through rules, cells, terms, formulas and processes to very
 * deep input. Fault cases form parameterised suites that share one test body.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "SetupTestSupport.h"
#include "frontend/ParserTreiber.h"
#include "model/Pretty.h"
#include "model/Signature.h"

namespace tarvik {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace nested in the type's own. These printers therefore stand before the unnamed namespace
// opens.
static inline void PrintTo(const LeftProcess& process, std::ostream* out) {
  *out << diagnosticText(process);
}
static inline void PrintTo(const Term& term, std::ostream* out) { *out << diagnosticText(term); }

namespace {

using namespace setuptest;

// The result is a reference, so keep the State alive while using it. A temporary State is enough
// only within a single expression, as in some checks below.
const LeftProcess& transaction(const State& s, const std::string& name) {
  return findOrFail(s.transactions, name);
}

// The id of a name that the setup registered.
Id idOf(const State& s, const std::string& name) { return findOrFail(s.idTab, name); }

// The text of a name table that holds the thirteen built-in names and
// `extra`, as the failure messages print it.
std::string idTabText(std::vector<std::pair<std::string, Id>> extra) {
  // The map prints its entries in key order, so the built-in names and the extra ones are merged
  // and sorted together. For the extra pair x, 13 the entry lands at the very end, after sign.
  // Changing the built-in signature means changing this list, since it is not read from the code
  // under test.
  std::vector<std::pair<std::string, Id>> all = {
      {"gamma", 0}, {"crypt", 1},  {"dcrypt", 2}, {"scrypt", 3}, {"dscrypt", 4},
      {"sign", 5},  {"open", 6},   {"inv", 7},    {"pubk", 8},   {"pk", 9},
      {"pair", 10}, {"proj1", 11}, {"proj2", 12}};
  all.insert(all.end(), extra.begin(), extra.end());
  std::sort(all.begin(), all.end());
  std::string text = "fromList [";
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) text += ",";
    text += "(\"" + all[i].first + "\"," + std::to_string(all[i].second) + ")";
  }
  return text + "]";
}

// The key stands in quotes because this map is keyed by strings. The extra pairs have to be those
// known at the moment of the failing lookup, including variables bound so far, not those of the
// finished setup.
std::string notInMap(const std::string& name, std::vector<std::pair<std::string, Id>> extra) {
  return "The key \"" + name + "\" is not in the map " + idTabText(std::move(extra));
}
// Here the extra pairs must leave out the second registration: the message shows the table as it
// was before the name came up again, with the first id.
std::string alreadyDefined(const std::string& name, std::vector<std::pair<std::string, Id>> extra) {
  return "The key \"" + name + "\" is already defined in the map " + idTabText(std::move(extra));
}

const std::string unsupportedDestructor =
    "Unsupported destructor: must have either one argument and constructor in there, or two "
    "arguments and constructor in second.";

// Model shorthands.
Term v(Id id) { return Var(id); }
// A constant is an application without arguments, so c(13) and f(13, {}) are the same term.
Term c(Id id) { return Comp(id, {}); }
Term f(Id head, std::vector<Term> args) { return Comp(head, std::move(args)); }
// A left process passes to its sending part through New, even when no fresh name is made. That is
// why an empty name list appears in the expected value of every plain send.
LeftProcess sendsOnly(Term message) { return New{{}, Send{std::move(message), Nil{}}}; }
LeftProcess nil() { return New{{}, Nil{}}; }

// Built-in ids.
constexpr Id crypt = 1, dcrypt = 2, inv = 7, pair = 10, proj1 = 11, proj2 = 12;

// ---------------------------------------------------------------------------
// Setup: registration order, ids and the merged tables
// ---------------------------------------------------------------------------

const std::string declarationsExample = R"(
Sigma0:
  public a/0 h/1
  private k/0
  rel r/2
Sigma:
  public d/1
gamma0:
  r: (a, a)
Algebra:
  d(h(x)) -> x
Cells:
  mem[i] := a
)";

// The ids do not follow the text: k is written before d but gets 16, because public functions of
// both blocks come first.
TEST(ParserTreiberSetup, DeclarationsExampleGetsItsIdsAndTables) {
  State s = setUp(declarationsExample);
  const std::vector<std::pair<std::string, Id>> expectedIds = {{"a", 13}, {"h", 14}, {"d", 15},
                                                               {"k", 16}, {"r", 17}, {"mem", 18}};
  for (const auto& [name, id] : expectedIds) {
    EXPECT_EQ(idOf(s, name), id) << name;
    EXPECT_EQ(findOrFail(s.nameTab, id), name);
  }
  // Thirteen built-in names and six declared ones make 19, the next free id. The variable x of the
  // rule takes 19 as well without moving the counter.
  EXPECT_EQ(s.counter, 19);
  EXPECT_EQ(s.symTab, standardState()
                          .symTab.insert(13, Fun{0})
                          .insert(14, Fun{1})
                          .insert(15, Fun{1})
                          .insert(16, Fun{0})
                          .insert(17, Rel{2})
                          .insert(18, Cell{}));

  // The rule's variable x is numbered from C = 19.
  EXPECT_EQ(s.theory, standardState().theory.insert(15, Rule{{f(14, {v(19)})}, v(19)}));
  // The table leads from a constructor to the destructors that open it, so d(h(x)) -> x is entered
  // under h, 14, with the value d, 15.
  EXPECT_EQ(s.destructors, standardState().destructors.insert(14, {15}));
  EXPECT_EQ(s.contextTab, (PMap<Id, Term>{{18, c(13)}}));
  EXPECT_EQ(s.gamma0, (PMap<Id, std::vector<std::vector<Term>>>{{17, {{c(13), c(13)}}}}));
  // Declared public names come before the built-in ones. The list leaves out the private k, 16,
  // along with gamma, 0, and inv, 7; the relation and the cell are no members either.
  EXPECT_EQ(s.public_.toVector(), (std::vector<Id>{13, 14, 15, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}));
  EXPECT_EQ(s.transparent, standardState().transparent);
  EXPECT_TRUE(s.transactions.empty());
  EXPECT_EQ(s.possibilities, initialState().possibilities);
}

TEST(ParserTreiberSetup, EmptySpecificationGivesTheBuiltInSignatureOnly) {
  State s = setUp("");
  // With nothing declared the counter stands at 13, the first id after the built-in ones.
  EXPECT_EQ(s.counter, 13);
  EXPECT_TRUE(s.transactions.empty());
  EXPECT_TRUE(s.gamma0.empty());
  EXPECT_TRUE(s.contextTab.empty());
  EXPECT_EQ(s, standardState());
  // Comments and empty blocks change nothing.
  EXPECT_EQ(setUp("# nothing here\nSigma0: Sigma: gamma0: Algebra: Cells:"), standardState());
}

TEST(ParserTreiberSetup, PublicFunctionsFirstThenPrivateThenRelationsThenCells) {
  // Kinds are mixed on purpose within and across the blocks, so numbering in plain text order
  // would give p the id 13. Collecting by kind gives a and b the first two ids, then p and q, r
  // and s, and last the cells.
  State s = setUp(R"(
Sigma0: private p/1 public a/0 rel r/1
Sigma:  private q/0 public b/2 rel s/3
Cells: m1[i] := a  m2[i] := b(i, i)
)");
  const std::vector<std::pair<std::string, Id>> expectedIds = {
      {"a", 13}, {"b", 14}, {"p", 15}, {"q", 16}, {"r", 17}, {"s", 18}, {"m1", 19}, {"m2", 20}};
  for (const auto& [name, id] : expectedIds) EXPECT_EQ(idOf(s, name), id) << name;
  EXPECT_EQ(s.counter, 21);
  EXPECT_EQ(s.public_.toVector(), (std::vector<Id>{13, 14, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}));
  // Every use of a cell's parameter becomes the same hole variable, so b(i, i) holds it twice.
  EXPECT_EQ(s.contextTab, (PMap<Id, Term>{{19, c(13)}, {20, f(14, {v(hole), v(hole)})}}));
}

// ---------------------------------------------------------------------------
// Fault messages, each provoked by a specification
// ---------------------------------------------------------------------------

struct FaultCase {
  // One specification and the complete text with which its setup stops. The comparison is exact,
  // so the ids and map contents in the message matter too.
  std::string specification;
  std::string message;
};

// It sits in the same namespace as FaultCase so that the lookup by argument finds it; a failing
// case is then reported by its specification.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.specification; }

// Carries no state of its own. The suites instantiated further down feed all their cases into the
// single test below, so a new fault needs only a new entry.
class ParserTreiberFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ParserTreiberFaults, StopsWithItsMessage) {
  EXPECT_EQ(setupFailure(GetParam().specification), GetParam().message);
}

// A name that is known but of the wrong kind or arity is described by its kind; an unknown name is
// reported with the map. In the x(a) case a and b have ids 13 and 14, hence the text Pvar [13,14].
// Where nothing is declared, the first received variable itself gets 13.
INSTANTIATE_TEST_SUITE_P(
    Terms, ParserTreiberFaults,
    ::testing::Values(
        FaultCase{"Transaction T: send pair. nil",
                  "pair declared as function of 2 args but used as constant/variable"},
        FaultCase{"Sigma: public h/1 Transaction T: send h. nil",
                  "h declared as function of 1 args but used as constant/variable"},
        FaultCase{"Sigma: public a/0 Transaction T: send pair(a). nil",
                  "pair used with wrong number of arguments; expected 2 but used 1"},
        FaultCase{"Sigma: public a/0 Transaction T: send a(a). nil",
                  "a used with wrong number of arguments; expected 0 but used 1"},
        FaultCase{"Transaction T: receive x. send x(x). nil",
                  "x not declared as a function but Ivar"},
        FaultCase{"Sigma: public a/0 b/0 Transaction T: * x in {a, b}. send x(a). nil",
                  "x not declared as a function but Pvar [13,14]"},
        FaultCase{"Sigma: public a/0 rel r/2 Transaction T: send r(a, a). nil",
                  "r not declared as a function but Rel 2"},
        FaultCase{"Sigma: public a/0 Cells: mem[i] := a Transaction T: send mem(a). nil",
                  "mem not declared as a function but Cell"},
        // The map shows the names the transaction has bound so far.
        FaultCase{"Transaction T: receive x. send y. nil", notInMap("y", {{"x", 13}})},
        FaultCase{"Transaction T: receive x. send f(x). nil", notInMap("f", {{"x", 13}})},
        FaultCase{"Sigma: rel r/1 Transaction T: if r(a) then nil else nil",
                  notInMap("a", {{"r", 13}})},
        FaultCase{"Transaction T: receive x. if r(x) then nil else nil",
                  notInMap("r", {{"x", 13}})}));

// Registering a name again is not what stops the run; looking it up is, so each of these
// specifications also uses the doubled name, in a transaction, a cell or gamma0. For a built-in
// name such as pair the extra list is empty, as the table before the second registration held just
// the built-in names.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ParserTreiberFaults,
    ::testing::Values(
        // The map is the name table before the second registration.
        FaultCase{"Sigma: public a/0 a/0 Transaction T: send a. nil",
                  alreadyDefined("a", {{"a", 13}})},
        FaultCase{"Sigma: public a/0 Sigma: private a/1 Transaction T: send a. nil",
                  alreadyDefined("a", {{"a", 13}})},
        FaultCase{"Sigma: public pair/2 Transaction T: receive x. send pair(x, x). nil",
                  alreadyDefined("pair", {})},
        FaultCase{"Sigma: public gamma/0 Transaction T: send gamma. nil",
                  alreadyDefined("gamma", {})},
        FaultCase{"Sigma: public f/1 Cells: f[i] := i", alreadyDefined("f", {{"f", 13}})},
        FaultCase{"Sigma: rel r/1 Cells: r[i] := i", alreadyDefined("r", {{"r", 13}})},
        FaultCase{"Cells: m[i] := i  m[j] := j", alreadyDefined("m", {{"m", 13}})},
        FaultCase{"Sigma: rel r/1 r/2 gamma0: r: (r)", alreadyDefined("r", {{"r", 13}})},
        FaultCase{"gamma0: r: (a)", notInMap("r", {})},
        FaultCase{"Sigma: rel r/1 gamma0: r: (a)", notInMap("a", {{"r", 13}})}));

// A left side needs one argument that is a constructor application, or two with the constructor
// second, so d(f(x), y) is refused because y is bare. Variables of the left side are entered
// before heads are resolved: for d(f(x)) -> x with f undeclared the map already lists x with id
// 14. In a cell, the parameter is entered with the hole's id, which the map shows as -1.
INSTANTIATE_TEST_SUITE_P(
    RulesAndCells, ParserTreiberFaults,
    ::testing::Values(
        FaultCase{"Sigma: public d/2 f/1 Algebra: d(f(x), y) -> x", unsupportedDestructor},
        FaultCase{"Sigma: public d/1 Algebra: d(x) -> x", unsupportedDestructor},
        FaultCase{"Sigma: public d/3 f/1 g/1 h/1 Algebra: d(f(x), g(y), h(z)) -> x",
                  unsupportedDestructor},
        FaultCase{"Algebra: x -> x",
                  "Unsupported rewrite rule: its left side x is a bare name, but a rewrite rule "
                  "must apply a destructor."},
        // A registered name in a left side cannot become a rule variable; the
        // map holds the rule's earlier variables.
        FaultCase{"Sigma: public a/0 d/1 f/2 Algebra: d(f(x, a)) -> x",
                  alreadyDefined("a", {{"a", 13}, {"d", 14}, {"f", 15}, {"x", 16}})},
        FaultCase{"Sigma: public d/1 f/1 Algebra: d(f(x)) -> y",
                  notInMap("y", {{"d", 13}, {"f", 14}, {"x", 15}})},
        FaultCase{"Sigma: public d/1 Algebra: d(f(x)) -> x", notInMap("f", {{"d", 13}, {"x", 14}})},
        FaultCase{"Sigma: public d/1 f/1 Algebra: d(f(x, x)) -> x",
                  "f used with wrong number of arguments; expected 1 but used 2"},
        FaultCase{"Sigma: public a/0 Cells: mem[mem] := a",
                  alreadyDefined("mem", {{"a", 13}, {"mem", 14}})},
        FaultCase{"Cells: mem[i] := j", notInMap("j", {{"i", -1}, {"mem", 13}})},
        FaultCase{"Sigma: public f/2 Cells: mem[i] := f(i)",
                  "f used with wrong number of arguments; expected 2 but used 1"}));

TEST(ParserTreiberFaultText, MapOfTheMessageIsWrittenOutWhole) {
  // One message written out in full, so that the helper above cannot hide a
  // fault in the map text.
  EXPECT_EQ(setupFailure("Sigma: public a/0 Transaction T: receive x. send b. nil"),
            "The key \"b\" is not in the map fromList "
            "[(\"a\",13),(\"crypt\",1),(\"dcrypt\",2),(\"dscrypt\",4),(\"gamma\",0),(\"inv\",7),"
            "(\"open\",6),(\"pair\",10),(\"pk\",9),(\"proj1\",11),(\"proj2\",12),(\"pubk\",8),"
            "(\"scrypt\",3),(\"sign\",5),(\"x\",14)]");
}

// ---------------------------------------------------------------------------
// Rewrite rules and cells
// ---------------------------------------------------------------------------

TEST(ParserTreiberRules, AcceptedShapesGiveDestructorArgumentsResultAndConstructor) {
  // d = 13, f = 14, g = 15, b = 16, e = 17, ff = 18; C = 19.
  const std::string sigma = "Sigma: public d/2 f/1 g/1 b/0 e/1 ff/2 ";
  // The constructor is listed separately because it is the key under which the destructor table
  // must hold the rule's destructor.
  struct Case {
    std::string rule;
    Id destructor;
    Rule stored;
    Id constructor;
  };
  // Variables are numbered left to right from 19. In d(f(x), g(y)) -> x, x is 19 and y is 20, and
  // the constructor is g, 15, since with two arguments the second one decides. A repeated variable
  // keeps its id, so ff(x, x) holds 19 twice, and a bare b on the right resolves to the constant
  // 16.
  const std::vector<Case> cases = {
      {"d(x, f(y)) -> y", 13, Rule{{v(19), f(14, {v(20)})}, v(20)}, 14},
      {"d(f(x), g(y)) -> x", 13, Rule{{f(14, {v(19)}), f(15, {v(20)})}, v(19)}, 15},
      {"e(ff(x, x)) -> x", 17, Rule{{f(18, {v(19), v(19)})}, v(19)}, 18},
      {"e(f(x)) -> b", 17, Rule{{f(14, {v(19)})}, c(16)}, 14},
      {"e(g(x)) -> pair(x, b)", 17, Rule{{f(15, {v(19)})}, f(pair, {v(19), c(16)})}, 15},
  };
  for (const Case& rule : cases) {
    State s = setUp(sigma + "Algebra: " + rule.rule);
    // The counter stays at the value after the declarations, so the numbers given to rule
    // variables are free again for transactions.
    EXPECT_EQ(s.counter, 19);
    EXPECT_EQ(findOrFail(s.theory, rule.destructor), rule.stored) << rule.rule;
    EXPECT_EQ(findOrFail(s.destructors, rule.constructor), std::vector<Id>{rule.destructor})
        << rule.rule;
  }
}

TEST(ParserTreiberCells, ParameterBecomesTheHole) {
  State s = setUp("Sigma: public f/2 a/0 Cells: mem[i] := f(i, a)");
  // f is 13 and a is 14, as both are public and f is written first. The parameter i leaves no name
  // behind, only the hole, which the diagnostic text prints as Var (-1).
  EXPECT_EQ(findOrFail(s.contextTab, idOf(s, "mem")), f(13, {v(hole), c(14)}));
  EXPECT_EQ(diagnosticText(findOrFail(s.contextTab, idOf(s, "mem"))),
            "Comp 13 [Var (-1),Comp 14 []]");
}

// ---------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------

TEST(ParserTreiberProcesses, BindersAreNumberedAlongEachPathFromTheStartingCounter) {
  // a = 13, e = 14; C = 15.
  State s = setUp(R"(
Sigma: public a/0 e/0
Transaction T:
  * x in {a, e}.
  receive y.
  if x = a then new n. send pair(n, y). nil
  else receive z. send z. nil
)");
  // x takes 15 and y takes 16 on the shared part of the path. Both branches then go on from 17, so
  // n in the then-branch and z in the else-branch have the same id without meeting each other.
  LeftProcess expected =
      Choice{Mode::Star,
             15,
             {13, 14},
             Receive{16, If{Equality{v(15), c(13)}, New{{17}, Send{f(pair, {v(17), v(16)}), Nil{}}},
                            Receive{17, sendsOnly(v(17))}}}};
  EXPECT_EQ(transaction(s, "T"), expected);
  // Nothing of the transaction is registered.
  EXPECT_EQ(s.counter, 15);
  // Comparing with a setup that lacks the transaction shows that x, y, n and z are gone from the
  // name table again, so another transaction may reuse those names.
  EXPECT_EQ(s.idTab, setUp("Sigma: public a/0 e/0").idTab);
}

TEST(ParserTreiberProcesses, LastDefinitionOfANameWinsAndNamesAreOrderedByBytes) {
  // The first T is faulty but is never translated.
  State s = setUp(R"(
Transaction T: send undeclared. nil
Transaction b: nil
Transaction T: receive x. send x. nil
Transaction B: nil
Transaction a: nil
)");
  std::vector<std::string> names;
  for (const auto& entry : s.transactions) names.push_back(entry.key);
  // Upper-case letters have smaller byte values than lower-case ones, so B and T come before a and
  // b whatever the order in the text.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "T", "a", "b"}));
  // If the first T had been translated, the setup would have stopped at its unknown name. The
  // result shows the second definition, with x as 13.
  EXPECT_EQ(transaction(s, "T"), LeftProcess(Receive{13, sendsOnly(v(13))}));
}

TEST(ParserTreiberProcesses, EveryTransactionStartsAgainAtTheStartingCounter) {
  State s = setUp(R"(
Sigma: public a/0
Transaction T1: * x in {a}. nil
Transaction T2: <> y in {a}. receive z. nil
)");
  // With a as 13, both transactions begin at 14: x in T1 and y in T2 share that id, and z, the
  // next binder in T2, is 15.
  EXPECT_EQ(transaction(s, "T1"), LeftProcess(Choice{Mode::Star, 14, {13}, nil()}));
  EXPECT_EQ(transaction(s, "T2"), LeftProcess(Choice{Mode::Diamond, 14, {13}, Receive{15, nil()}}));
}

// ---------------------------------------------------------------------------
// End to end: the printed initial state
// ---------------------------------------------------------------------------

const std::string votingSpecification = R"(
# Two voters, one ballot box.
Sigma0:
  public yes/0 no/0 h/1 open2/1
  private sk/1
  rel voted/1 eligible/2
Sigma:
  public pkv/1
gamma0:
  eligible: (yes, no), (no, yes)
  voted: (h(yes))
Algebra:
  open2(h(x)) -> x
Cells:
  box[i] := h(i)
Transaction Vote:
  * v in {yes, no}.
  box[v] := yes.
  send scrypt(sk(yes), v, pkv(no)).
  nil
Bound: 2
)";

// voted comes before eligible, though the specification lists them the other way round, because
// the facts appear in the order of the relation ids, 19 and 20. The conjunction nests to the left.
// The text ends with a blank after the last colon and has no closing line break, which an editor
// must not strip.
const std::string votingStateText =
    "gamma_0 = ((voted(h(yes)))∧(eligible(yes,no)))∧(eligible(no,yes))\n"
    "rho = []\n"
    "alpha_0 = \n"
    "beta_0 = ⊤\n"
    "Possibilities = [(0,⊤,[],[],⊤,[])]\n"
    "Checked = []\n"
    "Debugging: ";

// Compares the printed form of a complete specification, so a change in numbering, in the order of
// a table or in the printer shows up here.
TEST(ParserTreiberEndToEnd, InitialStateOfASmallSpecificationPrintsAsExpected) {
  State s = setUp(votingSpecification);
  EXPECT_EQ(prettyState(s), votingStateText);
  // Built-in rules keep their own variables X0 to X2, while the declared rule for open2 shows X22,
  // because x was numbered from the counter value 22. Adding a declaration to the specification
  // would shift that number and the ids below.
  EXPECT_EQ(prettyTheory(s),
            "[dcrypt(inv(X0),crypt(X0,X1,X2))->X1,dscrypt(X0,scrypt(X0,X1,X2))->X1,"
            "open(X0,sign(inv(X0),X1))->X1,pubk(inv(X0))->X0,proj1(pair(X0,X1))->X0,"
            "proj2(pair(X0,X1))->X1,open2(h(X22))->X22]");
  // yes = 13, no = 14, h = 15, open2 = 16, pkv = 17, sk = 18, voted = 19,
  // eligible = 20, box = 21; C = 22.
  EXPECT_EQ(s.counter, 22);
  EXPECT_EQ(findOrFail(s.contextTab, Id{21}), f(15, {v(hole)}));
  // v is 22, the first binder, and serves both as the index of the write and inside the message.
  // The write names the cell box by its id 21, and Comp 3 is scrypt.
  EXPECT_EQ(diagnosticText(transaction(s, "Vote")),
            "Choice Star 22 [13,14] (New [] (Write 21 (Var 22) (Comp 13 []) "
            "(Send (Comp 3 [Comp 18 [Comp 13 []],Var 22,Comp 17 [Comp 14 []]]) Nil)))");
}

// ---------------------------------------------------------------------------
// Edge cases of the setup
// ---------------------------------------------------------------------------

TEST(ParserTreiberSetup, NameRegisteredTwiceFailsOnlyWhenItIsRead) {
  // Never read: the run goes on, and both ids keep their names and kinds.
  State s = setUp("Sigma: public a/0 private a/1 rel a/2");
  // All three declarations of a take an id of their own, 13 to 15, so the counter reaches 16 even
  // though one name is shared.
  EXPECT_EQ(s.counter, 16);
  for (Id id : {13, 14, 15}) EXPECT_EQ(findOrFail(s.nameTab, id), "a");
  // Id 14 belongs to the private declaration with one argument. Its kind is intact since this
  // table is keyed by id and not by name.
  EXPECT_EQ(findOrFail(s.symTab, Id{14}), Symbol{Fun{1}});
  // Only the lookup by name fails, and the map it shows is the one from before the second
  // registration, with a as 13.
  EXPECT_EQ(fatalMessage([&] { idOf(s, "a"); }), alreadyDefined("a", {{"a", 13}}));

  // A built-in name declared again, and a cell named like a function, stop
  // the run only once the name is used.
  EXPECT_EQ(setUp("Sigma: public pair/1 Transaction T: nil").counter, 14);
  // Transaction T uses no name and would pass alone; reading pair in U triggers the fault. The
  // extra list is empty because the earlier table held only the built-in names.
  EXPECT_EQ(setupFailure("Sigma: public pair/1 Transaction T: nil Transaction U: send pair. nil"),
            alreadyDefined("pair", {}));
}

TEST(ParserTreiberSetup, InterpretationTakesAnyRegisteredNameAndTheLastEntryOfARelation) {
  // f is a function, the tuples do not match r's arity, and r's second
  // entry replaces its first.
  State s = setUp(R"(
Sigma: public a/0 b/0 f/1 rel r/2
gamma0:
  f: (a, b, a)
  r: (a, a)
  r: (b), (a, b, pair(a, b))
)");
  // f has id 15 and r has 16. The tuple (a, a) is gone since the later entry for r replaced the
  // list instead of extending it, and both tuples of that later entry are kept in order.
  EXPECT_EQ(s.gamma0, (PMap<Id, std::vector<std::vector<Term>>>{
                          {15, {{c(13), c(14), c(13)}}},
                          {16, {{c(14)}, {c(13), c(14), f(pair, {c(13), c(14)})}}}}));
}

// ---------------------------------------------------------------------------
// Edge cases of terms and formulas
// ---------------------------------------------------------------------------

// The message of the one send of transaction T in `specification`.
Term sentMessage(const std::string& specification) {
  // The state stays in a local variable because the pointer below walks inside its transaction;
  // the message is returned by value and so outlives it.
  State s = setUp(specification);
  const LeftProcess* at = &transaction(s, "T");
  // Steps over receives and choices until New is reached, where the sending part begins. For any
  // other kind of node the helper gives up with the constant -99, an id that no expected term
  // uses, so the comparison fails visibly instead of reading the wrong node.
  while (!at->is<New>()) {
    if (const auto* r = at->as<Receive>())
      at = &r->next;
    else if (const auto* ch = at->as<Choice>())
      at = &ch->next;
    else
      return c(-99);
  }
  const Send* send = at->as<New>()->next.as<Send>();
  // A transaction whose first action after New is not a send gives the same marker value.
  return send ? send->message : c(-99);
}

// A bare relation or cell name is no message (RuleChecksTest.cpp).
TEST(ParserTreiberTerms, NamesAreTranslatedByTheirKind) {
  struct Case {
    std::string specification;
    Term message;
  };
  // A bare name is looked up and its kind decides the term: a becomes the constant Comp 13, while
  // a bound x becomes Var 17. In the choice example x is bound first, so pair(y, x) holds 18
  // before 17. The literal 9 in the crypt case is the built-in pk.
  const std::string sigma = "Sigma: public a/0 b/0 rel r/2 Cells: mem[i] := a ";
  // a = 13, b = 14, r = 15, mem = 16; C = 17.
  const std::vector<Case> cases = {
      {sigma + "Transaction T: send pair(a, b). nil", f(pair, {c(13), c(14)})},
      {sigma + "Transaction T: send a. nil", c(13)},
      {sigma + "Transaction T: receive x. send x. nil", v(17)},
      {sigma + "Transaction T: * x in {a, b}. receive y. send pair(y, x). nil",
       f(pair, {v(18), v(17)})},
      {sigma + "Transaction T: send crypt(pk(a), inv(b), pair(a, a)). nil",
       f(crypt, {f(9, {c(13)}), f(inv, {c(14)}), f(pair, {c(13), c(13)})})},
  };
  for (const Case& term : cases)
    EXPECT_EQ(sentMessage(term.specification), term.message) << term.specification;
}

TEST(ParserTreiberFormulas, RelationsAreOnlyResolvedAndConnectivesKeepTheirOrder) {
  // a = 13, b = 14, f = 15, r = 16; C = 17.
  State s = setUp(R"(
Sigma: public a/0 b/0 f/1 rel r/2
Transaction T:
  receive x.
  if r(a, b, x) and f(x) then nil
  else if x in {a, b} or not x = a then * true . nil
  else * x = b . nil
)");
  const auto& received = *transaction(s, "T").as<Receive>();
  const auto& first = *received.next.as<If>();
  // r is declared with two arguments but used with three, and the function f stands where a
  // relation belongs. Both pass, because the translation of a relational formula takes the name's
  // id without checking kind or arity.
  EXPECT_EQ(first.condition,
            Formula(And{Relational{16, {c(13), c(14), v(17)}}, Relational{15, {v(17)}}}));
  const auto& second = *first.elseBranch.as<If>();
  // The constants of a membership formula are the same terms as bare
  // constants.
  Formula notA = Neg{Equality{v(17), c(13)}};
  Formula notB = Neg{Equality{v(17), c(14)}};
  // Membership is written with negation and conjunction only: x in {a, b} becomes not (not x = a
  // and not x = b).
  Formula inDomain = Neg{And{notA, notB}};
  // Disjunction gets the same treatment, so P or Q turns into not (not P and not Q). Here Q is
  // itself a negation, and the double negation that results is kept, not simplified.
  EXPECT_EQ(second.condition,
            Formula(Neg{Formula(And{Formula(Neg{inDomain}), Formula(Neg{notA})})}));
  // The release follows an empty New, as a send would. Its formula true becomes Top.
  EXPECT_EQ(second.thenBranch, LeftProcess(New{{}, Release{Mode::Star, Top{}, Nil{}}}));
  EXPECT_EQ(second.elseBranch,
            LeftProcess(New{{}, Release{Mode::Star, Equality{v(17), c(14)}, Nil{}}}));
}

TEST(ParserTreiberTerms, PvarsListsBareNamesLeftToRightWithRepeats) {
  // The heads f and g are not collected, only names without arguments. Whether c is meant as a
  // constant is not known at this level, so it is listed like a variable.
  NameTerm term = Comp("f", {Var("x"), Comp("g", {Var("y"), Var("x")}), Var("c")});
  EXPECT_EQ(pvars(term), (std::vector<std::string>{"x", "y", "x", "c"}));
  EXPECT_EQ(pvars(Var("x")), std::vector<std::string>{"x"});
}

// ---------------------------------------------------------------------------
// Edge cases of processes
// ---------------------------------------------------------------------------

TEST(ParserTreiberProcesses, BranchesReuseIds) {
  // a = 13, d = 14; C = 15.
  State s = setUp(R"(
Sigma: public a/0 d/1
Transaction T:
  receive m.
  if m = a then receive x. send x. nil else receive x. send x. nil
Transaction U:
  receive m.
  try x = d(m) in receive y. send pair(x, y). nil
  catch receive z. send z. nil
)");
  // m is 15, and x gets 16 in both branches, because each branch continues from the counter at the
  // fork and not from where the other branch ended.
  EXPECT_EQ(transaction(s, "T"),
            LeftProcess(Receive{15, If{Equality{v(15), c(13)}, Receive{16, sendsOnly(v(16))},
                                       Receive{16, sendsOnly(v(16))}}}));
  // The catch-branch's first binder takes the id of the try's variable.
  EXPECT_EQ(transaction(s, "U"),
            LeftProcess(Receive{15, Try{16,
                                        14,
                                        {v(15)},
                                        Receive{17, sendsOnly(f(pair, {v(16), v(17)}))},
                                        Receive{16, sendsOnly(v(16))}}}));
}

TEST(ParserTreiberProcesses, ReadsWritesNewNamesAndBareRightProcesses) {
  // a = 13, mem = 14; C = 15.
  State s = setUp(R"(
Sigma: public a/0
Cells: mem[i] := a
Transaction R: x := mem[a]. new u, v, w. mem[x] := pair(u, w). send v. nil
Transaction S: send a. * true . nil
Transaction N: new n. nil
)");
  // The read binds x as 15 from cell 14 at index a. The three new names then take 16, 17 and 18 in
  // the order written, so pair(u, w) uses 16 and 18 and the send of v uses 17.
  EXPECT_EQ(transaction(s, "R"),
            LeftProcess(Read{
                15, 14, c(13),
                New{{16, 17, 18}, Write{14, v(15), f(pair, {v(16), v(18)}), Send{v(17), Nil{}}}}}));
  // A transaction that starts directly with a send has no New of its own in the text; the
  // translation puts an empty one around the whole sending part.
  EXPECT_EQ(transaction(s, "S"),
            LeftProcess(New{{}, Send{c(13), Release{Mode::Star, Top{}, Nil{}}}}));
  EXPECT_EQ(transaction(s, "N"), LeftProcess(New{{15}, Nil{}}));
}

// The destructor of a try is checked as an application's head is
// (RuleChecksTest.cpp); a choice's domain and a write's cell are only
// resolved.
TEST(ParserTreiberProcesses, NamesOnlyResolvedAreAcceptedWhateverTheirKind) {
  // a = 13, f = 14, r = 15, mem = 16; C = 17.
  State s = setUp(R"(
Sigma: public a/0 f/2 rel r/1
Cells: mem[i] := a
Transaction D: receive y. * x in {f, r, mem, y, a, a}. nil
Transaction W: a[a] := a. nil
)");
  // y is 17 and x is 18. The domain keeps the written order and the repeated a, and accepts a
  // function, a relation, a cell and even the bound variable y as elements.
  EXPECT_EQ(transaction(s, "D"),
            LeftProcess(Receive{17, Choice{Mode::Star, 18, {14, 15, 16, 17, 13, 13}, nil()}}));
  // The constant a serves as the cell here. Its id 13 is taken over although a is not declared as
  // a cell.
  EXPECT_EQ(transaction(s, "W"), LeftProcess(New{{}, Write{13, c(13), c(13), Nil{}}}));
}

// A second binder with a known name still takes a fresh id, as an ordinary one would. The fault is
// tied to looking up the doubled name, which these transactions never do.
TEST(ParserTreiberProcesses, BindingAnExistingNameFailsOnlyWhenItIsRead) {
  // Never read: accepted.
  EXPECT_EQ(transaction(setUp("Transaction T: receive x. receive x. nil"), "T"),
            LeftProcess(Receive{13, Receive{14, nil()}}));
  EXPECT_EQ(transaction(setUp("Sigma: public a/0 Transaction T: receive a. nil"), "T"),
            LeftProcess(Receive{14, nil()}));
}

// These cases read the doubled name, in contrast to the accepted ones above. The map shows the
// binders up to the repetition: for new u, v, u it holds u as 13 and v as 14. The order of
// translation shows as well: in x := mem[x] the index is looked up while x is unknown, and in
// mem[pair] the missing cell is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Processes, ParserTreiberFaults,
    ::testing::Values(
        FaultCase{"Transaction T: receive x. receive x. send x. nil",
                  alreadyDefined("x", {{"x", 13}})},
        FaultCase{"Transaction T: new u, v, u. send u. nil",
                  alreadyDefined("u", {{"u", 13}, {"v", 14}})},
        FaultCase{"Sigma: public a/0 Transaction T: receive a. send a. nil",
                  alreadyDefined("a", {{"a", 13}})},
        FaultCase{"Sigma: public f/1 Transaction T: new f. send f. nil",
                  alreadyDefined("f", {{"f", 13}})},
        FaultCase{"Sigma: rel r/1 Transaction T: * r in {r}. send r. nil",
                  alreadyDefined("r", {{"r", 13}})},
        // (A cell's name as its own index is no message: RuleChecksTest.cpp.)
        FaultCase{"Cells: mem[i] := i Transaction T: receive x. mem := mem[x]. send mem. nil",
                  alreadyDefined("mem", {{"mem", 13}, {"x", 14}})},
        FaultCase{"Transaction T: receive pair. send pair. nil", alreadyDefined("pair", {})},
        // The try's variable is bound in the in-branch only.
        FaultCase{"Transaction T: receive m. try x = proj1(m) in nil catch send x. nil",
                  notInMap("x", {{"m", 13}})},
        FaultCase{"Transaction T: try x = proj1(x) in nil catch nil", notInMap("x", {})},
        FaultCase{"Sigma: public a/0 Transaction T: try a = proj1(a) in send a. nil catch nil",
                  alreadyDefined("a", {{"a", 13}})},
        // A read's index is translated before its variable is bound.
        FaultCase{"Cells: mem[i] := i Transaction T: x := mem[x]. nil",
                  notInMap("x", {{"mem", 13}})},
        FaultCase{"Transaction T: * x in {a}. nil", notInMap("a", {})},
        FaultCase{"Transaction T: x := mem[pair]. nil", notInMap("mem", {})},
        FaultCase{"Transaction T: mem[pair] := pair. nil", notInMap("mem", {})},
        FaultCase{"Transaction T: receive m. try x = undo(m) in nil catch nil",
                  notInMap("undo", {{"m", 13}})},
        FaultCase{"Transaction T: * x = y . nil", notInMap("x", {})}));

// ---------------------------------------------------------------------------
// Deep parse trees
// ---------------------------------------------------------------------------

constexpr int deep = 100000;

using testsupport::repeat;

// Each construct is nested 100000 deep, so parsing, translating and destroying it must not depend
// on one stack frame per level. The ids are a 13, f 14, r 15 and mem 16.
TEST(ParserTreiberDeep, DeepTermsAndFormulasAreTranslated) {
  State s = setUp(
      "Sigma: public a/0 f/1 rel r/1\n"
      "gamma0: r: (" +
      repeat("f(", deep) + "a" + repeat(")", deep) +
      ")\n"
      "Cells: mem[i] := " +
      repeat("f(", deep) + "i" + repeat(")", deep) +
      "\n"
      "Transaction T: * " +
      repeat("not ", deep) + "r(" + repeat("f(", deep) + "a" + repeat(")", deep) + ") . nil");
  // Peels off the layers of f, which is id 14 in this specification, in a loop and returns their
  // number with the term left at the core. It stops at the first term that is not f with one
  // argument, so a wrong layer shows as a smaller depth and an unexpected core.
  auto depthOf = [](const Term& t) {
    int depth = 0;
    const Term* at = &t;
    while (at->isComp() && at->args().size() == 1 && at->id() == 14) {
      ++depth;
      at = &at->args()[0];
    }
    return std::pair<int, Term>{depth, *at};
  };
  // The indices pick the first argument of the first tuple listed for r.
  EXPECT_EQ(depthOf(findOrFail(s.gamma0, Id{15})[0][0]), (std::pair<int, Term>{deep, c(13)}));
  EXPECT_EQ(depthOf(findOrFail(s.contextTab, Id{16})), (std::pair<int, Term>{deep, v(hole)}));

  const Release* release = transaction(s, "T").as<New>()->next.as<Release>();
  // A fatal assertion is needed, since the formula is read through this pointer right afterwards.
  ASSERT_NE(release, nullptr);
  int negations = 0;
  const Formula* at = &release->formula;
  // Counts the negations in a loop down to the first formula of another kind, which must be the
  // fact about r.
  while (const Neg* n = at->as<Neg>()) {
    ++negations;
    at = &n->formula;
  }
  EXPECT_EQ(negations, deep);
  const Relational* fact = at->as<Relational>();
  ASSERT_NE(fact, nullptr);
  EXPECT_EQ(depthOf(fact->args[0]), (std::pair<int, Term>{deep, c(13)}));
}

TEST(ParserTreiberDeep, DeepRulesAndErrorsInsideDeepTerms) {
  // A destructor over a deep pattern; the variable sits at the bottom.
  State s = setUp("Sigma: public d/1 f/1 Algebra: d(" + repeat("f(", deep) + "x" +
                  repeat(")", deep) + ") -> x");
  // d is 13 and f is 14, so the rule variable x is 15. The second part of a stored rule is its
  // right side, and it must carry the same id as the x at the bottom of the pattern.
  EXPECT_EQ(findOrFail(s.theory, Id{13}).second, v(15));
  // The outermost f decides the constructor, however deep the pattern is below it.
  EXPECT_EQ(findOrFail(s.destructors, Id{14}), std::vector<Id>{13});

  // The unknown g lies beneath all layers of f, so the fault has to surface from the innermost
  // level with the usual message. Only f is listed, since the transaction has bound nothing.
  EXPECT_EQ(setupFailure("Sigma: public f/1 Transaction T: send " + repeat("f(", deep) + "g" +
                         repeat(")", deep) + ". nil"),
            notInMap("g", {{"f", 13}}));
}

TEST(ParserTreiberDeep, LongAndDeeplyBranchingProcessesAreTranslated) {
  // A long chain of receives: the ids rise by one along the path.
  std::string binders;
  for (int i = 0; i < deep; ++i) binders += "receive x" + std::to_string(i) + ". ";
  State chain = setUp("Transaction T: " + binders + "send x" + std::to_string(deep - 1) + ". nil");
  const LeftProcess* at = &transaction(chain, "T");
  Id expected = 13;
  bool rising = true;
  while (const Receive* r = at->as<Receive>()) {
    // One flag gathers the result of the whole walk. Once it is false, the right side is no longer
    // evaluated and the expected id stops rising, so a mismatch also shows in the count below.
    rising = rising && r->variable == expected++;
    at = &r->next;
  }
  EXPECT_TRUE(rising);
  // As the expected id rises once for each receive, this also proves that none of them was lost:
  // 13 plus 100000.
  EXPECT_EQ(expected, 13 + deep);
  // The last binder has the highest id given out, 13 + deep - 1, and the send at the end of the
  // chain must refer to it.
  EXPECT_EQ(at->as<New>()->next.as<Send>()->message, v(13 + deep - 1));

  // Nested conditionals, each else-branch binding the same id.
  State ifs = setUp("Transaction T: receive m. " + repeat("if m = m then ", deep) + "nil" +
                    repeat(" else receive y. send y. nil", deep));
  // Skips the receive of m, which holds 13. Every else belongs to the nearest open if, so the
  // conditionals nest through their then-branches.
  at = &transaction(ifs, "T").as<Receive>()->next;
  int depth = 0;
  bool reused = true;
  while (const If* branch = at->as<If>()) {
    ++depth;
    // No binder lies on the way through the then-branches, so y is 14 in each else-branch,
    // whatever the depth.
    reused = reused && branch->elseBranch == LeftProcess(Receive{14, sendsOnly(v(14))});
    at = &branch->thenBranch;
  }
  EXPECT_EQ(depth, deep);
  EXPECT_TRUE(reused);
  // After the last conditional only the innermost nil may remain.
  EXPECT_EQ(*at, nil());
}

}  // namespace
}  // namespace tarvik
