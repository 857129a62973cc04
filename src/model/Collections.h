// Immutable containers shared by every state of the exploration.
//
// A level of the exploration holds many states that differ in a few fields,
// so every container here is cheap to copy (one reference count) and is never
// changed in place: an "update" returns a new value that shares everything it
// did not touch with the old one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvik {

namespace detail {

// Whether nodes come from the block pools below. To the address sanitizer
// and valgrind a pooled node is part of a live slab, so a node used after
// its release, or released twice, goes unseen; without the pools (the build
// option TARVIK_POOLS=OFF, and always under the address sanitizer) every
// node is a block of its own from the general-purpose allocator.
// TARVIK_ADDRESS_SANITIZER is defined when the address sanitizer is on: GCC
// says so with __SANITIZE_ADDRESS__, clang only through __has_feature, which
// GCC 12 lacks.
#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_ADDRESS_SANITIZER
#endif
#endif
#if defined(TARVIK_NO_POOLS) || defined(TARVIK_ADDRESS_SANITIZER)
inline constexpr bool pooledBlocks = false;
#else
inline constexpr bool pooledBlocks = true;
#endif

// Free lists of blocks of one size, for the nodes that the exploration makes
// and drops by the million: the general-purpose allocator spends more on
// them than the work that uses them. A freed block goes back to its list for
// the next node of that size and is never returned to the system. tarvik runs
// on one thread, so the lists take no lock.
template <std::size_t Size, std::size_t Align>
class BlockPool {
  struct Free {
    Free* next;
  };
  static constexpr std::size_t align = std::max(Align, alignof(Free));
  static constexpr std::size_t blockSize = (std::max(Size, sizeof(Free)) + align - 1) / align * align;
  static constexpr std::size_t blocksPerSlab = std::max<std::size_t>(16, 65536 / blockSize);

 public:
  static void* take() {
    if constexpr (!pooledBlocks) {
      return ::operator new(Size, std::align_val_t{Align});
    } else {
      if (Free* block = free_) {
        free_ = block->next;
        return block;
      }
      if (carved_ == blocksPerSlab) {
        slab_ = static_cast<std::byte*>(::operator new(blockSize * blocksPerSlab, std::align_val_t{align}));
        carved_ = 0;
      }
      return slab_ + blockSize * carved_++;
    }
  }
  static void give(void* block) {
    if constexpr (!pooledBlocks) ::operator delete(block, Size, std::align_val_t{Align});
    else free_ = ::new (block) Free{free_};
  }

 private:
  static inline Free* free_ = nullptr;
  static inline std::byte* slab_ = nullptr;
  static inline std::size_t carved_ = blocksPerSlab;
};

// An allocator that takes single objects from a `BlockPool`; for
// `std::allocate_shared`, so that a node and its reference counts come from
// one pooled block.
template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) {}  // NOLINT: rebinding is implicit
  T* allocate(std::size_t n) {
    if (n != 1) return std::allocator<T>{}.allocate(n);
    return static_cast<T*>(BlockPool<sizeof(T), alignof(T)>::take());
  }
  void deallocate(T* p, std::size_t n) {
    if (n != 1) return std::allocator<T>{}.deallocate(p, n);
    BlockPool<sizeof(T), alignof(T)>::give(p);
  }
  template <class U>
  friend bool operator==(const PoolAllocator&, const PoolAllocator<U>&) {
    return true;
  }
};

// A shared node made in a pooled block.
template <class T, class... Args>
std::shared_ptr<T> makePooled(Args&&... args) {
  return std::allocate_shared<T>(PoolAllocator<T>{}, std::forward<Args>(args)...);
}

// Releases a node without recursing through its children: when the last
// handle to a deep tree goes away, its children are queued and released one
// after another on this thread, so destroying a tree of any depth uses a
// constant amount of stack.
struct Reaper {
  std::vector<std::shared_ptr<const void>> pending;
  bool draining = false;
};

// Deliberately never destroyed: handles held by static objects are released
// during static destruction, after every thread_local object is gone.
inline Reaper& reaper() {
  thread_local Reaper* instance = new Reaper;
  return *instance;
}

