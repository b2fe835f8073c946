// A memory pool on the test's own buffer: its free space at tear-down shows every leak.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "norvale/mmem.h"

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buf_.resize(4 << 20);
    h_ = MMemMgrCreate(buf_.data(), buf_.size());
    free0_ = GetMaxAllocMemSize(h_);
  }
  void TearDown() override {
    EXPECT_EQ(GetMaxAllocMemSize(h_), free0_) << "memory left allocated";
    MMemMgrDestroy(h_);
  }
  std::vector<uint8_t> buf_;
  MHandle h_ = nullptr;
  uint64_t free0_ = 0;
};
