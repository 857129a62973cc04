// The scanner of the specification language: tokens with their source
// positions, the token sequence of a text (scanned on demand) and the text
// forms that diagnostics show.
//
// Positions count characters (Unicode code points of the UTF-8 input), not
// bytes: the offset from 0, the line and the column from 1, a tab advancing
// the column to the next of 1, 9, 17, ...
#pragma once

#include <cstdint>
#include <string>

#include "model/Collections.h"

namespace tarvik {

// The position of a token's first character.
struct AlexPosn {
  std::int64_t offset = 0;
  std::int64_t line = 1;
  std::int64_t column = 1;
  bool operator==(const AlexPosn&) const = default;
};

inline constexpr AlexPosn alexStartPos{0, 1, 1};

// The 44 token kinds, in their fixed order. `TOPENSCRYPT` and `TCLOSESCRYPT`
// are never produced by the scanner; `TSEMICOLON` is scanned but belongs to
// no grammar rule.
enum class TokenKind : std::uint8_t {
  TATOM,
  TINT,
  TPUBLIC,
  TSIGMA0,
  TSLASH,
  TOPENP,
  TCLOSEP,
  TOPENSCRYPT,
  TCLOSESCRYPT,
  TOPENB,
  TCLOSEB,
  TCOLON,
  TSEMICOLON,
  TDOT,
  TCOMMA,
  TOPENSQB,
  TCLOSESQB,
  TTRANSACTION,
  TRECEIVE,
  TSEND,
  TASSIGN,
  TEQUAL,
  TSTAR,
  TDIAMOND,
  TIN,
  TTRY,
  TIF,
  TTHEN,
  TELSE,
  TNIL,
  TTT,
  TAND,
  TNOT,
  TNEW,
  TCATCH,
  TSIGMA,
  TALGEBRA,
  TPRIVATE,
  TREWRITE,
  TCELLS,
  TBOUND,
  TREL,
  TGAMMA0,
  TOR,
};

inline constexpr int tokenKindCount = 44;

// One token. `atom` is the identifier's text of a `TATOM` (never empty) and
// empty otherwise; `integer` is the value of a `TINT` and 0 otherwise.
struct Token {
  TokenKind kind = TokenKind::TATOM;
  AlexPosn position;
  std::string atom;
  std::int64_t integer = 0;
  bool operator==(const Token&) const = default;
};

// The tokens of a text, in source order. Each token is scanned only when a
// consumer first asks for it (`has(i)`), so a lexical error is raised by the
// request for the token that would start at the faulty place, and text after
// the last requested token is never looked at.
using TokenStream = Lazy<Token>;

// The token sequence of `text`, read as UTF-8. A request stops the run
// (`fatal`) with "lexical error at line L, column C" where no token can be
// formed, and with "invalid UTF-8 at line L, column C" at a byte sequence that
// is not UTF-8 (also inside a comment).
TokenStream alexScanTokens(std::string text);

// The position of the token's first character.
AlexPosn token_posn(const Token& token);

// "AlexPn 12 3 5".
std::string positionText(const AlexPosn& position);

// The one-line text of a token in a diagnostic: the kind's name, a blank, the
// position in parentheses, and for `TATOM` a blank and the quoted text, for
// `TINT` a blank and the value (a negative value in parentheses), e.g.
// `TATOM (AlexPn 25 2 11) "x"` or `TINT (AlexPn 0 1 1) (-1)`.
std::string tokenText(const Token& token);

// "TATOM", "TSEMICOLON", ...
std::string tokenKindName(TokenKind kind);

}  // namespace tarvik