inline void release(std::shared_ptr<const void> node) noexcept {
  if (!node || node.use_count() != 1) return;
  Reaper& r = reaper();
  r.pending.push_back(std::move(node));
  if (r.draining) return;
  r.draining = true;
  while (!r.pending.empty()) {
    std::shared_ptr<const void> next = std::move(r.pending.back());
    r.pending.pop_back();
    next.reset();
  }
  r.draining = false;
}

// True when A is one of the alternatives of the variant that `Node` is or
// derives from.
template <class A, class... Ts>
constexpr bool isAlternativeOf(const std::variant<Ts...>*) {
  return (std::is_same_v<A, Ts> || ...);
}

}  // namespace detail

// Visitor built from lambdas, one per alternative, for std::visit.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// A shared immutable node of type `Node` (typically a std::variant of the
// alternatives of a tree type). Copies share the node; destruction is stack
// safe; `==` compares the nodes structurally after a pointer shortcut.
template <class Node>
class Handle {
 public:
  Handle() = default;
  template <class Alternative>
    requires(!std::is_same_v<std::decay_t<Alternative>, Handle> &&
             detail::isAlternativeOf<std::decay_t<Alternative>>(static_cast<const Node*>(nullptr)))
  Handle(Alternative alternative)  // NOLINT: implicit by design
      : node_(make(std::move(alternative))) {}
  Handle(const Handle&) = default;
  Handle(Handle&&) noexcept = default;
  Handle& operator=(Handle other) noexcept {
    node_.swap(other.node_);
    return *this;
  }
  ~Handle() { detail::release(std::move(node_)); }

  const Node& node() const { return *node_; }
  std::size_t index() const { return node_->index(); }
  template <class Alternative>
  const Alternative* as() const {
    return std::get_if<Alternative>(node_.get());
  }
  template <class Alternative>
  bool is() const {
    return std::holds_alternative<Alternative>(*node_);
  }
  bool sameNode(const Handle& other) const { return node_.get() == other.node_.get(); }

  // An empty (default-constructed or moved-from) handle equals only another
  // empty handle.
  friend bool operator==(const Handle& a, const Handle& b) {
    if (a.node_.get() == b.node_.get()) return true;
    if (!a.node_ || !b.node_) return false;
    return *a.node_ == *b.node_;
  }

 private:
  template <class Alternative>
  static std::shared_ptr<const Node> make(Alternative&& alternative) {
    using A = std::decay_t<Alternative>;
    if constexpr (std::is_empty_v<A>) {
      // Alternatives without fields are one shared constant each.
      static const std::shared_ptr<const Node> shared =
          std::make_shared<const Node>(A{});
      return shared;
    } else {
      return detail::makePooled<const Node>(std::forward<Alternative>(alternative));
    }
  }

  std::shared_ptr<const Node> node_;
};

// An immutable list: a balanced tree (AVL by height) over chunks of
// elements. Copies share everything; an update (an element added at either
// end, one removed or replaced anywhere, two lists joined) copies one path
// of the tree and one or two chunks, and shares the rest with the old list,
// so that lists that differ in a few places take little more room than one.
// A list no longer than a chunk is one chunk.
template <class T>
class List {
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;

 public:
  using value_type = T;

