/*
 * Checks the exact text diagnosticText gives for values from single ids up to a whole State. Small
 * pieces come first, then the containers, formulas, processes and records built of them, so the
 * first failing test points to the lowest level that changed. The optional second argument is the
 * precedence of the surrounding text: at 11, the place of a constructor argument, a value written
 * with arguments or as a record gets parentheses. Nested values pass through the same rules, so
 * most cases show both a value and its place.
 */
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "model/State.h"

namespace tarvik {
namespace {

using testing::constant;

// The text is already computed when a table of cases is built; expectAll only compares strings.
struct TextCase {
  std::string actual;
  std::string expected;
};

void expectAll(const std::vector<TextCase>& cases) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing case. The
  // number printed is the zero-based place in the table, which shifts when a case is inserted
  // before it.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

// The sign decides, not the size: 42 stays bare even at 11, while a negative number is bare up to
// 6 and parenthesised from 7 on. The smallest Id is included because its magnitude does not fit in
// an Id, so printing it by negating first would overflow.
TEST(DiagnosticText, Integers) {
  expectAll({
      {diagnosticText(Id{0}), "0"},
      {diagnosticText(Id{42}, 11), "42"},
      {diagnosticText(Id{-1}), "-1"},
      {diagnosticText(Id{-1}, 6), "-1"},
      {diagnosticText(Id{-1}, 7), "(-1)"},
      {diagnosticText(Id{-9}, 11), "(-9)"},
      {diagnosticText(std::numeric_limits<Id>::min(), 11), "(-9223372036854775808)"},
  });
}

// Bytes are decoded as UTF-8 and code points beyond ASCII are written as decimal numbers, so the
// two bytes C3 A9 give \233. Control characters use a short escape such as \n or a name such as
// \ESC. The mark \& stands between an escape and a character that would otherwise be read as part
// of it: \233\&1 is not \2331, and \SO\&H is not \SOH. No mark is needed in \233x, \SOh or \DEL1.
TEST(DiagnosticText, TextEscapes) {
  // Some inputs are split into two literals because a C++ hex escape takes every hex digit after
  // it, so the 1 following \xA9 would join the escape. The NUL is built with a count since a
  // string made from a literal would end there.
  expectAll({
      {diagnosticText(std::string("gamma")), "\"gamma\""},
      {diagnosticText(std::string("")), "\"\""},
      {diagnosticText(std::string("\xC3\xA9" "1")), "\"\\233\\&1\""},  // é then a digit
      {diagnosticText(std::string("\xC3\xA9x")), "\"\\233x\""},
      {diagnosticText(std::string("\xE2\x8A\xA4")), "\"\\8868\""},      // ⊤
      {diagnosticText(std::string("\xF0\x9F\x98\x80" "0")), "\"\\128512\\&0\""},
      {diagnosticText(std::string("a\"b")), "\"a\\\"b\""},
      {diagnosticText(std::string("a\\b")), "\"a\\\\b\""},
      {diagnosticText(std::string("it's")), "\"it's\""},
      {diagnosticText(std::string("\x7F")), "\"\\DEL\""},
      {diagnosticText(std::string("\x7F" "1")), "\"\\DEL1\""},
      {diagnosticText(std::string("\a\b\t\n\v\f\r")), "\"\\a\\b\\t\\n\\v\\f\\r\""},
      {diagnosticText(std::string("\x0EH")), "\"\\SO\\&H\""},
      {diagnosticText(std::string("\x0E" "h")), "\"\\SO" "h\""},
      {diagnosticText(std::string("\x0F")), "\"\\SI\""},
      {diagnosticText(std::string(1, '\0') + "1"), "\"\\NUL1\""},
      {diagnosticText(std::string("\x01\x1B\x1F")), "\"\\SOH\\ESC\\US\""},
      {diagnosticText(std::string("\x10\x11\x14\x15")), "\"\\DLE\\DC1\\DC4\\NAK\""},
      {diagnosticText(std::string("x"), 11), "\"x\""},
  });
}

// A byte that does not decode is written as its own value: FF gives 255. C3 opens a two-byte
// sequence, but 7 cannot continue it, so C3 gives 195 and the 7 is kept as an ordinary character,
// set off by \& because it is a digit.
TEST(DiagnosticText, MalformedUtf8BytesStandForThemselves) {
  expectAll({
      {diagnosticText(std::string("\xFF")), "\"\\255\""},
      {diagnosticText(std::string("\xC3" "7")), "\"\\195\\&7\""},
  });
}

TEST(DiagnosticText, TermsOverIds) {
  // The head id and the argument of Var are printed as constructor arguments, so a negative one
  // reads Var (-1). Elements of the argument list stand between brackets and commas and need no
  // parentheses, however deep they are nested.
  Term t = Comp(3, {Var(1), constant(2)});
  expectAll({
      {diagnosticText(t), "Comp 3 [Var 1,Comp 2 []]"},
      {diagnosticText(t, 11), "(Comp 3 [Var 1,Comp 2 []])"},
      {diagnosticText(Comp(7, {Var(hole)})), "Comp 7 [Var (-1)]"},
      {diagnosticText(Var(hole)), "Var (-1)"},
      {diagnosticText(Var(hole), 11), "(Var (-1))"},
      {diagnosticText(constant(5)), "Comp 5 []"},
      {diagnosticText(Comp(9, {Comp(8, {Var(7)})})), "Comp 9 [Comp 8 [Var 7]]"},
      {diagnosticText(Comp(9, {Var(13), constant(7)})), "Comp 9 [Var 13,Comp 7 []]"},
      {diagnosticText(Comp(-3, {})), "Comp (-3) []"},
  });
}

TEST(DiagnosticText, MarkingTreesAndNameTerms) {
  expectAll({
      {diagnosticText(Comp(Mark::Todo, {Var(Mark::Done), Comp(Mark::Hold, {})})),
       "Comp Todo [Var Done,Comp Hold []]"},
      {diagnosticText(Var(Mark::Done)), "Var Done"},
      {diagnosticText(Mark::Hold, 11), "Hold"},
      {diagnosticText(Comp(std::string("pair"), {Var(std::string("X"))}), 11), "(Comp \"pair\" [Var \"X\"])"},
  });
}

// Inside the list of a Pvar a negative id is bare, as in Pvar [-1], but directly after a
// constructor it is wrapped, as in Rel (-2). Symbols without fields print as just their name at 11
// too.
TEST(DiagnosticText, Symbols) {
  expectAll({
      {diagnosticText(Symbol(Pvar{{3, 4}})), "Pvar [3,4]"},
      {diagnosticText(Symbol(Pvar{{3, 4}}), 11), "(Pvar [3,4])"},
      {diagnosticText(Symbol(Pvar{})), "Pvar []"},
      {diagnosticText(Symbol(Pvar{{-1}})), "Pvar [-1]"},
      {diagnosticText(Symbol(Fun{2})), "Fun 2"},
      {diagnosticText(Symbol(Rel{-2})), "Rel (-2)"},
      {diagnosticText(Symbol(Ivar{}), 11), "Ivar"},
      {diagnosticText(Symbol(Rvar{})), "Rvar"},
      {diagnosticText(Symbol(Cell{})), "Cell"},
  });
}

TEST(DiagnosticText, ListsPairsAndMaps) {
  // Inserted as 12, 0, 5 but printed as 0, 5, 12: the text follows key order, so equal maps read
  // the same however they were built. The string and Term keys below show it as well: "B" comes
  // before "a", "a" before its extension "ab", and Var 9 before Comp 0.
  PMap<Id, Symbol> symTab = PMap<Id, Symbol>{}.insert(12, Pvar{{3, 4}}).insert(0, Fun{1}).insert(5, Rel{2});
  PMap<Id, std::vector<Id>> destructors = PMap<Id, std::vector<Id>>{}.insert(10, {11, 12}).insert(2, {3});
  // A rule prints as a plain pair of its premises and conclusion, without a type name or field
  // names.
  Rule rule{{Comp(10, {Var(0), Var(1)})}, Var(0)};
  expectAll({
      {diagnosticText(std::vector<Id>{-1}), "[-1]"},
      {diagnosticText(std::vector<Id>{}), "[]"},
      {diagnosticText(std::pair<Id, Term>{-1, Var(2)}), "(-1,Var 2)"},
      {diagnosticText(std::vector<std::string>{"a", "b"}), "[\"a\",\"b\"]"},
      {diagnosticText(symTab), "fromList [(0,Fun 1),(5,Rel 2),(12,Pvar [3,4])]"},
      {diagnosticText(symTab, 11), "(fromList [(0,Fun 1),(5,Rel 2),(12,Pvar [3,4])])"},
      {diagnosticText(destructors), "fromList [(2,[3]),(10,[11,12])]"},
      {diagnosticText(PMap<std::string, Id>{}.insert("gamma", 0)), "fromList [(\"gamma\",0)]"},
      {diagnosticText(PMap<std::string, Id>{}.insert("ab", 1).insert("a", 2).insert("B", 3)),
       "fromList [(\"B\",3),(\"a\",2),(\"ab\",1)]"},
      {diagnosticText(PMap<Id, Term>{}), "fromList []"},
      {diagnosticText(rule), "([Comp 10 [Var 0,Var 1]],Var 0)"},
      {diagnosticText(PMap<Id, Rule>{}.insert(11, rule)), "fromList [(11,([Comp 10 [Var 0,Var 1]],Var 0))]"},
      {diagnosticText(PMap<Term, Id>{}.insert(constant(0), 1).insert(Var(9), 2)),
       "fromList [(Var 9,2),(Comp 0 [],1)]"},
  });
}

TEST(DiagnosticText, Formulas) {
  // Neg and And take their operands at argument precedence, which is why Top stays bare while
  // Equality and its two terms are each wrapped.
  Formula f = Neg{And{Equality{Var(1), constant(2)}, Top{}}};
  expectAll({
      {diagnosticText(f), "Neg (And (Equality (Var 1) (Comp 2 [])) Top)"},
      {diagnosticText(Formula(Top{}), 11), "Top"},
      {diagnosticText(Formula(Relational{4, {Var(1), constant(2)}}), 11), "(Relational 4 [Var 1,Comp 2 []])"},
      {diagnosticText(Formula(Relational{-4, {}})), "Relational (-4) []"},
      {diagnosticText(Mode::Diamond, 11), "Diamond"},
  });
}

TEST(DiagnosticText, Processes) {
  // Nests one constructor in the next, from Choice down to Nil, so the closing parentheses pile up
  // at the end. The steps up to New belong to the left process and those from Send on to the right
  // one, yet the text shows no sign of the change; only a Process adds Left or Right.
  LeftProcess p = Choice{
      Mode::Star, 12, {3, 4},
      Receive{13, New{{14}, Send{Comp(9, {Var(13), constant(14)}),
                                 Release{Mode::Star, Equality{Var(12), constant(3)}, Nil{}}}}}};
  expectAll({
      {diagnosticText(p),
       "Choice Star 12 [3,4] (Receive 13 (New [14] (Send (Comp 9 [Var 13,Comp 14 []]) (Release Star "
       "(Equality (Var 12) (Comp 3 [])) Nil))))"},
      {diagnosticText(RightProcess(Nil{}), 11), "Nil"},
      {diagnosticText(RightProcess(Write{5, Var(hole), constant(1), Nil{}}), 11),
       "(Write 5 (Var (-1)) (Comp 1 []) Nil)"},
      {diagnosticText(LeftProcess(Read{1, 2, constant(3), New{{}, Nil{}}})),
       "Read 1 2 (Comp 3 []) (New [] Nil)"},
      {diagnosticText(LeftProcess(Try{1, 2, {Var(3)}, New{{}, Nil{}}, New{{}, Nil{}}})),
       "Try 1 2 [Var 3] (New [] Nil) (New [] Nil)"},
      {diagnosticText(LeftProcess(If{Top{}, New{{}, Nil{}}, New{{}, Nil{}}})), "If Top (New [] Nil) (New [] Nil)"},
      {diagnosticText(Process(RightProcess(Nil{}))), "Right Nil"},
      {diagnosticText(Process(LeftProcess(New{{}, Nil{}})), 11), "(Left (New [] Nil))"},
      {diagnosticText(Mapping(Rcv{7, Var(1), Var(Mark::Todo)})), "Rcv 7 (Var 1) (Var Todo)"},
      {diagnosticText(Mapping(Snd{8, constant(2)}), 11), "(Snd 8 (Comp 2 []))"},
      {diagnosticText(MemoryUpdate{5, Var(1), constant(2)}), "MemoryUpdate 5 (Var 1) (Comp 2 [])"},
  });
}

TEST(DiagnosticText, InitialStateOnOneLine) {
  // The whole text is compared, so adding, renaming or reordering a field of State or Possibility
  // means changing this string too.
  EXPECT_EQ(diagnosticText(initialState()),
            "State {counter = 0, idTab = fromList [], nameTab = fromList [], symTab = fromList [], contextTab = "
            "fromList [], theory = fromList [], destructors = fromList [], public = [], transparent = [], "
            "transactions = fromList [], bound = 0, stRho = fromList [], alphaVars = [], betaVars = [], gamma0 = "
            "fromList [], possibilities = [Possibility {pProc = Right Nil, pSigma = fromList [], pTaus = [], "
            "pRelations = [], pFlic = [], pDiseqs = [], pAlpha = Top, pDelta = []}], checked = [], debugMsg = "
            "\"\"}");
}

TEST(DiagnosticText, RecordsAtFieldPrecedence) {
  State s = initialState();
  // A negative number shows the precedence used for field values: after the equals sign it stays
  // bare, where a constructor argument would read (-1).
  s.bound = -1;
  s.debugMsg = "Executing A.";
  std::string text = diagnosticText(s);
  EXPECT_NE(text.find(", bound = -1, "), std::string::npos);
  EXPECT_NE(text.find("debugMsg = \"Executing A.\"}"), std::string::npos);
  const Possibility& p = s.possibilities[0];
  EXPECT_EQ(diagnosticText(p, 11).front(), '(');
  EXPECT_EQ(diagnosticText(p, 11).substr(0, 14), "(Possibility {");
  EXPECT_EQ(diagnosticText(s, 11).substr(0, 8), "(State {");
}

TEST(DiagnosticText, PossibilityWithEveryField) {
  // The braces fill the fields by position, in the same order as the text prints them. No field is
  // left empty, so a field dropped or printed in the wrong place changes the result. In pDiseqs
  // the ids and the pairs of terms print as one pair of lists.
  Possibility p{LeftProcess(New{{}, Nil{}}),
                testing::substitution({{1, constant(2)}}),
                List<Substitution>{testing::substitution({{1, constant(3)}})},
                List<Formula>{Formula(Relational{4, {Var(1)}})},
                Flic{Mapping(Rcv{5, Var(1), Var(Mark::Done)})},
                List<Disequality>{Disequality{{6}, {{Var(6), Var(-1)}}}},
                Formula(Neg{Top{}}),
                Memory{MemoryUpdate{7, constant(1), Var(1)}}};
  EXPECT_EQ(diagnosticText(p),
            "Possibility {pProc = Left (New [] Nil), pSigma = fromList [(1,Comp 2 [])], pTaus = [fromList "
            "[(1,Comp 3 [])]], pRelations = [Relational 4 [Var 1]], pFlic = [Rcv 5 (Var 1) (Var Done)], pDiseqs "
            "= [([6],[(Var 6,Var (-1))])], pAlpha = Neg Top, pDelta = [MemoryUpdate 7 (Comp 1 []) (Var 1)]}");
}

}  // namespace
}  // namespace tarvik
