/*
 * Turns specification text into tokens on demand and renders tokens and positions as text for
 * messages. `alexScanTokens` puts one `Scanner` behind a generator; a request runs `next`, which
 * skips blanks and comments, notes the start position and then forms an identifier or keyword, an
 * integer or a symbol. The scanner's byte index and its character-counting position have to move
 * together, so the advance methods change both. Non-ASCII characters pass inside comments and
 * nowhere else; a place where no token can be formed ends the run through `fatal`.
 */
#include "frontend/TarvikLexer.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "model/State.h"

namespace tarvik {

namespace {

// Indexed by the numeric value of `TokenKind`, so the order has to follow the enum exactly. A
// missing entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, tokenKindCount> kindNames = {
    "TATOM",       "TINT",        "TPUBLIC",   "TSIGMA0",      "TSLASH",   "TOPENP",
    "TCLOSEP",     "TOPENSCRYPT", "TCLOSESCRYPT", "TOPENB",    "TCLOSEB",  "TCOLON",
    "TSEMICOLON",  "TDOT",        "TCOMMA",    "TOPENSQB",     "TCLOSESQB", "TTRANSACTION",
    "TRECEIVE",    "TSEND",       "TASSIGN",   "TEQUAL",       "TSTAR",    "TDIAMOND",
    "TIN",         "TTRY",        "TIF",       "TTHEN",        "TELSE",    "TNIL",
    "TTT",         "TAND",        "TNOT",      "TNEW",         "TCATCH",   "TSIGMA",
    "TALGEBRA",    "TPRIVATE",    "TREWRITE",  "TCELLS",       "TBOUND",   "TREL",
    "TGAMMA0",     "TOR",
};

struct Keyword {
  std::string_view text;
  TokenKind kind;
};

// Compared with a complete lexeme, case included, so the order of entries does not matter:
// "Sigma0" never matches "Sigma", and "Sigma0x" stays an ordinary identifier.
constexpr std::array<Keyword, 24> keywords = {{
    {"public", TokenKind::TPUBLIC},     {"Sigma0", TokenKind::TSIGMA0},
    {"Transaction", TokenKind::TTRANSACTION}, {"receive", TokenKind::TRECEIVE},
    {"send", TokenKind::TSEND},         {"in", TokenKind::TIN},
    {"try", TokenKind::TTRY},           {"if", TokenKind::TIF},
    {"then", TokenKind::TTHEN},         {"else", TokenKind::TELSE},
    {"nil", TokenKind::TNIL},           {"true", TokenKind::TTT},
    {"and", TokenKind::TAND},           {"not", TokenKind::TNOT},
    {"new", TokenKind::TNEW},           {"catch", TokenKind::TCATCH},
    {"Sigma", TokenKind::TSIGMA},       {"Algebra", TokenKind::TALGEBRA},
    {"private", TokenKind::TPRIVATE},   {"Cells", TokenKind::TCELLS},
    {"Bound", TokenKind::TBOUND},       {"rel", TokenKind::TREL},
    {"gamma0", TokenKind::TGAMMA0},     {"or", TokenKind::TOR},
}};

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// An underscore or digit may continue an identifier but not start one, because `token` tests the
// first byte with `isLetter` alone.
bool isIdentifierRest(unsigned char c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isWhiteSpace(unsigned char c) { return (c >= 9 && c <= 13) || c == ' '; }

// The number of bytes of the well-formed UTF-8 sequence that starts at `at`,
// or 0 when the bytes there are not UTF-8 (a stray continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF or a cut-off sequence).
std::size_t utf8Length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) -> unsigned {
    // A read past the end gives 0x100, which lies outside the ranges tested below, so a cut-off
    // sequence fails without a separate length check.
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0x100u;
  };
  auto inRange = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
  unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned secondLow = 0x80, secondHigh = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    // The second byte carries the remaining limits: after 0xE0 a byte below 0xA0 would be
    // overlong, and after 0xED one above 0x9F would encode a surrogate.
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    // Likewise, 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at most 0x8F to stay
    // within U+10FFFF.
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (!inRange(byte(1), secondLow, secondHigh)) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!inRange(byte(i), 0x80, 0xBF)) return 0;
  return length;
}