  // Elements in order. Forward iteration; `+` moves by a count.
  class const_iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return chunk_->items[offset_]; }
    pointer operator->() const { return &chunk_->items[offset_]; }
    const_iterator& operator++() {
      ++position_;
      if (++offset_ == chunk_->items.size()) locate();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    const_iterator operator+(difference_type n) const {
      const_iterator moved = *this;
      moved.position_ += static_cast<std::size_t>(n);
      moved.locate();
      return moved;
    }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.position_) - static_cast<difference_type>(b.position_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.position_ == b.position_;
    }

   private:
    friend class List;
    const_iterator(const Node* root, std::size_t position) : root_(root), position_(position) { locate(); }
    // Finds the chunk of `position_`; none past the end.
    void locate() {
      chunk_ = nullptr;
      offset_ = 0;
      if (!root_ || position_ >= root_->size) return;
      std::size_t i = position_;
      const Node* n = root_;
      while (n->height > 0) {
        if (i < n->left->size) {
          n = n->left.get();
        } else {
          i -= n->left->size;
          n = n->right.get();
        }
      }
      chunk_ = n;
      offset_ = i;
    }
    const Node* root_ = nullptr;
    const Node* chunk_ = nullptr;
    std::size_t offset_ = 0;
    std::size_t position_ = 0;
  };

  List() = default;
  List(std::initializer_list<T> items) : root_(build(std::vector<T>(items))) {}
  explicit List(std::vector<T> items) : root_(build(std::move(items))) {}

  std::size_t size() const { return root_ ? root_->size : 0; }
  bool empty() const { return !root_; }
  const T& operator[](std::size_t i) const {
    const Node* n = root_.get();
    while (n->height > 0) {
      if (i < n->left->size) {
        n = n->left.get();
      } else {
        i -= n->left->size;
        n = n->right.get();
      }
    }
    return n->items[i];
  }
  const T& front() const { return edgeChunk(false)->items.front(); }
  const T& back() const { return edgeChunk(true)->items.back(); }
  const_iterator begin() const { return const_iterator(root_.get(), 0); }
  const_iterator end() const { return const_iterator(root_.get(), size()); }
  std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }
  // The address of the shared tree: equal for copies of one list, null for
  // every empty list. A memo key, never an order.
  const void* identity() const { return root_.get(); }

  List pushFront(T item) const { return List(addAtEdge(root_, std::move(item), false)); }
  List pushBack(T item) const { return List(addAtEdge(root_, std::move(item), true)); }
  List concat(const List& tail) const { return List(join(root_, tail.root_)); }
  // The list without the element at position i.
  List eraseAt(std::size_t i) const {
    auto [before, from] = split(root_, i);
    return List(join(before, split(from, 1).second));
  }
  List replaceAt(std::size_t i, T item) const { return List(replace(root_, i, std::move(item))); }

  friend bool operator==(const List& a, const List& b) {
    if (a.root_ == b.root_) return true;
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (!(*i == *j)) return false;
    return true;
  }

 private:
  // A chunk (height 0) holds 1 to `chunkSize` elements; an inner node holds
  // two subtrees whose heights differ by at most one.
  struct Node {
    std::size_t size;
    int height;
    NodePtr left, right;
    std::vector<T> items;
  };
  static constexpr std::size_t chunkSize = std::clamp<std::size_t>(512 / sizeof(T), 4, 64);

  explicit List(NodePtr root) : root_(std::move(root)) {}

  static int height(const NodePtr& n) { return n ? n->height : -1; }
  static NodePtr chunk(std::vector<T> items) {
    std::size_t n = items.size();
    return detail::makePooled<const Node>(Node{n, 0, nullptr, nullptr, std::move(items)});
  }
  static NodePtr inner(NodePtr left, NodePtr right) {
    std::size_t n = left->size + right->size;
    int h = std::max(left->height, right->height) + 1;
    return detail::makePooled<const Node>(Node{n, h, std::move(left), std::move(right), {}});
  }
  static NodePtr rotateRight(const NodePtr& n) {
    return inner(n->left->left, inner(n->left->right, n->right));
  }
  static NodePtr rotateLeft(const NodePtr& n) {
    return inner(inner(n->left, n->right->left), n->right->right);
  }
  // An inner node over two subtrees whose heights differ by at most two.
  static NodePtr balanced(NodePtr left, NodePtr right) {
    int diff = height(left) - height(right);
    if (diff > 1) {
      if (height(left->left) < height(left->right)) left = rotateLeft(left);
      return rotateRight(inner(std::move(left), std::move(right)));
    }
    if (diff < -1) {
      if (height(right->right) < height(right->left)) right = rotateRight(right);
      return rotateLeft(inner(std::move(left), std::move(right)));
    }
    return inner(std::move(left), std::move(right));
  }
  // The elements of a, then those of b.
  static NodePtr join(const NodePtr& a, const NodePtr& b) {
    if (!a) return b;
    if (!b) return a;
    if (a->height == 0 && b->height == 0 && a->size + b->size <= chunkSize) {
      std::vector<T> items = a->items;
      items.insert(items.end(), b->items.begin(), b->items.end());
      return chunk(std::move(items));
    }
    if (a->height > b->height + 1) return balanced(a->left, join(a->right, b));
    if (b->height > a->height + 1) return balanced(join(a, b->left), b->right);
    return inner(a, b);
  }
  // The first i elements and the others.
  static std::pair<NodePtr, NodePtr> split(const NodePtr& t, std::size_t i) {
    if (!t || i == 0) return {nullptr, t};
    if (i >= t->size) return {t, nullptr};
    if (t->height == 0) {
      auto cut = t->items.begin() + static_cast<std::ptrdiff_t>(i);
      return {chunk(std::vector<T>(t->items.begin(), cut)), chunk(std::vector<T>(cut, t->items.end()))};
    }
    if (i <= t->left->size) {
      auto [before, after] = split(t->left, i);
      return {before, join(after, t->right)};
    }
    auto [before, after] = split(t->right, i - t->left->size);
    return {join(t->left, before), after};
  }
  static NodePtr replace(const NodePtr& t, std::size_t i, T item) {
    if (t->height == 0) {
      std::vector<T> items = t->items;
      items[i] = std::move(item);
      return chunk(std::move(items));
    }
    if (i < t->left->size) return inner(replace(t->left, i, std::move(item)), t->right);
    return inner(t->left, replace(t->right, i - t->left->size, std::move(item)));
  }
  // The tree with `item` added at its end (or its front): into the last
  // (first) chunk while it has room.
  static NodePtr addAtEdge(const NodePtr& t, T item, bool atEnd) {
    if (!t) return chunk(std::vector<T>{std::move(item)});
    if (t->height == 0) {
      if (t->size == chunkSize) {
        NodePtr single = chunk(std::vector<T>{std::move(item)});
        return atEnd ? inner(t, std::move(single)) : inner(std::move(single), t);
      }
      std::vector<T> items;
      items.reserve(t->size + 1);
      if (!atEnd) items.push_back(std::move(item));
      items.insert(items.end(), t->items.begin(), t->items.end());
      if (atEnd) items.push_back(std::move(item));
      return chunk(std::move(items));
    }
    if (atEnd) return balanced(t->left, addAtEdge(t->right, std::move(item), true));
    return balanced(addAtEdge(t->left, std::move(item), false), t->right);
  }
  // The balanced tree over the elements, in chunks of `chunkSize`.
  static NodePtr build(std::vector<T> items) {
    if (items.empty()) return nullptr;
    std::vector<NodePtr> chunks;
    for (std::size_t from = 0; from < items.size(); from += chunkSize) {
      std::size_t to = std::min(items.size(), from + chunkSize);
      chunks.push_back(chunk(std::vector<T>(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(from)),
                                            std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(to)))));
    }
    return buildOver(chunks, 0, chunks.size());
  }
  static NodePtr buildOver(const std::vector<NodePtr>& chunks, std::size_t from, std::size_t to) {
    if (to - from == 1) return chunks[from];
    std::size_t middle = from + (to - from) / 2;
    return inner(buildOver(chunks, from, middle), buildOver(chunks, middle, to));
  }
  const Node* edgeChunk(bool last) const {
    const Node* n = root_.get();
    while (n->height > 0) n = last ? n->right.get() : n->left.get();
    return n;
  }

  NodePtr root_;
};

