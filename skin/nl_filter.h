// Records of the non-local block filter that the soften-by-mask driver fills per level.
#pragma once

#include <atomic>
#include <cstdint>

#include "norvale/dm31.h"

struct DM31_NLWEIGHTMAP {
  uint8_t* pu8Data;
  int32_t i32Width, i32Height, i32Pitch;
  int32_t i32Left, i32Top, i32Right, i32Bottom;  // margins, 4 each
  int32_t i32RatioX, i32RatioY;                  // level pixels per mask pixel
};

struct DM31_NLLEVEL {
  int64_t i64Keep;  // kept share h', 256 leaves the level as it is
  int64_t i64Channel;
  int64_t i64Level;
  uint32_t u32Mode;
  DM31_CB* pCoarser;
  void* pReserved[2];
};

struct DM31_NLPARAM {
  int64_t i64Keep, i64H, i64Step, i64PreFactor, i64Search, i64Passes;
  DM31_CB* pCoarser;
};

enum : uint32_t {
  DM31_NLMODE_ON = 0x10,
  DM31_NLMODE_NOSEARCH = 0x08,
  DM31_NLMODE_REFINE = 0x04,
  DM31_NLMODE_WEAK = 0x02,
  DM31_NLMODE_PREFILTER = 0x01
};

// Process-wide edge-line switch; read once per level call by every worker.
extern std::atomic<int64_t> g_bDM31EdgeLineFix;

int32_t DM31Flt_Block(MHandle hMemMgr, DM31_CB* block, const DM31_NLWEIGHTMAP* map, const DM31_NLLEVEL* req,
                      DM31_CB* out);
int32_t DM31FLT_NL(MHandle hMemMgr, DM31_CB* in, const DM31_NLWEIGHTMAP* map, const DM31_NLPARAM* p, DM31_CB* out);
int32_t DM31Flt_Block_White(MHandle hMemMgr, DM31_CB* block, const DM31_MASK* mask, int64_t sc, int64_t gain,
                            DM31_CB* out);
int32_t DM31Flt_Block_Black(MHandle hMemMgr, DM31_CB* block, const DM31_MASK* mask, int64_t sc, int64_t gain,
                            DM31_CB* out);
// The darkening curve of the black level (256 entries).
int32_t DM31BlackCurve(MHandle hMemMgr, uint8_t* cv);