std::string placeText(const AlexPosn& p) {
  return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
}

[[noreturn]] void lexicalError(const AlexPosn& p) { fatal("lexical error at " + placeText(p)); }
[[noreturn]] void encodingError(const AlexPosn& p) { fatal("invalid UTF-8 at " + placeText(p)); }

// The scanner proper: a cursor over the bytes of the text with the position
// of the character under it.
class Scanner {
 public:
  explicit Scanner(std::string text) : text_(std::move(text)) {}

  // The next token, or nothing at the end of the text.
  std::optional<Token> next() {
    for (;;) {
      if (atEnd()) return std::nullopt;
      unsigned char c = peek();
      if (isWhiteSpace(c)) {
        advanceAscii(c);
      } else if (c == '#') {
        // Stops before the newline, which the next turn consumes as white space; that is how the
        // line count advances after a comment.
        skipComment();
      } else {
        return token();
      }
    }
  }

 private:
  bool atEnd() const { return at_ >= text_.size(); }
  // Gives 0 past the end, which a NUL byte in the text also gives; `atEnd` and `hasAhead` tell the
  // two apart.
  unsigned char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? static_cast<unsigned char>(text_[at_ + ahead]) : 0;
  }
  bool hasAhead(std::size_t ahead) const { return at_ + ahead < text_.size(); }

  void advanceAscii(unsigned char c) {
    ++at_;
    ++position_.offset;
    if (c == '\t') {
      // Goes to the next tab stop: from column 3 it adds 8 - 2 = 6 and reaches 9, and from column
      // 9 it adds 8 and reaches 17.
      position_.column += 8 - (position_.column - 1) % 8;
    } else if (c == '\n') {
      ++position_.line;
      position_.column = 1;
    } else {
      ++position_.column;
    }
  }
  // Moves over one character of any kind; stops the run at bytes that are
  // not UTF-8, naming the place where the character would stand.
  void advanceCharacter() {
    unsigned char c = peek();
    if (c < 0x80) {
      advanceAscii(c);
      return;
    }
    std::size_t length = utf8Length(text_, at_);
    // Has to come before the move: with length 0 the cursor would stand still and `skipComment`
    // would loop forever.
    if (length == 0) encodingError(position_);
    // The byte index grows by the whole sequence but offset and column by one, so the index and
    // the offset drift apart after a multi-byte character.
    at_ += length;
    ++position_.offset;
    ++position_.column;
  }
  // Valid just for ASCII bytes without tabs or newlines, where one byte is one character and one
  // column.
  void advanceAsciiRun(std::size_t length) {
    at_ += length;
    position_.offset += static_cast<std::int64_t>(length);
    position_.column += static_cast<std::int64_t>(length);
  }

  void skipComment() {
    while (!atEnd() && peek() != '\n') advanceCharacter();
  }

  Token token() {
    // Copied before anything is consumed, since the helpers move `position_` past the token.
    AlexPosn start = position_;
    unsigned char c = peek();
    if (isLetter(c)) return identifier(start);
    if (isDigit(c)) return integer(start);
    if (std::optional<std::pair<TokenKind, std::size_t>> symbol = this->symbol(start)) {
      advanceAsciiRun(symbol->second);
      return Token{symbol->first, start, {}, 0};
    }
    // Separates bytes that are not UTF-8 from a well-formed character that cannot start a token.
    if (c >= 0x80 && utf8Length(text_, at_) == 0) encodingError(start);
    lexicalError(start);
  }

  Token identifier(const AlexPosn& start) {
    std::size_t length = 1;
    while (hasAhead(length) && isIdentifierRest(peek(length))) ++length;
    // The text is copied before the cursor moves, because `substr` starts at `at_`.
    std::string lexeme = text_.substr(at_, length);
    advanceAsciiRun(length);
    for (const Keyword& keyword : keywords)
      if (keyword.text == lexeme) return Token{keyword.kind, start, {}, 0};
    return Token{TokenKind::TATOM, start, std::move(lexeme), 0};
  }

  // Any digit string is accepted: the value wraps modulo 2^64 into the
  // signed 64-bit range.
  Token integer(const AlexPosn& start) {
    // Unsigned so that overflow wraps instead of being undefined: 18446744073709551615 ends up as
    // -1. Digits followed by letters split, so "12ab" gives the integer 12 and then the identifier
    // "ab".
    std::uint64_t value = 0;
    std::size_t length = 0;
    while (hasAhead(length) && isDigit(peek(length))) {
      value = value * 10 + (peek(length) - '0');
      ++length;
    }
    advanceAsciiRun(length);
    return Token{TokenKind::TINT, start, {}, static_cast<std::int64_t>(value)};
  }

  // The symbol that starts here with its length in bytes. A "-" or "<" that
  // does not begin "->" or "<>" is a lexical error just after it, where the
  // longest match stopped.
  std::optional<std::pair<TokenKind, std::size_t>> symbol(const AlexPosn& start) {
    switch (peek()) {
      case '/': return std::pair{TokenKind::TSLASH, 1};
      case '(': return std::pair{TokenKind::TOPENP, 1};
      case ')': return std::pair{TokenKind::TCLOSEP, 1};
      case '{': return std::pair{TokenKind::TOPENB, 1};
      case '}': return std::pair{TokenKind::TCLOSEB, 1};
      case ';': return std::pair{TokenKind::TSEMICOLON, 1};
      case '.': return std::pair{TokenKind::TDOT, 1};
      case ',': return std::pair{TokenKind::TCOMMA, 1};
      case '[': return std::pair{TokenKind::TOPENSQB, 1};
      case ']': return std::pair{TokenKind::TCLOSESQB, 1};
      case '=': return std::pair{TokenKind::TEQUAL, 1};
      case '*': return std::pair{TokenKind::TSTAR, 1};
      case ':':
        // The longer match is tried first; otherwise ":=" would come out as a colon and an equal
        // sign.
        if (hasAhead(1) && peek(1) == '=') return std::pair{TokenKind::TASSIGN, 2};
        return std::pair{TokenKind::TCOLON, 1};
      case '<':
      case '-': {
        bool arrow = peek() == '-';
        if (hasAhead(1) && peek(1) == '>')
          return std::pair{arrow ? TokenKind::TREWRITE : TokenKind::TDIAMOND, 2};
        // For a lone "-" at column 5 the message names column 6, even when the text ends there.
        lexicalError(AlexPosn{start.offset + 1, start.line, start.column + 1});
      }
      default: return std::nullopt;
    }
  }

  std::string text_;
  std::size_t at_ = 0;
  AlexPosn position_ = alexStartPos;
};

}  // namespace

