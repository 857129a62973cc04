/*
 * Compares parse trees for equality and writes them as constructor text, keeping pending work in
 * vectors so that tree depth does not become call depth. The node operators start a
 * TreeComparison, which checks plain fields at once and queues child pairs until one differs or
 * none are left. The text functions start a TextWriter, which pops a piece and either appends it
 * or replaces it with the pieces of its expansion. Both classes hold the state of a single run, so
 * each call makes a new object. They keep raw pointers into the argument trees, which must stay
 * alive until the call returns.
 */
#include "model/PAST.h"

#include <type_traits>
#include <unordered_set>
#include <utility>

namespace tarvik {

namespace {

// ---------------------------------------------------------------------------
// Equality: a worklist of node pairs still to compare, one per tree type.
// ---------------------------------------------------------------------------

class TreeComparison {
 public:
  template <class Node>
  bool run(const Node& a, const Node& b) {
    // The root pair is compared directly and fills the lists for the loop. A mismatch ends the run
    // with pairs still queued, so the object cannot be used for a second run.
    if (!compareNodes(a, b)) return false;
    // One round takes at most one pair from each list. All three are tested again each time, since
    // a left node can queue pairs of all three kinds and a right node can queue formulas and right
    // processes.
    while (!formulas_.empty() || !lefts_.empty() || !rights_.empty()) {
      if (!popAndCompare(formulas_) || !popAndCompare(lefts_) || !popAndCompare(rights_))
        return false;
    }
    return true;
  }

 private:
  template <class Node>
  using Pairs = std::vector<std::pair<const Node*, const Node*>>;

  template <class Node>
  bool popAndCompare(Pairs<Node>& pending) {
    // An empty list counts as equal, so run stops only on a real mismatch.
    if (pending.empty()) return true;
    // Copied out and popped before the comparison, because compareNodes may push to this same
    // vector and move its storage.
    auto [a, b] = pending.back();
    pending.pop_back();
    return compareNodes(*a, *b);
  }

  template <class Node>
  bool compareNodes(const Node& a, const Node& b) {
    if (&a == &b) return true;
    // Must come before std::get below, which would throw on a different alternative instead of
    // giving false.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
          using Alternative = std::decay_t<decltype(x)>;
          return fields(x, std::get<Alternative>(b));
        },
        a);
  }

  void later(const PFormula& a, const PFormula& b) { defer(formulas_, a, b); }
  void later(const PLeftProcess& a, const PLeftProcess& b) { defer(lefts_, a, b); }
  void later(const PRightProcess& a, const PRightProcess& b) { defer(rights_, a, b); }
  // A pair met before adds nothing: equality is the conjunction over all
  // pairs. Remembering them keeps trees with shared subtrees from costing
  // one comparison per path.
  template <class Node>
  void defer(Pairs<Node>& pending, const Handle<Node>& a, const Handle<Node>& b) {
    if (a.sameNode(b)) return;
    // The pair is marked when queued, not when found equal. That is enough, since one failed
    // comparison makes the whole run false. For PAnd(s, s) against PAnd(t, t) the pair (s, t) is
    // queued once. Pairs are ordered, so (t, s) would count as a new one.
    if (!scheduled_.insert({&a.node(), &b.node()}).second) return;
    pending.emplace_back(&a.node(), &b.node());
  }

