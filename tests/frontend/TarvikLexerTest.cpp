/*
 * Feeds short literal texts to the scanner and compares the resulting tokens, positions and error
 * messages with values worked out by hand. Most cases go through scanAll, which drains the token
 * stream into a vector, or scanError, which keeps the message of the Fatal that ends the scan. Two
 * tests hold the stream itself, because they check that tokens are produced on demand. The
 * remaining ones cover how tokens and kind names are printed.
 */
#include "frontend/TarvikLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrontendTestSupport.h"
#include "model/State.h"

namespace tarvik {

namespace {

using K = TokenKind;

// Draining the stream forces the whole text to be scanned, so a lexical error anywhere in it is
// thrown from here.
std::vector<Token> scanAll(const std::string& text) { return alexScanTokens(text).toVector(); }

// The scan has to be drained inside the lambda: creating the stream alone does not reach an error
// that lies behind the first token.
std::string scanError(const std::string& text) {
  return fatalMessage([&] { scanAll(text); });
}

std::vector<K> kinds(const std::vector<Token>& tokens) {
  std::vector<K> out;
  for (const Token& t : tokens) out.push_back(t.kind);
  return out;
}

Token atom(std::string text, AlexPosn at) { return Token{K::TATOM, at, std::move(text), 0}; }
Token plain(K kind, AlexPosn at) { return Token{kind, at, {}, 0}; }

TEST(TarvikLexer, PositionsCountCharactersLinesAndColumns) {
  EXPECT_EQ(scanAll("Transaction T:\n  receive x."),
            (std::vector<Token>{plain(K::TTRANSACTION, {0, 1, 1}), atom("T", {12, 1, 13}),
                                plain(K::TCOLON, {13, 1, 14}), plain(K::TRECEIVE, {17, 2, 3}),
                                atom("x", {25, 2, 11}), plain(K::TDOT, {26, 2, 12})}));
}

// A tab is one character in the offset but moves the column to the next of 9, 17, 25 and so on: in
// "abc\t\tc" the columns run 4, 9, 17 while the offset of "c" is 5. A carriage return adds to the
// offset without starting a line. The text with an embedded NUL needs its explicit length of 10,
// or the string would end at the NUL.
TEST(TarvikLexer, WhiteSpaceTabsAndComments) {
  struct Case {
    std::string text;
    std::vector<Token> tokens;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   \n\t \r\v\f", {}},
      {"# only a comment", {}},
      {"a # trailing comment", {atom("a", {0, 1, 1})}},
      {"a#b\nc", {atom("a", {0, 1, 1}), atom("c", {4, 2, 1})}},
      {"\tx", {atom("x", {1, 1, 9})}},
      {"abcdefgh\tx", {atom("abcdefgh", {0, 1, 1}), atom("x", {9, 1, 17})}},
      {"ab\tc", {atom("ab", {0, 1, 1}), atom("c", {3, 1, 9})}},
      {"abc\t\tc", {atom("abc", {0, 1, 1}), atom("c", {5, 1, 17})}},
      {"a\r\nb", {atom("a", {0, 1, 1}), atom("b", {3, 2, 1})}},
      // Comments may hold any character but the line feed; a non-ASCII
      // character counts as one, however many bytes it takes.
      {std::string("# \xC3\xA9 \0 \x7F\nx", 10), {atom("x", {8, 2, 1})}},
      {"#\xF0\x9F\x98\x80 \xE2\x82\xAC\n  x", {atom("x", {7, 2, 3})}},
  };
  for (const Case& c : cases) EXPECT_EQ(scanAll(c.text), c.tokens) << c.text;
}

// A keyword counts as one only when the whole word matches, so "ifx" and "Sigma01" are
// identifiers. The cut is made from the left: "::=" gives ":" and then ":=", since two colons form
// no token, while ":==" gives ":=" first and leaves "=".
TEST(TarvikLexer, LongestMatchCutsTheText) {
  struct Case {
    std::string text;
    std::vector<K> kinds;
  };
  const std::vector<Case> cases = {
      {"if in", {K::TIF, K::TIN}},
      {"ifx if_ int in1 Sigma01 Sigma00 gamma TRUE Bound1", std::vector<K>(9, K::TATOM)},
      {"Sigma0 Sigma", {K::TSIGMA0, K::TSIGMA}},
      {"12ab", {K::TINT, K::TATOM}},
      {"::=", {K::TCOLON, K::TASSIGN}},
      {":==", {K::TASSIGN, K::TEQUAL}},
      {"x==y", {K::TATOM, K::TEQUAL, K::TEQUAL, K::TATOM}},
      {"1.5", {K::TINT, K::TDOT, K::TINT}},
      {"f/2", {K::TATOM, K::TSLASH, K::TINT}},
      {"<>-><>", {K::TDIAMOND, K::TREWRITE, K::TDIAMOND}},
      {"/(){}:;.,[]:==*<>->",
       {K::TSLASH, K::TOPENP, K::TCLOSEP, K::TOPENB, K::TCLOSEB, K::TCOLON, K::TSEMICOLON, K::TDOT,
        K::TCOMMA, K::TOPENSQB, K::TCLOSESQB, K::TASSIGN, K::TEQUAL, K::TSTAR, K::TDIAMOND,
        K::TREWRITE}},
      {"public Sigma0 Transaction receive send in try if then else nil true and not new catch "
       "Sigma Algebra private Cells Bound rel gamma0 or",
       {K::TPUBLIC, K::TSIGMA0, K::TTRANSACTION, K::TRECEIVE, K::TSEND, K::TIN, K::TTRY, K::TIF,
        K::TTHEN, K::TELSE, K::TNIL, K::TTT, K::TAND, K::TNOT, K::TNEW, K::TCATCH, K::TSIGMA,
        K::TALGEBRA, K::TPRIVATE, K::TCELLS, K::TBOUND, K::TREL, K::TGAMMA0, K::TOR}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(scanAll(c.text)), c.kinds) << c.text;
}

TEST(TarvikLexer, IdentifierTextIsTheLexeme) {
  std::vector<Token> tokens = scanAll("ifx key_2 Sigma01");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].atom, "ifx");
  EXPECT_EQ(tokens[1].atom, "key_2");
  EXPECT_EQ(tokens[2].atom, "Sigma01");
}

// Digits are accumulated modulo 2^64 and read as a signed value, so an oversized literal is no
// error. 2^63 becomes INT64_MIN, 2^64 becomes 0, and 10^20 - 1 loses five times 2^64, which leaves
// a positive number.
TEST(TarvikLexer, IntegersWrapModulo2To64) {
  struct Case {
    std::string digits;
    std::int64_t value;
  };
  const std::vector<Case> cases = {
      {"007", 7},
      {"000", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MIN},
      {"18446744073709551615", -1},
      {"18446744073709551616", 0},
      {"99999999999999999999", 7766279631452241919},  // (10^20 - 1) mod 2^64
  };
  for (const Case& c : cases) {
    std::vector<Token> tokens = scanAll(c.digits);
    ASSERT_EQ(tokens.size(), 1u) << c.digits;
    EXPECT_EQ(tokens[0].kind, K::TINT);
    EXPECT_EQ(tokens[0].integer, c.value) << c.digits;
  }
}

// The message names the place where scanning could not go on, which may lie behind the start of
// the piece. In "a - b" the "-" stands in column 3, but the blank in column 4 is what rules out
// "->".
TEST(TarvikLexer, LexicalErrorNamesTheStopPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      // An unfinished "-" or "<" stops just after itself.
      {"a - b", "lexical error at line 1, column 4"},
      {"x -", "lexical error at line 1, column 4"},
      {"<", "lexical error at line 1, column 2"},
      {"a\n  <=", "lexical error at line 2, column 4"},
      // A character that begins no piece stops at itself.
      {"a@b", "lexical error at line 1, column 2"},
      {"_", "lexical error at line 1, column 1"},
      {"x \xC3\xA9", "lexical error at line 1, column 3"},
      {"\t\xC3\xA9", "lexical error at line 1, column 9"},
      {"->>", "lexical error at line 1, column 3"},
      {"a $", "lexical error at line 1, column 3"},
      {"!", "lexical error at line 1, column 1"},
      {std::string("a\0", 2), "lexical error at line 1, column 2"},
      {"\xC2\xA0x", "lexical error at line 1, column 1"},  // non-breaking space
      {"# \xC3\xA9\n\xC3\xA9 x", "lexical error at line 2, column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanError(c.text), c.message) << c.text;
}

// The complete "->" must be handed out although the next character is illegal; the error belongs
// to the request for token 1.
TEST(TarvikLexer, TokensBeforeALexicalErrorAreDelivered) {
  TokenStream tokens = alexScanTokens("->>");
  ASSERT_TRUE(tokens.has(0));
  EXPECT_EQ(tokens[0], plain(K::TREWRITE, {0, 1, 1}));
  try {
    tokens.has(1);
    FAIL() << "expected a lexical error";
  } catch (const Fatal& error) {
    EXPECT_EQ(error.message, "lexical error at line 1, column 3");
  }
}

TEST(TarvikLexer, ScansOnlyWhatIsAskedFor) {
  // Neither the illegal character nor the broken byte after the first token
  // is reached until a later token is requested.
  TokenStream tokens = alexScanTokens("first @ \xFF");
  // A scanner that read ahead would already have thrown by this point, so this check is what shows
  // the laziness.
  ASSERT_TRUE(tokens.has(0));
  EXPECT_EQ(tokens[0], atom("first", {0, 1, 1}));
  EXPECT_THROW(tokens.has(1), Fatal);
}

// Broken encoding has its own message and is reported inside comments too, although these accept
// every valid character. The column is that of the first byte of the broken sequence, with each
// valid character before it counted once: in "# \xC3\xA9\xFF" that is column 4.
TEST(TarvikLexer, InvalidUtf8IsReportedWhereItStands) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"x \xFF", "invalid UTF-8 at line 1, column 3"},
      {"\x80", "invalid UTF-8 at line 1, column 1"},              // stray continuation
      {"# \xC3\n", "invalid UTF-8 at line 1, column 3"},          // cut off in a comment
      {"# \xC3\xA9\xFF", "invalid UTF-8 at line 1, column 4"},    // after a valid character
      {"ab\n#\xE2\x82", "invalid UTF-8 at line 2, column 2"},     // cut off by the end
      {"#\xC0\xAF", "invalid UTF-8 at line 1, column 2"},         // overlong "/"
      {"#\xE0\x80\xAF", "invalid UTF-8 at line 1, column 2"},     // overlong "/"
      {"#\xED\xA0\x80", "invalid UTF-8 at line 1, column 2"},     // surrogate
      {"#\xF4\x90\x80\x80", "invalid UTF-8 at line 1, column 2"}, // above U+10FFFF
      {"#\xF5\x80\x80\x80", "invalid UTF-8 at line 1, column 2"},
      {"\t\xC3", "invalid UTF-8 at line 1, column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanError(c.text), c.message) << c.text;
}

// The printed form is kind name, position and, for identifiers and integers, the value. Negative
// integers are put in parentheses, zero and positive ones are not.
TEST(TarvikLexer, TokenTextForms) {
  struct Case {
    Token token;
    std::string text;
  };
  const std::vector<Case> cases = {
      {plain(K::TTRANSACTION, {0, 1, 1}), "TTRANSACTION (AlexPn 0 1 1)"},
      {atom("x", {25, 2, 11}), "TATOM (AlexPn 25 2 11) \"x\""},
      {atom("key_2", {0, 1, 1}), "TATOM (AlexPn 0 1 1) \"key_2\""},
      {plain(K::TSEMICOLON, {36, 3, 9}), "TSEMICOLON (AlexPn 36 3 9)"},
      {Token{K::TINT, {30, 4, 9}, {}, 42}, "TINT (AlexPn 30 4 9) 42"},
      {Token{K::TINT, {0, 1, 1}, {}, 0}, "TINT (AlexPn 0 1 1) 0"},
      {Token{K::TINT, {0, 1, 1}, {}, INT64_MIN}, "TINT (AlexPn 0 1 1) (-9223372036854775808)"},
      {Token{K::TINT, {0, 1, 1}, {}, -1}, "TINT (AlexPn 0 1 1) (-1)"},
      {plain(K::TOPENSCRYPT, {1234, 56, 78}), "TOPENSCRYPT (AlexPn 1234 56 78)"},
      {plain(K::TCLOSESCRYPT, {0, 1, 1}), "TCLOSESCRYPT (AlexPn 0 1 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenText(c.token), c.text);
  EXPECT_EQ(positionText({1234, 56, 78}), "AlexPn 1234 56 78");
}

TEST(TarvikLexer, ScannedTokensPrintTheirValueAndPosition) {
  // The tab puts "x" in column 9, so "007" starts in column 11 and the last literal in column 15.
  // The integer prints as 7 because the token holds the value, not the digits.
  std::vector<Token> tokens = scanAll("\tx 007 9223372036854775808");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokenText(tokens[0]), "TATOM (AlexPn 1 1 9) \"x\"");
  EXPECT_EQ(tokenText(tokens[1]), "TINT (AlexPn 3 1 11) 7");
  EXPECT_EQ(tokenText(tokens[2]), "TINT (AlexPn 7 1 15) (-9223372036854775808)");
  EXPECT_EQ(token_posn(tokens[2]), (AlexPosn{7, 1, 15}));
}

// The index in this list is the numeric value of the kind, so a kind that is added or moved in
// TokenKind needs the same change here.
TEST(TarvikLexer, KindNamesInKindOrder) {
  const std::vector<std::string> names = {
      "TATOM",    "TINT",     "TPUBLIC",      "TSIGMA0",     "TSLASH",       "TOPENP",
      "TCLOSEP",  "TOPENSCRYPT", "TCLOSESCRYPT", "TOPENB",   "TCLOSEB",      "TCOLON",
      "TSEMICOLON", "TDOT",   "TCOMMA",       "TOPENSQB",    "TCLOSESQB",    "TTRANSACTION",
      "TRECEIVE", "TSEND",    "TASSIGN",      "TEQUAL",      "TSTAR",        "TDIAMOND",
      "TIN",      "TTRY",     "TIF",          "TTHEN",       "TELSE",        "TNIL",
      "TTT",      "TAND",     "TNOT",         "TNEW",        "TCATCH",       "TSIGMA",
      "TALGEBRA", "TPRIVATE", "TREWRITE",     "TCELLS",      "TBOUND",       "TREL",
      "TGAMMA0",  "TOR"};
  ASSERT_EQ(names.size(), static_cast<std::size_t>(tokenKindCount));
  for (int k = 0; k < tokenKindCount; ++k)
    EXPECT_EQ(tokenKindName(static_cast<TokenKind>(k)), names[static_cast<std::size_t>(k)]);
}

// Each line yields six tokens, the comment none. With 750,000 characters of input, any work per
// token that grew with the remaining text would make this test very slow.
TEST(TarvikLexer, LongInputScansInLinearTime) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "f(x_1, 12) # c\n";
  std::size_t count = scanAll(text).size();
  EXPECT_EQ(count, 50000u * 6);
}

}  // namespace
}  // namespace tarvik