TokenStream alexScanTokens(std::string text) {
  // The scanner owns the text and the closure shares ownership of the scanner, so copies of the
  // closure continue from one common cursor.
  auto scanner = std::make_shared<Scanner>(std::move(text));
  return TokenStream::generate([scanner] { return scanner->next(); });
}

AlexPosn token_posn(const Token& token) { return token.position; }

std::string positionText(const AlexPosn& position) {
  return "AlexPn " + std::to_string(position.offset) + " " + std::to_string(position.line) + " " +
         std::to_string(position.column);
}

std::string tokenKindName(TokenKind kind) {
  return std::string(kindNames[static_cast<std::size_t>(kind)]);
}

namespace {

// A double-quoted string literal; the scanner's identifiers need no escapes,
// but a token built elsewhere still prints unambiguously.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 128 up give positive decimal escapes, such as \233 for
  // 0xE9.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      out += '\\' + std::to_string(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string tokenText(const Token& token) {
  std::string text = tokenKindName(token.kind) + " (" + positionText(token.position) + ")";
  if (token.kind == TokenKind::TATOM) text += " " + quoted(token.atom);
  if (token.kind == TokenKind::TINT) {
    std::string digits = std::to_string(token.integer);
    // Negative values do occur here, since `integer` wraps large literals.
    text += token.integer < 0 ? " (" + digits + ")" : " " + digits;
  }
  return text;
}

}  // namespace tarvik
