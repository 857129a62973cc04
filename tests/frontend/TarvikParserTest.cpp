/*
 * Checks the parser from source text to result: text is scanned into tokens, parsed, and the
 * outcome compared with trees, messages or rule sequences written out by hand. Helpers at the top
 * wrap a process or formula in the smallest complete specification and unwrap the result, so a
 * test states just the part it is about. Failing inputs are compared by their full message, which
 * pins the position and token as well as the fact of failure. Further tests call the value
 * builders directly by rule number, or feed input 100000 levels deep or elements long. The tests
 * share constants but no mutable state, so their order does not matter.
 */
#include "frontend/TarvikParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FrontendTestSupport.h"
#include "frontend/TarvikParserTable.h"

namespace tarvik {
namespace {

// The token stream goes straight into the parser, so scanning and parsing errors both surface from
// this one call. The default observer is empty, for tests that do not look at reductions.
ParseResult parse(const std::string& text, const ReductionObserver& observe = {}) {
  return tarvikparser(alexScanTokens(text), observe);
}

std::string failure(const std::string& text) {
  return fatalMessage([&] { parse(text); });
}

// The body of the one transaction of "Transaction T: " + process.
PLeftProcess body(const std::string& process) {
  // The prefix is 15 characters long and on the same line as the process, so a process starts at
  // column 16 in error messages.
  ParseResult result = parse("Transaction T: " + process);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. The fallback below keeps a wrong count from turning into an
  // out-of-range access.
  EXPECT_EQ(result.processes.size(), 1u);
  if (result.processes.empty()) return PNew{{}, PNil{}};
  return std::get<PLeftProcess>(result.processes[0].process);
}

// The condition of "if " + formula + " then nil else nil".
PFormula condition(const std::string& formula) {
  PLeftProcess process = body("if " + formula + " then nil else nil");
  const PIf* branch = process.as<PIf>();
  // A failed check does not stop the helper, which then returns PTop. For a case that expects
  // PTop, such as "(true)", the later comparison would pass, but this check has already failed the
  // test.
  EXPECT_NE(branch, nullptr) << pastText(process);
  return branch ? branch->condition : PFormula(PTop{});
}

// The reductions of a parse (rule, lookahead symbol), up to its end or error.
std::vector<std::pair<int, int>> reductions(const std::string& text) {
  // Declared outside the try so that the reductions made before an error are still returned. A
  // caller therefore cannot tell from the result whether the parse succeeded; tests that care
  // compare the message separately.
  std::vector<std::pair<int, int>> seen;
  try {
    parse(text, [&](int rule, int lookahead) { seen.emplace_back(rule, lookahead); });
  } catch (const Fatal&) {
  }
  return seen;
}

// A text and the parse-error message it must give. `marked` holds a "^"
// right before the token at which the parse fails (a "^" is no token of the
// language, so it marks without ambiguity); `kind` and `suffix` are that
// token's text around its position, e.g. "TATOM" and " \"x\"".
struct Failing {
  std::string text;
  std::string message;
};
// Offsets count from 0 and columns from 1. In "Transaction T: nil ^) @" the marker is at offset
// 19, so with the marker removed the ")" sits there and the expected position is "(AlexPn 19 1
// 20)". The sum holds just for one-line text with plain ASCII and no tabs before the marker, and
// the marker must be present.
Failing failsAt(const std::string& marked, const std::string& kind,
                const std::string& suffix = "") {
  std::size_t offset = marked.find('^');
  std::string text = marked.substr(0, offset) + marked.substr(offset + 1);
  std::string column = std::to_string(offset + 1);
  return {text, "Parse error at line 1, column " + column + " - Token: " + kind + " (AlexPn " +
                    std::to_string(offset) + " 1 " + column + ")" + suffix + "\n"};
}

// Running out of input is reported without a position or a token, so these cases need no marker.
const std::string endOfFile = "Parse error at end of file\n";

// Parse-tree shorthands.
NameTerm v(const std::string& name) { return Var(name); }
PFormula eq(const std::string& a, const std::string& b) { return PEquality{v(a), v(b)}; }
PFormula neg(PFormula f) { return PNeg{std::move(f)}; }
PFormula conj(PFormula a, PFormula b) { return PAnd{std::move(a), std::move(b)}; }
// The tree has no node for "or": a or b is stored as not (not a and not b). Expected trees must
// use this exact shape, since the comparison is structural and not logical.
PFormula disj(PFormula a, PFormula b) { return neg(conj(neg(std::move(a)), neg(std::move(b)))); }
// Stands for "x differs from c". The domain element is an application without arguments, Comp(c,
// {}), and not a variable; writing v(c) here would make the in-domain tests fail.
PFormula excluded(const std::string& x, const std::string& c) {
  return neg(PEquality{v(x), Comp(c, {})});
}
// A process that begins with a right-hand form still needs a left-hand wrapper, and that wrapper
// is a PNew with no names. Plain "nil" therefore compares equal to this and not to a bare PNil.
PLeftProcess nil() { return PNew{{}, PNil{}}; }
// Gives the same empty PNew wrapper to other right-hand forms. It belongs where a left process is
// expected; inside a PSend or a named PNew the right process stands unwrapped.
PLeftProcess right(PRightProcess r) { return PNew{{}, std::move(r)}; }
PLeftProcess releases(PFormula f) { return right(PRelease{Mode::Star, std::move(f), PNil{}}); }

// ---------------------------------------------------------------------------
// Error messages
// ---------------------------------------------------------------------------

TEST(TarvikParser, ParseErrorNamesTheFailingToken) {
  // The offset counts from the start of the text across line breaks: 15 characters for the first
  // line, 13 for the second, and 8 before the semicolon give 36, while the column restarts on each
  // line.
  EXPECT_EQ(failure("Transaction T:\n  receive x.\n  send x;"),
            "Parse error at line 3, column 9 - Token: TSEMICOLON (AlexPn 36 3 9)\n");
  EXPECT_EQ(failure("Transaction T:\n  receive x."), endOfFile);
  // A tab counts as one character in the offset but moves the column to the next stop of 8. The
  // first tab puts "send" at column 9, the second takes column 13 to 17 for "x", and the semicolon
  // lands on column 25 at offset 29.
  EXPECT_EQ(failure("Transaction T:\n\tsend\tx . nil ;"),
            "Parse error at line 2, column 25 - Token: TSEMICOLON (AlexPn 29 2 25)\n");
}

TEST(TarvikParser, EverySectionKindRejectsMalformedInput) {
  // Where the failing token is a name, the message also carries its text in quotes; the keyword
  // and punctuation cases have no such suffix.
  const std::vector<Failing> cases = {
      // Declarations.
      failsAt("Sigma: rel r/2 ^public f/1", "TPUBLIC"),
      {"Sigma: public", endOfFile},
      {"Sigma0: public f/", endOfFile},
      failsAt("Sigma0: public f/^g", "TATOM", " \"g\""),
      failsAt("Sigma0 ^public f/1", "TPUBLIC"),
      // Relation interpretation.
      {"gamma0: r:", endOfFile},
      failsAt("gamma0: r: (a), ^s: (b)", "TATOM", " \"s\""),
      failsAt("gamma0: r: (^) ", "TCLOSEP"),
      failsAt("gamma0: ^gamma0:", "TGAMMA0"),
      // Algebra.
      {"Algebra: f(x) ->", endOfFile},
      failsAt("Algebra: f(x) ^x", "TATOM", " \"x\""),
      // Cells.
      failsAt("Cells: c[x] := x ^Algebra: x -> y", "TALGEBRA"),
      failsAt("Cells: c[f^(x)] := x", "TOPENP"),
      // Transactions.
      failsAt("Transaction T: new n . ^receive x . nil", "TRECEIVE"),
      failsAt("Transaction ^: nil", "TCOLON"),
      failsAt("Transaction T: nil ^x", "TATOM", " \"x\""),
      // Bound.
      failsAt("Bound: 3 ^Transaction T: nil", "TTRANSACTION"),
      failsAt("Bound: 1 ^Bound: 2", "TBOUND"),
      {"Bound:", endOfFile},
      failsAt("Bound: ^x", "TATOM", " \"x\""),
      // A file that starts with no section.
      failsAt("^nil", "TNIL"),
  };
  for (const Failing& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
  EXPECT_EQ(failure("Bound: 1\nBound: 2"),
            "Parse error at line 2, column 1 - Token: TBOUND (AlexPn 9 2 1)\n");
}

TEST(TarvikParser, FirstErrorInTheTextWins) {
  // Scanning and parsing are interleaved, so a bad character matters only if the parser gets that
  // far. Here ")" stops the parse before "@" is scanned; in the next case "@" comes first and the
  // scanner's message wins. Scanning the whole text up front would break the first expectation.
  Failing parseFirst = failsAt("Transaction T: nil ^) @", "TCLOSEP");
  EXPECT_EQ(failure(parseFirst.text), parseFirst.message);
  EXPECT_EQ(failure("Transaction T: @ nil )"), "lexical error at line 1, column 16");
  Failing semicolonFirst = failsAt("Transaction T: nil ^; \xFF", "TSEMICOLON");
  EXPECT_EQ(failure(semicolonFirst.text), semicolonFirst.message);
  // The scanner reads the comment after the last token while looking for
  // the end of the file.
  EXPECT_EQ(failure("Bound: 3 # \xFF"), "invalid UTF-8 at line 1, column 12");
}

TEST(TarvikParser, TakesNoTokenAfterTheFailingOne) {
  // The tokens are scanned beforehand so that the counter below measures what the parser asks for
  // and not what the scanner does.
  std::vector<Token> tokens = alexScanTokens("Transaction T: nil ) x y z").toVector();
  std::size_t produced = 0;
  // The generator captures the vector and the counter by reference, so both have to outlive the
  // stream. An empty optional marks the end of input.
  TokenStream counted = TokenStream::generate([&]() -> std::optional<Token> {
    if (produced == tokens.size()) return std::nullopt;
    return tokens[produced++];
  });
  EXPECT_THROW(tarvikparser(counted), Fatal);
  EXPECT_EQ(produced, 5u);  // up to and including ")"
}

// ---------------------------------------------------------------------------
// Reduction sequences
// ---------------------------------------------------------------------------

TEST(TarvikParser, ReductionSequences) {
  namespace sym = parser_symbol;
  using R = std::vector<std::pair<int, int>>;
  // The second number of a pair is the lookahead held when the rule was reduced. Pinning it as
  // well as the rule shows how far the parser had read at that moment.
  const int eof = sym::endOfInput;
  EXPECT_EQ(reductions(""), (R{{14, eof}, {27, eof}, {5, eof}, {7, eof}, {33, eof}, {3, eof},
                               {1, eof}}));
  // The first five reductions match those of the empty text, but with "Bound" as lookahead. After
  // that rule 2 takes the place of rule 3, the one seen when no bound is given.
  EXPECT_EQ(reductions("Bound: 3"),
            (R{{14, sym::kwBound}, {27, sym::kwBound}, {5, sym::kwBound}, {7, sym::kwBound},
               {33, sym::kwBound}, {2, eof}, {1, eof}}));

  // Absent sections before the first transaction are still reduced, as soon as the "Transaction"
  // token is seen. The transaction cases start with these four pairs, so they are kept in one
  // place.
  const R sectionsBeforeTransaction = {{14, sym::kwTransaction}, {27, sym::kwTransaction},
                                       {5, sym::kwTransaction}, {7, sym::kwTransaction}};
  auto afterSections = [&](R rest) {
    R all = sectionsBeforeTransaction;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  EXPECT_EQ(reductions("Transaction T: send a . nil"),
            afterSections({{60, sym::dot}, {46, eof}, {43, eof}, {41, eof}, {33, eof}, {32, eof},
                           {3, eof}, {1, eof}}));
  // Inside braces, rules 46 and 43 see the closing brace as lookahead. Rule 47 then closes the
  // group, and rule 41 runs once, after it, so braces add a reduction but no second wrapper.
  EXPECT_EQ(reductions("Transaction T: { send a . nil }"),
            afterSections({{60, sym::dot}, {46, sym::closeBrace}, {43, sym::closeBrace},
                           {47, eof}, {41, eof}, {33, eof}, {32, eof}, {3, eof}, {1, eof}}));
  // Precedence shows in the order: rule 52 for "and" is reduced when "or" arrives, before "e = f"
  // is read, while rule 53 for "or" waits for the dot.
  EXPECT_EQ(reductions("Transaction T: * a = b and c = d or e = f . nil"),
            afterSections({{60, sym::equal}, {60, sym::kwAnd}, {49, sym::kwAnd},
                           {60, sym::equal}, {60, sym::kwOr}, {49, sym::kwOr}, {52, sym::kwOr},
                           {60, sym::equal}, {60, sym::dot}, {49, sym::dot}, {53, sym::dot},
                           {46, eof}, {45, eof}, {41, eof}, {33, eof}, {32, eof}, {3, eof},
                           {1, eof}}));
  // The parser reduces all the way to rule 1 with ")" still as lookahead and only then fails.
  // These default reductions happen although the token can never be accepted.
  EXPECT_EQ(reductions("Transaction T: nil )"),
            afterSections({{46, sym::closeParen}, {41, sym::closeParen}, {33, sym::closeParen},
                           {32, sym::closeParen}, {3, sym::closeParen}, {1, sym::closeParen}}));
  EXPECT_EQ(reductions("Transaction T: * x in { a } nil"),
            afterSections({{62, sym::closeBrace}, {56, sym::kwNil}, {55, sym::kwNil}}));
  // The semicolon fails as soon as it is fetched, before "nil" is reduced.
  EXPECT_EQ(reductions("Transaction T: send a . nil ;"), afterSections({{60, sym::dot}}));
}

// The reductions made on a bad lookahead do not consume it, so the message must still name that
// token at its own position.
TEST(TarvikParser, ErrorsAfterDefaultReductions) {
  for (const Failing& c : {failsAt("Transaction T: nil ^)", "TCLOSEP"),
                           failsAt("Transaction T: * x in { a } ^nil", "TNIL")})
    EXPECT_EQ(failure(c.text), c.message) << c.text;
}

// ---------------------------------------------------------------------------
// Sections and declarations
// ---------------------------------------------------------------------------

TEST(TarvikParser, EmptyFilesParseToEmptySections) {
  // "Bound: 0" gives the same result as no bound at all, because a default ParseResult has bound
  // 0. Later stages cannot tell the two apart from this value.
  for (const std::string text : {"", "  \n\t", "# nothing here\n# at all", "Bound: 0"}) {
    EXPECT_EQ(parse(text), ParseResult{}) << text;
  }
  EXPECT_EQ(parse("Bound: 3").bound, 3);
  // The number is 2^64 - 1, which wraps to -1 as a signed 64-bit value. An oversized bound is
  // neither rejected nor clamped.
  EXPECT_EQ(parse("Bound: 18446744073709551615").bound, -1);
  // Signature headers may be empty, may repeat and may mix both spellings.
  EXPECT_TRUE(parse("Sigma0: Sigma: Sigma0:").declarations.empty());
  EXPECT_TRUE(parse("gamma0:").interpretation.empty());
}

TEST(TarvikParser, DeclarationsKeepBlockAndGroupOrder) {
  using D = std::vector<Declaration>;
  // Declarations from both headers end up in one list in source order. "private" covers its own
  // group, so k is private while r, declared in the following "rel" group, has its public flag
  // set.
  EXPECT_EQ(parse("Sigma0: public a/0 b/0 private k/1 rel r/2 Sigma: public f/2").declarations,
            (D{{Fun{0}, "a", true},
               {Fun{0}, "b", true},
               {Fun{1}, "k", false},
               {Rel{2}, "r", true},
               {Fun{2}, "f", true}}));
  EXPECT_EQ(parse("Sigma: private f/1 public g/1 private h/1 rel r/2 rel s/1").declarations,
            (D{{Fun{1}, "f", false},
               {Fun{1}, "g", true},
               {Fun{1}, "h", false},
               {Rel{2}, "r", true},
               {Rel{1}, "s", true}}));
  // Arities are read as decimal, so leading zeros have no effect, and two declarations of one name
  // are both kept, in order.
  EXPECT_EQ(parse("Sigma: public f/007 f/2").declarations,
            (D{{Fun{7}, "f", true}, {Fun{2}, "f", true}}));
}

TEST(TarvikParser, AlgebraCellsAndInterpretation) {
  // Rules have no separator. After "-> x" the name "g" cannot continue the term, so it starts the
  // next rule.
  ParseResult algebra = parse("Algebra: f(x,y) -> x g(y) -> y");
  EXPECT_EQ(algebra.algebra,
            (std::vector<RewriteRule>{{Comp("f", {v("x"), v("y")}), v("x")},
                                      {Comp("g", {v("y")}), v("y")}}));
  // A lone variable is accepted as the left side, so code that uses the rules cannot rely on an
  // application there.
  EXPECT_EQ(parse("Algebra: x -> y").algebra, (std::vector<RewriteRule>{{v("x"), v("y")}}));

  EXPECT_EQ(parse("Cells: c[x] := f(x) d[y] := y").cells,
            (std::vector<CellDeclaration>{{"c", "x", Comp("f", {v("x")})}, {"d", "y", v("y")}}));

  // A comma continues the tuples of the same relation, while a name without one starts the next
  // relation.
  EXPECT_EQ(parse("gamma0: r: (a, b), (d) s: (e)").interpretation,
            (std::vector<RelationInterpretation>{{"r", {{v("a"), v("b")}, {v("d")}}},
                                                 {"s", {{v("e")}}}}));
}

TEST(TarvikParser, AllSectionsInOrder) {
  ParseResult result = parse(
      "# a complete specification\n"
      "Sigma0: public h/1 private k/0 rel r/1\n"
      "gamma0: r: (a)\n"
      "Algebra: dh(h(x)) -> x\n"
      "Cells: mem[i] := a\n"
      "Transaction T: send h(k) . nil\n"
      "Transaction T: nil\n"
      "Bound: 2\n");
  // The names k and a stay variables, even though k is declared as a private constant: the parser
  // does not consult the declarations. Two transactions named T are likewise both kept.
  ParseResult expected;
  expected.declarations = {{Fun{1}, "h", true}, {Fun{0}, "k", false}, {Rel{1}, "r", true}};
  expected.interpretation = {{"r", {{v("a")}}}};
  expected.algebra = {{Comp("dh", {Comp("h", {v("x")})}), v("x")}};
  expected.cells = {{"mem", "i", v("a")}};
  expected.processes = {{"T", right(PSend{Comp("h", {v("k")}), PNil{}})}, {"T", nil()}};
  expected.bound = 2;
  EXPECT_EQ(result, expected);
}

TEST(TarvikParser, SectionsOutOfOrder) {
  // A section may be left out but may not come after a later one, and the error falls on the
  // misplaced header itself.
  for (const Failing& c : {failsAt("Cells: c[x] := x ^Algebra: x -> y", "TALGEBRA"),
                           failsAt("Algebra: x -> y ^gamma0:", "TGAMMA0"),
                           failsAt("gamma0: ^Sigma:", "TSIGMA"),
                           failsAt("Transaction T: nil ^Cells: c[x] := x", "TCELLS"),
                           failsAt("Bound: 1 ^Sigma0:", "TSIGMA0")})
    EXPECT_EQ(failure(c.text), c.message) << c.text;
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

TEST(TarvikParser, ProcessTrees) {
  struct Case {
    std::string text;
    PLeftProcess tree;
  };
  // Braces leave no trace in the tree, and a repeated domain element such as {a, a} is kept twice.
  // "x := c[i]" is a read with a left process after it, while "c[i] := v" is a write with a right
  // one. In nested "try" and "if", the first "catch" or "else" closes the innermost open form.
  const std::vector<Case> cases = {
      {"nil", nil()},
      {"send m . nil", right(PSend{v("m"), PNil{}})},
      {"receive x . nil", PReceive{"x", nil()}},
      {"{ send a . nil }", right(PSend{v("a"), PNil{}})},
      {"{ { nil } }", nil()},
      {"* x in {a, b} . nil", PChoice{Mode::Star, "x", {"a", "b"}, nil()}},
      {"<> x in {a} . nil", PChoice{Mode::Diamond, "x", {"a"}, nil()}},
      {"* x in {a, a} . nil", PChoice{Mode::Star, "x", {"a", "a"}, nil()}},
      {"* x in {a} . receive y . nil", PChoice{Mode::Star, "x", {"a"}, PReceive{"y", nil()}}},
      {"{ * x in {a} . nil }", PChoice{Mode::Star, "x", {"a"}, nil()}},
      {"x := c[i] . nil", PRead{"x", "c", v("i"), nil()}},
      {"c[i] := v . nil", right(PWrite{"c", v("i"), v("v"), PNil{}})},
      {"new n, m . send n . nil", PNew{{"n", "m"}, PSend{v("n"), PNil{}}}},
      {"try x = d(a, b) in nil catch nil", PTry{"x", "d", {v("a"), v("b")}, nil(), nil()}},
      {"try x = d(a) in try y = e(x) in nil catch nil catch nil",
       PTry{"x", "d", {v("a")}, PTry{"y", "e", {v("x")}, nil(), nil()}, nil()}},
      {"if a = b then if c = d then nil else receive x . nil else nil",
       PIf{eq("a", "b"), PIf{eq("c", "d"), nil(), PReceive{"x", nil()}}, nil()}},
      {"send pair(a, f(b, c)) . nil",
       right(PSend{Comp("pair", {v("a"), Comp("f", {v("b"), v("c")})}), PNil{}})},
      {"* true . nil", releases(PTop{})},
      {"* not true . nil", releases(neg(PTop{}))},
      {"receive x . new n . send f(x, n) . c[x] := n . * x = n . nil",
       PReceive{"x", PNew{{"n"},
                          PSend{Comp("f", {v("x"), v("n")}),
                                PWrite{"c", v("x"), v("n"),
                                       PRelease{Mode::Star, eq("x", "n"), PNil{}}}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.text), c.tree) << c.text;
}

TEST(TarvikParser, ChoiceVersusRelease) {
  // Membership in {a} is "not (x differs from a)", a double negation that the parser leaves as it
  // is.
  PFormula inA = neg(excluded("x", "a"));
  // "*" with an in-domain part and "." in left position is a choice ...
  EXPECT_EQ(body("* x in {a} . nil"), (PLeftProcess(PChoice{Mode::Star, "x", {"a"}, nil()})));
  // ... unless the formula goes on or is parenthesised.
  EXPECT_EQ(body("* x in {a} and y = z . nil"), releases(conj(inA, eq("y", "z"))));
  // The membership formula becomes one operand of the disjunction, so its double negation sits
  // under the further negation that disj adds.
  EXPECT_EQ(body("* x in {a} or y = z . nil"), releases(disj(inA, eq("y", "z"))));
  EXPECT_EQ(body("* (x in {a}) . nil"), releases(inA));
  // In right position "*" always releases.
  EXPECT_EQ(body("send a . * x in {b} . nil"),
            right(PSend{v("a"), PRelease{Mode::Star, neg(excluded("x", "b")), PNil{}}}));
  EXPECT_EQ(body("new n . * x in {a} . nil"),
            (PLeftProcess(PNew{{"n"}, PRelease{Mode::Star, inA, PNil{}}})));
  // "<>" takes an in-domain part followed by "." only.
  Failing diamond = failsAt("Transaction T: <> x in {a} ^and y = z . nil", "TAND");
  EXPECT_EQ(failure(diamond.text), diamond.message);
}

TEST(TarvikParser, ProcessParseErrors) {
  const std::string t = "Transaction T: ";
  // After "send", "new" or a release, a right process must follow, so "receive" is rejected there.
  // In "send a . x := c[i]" the name x is still acceptable, as it could begin a write like "x[i]
  // := v", so the error falls on ":=".
  const std::vector<Failing> cases = {
      failsAt(t + "{ nil } ^. send m . nil", "TDOT"),
      failsAt(t + "new n . ^receive x . nil", "TRECEIVE"),
      failsAt(t + "new ^. send a . nil", "TDOT"),
      failsAt(t + "* a = b . ^receive x . nil", "TRECEIVE"),
      failsAt(t + "send a . ^receive x . nil", "TRECEIVE"),
      failsAt(t + "send a . x ^:= c[i] . nil", "TASSIGN"),
      {t + "try x = d(a, b) in nil", endOfFile},
      {t + "if a = b then nil", endOfFile},
      {t + "send a", endOfFile},
      failsAt(t + "* a ^. nil", "TDOT"),
      failsAt(t + "* not a = b ^= c . nil", "TEQUAL"),
      failsAt(t + "send f(^) . nil", "TCLOSEP"),
      failsAt(t + "send a^, b . nil", "TCOMMA"),
      failsAt(t + "* x in {^} . nil", "TCLOSEB"),
      failsAt(t + "send a . nil ^}", "TCLOSEB"),
      failsAt(t + "try x = d ^in nil catch nil", "TIN"),
      failsAt(t + "if true then nil ^catch nil", "TCATCH"),
  };
  for (const Failing& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
}

// ---------------------------------------------------------------------------
// Formulas
// ---------------------------------------------------------------------------

TEST(TarvikParser, FormulaPrecedence) {
  struct Case {
    std::string text;
    PFormula tree;
  };
  // "not" binds tighter than "and", and "and" tighter than "or", but "=" binds tighter still, so
  // "not a = b" negates the equality. Chains group to the left, and parentheses leave no node.
  const std::vector<Case> cases = {
      {"a = b and c = d or e = f", disj(conj(eq("a", "b"), eq("c", "d")), eq("e", "f"))},
      {"a = b or c = d and e = f", disj(eq("a", "b"), conj(eq("c", "d"), eq("e", "f")))},
      {"a = b and c = d and e = f", conj(conj(eq("a", "b"), eq("c", "d")), eq("e", "f"))},
      {"a = b or c = d or e = f", disj(disj(eq("a", "b"), eq("c", "d")), eq("e", "f"))},
      {"not a = b and c = d", conj(neg(eq("a", "b")), eq("c", "d"))},
      {"not a = b or c = d", disj(neg(eq("a", "b")), eq("c", "d"))},
      {"not a = b", neg(eq("a", "b"))},
      {"not not a = b", neg(neg(eq("a", "b")))},
      {"not (a = b and c = d)", neg(conj(eq("a", "b"), eq("c", "d")))},
      {"(a = b or c = d) and e = f", conj(disj(eq("a", "b"), eq("c", "d")), eq("e", "f"))},
      {"a = b or c = d", disj(eq("a", "b"), eq("c", "d"))},
      {"(true)", PTop{}},
      {"((true))", PTop{}},
  };
  for (const Case& c : cases) EXPECT_EQ(condition(c.text), c.tree) << c.text;
}

// The form "name(args)" is a relation when it stands alone and a message when "=" follows. The
// name itself decides nothing: r is a message in "r(a, g(b)) = g(c)" and a relation in "r(a) and
// f(a) = b".
TEST(TarvikParser, RelationVersusMessage) {
  EXPECT_EQ(condition("f(a)"), (PFormula(PRelational{"f", {v("a")}})));
  EXPECT_EQ(condition("f(a) = b"), (PFormula(PEquality{Comp("f", {v("a")}), v("b")})));
  EXPECT_EQ(condition("r(a, g(b)) = g(c)"),
            (PFormula(PEquality{Comp("r", {v("a"), Comp("g", {v("b")})}), Comp("g", {v("c")})})));
  EXPECT_EQ(condition("r(a) and f(a) = b"),
            conj(PRelational{"r", {v("a")}}, PEquality{Comp("f", {v("a")}), v("b")}));
  EXPECT_EQ(condition("not r(a, b)"), neg(PRelational{"r", {v("a"), v("b")}}));
  EXPECT_EQ(condition("a = f(b)"), (PFormula(PEquality{v("a"), Comp("f", {v("b")})})));
}

TEST(TarvikParser, InDomainFormulas) {
  EXPECT_EQ(condition("x in {a}"), neg(excluded("x", "a")));
  EXPECT_EQ(condition("x in {a, b}"), neg(conj(excluded("x", "a"), excluded("x", "b"))));
  // The exclusions nest to the right, unlike a written "and" chain, which nests to the left. With
  // three elements the tree is x≠a and (x≠b and x≠c), under one negation.
  EXPECT_EQ(condition("x in {a, b, c}"),
            neg(conj(excluded("x", "a"), conj(excluded("x", "b"), excluded("x", "c")))));
  EXPECT_EQ(condition("x in {a} and y = z"), conj(neg(excluded("x", "a")), eq("y", "z")));
}

// ---------------------------------------------------------------------------
// Value builders
// ---------------------------------------------------------------------------

TEST(TarvikParser, ListRulesBuildInSourceOrder) {
  auto ident = [](const std::string& text) {
    return SemanticValue(Token{TokenKind::TATOM, alexStartPos, text, 0});
  };
  // The builder gets a value for each symbol of the rule, punctuation included, so the comma must
  // be passed to keep the list at its expected index.
  auto comma = SemanticValue(Token{TokenKind::TCOMMA, alexStartPos, {}, 0});
  // idents: c, then b "," [c], then a "," [b, c].
  std::vector<SemanticValue> last = {ident("c")};
  // Rule 62 starts a list from its last name and rule 61 puts one name in front, so the list grows
  // from the back: c, then b c, then a b c.
  SemanticValue tail = buildValue(62, last);
  std::vector<SemanticValue> middle = {ident("b"), comma, std::move(tail)};
  tail = buildValue(61, middle);
  std::vector<SemanticValue> first = {ident("a"), comma, std::move(tail)};
  SemanticValue all = buildValue(61, first);
  EXPECT_EQ(std::get<PendingList<std::string>>(all).inOrder(),
            (std::vector<std::string>{"a", "b", "c"}));

  // "private" clears the public flag of its group and keeps the order.
  PendingList<Declaration> group;
  // Prepending g and then f leaves the group as f, g. After rule 16 both are private, while h from
  // the rest keeps its public flag and its place at the end.
  group.prepend({Fun{2}, "g", true});
  group.prepend({Fun{1}, "f", true});
  PendingList<Declaration> rest = PendingList<Declaration>::of({Fun{0}, "h", true});
  std::vector<SemanticValue> privateRule = {SemanticValue(Token{TokenKind::TPRIVATE, {}, {}, 0}),
                                            group, rest};
  EXPECT_EQ(std::get<PendingList<Declaration>>(buildValue(16, privateRule)).inOrder(),
            (std::vector<Declaration>{{Fun{1}, "f", false}, {Fun{2}, "g", false},
                                      {Fun{0}, "h", true}}));
}

TEST(TarvikParser, WrongValueKindIsAnInternalError) {
  // Rule 60 turns a name into a message, so an integer token is the wrong kind of value for it.
  // The table rules this out during a normal parse, hence the direct call.
  std::vector<SemanticValue> symbols = {SemanticValue(Token{TokenKind::TINT, alexStartPos, {}, 3})};
  std::string message = fatalMessage([&] { buildValue(60, symbols); });
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(message.rfind("TarvikParser.buildValue: internal error", 0), 0u) << message;
}

// ---------------------------------------------------------------------------
// Depth and length
// ---------------------------------------------------------------------------

constexpr int deep = 100000;

using testsupport::repeat;

// Beyond parsing, these cases compare and destroy trees of the same depth, so equality and
// destructors have to cope with it too.
TEST(TarvikParser, DeeplyNestedInputIsSafe) {
  // Parentheses around a formula.
  EXPECT_EQ(body("* " + repeat("(", deep) + "true" + repeat(")", deep) + " . nil"),
            releases(PTop{}));

  // A chain of negations, compared with one built by hand.
  PFormula negations = PTop{};
  // Each round passes the tree so far by value. If copying a formula duplicated its nodes, the
  // loop would make about five billion copies, so its running time depends on cheap copies.
  for (int i = 0; i < deep; ++i) negations = neg(negations);
  EXPECT_EQ(body("* " + repeat("not ", deep) + "true . nil"), releases(negations));

  // Nested applications.
  NameTerm applications = v("a");
  for (int i = 0; i < deep; ++i) applications = Comp("f", {applications});
  EXPECT_EQ(body("send " + repeat("f(", deep) + "a" + repeat(")", deep) + " . nil"),
            right(PSend{applications, PNil{}}));

  // Braces, conditionals and a long disjunction.
  EXPECT_EQ(body(repeat("{", deep) + "nil" + repeat("}", deep)), nil());
  PLeftProcess ifs = nil();
  // Nesting is in the "then" branch, matching a text where the "else nil" parts pile up at the
  // end.
  for (int i = 0; i < deep; ++i) ifs = PIf{PTop{}, ifs, nil()};
  EXPECT_EQ(body(repeat("if true then ", deep) + "nil" + repeat(" else nil", deep)), ifs);
  PFormula ors = eq("a", "b");
  // A disjunction adds three nodes on the way to its left operand (not, and, not), so this tree is
  // about 300000 nodes deep.
  for (int i = 0; i < deep; ++i) ors = disj(ors, eq("a", "b"));
  EXPECT_EQ(body("* a = b" + repeat(" or a = b", deep) + " . nil"), releases(ors));
}

TEST(TarvikParser, LongListsKeepTheirOrder) {
  std::string arguments;
  std::vector<NameTerm> expected;
  for (int i = 0; i < deep; ++i) {
    // Builds "a0, a1, a2" and so on; distinct names make a swapped or lost argument visible.
    arguments += (i ? ", a" : "a") + std::to_string(i);
    expected.push_back(v("a" + std::to_string(i)));
  }
  EXPECT_EQ(body("send f(" + arguments + ") . nil"),
            right(PSend{Comp("f", std::move(expected)), PNil{}}));

  std::string transactions;
  for (int i = 0; i < deep; ++i) transactions += "Transaction T" + std::to_string(i) + ": nil\n";
  ParseResult result = parse(transactions);
  // ASSERT stops the test here, because front() and back() on an empty list would be undefined.
  ASSERT_EQ(result.processes.size(), static_cast<std::size_t>(deep));
  EXPECT_EQ(result.processes.front().name, "T0");
  EXPECT_EQ(result.processes.back().name, "T" + std::to_string(deep - 1));
}

}  // namespace
}  // namespace tarvik