  struct PairHash {
    // The standard library has no hash for std::pair. The shifts make the result depend on the
    // order of the two pointers.
    std::size_t operator()(const std::pair<const void*, const void*>& p) const {
      std::size_t h = std::hash<const void*>{}(p.first);
      return h ^ (std::hash<const void*>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };

  bool fields(const PTop&, const PTop&) { return true; }
  bool fields(const PEquality& x, const PEquality& y) {
    return x.left == y.left && x.right == y.right;
  }
  bool fields(const PRelational& x, const PRelational& y) {
    return x.relation == y.relation && x.args == y.args;
  }
  // Children are queued with later, not compared with ==, which would start a nested comparison at
  // each level and lose the pairs remembered in scheduled_. The true returned here means only that
  // nothing differs so far.
  bool fields(const PNeg& x, const PNeg& y) {
    later(x.formula, y.formula);
    return true;
  }
  bool fields(const PAnd& x, const PAnd& y) {
    later(x.left, y.left);
    later(x.right, y.right);
    return true;
  }

  bool fields(const PSend& x, const PSend& y) {
    // Plain fields come before later, so a mismatch returns before a child is queued. A NameTerm
    // is compared in full by its own ==, not through the lists.
    if (!(x.message == y.message)) return false;
    later(x.next, y.next);
    return true;
  }
  bool fields(const PWrite& x, const PWrite& y) {
    if (x.cell != y.cell || !(x.index == y.index) || !(x.value == y.value)) return false;
    later(x.next, y.next);
    return true;
  }
  bool fields(const PRelease& x, const PRelease& y) {
    if (x.mode != y.mode) return false;
    later(x.formula, y.formula);
    later(x.next, y.next);
    return true;
  }
  bool fields(const PNil&, const PNil&) { return true; }

  bool fields(const PChoice& x, const PChoice& y) {
    // Domains are compared as vectors, so order and repetitions count: [a,b] differs from [b,a].
    if (x.mode != y.mode || x.variable != y.variable || x.domain != y.domain) return false;
    later(x.next, y.next);
    return true;
  }
  bool fields(const PReceive& x, const PReceive& y) {
    if (x.variable != y.variable) return false;
    later(x.next, y.next);
    return true;
  }
  bool fields(const PRead& x, const PRead& y) {
    if (x.variable != y.variable || x.cell != y.cell || !(x.index == y.index)) return false;
    later(x.next, y.next);
    return true;
  }
  bool fields(const PTry& x, const PTry& y) {
    if (x.variable != y.variable || x.destructor != y.destructor || x.args != y.args) return false;
    later(x.success, y.success);
    later(x.failure, y.failure);
    return true;
  }
  bool fields(const PIf& x, const PIf& y) {
    later(x.condition, y.condition);
    later(x.thenBranch, y.thenBranch);
    later(x.elseBranch, y.elseBranch);
    return true;
  }
  bool fields(const PNew& x, const PNew& y) {
    if (x.names != y.names) return false;
    later(x.next, y.next);
    return true;
  }

  Pairs<PFormulaNode> formulas_;
  Pairs<PLeftNode> lefts_;
  Pairs<PRightNode> rights_;
  // One set serves the three node types, hence the void pointers.
  std::unordered_set<std::pair<const void*, const void*>, PairHash> scheduled_;
};

// ---------------------------------------------------------------------------
// Text form: a stack of pieces still to write. A piece is literal text or a
// value to expand at a precedence (11 when it stands as a field).
// ---------------------------------------------------------------------------

template <class Value>
struct Pending {
  // Not owned: points to the caller's root value or into its tree.
  const Value* value;
  int precedence;
};

using Piece = std::variant<std::string, Pending<PFormula>, Pending<PLeftProcess>,
                           Pending<PRightProcess>, Pending<NameTerm>>;

// Escapes only quotes and backslashes, so a"b becomes "a\"b". Other characters, line breaks
// included, pass unchanged.
std::string quotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string modeText(Mode mode) { return mode == Mode::Star ? "Star" : "Diamond"; }

std::string namesText(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + quotedName(names[i]);
  return out + "]";
}

class TextWriter {
 public:
  template <class Value>
  std::string run(const Value& value, int precedence) {
    stack_.push_back(Pending<Value>{&value, precedence});
    while (!stack_.empty()) {
      // Moved out and popped before write runs, because write pushes onto stack_ and a reference
      // to the old top could dangle.
      Piece piece = std::move(stack_.back());
      stack_.pop_back();
      std::visit([&](const auto& p) { write(p); }, piece);
    }
    return std::move(out_);
  }

 private:
  // The pieces of one constructor application, in order; pushed so that the
  // first comes off the stack first.
  class Application {
   public:
    // Parentheses need both conditions. Under PNeg, a PEquality arrives with precedence 11 and is
    // parenthesised, while PTop has no fields and stays bare.
    Application(std::string name, int precedence, bool hasFields)
        : parenthesised_(hasFields && precedence > 10) {
      add((parenthesised_ ? "(" : "") + name);
    }
    Application& text(std::string text) { return add(" " + std::move(text)); }
    template <class Value>
    Application& field(const Value& value) {
      add(" ");
      // 11 exceeds the limit of 10 in the constructor, so a field with fields of its own gets
      // parentheses.
      pieces_.push_back(Pending<Value>{&value, 11});
      return *this;
    }
    // Brackets and commas already delimit the elements, so they are queued at precedence 0, as in
    // [Var "a",Var "b"]. An empty vector gives [].
    Application& terms(const std::vector<NameTerm>& terms) {
      add(" [");
      for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i) add(",");
        pieces_.push_back(Pending<NameTerm>{&terms[i], 0});
      }
      return add("]");
    }
    // Moves the pieces away, so it must be the last call of a chain and can be made only once. The
    // closing parenthesis is added before the reversal and therefore lies deepest on the stack.
    void pushOnto(std::vector<Piece>& stack) {
      if (parenthesised_) add(")");
      for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) stack.push_back(std::move(*it));
    }