// An immutable text whose copies share one buffer: cheap to copy however
// long it grows. Reads as a `std::string`.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT: implicit by design
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT: implicit by design

  const std::string& str() const { return text_ ? *text_ : empty_(); }
  operator const std::string&() const { return str(); }  // NOLINT: implicit by design
  bool empty() const { return !text_; }
  std::size_t size() const { return str().size(); }
  std::size_t find(const std::string& part, std::size_t from = 0) const { return str().find(part, from); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }

 private:
  static const std::string& empty_() {
    static const std::string none;
    return none;
  }
  std::shared_ptr<const std::string> text_;
};

// A persistent ordered map (an AVL tree with path copying). An insertion
// copies one path of the tree and shares the rest with the old map.
//
// An entry may be a failure entry: it keeps its last value for the text forms
// and carries a function that produces the failure text; reading such an
// entry through `findOrFail` (State.h) stops the run with that text.
template <class K, class V, class Less = std::less<K>>
class PMap {
 public:
  using FailureText = std::function<std::string()>;

  struct Entry {
    K key;
    V value;
    std::shared_ptr<const FailureText> failure;  // null for an ordinary entry
  };

  PMap() = default;
  PMap(std::initializer_list<std::pair<K, V>> entries) {
    for (const auto& [k, v] : entries) *this = insert(k, v);
  }

