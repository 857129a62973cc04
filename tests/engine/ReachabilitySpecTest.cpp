// The executor on states that the front end builds from specifications; the
// successor states are compared as printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Reachability.h"
#include "frontend/ParserTreiber.h"
#include "frontend/TarvikLexer.h"
#include "frontend/TarvikParser.h"
#include "model/Pretty.h"

namespace tarvik {
namespace {

const char* const specification =
    "Sigma: public a/0 b/0 c/0\n"
    "Cells: mem[i] := c\n"
    "Transaction Write: mem[a] := b . nil\n"
    "Transaction Read: receive x. y := mem[x]. send y. nil\n"
    "Transaction Choose: * x in {a,b}. if x = a then send a. nil else send b. nil\n"
    "Transaction Single: * x in {a}. if x = a then send a. nil else send b. nil\n"
    "Transaction Project: receive x. try y = proj1(x) in send y. nil catch nil\n"
    "Transaction Publish: send a. nil\n"
    "Transaction Compare: receive x. if x = a then send b. nil else nil\n";

State setup() {
  ParseResult parsed = tarvikparser(alexScanTokens(specification));
  return abstractSyntaxTree(parsed)(initialState())[0].second;
}

std::vector<State> run(const State& s, const std::string& transaction) {
  State installed = initProcess(*s.transactions.find(transaction))(s)[0].second;
  std::vector<State> out;
  Alternatives<Unit> all = evaluate()(installed);
  for (std::size_t i = 0; all.has(i); ++i) out.push_back(all[i].second);
  return out;
}

// "rho" and "Possibilities" of each state, one line each.
std::vector<std::string> texts(const std::vector<State>& states) {
  std::vector<std::string> out;
  for (const State& st : states)
    out.push_back(prettyRecipeChoice(st, st.stRho) + " " + prettyPossibilities(st));
  return out;
}

using Texts = std::vector<std::string>;

TEST(ReachabilitySpec, AReadUnfoldsAgainstTheWritesOfItsPossibility) {
  State start = setup();
  // The first binder of every run takes the counter after the declarations.
  ASSERT_EQ(start.counter, 17);
  EXPECT_EQ(texts(run(start, "Read")), Texts{"[] [(0,⊤,[+R19->X17.-l20(✓)->c],[],⊤,[])]"});
  std::vector<State> written = run(start, "Write");
  EXPECT_EQ(texts(written), Texts{"[] [(0,⊤,[],[],⊤,[mem(a)=b])]"});
  // The intruder either sent a, which the lazy intruder finds, or something
  // else, which the last successor excludes.
  EXPECT_EQ(texts(run(written[0], "Read")),
            (Texts{"[R19->a] [(0,⊤,[-l20(✓)->b],[],⊤,[mem(a)=b])]",
                   "[] [(0,⊤,[+R19->X17.-l20(✓)->c],[X17≠a],⊤,[mem(a)=b])]"}));
}

TEST(ReachabilitySpec, APrivacyConditionSplitsThePossibility) {
  std::vector<State> out = run(setup(), "Choose");
  ASSERT_EQ(out.size(), 1u);
  // Both halves send under one label; the else-half, stepped last, is first.
  EXPECT_EQ(texts(out), Texts{"[] [(0,x17≠a,[-l18(✓)->b],[],⊤,[]),(0,x17=a,[-l18(✓)->a],[],⊤,[])]"});
  EXPECT_EQ(out[0].alphaVars, List<Id>{17});
}

TEST(ReachabilitySpec, AnInconsistentElseHalfIsDropped) {
  EXPECT_EQ(texts(run(setup(), "Single")), Texts{"[] [(0,x17=a,[-l18(✓)->a],[],⊤,[])]"});
}

TEST(ReachabilitySpec, ADestructorOnAReceivedMessageAsksTheIntruder) {
  // x = pair(X20, X21) needs the intruder to have built a pair: the solution
  // composes one from two new recipe variables, after which the try is
  // decided again; the last successor excludes every pair.
  EXPECT_EQ(texts(run(setup(), "Project")),
            (Texts{"[R19->pair(R22,R23)] [(0,⊤,[+R22->X26.+R23->X27.-l28(✓)->X26],[],⊤,[])]",
                   "[] [(0,⊤,[+R19->X17],[∀X20,X21.X17≠pair(X20,X21)],⊤,[])]"}));
}

TEST(ReachabilitySpec, LazyIntruderSolutionsComeInSolverOrderBeforeTheExclusion) {
  std::vector<State> published = run(setup(), "Publish");
  ASSERT_EQ(published.size(), 1u);
  // The received label first, then composing a, then anything but a.
  EXPECT_EQ(texts(run(published[0], "Compare")), (Texts{"[R19->l17] [(0,⊤,[-l17(✓)->a.-l20(✓)->b],[],⊤,[])]",
                                                        "[R19->a] [(0,⊤,[-l17(✓)->a.-l20(✓)->b],[],⊤,[])]",
                                                        "[] [(0,⊤,[-l17(✓)->a.+R19->X18],[X18≠a],⊤,[])]"}));
}

}  // namespace
}  // namespace tarvik
