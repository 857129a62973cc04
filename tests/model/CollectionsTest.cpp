// The persistent list against a plain vector: every update, at every place,
// on lists shorter and longer than one chunk, leaves the old list as it was.

#include "model/Collections.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvik {
namespace {

// Elements of two sizes, so that chunks hold many or few of them.
using Small = std::int64_t;
struct Large {
  std::array<std::int64_t, 24> fill{};
  std::int64_t value = 0;
  Large() = default;
  Large(std::int64_t v) : value(v) {}  // NOLINT: implicit for the tests
  bool operator==(const Large& other) const { return value == other.value; }
};

template <class T>
std::vector<T> iota(std::int64_t from, std::size_t n) {
  std::vector<T> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(T(from + static_cast<std::int64_t>(i)));
  return out;
}

template <class T>
void expectSame(const List<T>& list, const std::vector<T>& model) {
  ASSERT_EQ(list.size(), model.size());
  EXPECT_EQ(list.empty(), model.empty());
  EXPECT_EQ(list.toVector(), model);
  std::size_t i = 0;
  for (const T& item : list) EXPECT_EQ(item, model[i++]);
  for (i = 0; i < model.size(); ++i) EXPECT_EQ(list[i], model[i]);
  if (!model.empty()) {
    EXPECT_EQ(list.front(), model.front());
    EXPECT_EQ(list.back(), model.back());
  }
  EXPECT_EQ(list, List<T>(model));
}

template <class T>
void checkAllUpdates() {
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 63u, 64u, 65u, 200u, 1000u}) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::vector<T> model = iota<T>(0, n);
    List<T> list(model);
    expectSame(list, model);
    for (std::size_t i : {std::size_t{0}, n / 3, n / 2, n > 0 ? n - 1 : 0}) {
      if (i >= n) continue;
      std::vector<T> erased = model;
      erased.erase(erased.begin() + static_cast<std::ptrdiff_t>(i));
      expectSame(list.eraseAt(i), erased);
      std::vector<T> replaced = model;
      replaced[i] = T(-1);
      expectSame(list.replaceAt(i, T(-1)), replaced);
      EXPECT_EQ(list.begin() + static_cast<std::ptrdiff_t>(i), [&] {
        auto it = list.begin();
        for (std::size_t k = 0; k < i; ++k) ++it;
        return it;
      }());
      EXPECT_EQ(*(list.begin() + static_cast<std::ptrdiff_t>(i)), model[i]);
    }
    std::vector<T> front = model;
    front.insert(front.begin(), T(-2));
    expectSame(list.pushFront(T(-2)), front);
    std::vector<T> back = model;
    back.push_back(T(-3));
    expectSame(list.pushBack(T(-3)), back);
    for (std::size_t m : {0u, 1u, 70u}) {
      std::vector<T> tail = iota<T>(5000, m);
      std::vector<T> joined = model;
      joined.insert(joined.end(), tail.begin(), tail.end());
      expectSame(list.concat(List<T>(tail)), joined);
      std::vector<T> turned = tail;
      turned.insert(turned.end(), model.begin(), model.end());
      expectSame(List<T>(tail).concat(list), turned);
    }
    expectSame(list, model);  // every update above left the list as it was
  }
}

TEST(List, UpdatesAgreeWithAVectorForSmallElements) { checkAllUpdates<Small>(); }

TEST(List, UpdatesAgreeWithAVectorForLargeElements) { checkAllUpdates<Large>(); }

TEST(List, GrowingAtBothEndsAndShrinkingStaysAList) {
  // Long runs of one-element updates, as the exploration makes them.
  List<Small> list;
  std::vector<Small> model;
  for (Small i = 0; i < 3000; ++i) {
    if (i % 3 == 0) {
      list = list.pushFront(i);
      model.insert(model.begin(), i);
    } else {
      list = list.pushBack(i);
      model.push_back(i);
    }
    if (i % 7 == 0) {
      std::size_t at = static_cast<std::size_t>(i) % model.size();
      list = list.eraseAt(at);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  expectSame(list, model);
  while (!model.empty()) {
    std::size_t at = model.size() / 2;
    list = list.eraseAt(at);
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
  }
  expectSame(list, model);
  EXPECT_EQ(list.identity(), nullptr);
}

TEST(List, CopiesShareAndUpdatesDoNot) {
  List<Small> list(iota<Small>(0, 500));
  List<Small> copy = list;
  EXPECT_EQ(copy.identity(), list.identity());
  EXPECT_NE(list.replaceAt(250, 7).identity(), list.identity());
  EXPECT_EQ(List<Small>().identity(), List<Small>(std::vector<Small>{}).identity());
}

// Pooled nodes: with the pools on, a freed block is the next one handed out;
// blocks keep the alignment of their type, and nodes made in them live and
// die like any shared node.
struct alignas(64) Wide {
  std::int64_t value;
};

TEST(PoolAllocator, ReusesFreedBlocksAndKeepsAlignment) {
  detail::PoolAllocator<Wide> pool;
  Wide* first = pool.allocate(1);
  Wide* second = pool.allocate(1);
  EXPECT_NE(first, second);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 64, 0u);
  pool.deallocate(first, 1);
  Wide* third = pool.allocate(1);
  if (detail::pooledBlocks) {
    EXPECT_EQ(third, first);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(third) % 64, 0u);
  pool.deallocate(third, 1);
  pool.deallocate(second, 1);

  std::weak_ptr<const std::string> watched;
  {
    std::shared_ptr<const std::string> text = detail::makePooled<const std::string>(std::string(100, 'x'));
    std::shared_ptr<const std::string> copy = text;
    watched = copy;
    EXPECT_EQ(*copy, std::string(100, 'x'));
  }
  EXPECT_TRUE(watched.expired());
}

// Without the pools, the address sanitizer sees what happens to a node after
// its release.
TEST(PoolAllocator, TheAddressSanitizerSeesAReleasedNode) {
#ifndef TARVIK_ADDRESS_SANITIZER
  GTEST_SKIP() << "a build without the address sanitizer";
#else
  detail::PoolAllocator<Wide> pool;
  Wide* node = pool.allocate(1);
  // The compiler would warn of the uses; it cannot follow the pointer here.
  Wide* volatile released = node;
  pool.deallocate(node, 1);
  EXPECT_DEATH(static_cast<volatile Wide*>(released)->value = 1, "heap-use-after-free");
  EXPECT_DEATH(pool.deallocate(released, 1), "attempting double-free");
#endif
}

TEST(SharedText, ReadsAsItsStringAndCopiesShareIt) {
  SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(SharedText(""), empty);
  SharedText text = std::string("Executing A.");
  SharedText copy = text;
  EXPECT_EQ(copy, text);
  EXPECT_EQ(copy, "Executing A.");
  EXPECT_EQ(text + " Executing B.", "Executing A. Executing B.");
  EXPECT_EQ("log: " + text, "log: Executing A.");
  EXPECT_EQ(text.find("A"), 10u);
  const std::string& asString = text;
  EXPECT_EQ(asString.size(), text.size());
}

}  // namespace
}  // namespace tarvik