  std::size_t size() const { return root_ ? root_->size : 0; }
  bool empty() const { return !root_; }
  // The address of the shared tree: equal for copies of one map, null for
  // every empty map. A memo key, never an order.
  const void* identity() const { return root_.get(); }

  const Entry* findEntry(const K& key) const {
    const Node* n = root_.get();
    while (n) {
      if (less_(key, n->entry.key)) n = n->left.get();
      else if (less_(n->entry.key, key)) n = n->right.get();
      else return &n->entry;
    }
    return nullptr;
  }
  // The value of the key, or null when the key is missing. Failure entries
  // answer with their last value: this is the lookup that never fails.
  const V* find(const K& key) const {
    const Entry* e = findEntry(key);
    return e ? &e->value : nullptr;
  }
  bool contains(const K& key) const { return findEntry(key) != nullptr; }

  // The map with the key bound to the value (an ordinary entry).
  PMap insert(const K& key, V value) const {
    return PMap(insertAt(root_, Entry{key, std::move(value), nullptr}));
  }
  // The map with `entry` in place of the entry of its key, failure included.
  PMap insertEntry(Entry entry) const { return PMap(insertAt(root_, std::move(entry))); }
  // The map in which the existing entry of `key` becomes a failure entry.
  PMap markFailed(const K& key, FailureText text) const {
    const Entry* old = findEntry(key);
    return PMap(insertAt(root_, Entry{key, old->value,
                                      std::make_shared<const FailureText>(std::move(text))}));
  }

  // In-order iteration over the entries, with an explicit stack.
  class const_iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = const Entry&;
    using pointer = const Entry*;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return stack_.back()->entry; }
    pointer operator->() const { return &stack_.back()->entry; }
    const_iterator& operator++() {
      const Node* n = stack_.back();
      stack_.pop_back();
      descend(n->right.get());
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.stack_ == b.stack_;
    }

   private:
    friend class PMap;
    explicit const_iterator(const typename PMap::Node* root) { descend(root); }
    void descend(const typename PMap::Node* n) {
      for (; n; n = n->left.get()) stack_.push_back(n);
    }
    std::vector<const typename PMap::Node*> stack_;
  };

  const_iterator begin() const { return const_iterator(root_.get()); }
  const_iterator end() const { return const_iterator(); }

  // Equal when both hold the same (key, value) pairs; the entry counts are
  // compared first.
  friend bool operator==(const PMap& a, const PMap& b) {
    if (a.root_.get() == b.root_.get()) return true;
    if (a.size() != b.size()) return false;
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      if (a.less_(i->key, j->key) || a.less_(j->key, i->key)) return false;
      if (!(i->value == j->value)) return false;
    }
    return true;
  }

 private:
  struct Node {
    Entry entry;
    std::shared_ptr<const Node> left, right;
    int height;
    std::size_t size;
  };
  using NodePtr = std::shared_ptr<const Node>;

  explicit PMap(NodePtr root) : root_(std::move(root)) {}

  static int height(const NodePtr& n) { return n ? n->height : 0; }
  static std::size_t count(const NodePtr& n) { return n ? n->size : 0; }
  static NodePtr node(Entry entry, NodePtr left, NodePtr right) {
    int h = std::max(height(left), height(right)) + 1;
    std::size_t s = count(left) + count(right) + 1;
    return detail::makePooled<const Node>(
        Node{std::move(entry), std::move(left), std::move(right), h, s});
  }
  static NodePtr rotateRight(const NodePtr& n) {
    const NodePtr& l = n->left;
    return node(l->entry, l->left, node(n->entry, l->right, n->right));
  }
  static NodePtr rotateLeft(const NodePtr& n) {
    const NodePtr& r = n->right;
    return node(r->entry, node(n->entry, n->left, r->left), r->right);
  }
  static NodePtr balance(Entry entry, NodePtr left, NodePtr right) {
    int diff = height(left) - height(right);
    if (diff > 1) {
      if (height(left->left) < height(left->right)) left = rotateLeft(left);
      return rotateRight(node(std::move(entry), std::move(left), std::move(right)));
    }
    if (diff < -1) {
      if (height(right->right) < height(right->left)) right = rotateRight(right);
      return rotateLeft(node(std::move(entry), std::move(left), std::move(right)));
    }
    return node(std::move(entry), std::move(left), std::move(right));
  }
  NodePtr insertAt(const NodePtr& n, Entry entry) const {
    if (!n) return node(std::move(entry), nullptr, nullptr);
    if (less_(entry.key, n->entry.key))
      return balance(n->entry, insertAt(n->left, std::move(entry)), n->right);
    if (less_(n->entry.key, entry.key))
      return balance(n->entry, n->left, insertAt(n->right, std::move(entry)));
    return node(std::move(entry), n->left, n->right);
  }

  NodePtr root_;
  [[no_unique_address]] Less less_{};
};

