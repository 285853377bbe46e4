// A growable array of plain values in anonymous memory that grows with mremap, so growing a
// large index never holds the old and the new copy in memory at the same time. At least
// kReadablePastEnd bytes past the last value are always mapped, so vector loops may read whole
// blocks that run past the end of a text stored last.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace ff {

template <class T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MappedArray() = default;
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  MappedArray(MappedArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        bytes_(std::exchange(other.bytes_, 0)),
        populated_(std::exchange(other.populated_, 0)) {}
  MappedArray& operator=(MappedArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      bytes_ = std::exchange(other.bytes_, 0);
      populated_ = std::exchange(other.populated_, 0);
    }
    return *this;
  }
  ~MappedArray() { release(); }

  static constexpr std::size_t kReadablePastEnd = 64;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  // Makes room for n more values and returns where they go; they count as part of the array.
  T* grow_by(std::size_t n) {
    const std::size_t need = (size_ + n) * sizeof(T);
    if (need + kReadablePastEnd > bytes_) reserve_bytes(need + kReadablePastEnd);
    if (need > populated_) populate(need);
    T* out = data_ + size_;
    size_ += n;
    return out;
  }
  void push_back(const T& value) { *grow_by(1) = value; }
  // Grows (values past the old end unset) or shrinks to n values.
  void resize(std::size_t n) {
    if (n > size_) {
      grow_by(n - size_);
    } else {
      size_ = n;
    }
  }
  void append(const T* values, std::size_t n) {
    if (n == 0) return;
    std::memcpy(grow_by(n), values, n * sizeof(T));
  }

 private:
  void reserve_bytes(std::size_t need) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t want = bytes_ == 0 ? 16 * page : bytes_;
    while (want < need) want *= 2;
    void* p;
    if (data_ == nullptr) {
      p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
      p = ::mremap(data_, bytes_, want, MREMAP_MAYMOVE);
    }
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    bytes_ = want;
  }
  // Maps the pages up to `need`, and a stretch beyond it, in one call: taking them one page
  // fault at a time costs far more, above all in a virtual machine. The stretch grows with
  // the array up to kPopulateStep, so small arrays stay small. Where the kernel cannot, pages
  // are still mapped on first touch.
  void populate(std::size_t need) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t from = populated_ / page * page;
    std::size_t to = std::max(need, populated_ + std::min(populated_, kPopulateStep));
    to = std::min((to + page - 1) / page * page, bytes_);
#ifdef MADV_POPULATE_WRITE
    if (to > from) ::madvise(reinterpret_cast<char*>(data_) + from, to - from, MADV_POPULATE_WRITE);
#endif
    populated_ = to;
  }

  void release() {
    if (data_ != nullptr) ::munmap(data_, bytes_);
    data_ = nullptr;
    size_ = 0;
    bytes_ = 0;
    populated_ = 0;
  }

  static constexpr std::size_t kPopulateStep = 64 * 1024;

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
  std::size_t populated_ = 0;  // bytes from the start known to be mapped
};

// Applies one edit to an array kept in step with an index: drops the values at `removed`
// (ascending positions), then opens slots at `inserted` (ascending positions of the result)
// with fill(position, k), k counting the inserted slots from 0.
template <class T, class Fill>
void edit_array(MappedArray<T>& a, std::span<const std::size_t> removed,
                std::span<const std::size_t> inserted, Fill fill) {
  if (!removed.empty()) {
    std::size_t write = removed.front();
    std::size_t k = 0;
    for (std::size_t read = write; read < a.size(); ++read) {
      if (k < removed.size() && removed[k] == read) {
        ++k;
        continue;
      }
      a[write++] = a[read];
    }
    a.resize(write);
  }
  if (inserted.empty()) return;
  std::size_t from = a.size();
  a.resize(a.size() + inserted.size());
  std::size_t to = a.size();
  for (std::size_t k = inserted.size(); k-- > 0;) {
    const std::size_t at = inserted[k];
    while (to > at + 1) a[--to] = a[--from];
    --to;
    a[at] = fill(at, k);
  }
}

}  // namespace ff
