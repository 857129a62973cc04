// The parser's state table. Each row is written with the grammar positions its
// state stands for; a row lists its own entries (terminals, then
// nonterminals) and ends with its default. Conflicts of the grammar are
// settled in the rows themselves, each noted where it occurs.
#include "frontend/TarvikParserTable.h"

#include <array>

namespace tarvik {

namespace {

using namespace parser_symbol;

constexpr ParserAction shift(int state) { return {ParserAction::Kind::Shift, state}; }
constexpr ParserAction go(int state) { return {ParserAction::Kind::Goto, state}; }
constexpr ParserAction reduce(int rule) { return {ParserAction::Kind::Reduce, rule}; }
constexpr ParserAction accept() { return {ParserAction::Kind::Accept, 0}; }
constexpr ParserAction fail() { return {ParserAction::Kind::Fail, 0}; }

// Built on first use, so that the table is ready whenever it is asked for.
// clang-format off
std::vector<ParserRow> buildRows() {
  return {
    // 0: start → • tarvikspec
    {0, {
        {kwSigma0, shift(3)}, {kwSigma, shift(4)}, {tarvikspec, go(5)}, {declarations, go(2)}
     }, reduce(14)},
    // 1: start → • tarvikspec
    // A second start state: nothing leads here.
    {1, {
        {kwSigma0, shift(3)}, {kwSigma, shift(4)}, {tarvikspec, go(5)}, {declarations, go(2)}
     }, reduce(14)},
    // 2: tarvikspec → declarations • interpretation algebra cells processes bound
    {2, {{kwGamma0, shift(9)}, {interpretation, go(8)}}, reduce(27)},
    // 3: declarations → "Sigma0" • ":" fundecs reldecs declarations
    {3, {{colon, shift(7)}}, fail()},
    // 4: declarations → "Sigma" • ":" fundecs reldecs declarations
    {4, {{colon, shift(6)}}, fail()},
    // 5: start → tarvikspec •
    // Accepts at the end of input only.
    {5, {{endOfInput, accept()}}, fail()},
    // 6: declarations → "Sigma" ":" • fundecs reldecs declarations
    {6, {{kwPublic, shift(14)}, {kwPrivate, shift(15)}, {fundecs, go(16)}}, reduce(17)},
    // 7: declarations → "Sigma0" ":" • fundecs reldecs declarations
    {7, {{kwPublic, shift(14)}, {kwPrivate, shift(15)}, {fundecs, go(13)}}, reduce(17)},
    // 8: tarvikspec → declarations interpretation • algebra cells processes bound
    {8, {{kwAlgebra, shift(12)}, {algebra, go(11)}}, reduce(5)},
    // 9: interpretation → "gamma0" • ":" relInterps
    {9, {{colon, shift(10)}}, fail()},
    // 10: interpretation → "gamma0" ":" • relInterps
    {10, {{ident, shift(28)}, {relInterps, go(27)}}, reduce(29)},
    // 11: tarvikspec → declarations interpretation algebra • cells processes bound
    {11, {{kwCells, shift(26)}, {cells, go(25)}}, reduce(7)},
    // 12: algebra → "Algebra" • ":" rewriterules
    {12, {{colon, shift(24)}}, fail()},
    // 13: declarations → "Sigma0" ":" fundecs • reldecs declarations
    {13, {{kwRel, shift(18)}, {reldecs, go(23)}}, reduce(22)},
    // 14: fundecs → "public" • funarities fundecs
    {14, {{ident, shift(21)}, {funarities, go(22)}, {funarity, go(20)}}, fail()},
    // 15: fundecs → "private" • funarities fundecs
    {15, {{ident, shift(21)}, {funarities, go(19)}, {funarity, go(20)}}, fail()},
    // 16: declarations → "Sigma" ":" fundecs • reldecs declarations
    {16, {{kwRel, shift(18)}, {reldecs, go(17)}}, reduce(22)},
    // 17: declarations → "Sigma" ":" fundecs reldecs • declarations
    {17, {{kwSigma0, shift(3)}, {kwSigma, shift(4)}, {declarations, go(44)}}, reduce(14)},
    // 18: reldecs → "rel" • relarities reldecs
    {18, {{ident, shift(43)}, {relarities, go(41)}, {relarity, go(42)}}, fail()},
    // 19: fundecs → "private" funarities • fundecs
    {19, {{kwPublic, shift(14)}, {kwPrivate, shift(15)}, {fundecs, go(40)}}, reduce(17)},
    // 20: funarities → funarity • funarities; funarities → funarity •
    {20, {{ident, shift(21)}, {funarities, go(39)}, {funarity, go(20)}}, reduce(19)},
    // 21: funarity → ident • "/" int
    {21, {{slash, shift(38)}}, fail()},
    // 22: fundecs → "public" funarities • fundecs
    {22, {{kwPublic, shift(14)}, {kwPrivate, shift(15)}, {fundecs, go(37)}}, reduce(17)},
    // 23: declarations → "Sigma0" ":" fundecs reldecs • declarations
    {23, {{kwSigma0, shift(3)}, {kwSigma, shift(4)}, {declarations, go(36)}}, reduce(14)},
    // 24: algebra → "Algebra" ":" • rewriterules
    {24, {{ident, shift(35)}, {rewriterules, go(33)}, {message, go(34)}}, reduce(11)},
    // 25: tarvikspec → declarations interpretation algebra cells • processes bound
    {25, {{kwTransaction, shift(32)}, {processes, go(31)}}, reduce(33)},
    // 26: cells → "Cells" • ":" celldecs
    {26, {{colon, shift(30)}}, fail()},
    // 27: interpretation → "gamma0" ":" relInterps •
    {27, {}, reduce(26)},
    // 28: relInterps → ident • ":" lmessages relInterps
    {28, {{colon, shift(29)}}, fail()},
    // 29: relInterps → ident ":" • lmessages relInterps
    {29, {{openParen, shift(57)}, {lmessages, go(56)}}, fail()},
    // 30: cells → "Cells" ":" • celldecs
    {30, {{ident, shift(55)}, {celldecs, go(54)}}, reduce(9)},
    // 31: tarvikspec → declarations interpretation algebra cells processes • bound
    {31, {{kwBound, shift(53)}, {bound, go(52)}}, reduce(3)},
    // 32: processes → "Transaction" • ident ":" leftprocess processes
    {32, {{ident, shift(51)}}, fail()},
    // 33: algebra → "Algebra" ":" rewriterules •
    {33, {}, reduce(4)},
    // 34: rewriterules → message • "->" message rewriterules
    {34, {{rewrite, shift(50)}}, fail()},
    // 35: message → ident • "(" messages ")"; message → ident •
    {35, {{openParen, shift(49)}}, reduce(60)},
    // 36: declarations → "Sigma0" ":" fundecs reldecs declarations •
    {36, {}, reduce(12)},
    // 37: fundecs → "public" funarities fundecs •
    {37, {}, reduce(15)},
    // 38: funarity → ident "/" • int
    {38, {{integer, shift(48)}}, fail()},
    // 39: funarities → funarity funarities •
    {39, {}, reduce(18)},
    // 40: fundecs → "private" funarities fundecs •
    {40, {}, reduce(16)},
    // 41: reldecs → "rel" relarities • reldecs
    {41, {{kwRel, shift(18)}, {reldecs, go(47)}}, reduce(22)},
    // 42: relarities → relarity • relarities; relarities → relarity •
    {42, {{ident, shift(43)}, {relarities, go(46)}, {relarity, go(42)}}, reduce(24)},
    // 43: relarity → ident • "/" int
    {43, {{slash, shift(45)}}, fail()},
    // 44: declarations → "Sigma" ":" fundecs reldecs declarations •
    {44, {}, reduce(13)},
    // 45: relarity → ident "/" • int
    {45, {{integer, shift(66)}}, fail()},
    // 46: relarities → relarity relarities •
    {46, {}, reduce(23)},
    // 47: reldecs → "rel" relarities reldecs •
    {47, {}, reduce(21)},
    // 48: funarity → ident "/" int •
    {48, {}, reduce(20)},
    // 49: message → ident "(" • messages ")"
    {49, {{ident, shift(35)}, {messages, go(65)}, {message, go(59)}}, fail()},
    // 50: rewriterules → message "->" • message rewriterules
    {50, {{ident, shift(35)}, {message, go(64)}}, fail()},
    // 51: processes → "Transaction" ident • ":" leftprocess processes
    {51, {{colon, shift(63)}}, fail()},
    // 52: tarvikspec → declarations interpretation algebra cells processes bound •
    {52, {}, reduce(1)},
    // 53: bound → "Bound" • ":" int
    {53, {{colon, shift(62)}}, fail()},
    // 54: cells → "Cells" ":" celldecs •
    {54, {}, reduce(6)},
    // 55: celldecs → ident • "[" ident "]" ":=" message celldecs
    {55, {{openBracket, shift(61)}}, fail()},
    // 56: relInterps → ident ":" lmessages • relInterps
    {56, {{ident, shift(28)}, {relInterps, go(60)}}, reduce(29)},
    // 57: lmessages → "(" • messages ")" "," lmessages; lmessages → "(" • messages ")"
    {57, {{ident, shift(35)}, {messages, go(58)}, {message, go(59)}}, fail()},
    // 58: lmessages → "(" messages • ")" "," lmessages; lmessages → "(" messages • ")"
    {58, {{closeParen, shift(84)}}, fail()},
    // 59: messages → message • "," messages; messages → message •
    {59, {{comma, shift(83)}}, reduce(58)},
    // 60: relInterps → ident ":" lmessages relInterps •
    {60, {}, reduce(28)},
    // 61: celldecs → ident "[" • ident "]" ":=" message celldecs
    {61, {{ident, shift(82)}}, fail()},
    // 62: bound → "Bound" ":" • int
    {62, {{integer, shift(81)}}, fail()},
    // 63: processes → "Transaction" ident ":" • leftprocess processes
    {63, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(69)}, {rightprocess, go(70)}
     }, fail()},
    // 64: rewriterules → message "->" message • rewriterules
    {64, {{ident, shift(35)}, {rewriterules, go(68)}, {message, go(34)}}, reduce(11)},
    // 65: message → ident "(" messages • ")"
    {65, {{closeParen, shift(67)}}, fail()},
    // 66: relarity → ident "/" int •
    {66, {}, reduce(25)},
    // 67: message → ident "(" messages ")" •
    {67, {}, reduce(59)},
    // 68: rewriterules → message "->" message rewriterules •
    {68, {}, reduce(10)},
    // 69: processes → "Transaction" ident ":" leftprocess • processes
    {69, {{kwTransaction, shift(32)}, {processes, go(108)}}, reduce(33)},
    // 70: leftprocess → rightprocess •
    {70, {}, reduce(41)},
    // 71: leftprocess → ident • ":=" ident "[" message "]" "." leftprocess;
    //     rightprocess → ident • "[" message "]" ":=" message "." rightprocess
    {71, {{openBracket, shift(106)}, {assign, shift(107)}}, fail()},
    // 72: leftprocess → "{" • leftprocess "}"; rightprocess → "{" • rightprocess "}"
    {72, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(104)}, {rightprocess, go(105)}
     }, fail()},
    // 73: leftprocess → "<>" • indomain "." leftprocess
    {73, {{ident, shift(103)}, {indomain, go(102)}}, fail()},
    // 74: leftprocess → "receive" • ident "." leftprocess
    {74, {{ident, shift(101)}}, fail()},
    // 75: rightprocess → "send" • message "." rightprocess
    {75, {{ident, shift(35)}, {message, go(100)}}, fail()},
    // 76: leftprocess → "*" • indomain "." leftprocess;
    //     rightprocess → "*" • formula "." rightprocess
    {76, {
        {ident, shift(93)}, {openParen, shift(94)}, {kwTrue, shift(95)}, {kwNot, shift(96)},
        {formula, go(98)}, {indomain, go(99)}, {message, go(92)}
     }, fail()},
    // 77: leftprocess → "try" • ident "=" ident "(" messages ")" "in" leftprocess "catch" leftprocess
    {77, {{ident, shift(97)}}, fail()},
    // 78: leftprocess → "if" • formula "then" leftprocess "else" leftprocess
    {78, {
        {ident, shift(93)}, {openParen, shift(94)}, {kwTrue, shift(95)}, {kwNot, shift(96)},
        {formula, go(90)}, {indomain, go(91)}, {message, go(92)}
     }, fail()},
    // 79: leftprocess → "new" • idents "." rightprocess
    {79, {{ident, shift(89)}, {idents, go(88)}}, fail()},
    // 80: rightprocess → "nil" •
    {80, {}, reduce(46)},
    // 81: bound → "Bound" ":" int •
    {81, {}, reduce(2)},
    // 82: celldecs → ident "[" ident • "]" ":=" message celldecs
    {82, {{closeBracket, shift(87)}}, fail()},
    // 83: messages → message "," • messages
    {83, {{ident, shift(35)}, {messages, go(86)}, {message, go(59)}}, fail()},
    // 84: lmessages → "(" messages ")" • "," lmessages; lmessages → "(" messages ")" •
    {84, {{comma, shift(85)}}, reduce(31)},
    // 85: lmessages → "(" messages ")" "," • lmessages
    {85, {{openParen, shift(57)}, {lmessages, go(130)}}, fail()},
    // 86: messages → message "," messages •
    {86, {}, reduce(57)},
    // 87: celldecs → ident "[" ident "]" • ":=" message celldecs
    {87, {{assign, shift(129)}}, fail()},
    // 88: leftprocess → "new" idents • "." rightprocess
    {88, {{dot, shift(128)}}, fail()},
    // 89: idents → ident • "," idents; idents → ident •
    {89, {{comma, shift(127)}}, reduce(62)},
    // 90: leftprocess → "if" formula • "then" leftprocess "else" leftprocess;
    //     formula → formula • "and" formula;
    //     formula → formula • "or" formula
    {90, {{kwThen, shift(126)}, {kwAnd, shift(119)}, {kwOr, shift(120)}}, fail()},
    // 91: formula → indomain •
    {91, {}, reduce(55)},
    // 92: formula → message • "=" message
    {92, {{equal, shift(125)}}, fail()},
    // 93: formula → ident • "(" messages ")";
    //     indomain → ident • "in" "{" idents "}";
    //     message → ident • "(" messages ")";
    //     message → ident •
    {93, {{openParen, shift(124)}, {kwIn, shift(113)}}, reduce(60)},
    // 94: formula → "(" • formula ")"
    {94, {
        {ident, shift(93)}, {openParen, shift(94)}, {kwTrue, shift(95)}, {kwNot, shift(96)},
        {formula, go(123)}, {indomain, go(91)}, {message, go(92)}
     }, fail()},
    // 95: formula → "true" •
    {95, {}, reduce(48)},
    // 96: formula → "not" • formula
    {96, {
        {ident, shift(93)}, {openParen, shift(94)}, {kwTrue, shift(95)}, {kwNot, shift(96)},
        {formula, go(122)}, {indomain, go(91)}, {message, go(92)}
     }, fail()},
    // 97: leftprocess → "try" ident • "=" ident "(" messages ")" "in" leftprocess "catch" leftprocess
    {97, {{equal, shift(121)}}, fail()},
    // 98: rightprocess → "*" formula • "." rightprocess;
    //     formula → formula • "and" formula;
    //     formula → formula • "or" formula
    {98, {{dot, shift(118)}, {kwAnd, shift(119)}, {kwOr, shift(120)}}, fail()},
    // 99: leftprocess → "*" indomain • "." leftprocess; formula → indomain •
    // "." continues the choice rather than ending a released in-domain test.
    {99, {{dot, shift(117)}}, reduce(55)},
    // 100: rightprocess → "send" message • "." rightprocess
    {100, {{dot, shift(116)}}, fail()},
    // 101: leftprocess → "receive" ident • "." leftprocess
    {101, {{dot, shift(115)}}, fail()},
    // 102: leftprocess → "<>" indomain • "." leftprocess
    {102, {{dot, shift(114)}}, fail()},
    // 103: indomain → ident • "in" "{" idents "}"
    {103, {{kwIn, shift(113)}}, fail()},
    // 104: leftprocess → "{" leftprocess • "}"
    {104, {{closeBrace, shift(112)}}, fail()},
    // 105: rightprocess → "{" rightprocess • "}";
    //     after a left-position "{" also leftprocess → rightprocess •
    // On "}" the braces close a right process, made a left process by rule 41
    // outside them, rather than closing a left process made of it inside them.
    {105, {{closeBrace, shift(111)}}, fail()},
    // 106: rightprocess → ident "[" • message "]" ":=" message "." rightprocess
    {106, {{ident, shift(35)}, {message, go(110)}}, fail()},
    // 107: leftprocess → ident ":=" • ident "[" message "]" "." leftprocess
    {107, {{ident, shift(109)}}, fail()},
    // 108: processes → "Transaction" ident ":" leftprocess processes •
    {108, {}, reduce(32)},
    // 109: leftprocess → ident ":=" ident • "[" message "]" "." leftprocess
    {109, {{openBracket, shift(151)}}, fail()},
    // 110: rightprocess → ident "[" message • "]" ":=" message "." rightprocess
    {110, {{closeBracket, shift(150)}}, fail()},
    // 111: rightprocess → "{" rightprocess "}" •
    {111, {}, reduce(47)},
    // 112: leftprocess → "{" leftprocess "}" •
    {112, {}, reduce(42)},
    // 113: indomain → ident "in" • "{" idents "}"
    {113, {{openBrace, shift(149)}}, fail()},
    // 114: leftprocess → "<>" indomain "." • leftprocess
    {114, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(148)}, {rightprocess, go(70)}
     }, fail()},
    // 115: leftprocess → "receive" ident "." • leftprocess
    {115, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(147)}, {rightprocess, go(70)}
     }, fail()},
    // 116: rightprocess → "send" message "." • rightprocess
    {116, {
        {ident, shift(133)}, {openBrace, shift(134)}, {kwSend, shift(75)}, {star, shift(135)},
        {kwNil, shift(80)}, {rightprocess, go(146)}
     }, fail()},
    // 117: leftprocess → "*" indomain "." • leftprocess
    {117, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(145)}, {rightprocess, go(70)}
     }, fail()},
    // 118: rightprocess → "*" formula "." • rightprocess
    {118, {
        {ident, shift(133)}, {openBrace, shift(134)}, {kwSend, shift(75)}, {star, shift(135)},
        {kwNil, shift(80)}, {rightprocess, go(144)}
     }, fail()},
    // 119: formula → formula "and" • formula
    {119, {
        {ident, shift(93)}, {openParen, shift(94)}, {kwTrue, shift(95)}, {kwNot, shift(96)},
        {formula, go(143)}, {indomain, go(91)}, {message, go(92)}
     }, fail()},
    // 120: formula → formula "or" • formula
    {120, {
        {ident, shift(93)}, {openParen, shift(94)}, {kwTrue, shift(95)}, {kwNot, shift(96)},
        {formula, go(142)}, {indomain, go(91)}, {message, go(92)}
     }, fail()},
    // 121: leftprocess → "try" ident "=" • ident "(" messages ")" "in" leftprocess "catch" leftprocess
    {121, {{ident, shift(141)}}, fail()},
    // 122: formula → "not" formula •;
    //     formula → formula • "and" formula;
    //     formula → formula • "or" formula
    // "not" binds tighter than "and" and "or".
    {122, {}, reduce(51)},
    // 123: formula → formula • "and" formula;
    //     formula → formula • "or" formula;
    //     formula → "(" formula • ")"
    {123, {{closeParen, shift(140)}, {kwAnd, shift(119)}, {kwOr, shift(120)}}, fail()},
    // 124: formula → ident "(" • messages ")"; message → ident "(" • messages ")"
    {124, {{ident, shift(35)}, {messages, go(139)}, {message, go(59)}}, fail()},
    // 125: formula → message "=" • message
    {125, {{ident, shift(35)}, {message, go(138)}}, fail()},
    // 126: leftprocess → "if" formula "then" • leftprocess "else" leftprocess
    {126, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(137)}, {rightprocess, go(70)}
     }, fail()},
    // 127: idents → ident "," • idents
    {127, {{ident, shift(89)}, {idents, go(136)}}, fail()},
    // 128: leftprocess → "new" idents "." • rightprocess
    {128, {
        {ident, shift(133)}, {openBrace, shift(134)}, {kwSend, shift(75)}, {star, shift(135)},
        {kwNil, shift(80)}, {rightprocess, go(132)}
     }, fail()},
    // 129: celldecs → ident "[" ident "]" ":=" • message celldecs
    {129, {{ident, shift(35)}, {message, go(131)}}, fail()},
    // 130: lmessages → "(" messages ")" "," lmessages •
    {130, {}, reduce(30)},
    // 131: celldecs → ident "[" ident "]" ":=" message • celldecs
    {131, {{ident, shift(55)}, {celldecs, go(159)}}, reduce(9)},
    // 132: leftprocess → "new" idents "." rightprocess •
    {132, {}, reduce(40)},
    // 133: rightprocess → ident • "[" message "]" ":=" message "." rightprocess
    {133, {{openBracket, shift(106)}}, fail()},
    // 134: rightprocess → "{" • rightprocess "}"
    {134, {
        {ident, shift(133)}, {openBrace, shift(134)}, {kwSend, shift(75)}, {star, shift(135)},
        {kwNil, shift(80)}, {rightprocess, go(105)}
     }, fail()},
    // 135: rightprocess → "*" • formula "." rightprocess
    {135, {
        {ident, shift(93)}, {openParen, shift(94)}, {kwTrue, shift(95)}, {kwNot, shift(96)},
        {formula, go(98)}, {indomain, go(91)}, {message, go(92)}
     }, fail()},
    // 136: idents → ident "," idents •
    {136, {}, reduce(61)},
    // 137: leftprocess → "if" formula "then" leftprocess • "else" leftprocess
    {137, {{kwElse, shift(157)}}, fail()},
    // 138: formula → message "=" message •
    {138, {}, reduce(49)},
    // 139: formula → ident "(" messages • ")"; message → ident "(" messages • ")"
    {139, {{closeParen, shift(156)}}, fail()},
    // 140: formula → "(" formula ")" •
    {140, {}, reduce(54)},
    // 141: leftprocess → "try" ident "=" ident • "(" messages ")" "in" leftprocess "catch" leftprocess
    {141, {{openParen, shift(155)}}, fail()},
    // 142: formula → formula • "and" formula;
    //     formula → formula • "or" formula;
    //     formula → formula "or" formula •
    // "and" binds tighter than "or"; "or" groups to the left.
    {142, {{kwAnd, shift(119)}}, reduce(53)},
    // 143: formula → formula • "and" formula;
    //     formula → formula "and" formula •;
    //     formula → formula • "or" formula
    // "and" binds tighter than "or" and groups to the left.
    {143, {}, reduce(52)},
    // 144: rightprocess → "*" formula "." rightprocess •
    {144, {}, reduce(45)},
    // 145: leftprocess → "*" indomain "." leftprocess •
    {145, {}, reduce(34)},
    // 146: rightprocess → "send" message "." rightprocess •
    {146, {}, reduce(43)},
    // 147: leftprocess → "receive" ident "." leftprocess •
    {147, {}, reduce(36)},
    // 148: leftprocess → "<>" indomain "." leftprocess •
    {148, {}, reduce(35)},
    // 149: indomain → ident "in" "{" • idents "}"
    {149, {{ident, shift(89)}, {idents, go(154)}}, fail()},
    // 150: rightprocess → ident "[" message "]" • ":=" message "." rightprocess
    {150, {{assign, shift(153)}}, fail()},
    // 151: leftprocess → ident ":=" ident "[" • message "]" "." leftprocess
    {151, {{ident, shift(35)}, {message, go(152)}}, fail()},
    // 152: leftprocess → ident ":=" ident "[" message • "]" "." leftprocess
    {152, {{closeBracket, shift(164)}}, fail()},
    // 153: rightprocess → ident "[" message "]" ":=" • message "." rightprocess
    {153, {{ident, shift(35)}, {message, go(163)}}, fail()},
    // 154: indomain → ident "in" "{" idents • "}"
    {154, {{closeBrace, shift(162)}}, fail()},
    // 155: leftprocess → "try" ident "=" ident "(" • messages ")" "in" leftprocess "catch" leftprocess
    {155, {{ident, shift(35)}, {messages, go(161)}, {message, go(59)}}, fail()},
    // 156: formula → ident "(" messages ")" •; message → ident "(" messages ")" •
    // Followed by "=", the application is a message; otherwise a relation.
    {156, {{equal, reduce(59)}}, reduce(50)},
    // 157: leftprocess → "if" formula "then" leftprocess "else" • leftprocess
    {157, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(160)}, {rightprocess, go(70)}
     }, fail()},
    // 158: rightprocess → "{" rightprocess • "}"
    // The right-position braces; nothing leads here (state 134 goes to 105).
    {158, {{closeBrace, shift(111)}}, fail()},
    // 159: celldecs → ident "[" ident "]" ":=" message celldecs •
    {159, {}, reduce(8)},
    // 160: leftprocess → "if" formula "then" leftprocess "else" leftprocess •
    {160, {}, reduce(39)},
    // 161: leftprocess → "try" ident "=" ident "(" messages • ")" "in" leftprocess "catch" leftprocess
    {161, {{closeParen, shift(167)}}, fail()},
    // 162: indomain → ident "in" "{" idents "}" •
    {162, {}, reduce(56)},
    // 163: rightprocess → ident "[" message "]" ":=" message • "." rightprocess
    {163, {{dot, shift(166)}}, fail()},
    // 164: leftprocess → ident ":=" ident "[" message "]" • "." leftprocess
    {164, {{dot, shift(165)}}, fail()},
    // 165: leftprocess → ident ":=" ident "[" message "]" "." • leftprocess
    {165, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(170)}, {rightprocess, go(70)}
     }, fail()},
    // 166: rightprocess → ident "[" message "]" ":=" message "." • rightprocess
    {166, {
        {ident, shift(133)}, {openBrace, shift(134)}, {kwSend, shift(75)}, {star, shift(135)},
        {kwNil, shift(80)}, {rightprocess, go(169)}
     }, fail()},
    // 167: leftprocess → "try" ident "=" ident "(" messages ")" • "in" leftprocess "catch" leftprocess
    {167, {{kwIn, shift(168)}}, fail()},
    // 168: leftprocess → "try" ident "=" ident "(" messages ")" "in" • leftprocess "catch" leftprocess
    {168, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(171)}, {rightprocess, go(70)}
     }, fail()},
    // 169: rightprocess → ident "[" message "]" ":=" message "." rightprocess •
    {169, {}, reduce(44)},
    // 170: leftprocess → ident ":=" ident "[" message "]" "." leftprocess •
    {170, {}, reduce(37)},
    // 171: leftprocess → "try" ident "=" ident "(" messages ")" "in" leftprocess • "catch" leftprocess
    {171, {{kwCatch, shift(172)}}, fail()},
    // 172: leftprocess → "try" ident "=" ident "(" messages ")" "in" leftprocess "catch" • leftprocess
    {172, {
        {ident, shift(71)}, {openBrace, shift(72)}, {diamond, shift(73)}, {kwReceive, shift(74)},
        {kwSend, shift(75)}, {star, shift(76)}, {kwTry, shift(77)}, {kwIf, shift(78)},
        {kwNew, shift(79)}, {kwNil, shift(80)}, {leftprocess, go(173)}, {rightprocess, go(70)}
     }, fail()},
    // 173: leftprocess → "try" ident "=" ident "(" messages ")" "in" leftprocess "catch" leftprocess •
    {173, {}, reduce(38)},
  };
}