// A list computed on demand and remembered: element i is computed only when a
// consumer asks for element i (or a later one), in order. Copies share the
// computed prefix and the producer. References to computed elements stay
// valid while the list is computed further.
template <class T>
class Lazy {
 public:
  using Producer = std::function<std::optional<T>()>;

  Lazy() : cell_(detail::makePooled<Cell>()) {}
  static Lazy of(std::vector<T> items) {
    Lazy l;
    l.cell_->known = std::move(items);
    return l;
  }
  static Lazy single(T item) {
    Lazy l;
    l.cell_->known.push_back(std::move(item));
    return l;
  }
  // The elements that `producer` returns, until it returns nothing.
  static Lazy generate(Producer producer) {
    Lazy l;
    l.cell_->generated = true;
    l.cell_->producer = std::move(producer);
    return l;
  }

  // True when the list has an element at position i; computes up to it.
  bool has(std::size_t i) const {
    Cell& c = *cell_;
    if (!c.generated) return i < c.known.size();
    if (grownSize(c) <= i && c.failure) std::rethrow_exception(c.failure);
    while (grownSize(c) <= i && c.producer) {
      std::optional<T> next;
      try {
        next = c.producer();
      } catch (...) {
        // The element that failed fails again whenever it is asked for.
        c.failure = std::current_exception();
        c.producer = nullptr;
        throw;
      }
      if (!next) {
        c.producer = nullptr;
        break;
      }
      if (!c.grown) c.grown.emplace();
      c.grown->push_back(std::move(*next));
    }
    return i < grownSize(c);
  }
  // Requires has(i).
  const T& operator[](std::size_t i) const {
    const Cell& c = *cell_;
    return c.generated ? (*c.grown)[i] : c.known[i];
  }
  bool empty() const { return !has(0); }
  // The number of elements when all of them are known already; computes
  // nothing.
  std::optional<std::size_t> knownSize() const {
    const Cell& c = *cell_;
    if (!c.generated) return c.known.size();
    if (c.producer || c.failure) return std::nullopt;
    return grownSize(c);
  }
  // Computes every element.
  std::size_t size() const {
    std::size_t n = 0;
    while (has(n)) ++n;
    return n;
  }
  std::vector<T> toVector() const {
    std::vector<T> out;
    for (std::size_t i = 0; has(i); ++i) out.push_back((*this)[i]);
    return out;
  }

  class const_iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;
    using iterator_category = std::input_iterator_tag;
    const_iterator() = default;
    const_iterator(const Lazy* list, std::size_t i) : list_(list), i_(i) {}
    reference operator*() const { return (*list_)[i_]; }
    pointer operator->() const { return &(*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.atEnd() == b.atEnd() && (a.atEnd() || a.i_ == b.i_);
    }

   private:
    bool atEnd() const { return !list_ || !list_->has(i_); }
    const Lazy* list_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(); }

  // Element-wise equality; computes both lists.
  friend bool operator==(const Lazy& a, const Lazy& b) {
    std::size_t i = 0;
    for (;; ++i) {
      bool ha = a.has(i), hb = b.has(i);
      if (ha != hb) return false;
      if (!ha) return true;
      if (!(a[i] == b[i])) return false;
    }
  }

 private:
  struct Cell {
    bool generated = false;
    std::vector<T> known;  // the elements of a list given whole; never grows
    // The elements computed so far, with stable references; only in a
    // generated list that has produced an element (an empty deque
    // allocates).
    std::optional<std::deque<T>> grown;
    Producer producer;
    std::exception_ptr failure;  // what the producer threw, if it did
  };
  static std::size_t grownSize(const Cell& c) { return c.grown ? c.grown->size() : 0; }

  std::shared_ptr<Cell> cell_;
};

}  // namespace tarvik