   private:
    Application& add(std::string text) {
      pieces_.emplace_back(std::in_place_type<std::string>, std::move(text));
      return *this;
    }
    bool parenthesised_;
    std::vector<Piece> pieces_;
  };

  // The one overload that produces output. The others only push pieces, so the text grows strictly
  // from left to right.
  void write(const std::string& text) { out_ += text; }

  void write(const Pending<NameTerm>& p) {
    const NameTerm& t = *p.value;
    if (t.isVar()) {
      Application("Var", p.precedence, true).text(quotedName(t.id())).pushOnto(stack_);
    } else {
      // A term without arguments still shows its empty list, e.g. Comp "c" [].
      Application("Comp", p.precedence, true).text(quotedName(t.id())).terms(t.args()).pushOnto(
          stack_);
    }
  }

  void write(const Pending<PFormula>& p) {
    int prec = p.precedence;
    std::visit(
        [&](const auto& f) {
          using A = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<A, PTop>) {
            Application("PTop", prec, false).pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PEquality>) {
            Application("PEquality", prec, true).field(f.left).field(f.right).pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PRelational>) {
            Application("PRelational", prec, true)
                .text(quotedName(f.relation))
                .terms(f.args)
                .pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PNeg>) {
            Application("PNeg", prec, true).field(f.formula).pushOnto(stack_);
          } else {
            // The last branch takes PAnd without a test, so a new alternative of PFormulaNode
            // needs a branch of its own before it.
            Application("PAnd", prec, true).field(f.left).field(f.right).pushOnto(stack_);
          }
        },
        p.value->node());
  }

  void write(const Pending<PRightProcess>& p) {
    int prec = p.precedence;
    std::visit(
        [&](const auto& r) {
          using A = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<A, PSend>) {
            Application("PSend", prec, true).field(r.message).field(r.next).pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PWrite>) {
            Application("PWrite", prec, true)
                .text(quotedName(r.cell))
                .field(r.index)
                .field(r.value)
                .field(r.next)
                .pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PRelease>) {
            Application("PRelease", prec, true)
                .text(modeText(r.mode))
                .field(r.formula)
                .field(r.next)
                .pushOnto(stack_);
          } else {
            // This untested branch reads no field, so a new right alternative without its own
            // branch would compile and be written as PNil.
            Application("PNil", prec, false).pushOnto(stack_);
          }
        },
        p.value->node());
  }

  void write(const Pending<PLeftProcess>& p) {
    int prec = p.precedence;
    std::visit(
        [&](const auto& l) {
          using A = std::decay_t<decltype(l)>;
          if constexpr (std::is_same_v<A, PChoice>) {
            Application("PChoice", prec, true)
                .text(modeText(l.mode))
                .text(quotedName(l.variable))
                .text(namesText(l.domain))
                .field(l.next)
                .pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PReceive>) {
            Application("PReceive", prec, true)
                .text(quotedName(l.variable))
                .field(l.next)
                .pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PRead>) {
            Application("PRead", prec, true)
                .text(quotedName(l.variable))
                .text(quotedName(l.cell))
                .field(l.index)
                .field(l.next)
                .pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PTry>) {
            Application("PTry", prec, true)
                .text(quotedName(l.variable))
                .text(quotedName(l.destructor))
                .terms(l.args)
                .field(l.success)
                .field(l.failure)
                .pushOnto(stack_);
          } else if constexpr (std::is_same_v<A, PIf>) {
            Application("PIf", prec, true)
                .field(l.condition)
                .field(l.thenBranch)
                .field(l.elseBranch)
                .pushOnto(stack_);
          } else {
            // The list is written even when empty, e.g. PNew [] PNil.
            Application("PNew", prec, true).text(namesText(l.names)).field(l.next).pushOnto(stack_);
          }
        },
        p.value->node());
  }

  std::vector<Piece> stack_;
  std::string out_;
};

}  // namespace

// A fresh TreeComparison for each call gives run the empty lists and the empty scheduled_ that it
// relies on.
bool operator==(const PFormulaNode& a, const PFormulaNode& b) { return TreeComparison().run(a, b); }
bool operator==(const PLeftNode& a, const PLeftNode& b) { return TreeComparison().run(a, b); }
bool operator==(const PRightNode& a, const PRightNode& b) { return TreeComparison().run(a, b); }

// The overloads differ only in the type of the root piece. For PNeg over PTop, precedence 0 gives
// PNeg PTop and 11 gives (PNeg PTop).
std::string pastText(const PFormula& formula, int precedence) {
  return TextWriter().run(formula, precedence);
}
std::string pastText(const PLeftProcess& process, int precedence) {
  return TextWriter().run(process, precedence);
}
std::string pastText(const PRightProcess& process, int precedence) {
  return TextWriter().run(process, precedence);
}
std::string pastText(const NameTerm& term, int precedence) {
  return TextWriter().run(term, precedence);
}

}  // namespace tarvik