std::vector<GrammarRule> buildRules() {
  return {
    {1, tarvikspec, 6},       // tarvikspec → declarations interpretation algebra cells processes bound
    {2, bound, 3},            // bound → "Bound" ":" int
    {3, bound, 0},            // bound → (empty)
    {4, algebra, 3},          // algebra → "Algebra" ":" rewriterules
    {5, algebra, 0},          // algebra → (empty)
    {6, cells, 3},            // cells → "Cells" ":" celldecs
    {7, cells, 0},            // cells → (empty)
    {8, celldecs, 7},         // celldecs → ident "[" ident "]" ":=" message celldecs
    {9, celldecs, 0},         // celldecs → (empty)
    {10, rewriterules, 4},    // rewriterules → message "->" message rewriterules
    {11, rewriterules, 0},    // rewriterules → (empty)
    {12, declarations, 5},    // declarations → "Sigma0" ":" fundecs reldecs declarations
    {13, declarations, 5},    // declarations → "Sigma" ":" fundecs reldecs declarations
    {14, declarations, 0},    // declarations → (empty)
    {15, fundecs, 3},         // fundecs → "public" funarities fundecs
    {16, fundecs, 3},         // fundecs → "private" funarities fundecs
    {17, fundecs, 0},         // fundecs → (empty)
    {18, funarities, 2},      // funarities → funarity funarities
    {19, funarities, 1},      // funarities → funarity
    {20, funarity, 3},        // funarity → ident "/" int
    {21, reldecs, 3},         // reldecs → "rel" relarities reldecs
    {22, reldecs, 0},         // reldecs → (empty)
    {23, relarities, 2},      // relarities → relarity relarities
    {24, relarities, 1},      // relarities → relarity
    {25, relarity, 3},        // relarity → ident "/" int
    {26, interpretation, 3},  // interpretation → "gamma0" ":" relInterps
    {27, interpretation, 0},  // interpretation → (empty)
    {28, relInterps, 4},      // relInterps → ident ":" lmessages relInterps
    {29, relInterps, 0},      // relInterps → (empty)
    {30, lmessages, 5},       // lmessages → "(" messages ")" "," lmessages
    {31, lmessages, 3},       // lmessages → "(" messages ")"
    {32, processes, 5},       // processes → "Transaction" ident ":" leftprocess processes
    {33, processes, 0},       // processes → (empty)
    {34, leftprocess, 4},     // leftprocess → "*" indomain "." leftprocess
    {35, leftprocess, 4},     // leftprocess → "<>" indomain "." leftprocess
    {36, leftprocess, 4},     // leftprocess → "receive" ident "." leftprocess
    {37, leftprocess, 8},     // leftprocess → ident ":=" ident "[" message "]" "." leftprocess
    {38, leftprocess, 11},    // leftprocess → "try" ident "=" ident "(" messages ")" "in" leftprocess "catch" leftprocess
    {39, leftprocess, 6},     // leftprocess → "if" formula "then" leftprocess "else" leftprocess
    {40, leftprocess, 4},     // leftprocess → "new" idents "." rightprocess
    {41, leftprocess, 1},     // leftprocess → rightprocess
    {42, leftprocess, 3},     // leftprocess → "{" leftprocess "}"
    {43, rightprocess, 4},    // rightprocess → "send" message "." rightprocess
    {44, rightprocess, 8},    // rightprocess → ident "[" message "]" ":=" message "." rightprocess
    {45, rightprocess, 4},    // rightprocess → "*" formula "." rightprocess
    {46, rightprocess, 1},    // rightprocess → "nil"
    {47, rightprocess, 3},    // rightprocess → "{" rightprocess "}"
    {48, formula, 1},         // formula → "true"
    {49, formula, 3},         // formula → message "=" message
    {50, formula, 4},         // formula → ident "(" messages ")"
    {51, formula, 2},         // formula → "not" formula
    {52, formula, 3},         // formula → formula "and" formula
    {53, formula, 3},         // formula → formula "or" formula
    {54, formula, 3},         // formula → "(" formula ")"
    {55, formula, 1},         // formula → indomain
    {56, indomain, 5},        // indomain → ident "in" "{" idents "}"
    {57, messages, 3},        // messages → message "," messages
    {58, messages, 1},        // messages → message
    {59, message, 4},         // message → ident "(" messages ")"
    {60, message, 1},         // message → ident
    {61, idents, 3},          // idents → ident "," idents
    {62, idents, 1},          // idents → ident
  };
}
// clang-format on

// Every (state, symbol) pair resolved once, so that a lookup during parsing
// is one index operation.
using DenseTable = std::array<std::array<ParserAction, endOfInputSymbol + 1>, parserStateCount>;

DenseTable buildDenseTable() {
  DenseTable dense{};
  for (const ParserRow& row : parserTable()) {
    dense[row.state].fill(row.otherwise);
    for (const auto& [symbol, action] : row.entries) dense[row.state][symbol] = action;
  }
  return dense;
}

}  // namespace

const std::vector<ParserRow>& parserTable() {
  static const std::vector<ParserRow> rows = buildRows();
  return rows;
}

const std::vector<GrammarRule>& grammarRules() {
  static const std::vector<GrammarRule> rules = buildRules();
  return rules;
}

ParserAction stateAction(int state, int symbol) {
  static const DenseTable dense = buildDenseTable();
  if (state < 0 || state >= parserStateCount) return fail();
  if (symbol >= 0 && symbol <= endOfInputSymbol) return dense[state][symbol];
  return parserTable()[state].otherwise;
}

}  // namespace tarvik
