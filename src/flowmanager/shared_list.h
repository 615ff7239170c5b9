// SharedList, an append-mostly list whose copies share the items they have in
// common. A message's trace grows by several events per block and every block
// copies its message, so copying the trace item by item made a long chain cost
// the square of its length.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace flowmanager {

// Items live in full chunks of kChunk, frozen once full and shared by every
// copy, plus a short tail of its own. A copy costs one handle per chunk and
// the tail's items. A chunk is never written while another list can see it:
// writing through operator[] first gives the list a private clone of the
// chunk, and copying a list clones the chunks it made private, so chunks
// reachable from two lists stay read-only and lists on different threads
// need no lock.
template <typename T, std::size_t kChunk = 16>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const SharedList* list, std::size_t index) : list_(list), index_(index) {}

    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    const_iterator& operator--() {
      --index_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --index_;
      return before;
    }
    const_iterator& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.index_ <=> b.index_;
    }

   private:
    const SharedList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  SharedList() = default;
  SharedList(std::initializer_list<T> items) {
    for (const T& item : items)
      push_back(item);
  }
  SharedList(const SharedList& other) : tail_(other.tail_) {
    chunks_.reserve(other.chunks_.size());
    for (const Chunk& chunk : other.chunks_)
      chunks_.push_back(chunk.own ? Chunk{std::make_shared<Items>(*chunk.items), true}
                                  : Chunk{chunk.items, false});
  }
  SharedList(SharedList&&) noexcept = default;
  SharedList& operator=(const SharedList& other) {
    if (this != &other) {
      SharedList copy(other);
      swap(copy);
    }
    return *this;
  }
  SharedList& operator=(SharedList&&) noexcept = default;
  ~SharedList() = default;

  std::size_t size() const { return chunks_.size() * kChunk + tail_.size(); }
  bool empty() const { return chunks_.empty() && tail_.empty(); }

  const T& operator[](std::size_t i) const {
    const std::size_t chunk = i / kChunk;
    if (chunk < chunks_.size()) return (*chunks_[chunk].items)[i % kChunk];
    return tail_[i - chunks_.size() * kChunk];
  }
  // Makes the chunk holding the item this list's own first.
  T& operator[](std::size_t i) {
    const std::size_t chunk = i / kChunk;
    if (chunk < chunks_.size()) return Own(chunks_[chunk])[i % kChunk];
    return tail_[i - chunks_.size() * kChunk];
  }
  const T& front() const { return (*this)[0]; }
  T& front() { return (*this)[0]; }
  const T& back() const { return (*this)[size() - 1]; }
  T& back() { return (*this)[size() - 1]; }

  // Iteration only reads, so walking a list never clones a chunk.
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  void push_back(T item) {
    // One allocation per chunk; a copied tail holds no spare room.
    if (tail_.size() == tail_.capacity()) tail_.reserve(kChunk);
    tail_.push_back(std::move(item));
    if (tail_.size() < kChunk) return;
    chunks_.push_back({std::make_shared<Items>(std::move(tail_)), false});
    tail_ = Items();
  }
  void clear() {
    chunks_.clear();
    tail_.clear();
  }
  // Drops the oldest whole chunks while `keep` items or more remain.
  void KeepNewest(std::size_t keep) {
    if (size() <= keep) return;
    const std::size_t drop = std::min(chunks_.size(), (size() - keep) / kChunk);
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  void swap(SharedList& other) noexcept {
    chunks_.swap(other.chunks_);
    tail_.swap(other.tail_);
  }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

 private:
  using Items = std::vector<T>;
  struct Chunk {
    std::shared_ptr<Items> items;
    bool own = false;  // true: no other list holds `items`
  };

  static Items& Own(Chunk& chunk) {
    if (!chunk.own) chunk = {std::make_shared<Items>(*chunk.items), true};
    return *chunk.items;
  }

  std::vector<Chunk> chunks_;
  Items tail_;
};

}  // namespace flowmanager
