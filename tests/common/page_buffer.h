// Test buffers that end exactly at a page boundary followed by an inaccessible page, so a
// read or write one byte past the end faults even without a sanitizer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

class PageEndBuffer {
 public:
  explicit PageEndBuffer(size_t n) : n_(n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (n + page - 1) / page + 1;
    base_ = static_cast<uint8_t*>(mmap(nullptr, pages_ * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + (pages_ - 1) * page, page, PROT_NONE);
    data_ = base_ + (pages_ - 1) * page - n;
    page_ = page;
  }
  ~PageEndBuffer() { munmap(base_, pages_ * page_); }
  PageEndBuffer(const PageEndBuffer&) = delete;
  PageEndBuffer& operator=(const PageEndBuffer&) = delete;
  uint8_t* data() { return data_; }
  size_t size() const { return n_; }
  void fill_random(std::mt19937& rng) {
    for (size_t i = 0; i < n_; ++i) data_[i] = static_cast<uint8_t>(rng());
  }

 private:
  size_t n_, pages_, page_;
  uint8_t* base_;
  uint8_t* data_;
};
