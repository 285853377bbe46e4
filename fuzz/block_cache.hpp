// Keeps blocks of 4 KiB and more for the next input of a fuzz target, in place of the global
// operator new and delete. Include it in exactly one file of a fuzz binary (the target's): it
// defines the replacements.
//
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// The poisoning macros are no-ops in builds without ASan.
#include <sanitizer/asan_interface.h>

// Every input builds a terminal and a processor, which allocate the same large blocks whatever
// the size (the 2 MiB synchronized-update buffer, a 1 MiB cell block, per-row tables for the
// whole history). Under ASan each fresh block is mapped, its shadow written and unmapped again,
// some 6 ms an input on this machine. So the target keeps blocks of 4 KiB and more for the next
// input, in power-of-two classes. A kept block is poisoned while unused, and the tail beyond the
// requested size while in use, so ASan still reports a use after free or an overflow in it. The
// blocks in use are held only as disguised addresses: one the library loses is still a leak.
namespace {

class BlockCache {
 public:
  void* take(std::size_t n) {
    if (n < kMinBlock || n > kMaxBlock) return plain(n);
    const std::size_t cap = std::bit_ceil(n);
    {
      Lock lock(busy_);
      for (Block& b : blocks_) {
        if (b.idle != nullptr && b.cap == cap) {
          void* p = b.idle;
          b.idle = nullptr;
          b.hidden = hide(p);
          unpoison(p, n);
          ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + n, cap - n);
          return p;
        }
      }
    }
    // Outside the lock: a failing allocation ends the process through paths that allocate.
    void* p = plain(cap);
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + n, cap - n);
    Lock lock(busy_);
    for (Block& b : blocks_) {
      if (b.cap == 0) {
        b = Block{nullptr, hide(p), cap};
        break;
      }
    }
    return p;
  }

  // A sized delete knows whether the block could have been kept at all; the others look.
  void give(void* p, std::size_t n) {
    if (n < kMinBlock || n > kMaxBlock) {
      std::free(p);
      return;
    }
    give(p);
  }

  void give(void* p) {
    if (p == nullptr) return;
    {
      Lock lock(busy_);
      for (Block& b : blocks_) {
        if (b.cap != 0 && b.idle == nullptr && b.hidden == hide(p)) {
          ASAN_POISON_MEMORY_REGION(p, b.cap);
          b.idle = p;
          b.hidden = 0;
          return;
        }
      }
    }
    std::free(p);
  }

 private:
  static constexpr std::size_t kMinBlock = std::size_t{1} << 12;
  // Larger requests go straight to malloc (and fail there when absurd).
  static constexpr std::size_t kMaxBlock = std::size_t{1} << 28;
  static constexpr std::uintptr_t kDisguise = 0xa5a5a5a5a5a5a5a5u;

  // libFuzzer's own threads allocate too.
  class Lock {
   public:
    explicit Lock(std::atomic_flag& flag) : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) {
      }
    }
    ~Lock() { flag_.clear(std::memory_order_release); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::atomic_flag& flag_;
  };

  struct Block {
    void* idle;             // the block while unused, else null
    std::uintptr_t hidden;  // its address, disguised, while in use
    std::size_t cap;        // 0: free slot
  };

  // ASan unpoisons a large region by mapping fresh shadow pages over it, which flushes the TLB
  // of every core and faults the pages in again; pieces this small take a plain memset.
  static constexpr std::size_t kUnpoisonPiece = std::size_t{1} << 18;
  static void unpoison(void* p, std::size_t n) {
    for (std::size_t at = 0; at < n; at += kUnpoisonPiece)
      ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(p) + at, std::min(kUnpoisonPiece, n - at));
  }

  static std::uintptr_t hide(void* p) { return reinterpret_cast<std::uintptr_t>(p) ^ kDisguise; }

  static void* plain(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }

  Block blocks_[256] = {};
  std::atomic_flag busy_;
};

BlockCache& block_cache() {
  static BlockCache cache;
  return cache;
}

}  // namespace

// Every form is replaced, so that no block from the runtime's own operator new meets free().
void* operator new(std::size_t n) { return block_cache().take(n); }
void* operator new[](std::size_t n) { return block_cache().take(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return block_cache().take(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
  return operator new(n, tag);
}
void* operator new(std::size_t n, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(a, (n + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n, std::align_val_t align) { return operator new(n, align); }
void* operator new(std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return operator new(n, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(n, align, tag);
}
// Aligned blocks never enter the cache, so give() hands them to free().
void operator delete(void* p) noexcept { block_cache().give(p); }
void operator delete[](void* p) noexcept { block_cache().give(p); }
void operator delete(void* p, std::size_t n) noexcept { block_cache().give(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { block_cache().give(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { block_cache().give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { block_cache().give(p); }
void operator delete(void* p, std::align_val_t) noexcept { block_cache().give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { block_cache().give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { block_cache().give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { block_cache().give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  block_cache().give(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  block_cache().give(p);
}
