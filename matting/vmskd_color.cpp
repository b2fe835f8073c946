// Colour converters of the matting library: the retouching core's, under the library's own
// names, so that a colour converted here matches theirs byte for byte.
#include <cstdint>

#include "norvale/dm31.h"
#include "norvale/vmskd.h"

extern "C" {

// Forwards colour conversions to the DM31 routines without adding any arithmetic, checks or state.
// Single colours are passed on directly, while the image converters are generated by two macros,
// one for layouts held in a single buffer and one for layouts split into planes. Arguments go
// through unchanged, so the limits on sizes and pitches are those of the DM31 routines.
void qfvideomskd_RGB2YUV(uint32_t rgb, uint32_t* yuv) { DM31RGB2YUV(rgb, yuv); }
void qfvideomskd_YUV2RGB(uint32_t yuv, uint32_t* rgb) { DM31YUV2RGB(yuv, rgb); }
void qfvideomskd_RGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t* y) { DM31RGB2Y(r, g, b, y); }

// The suffix is pasted into both names, so an entry only builds if a DM31 routine with the same
// suffix and a compatible signature exists.
#define VMSKD_CC(n)                                                                              \
  void qfvideomskd_##n(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { \
    DM31##n(s, sp, d, dp, w, h);                                                                 \
  }
// One entry makes both directions. P holds the plane pointers and pp the pitches in the same
// order.
#define VMSKD_PLANES(p)                                                                                         \
  void qfvideomskd_BGRIMG2##p(const uint8_t* s, int32_t sp, uint8_t* const* P, const int32_t* pp, uint32_t w, \
                              uint32_t h) {                                                                    \
    DM31BGRIMG2##p(s, sp, P, pp, w, h);                                                                        \
  }                                                                                                            \
  void qfvideomskd_##p##IMG2BGR(uint8_t* const* P, const int32_t* pp, uint8_t* d, int32_t dp, uint32_t w,     \
                                uint32_t h) {                                                                  \
    DM31##p##IMG2BGR(P, pp, d, dp, w, h);                                                                      \
  }
// An image converter is added by one line here, using the macro that fits its layout.
VMSKD_CC(YUVIMG2BGR)
VMSKD_CC(BGRIMG2YUV)
VMSKD_CC(BGRIMG2RGB565)
VMSKD_CC(RGBIMG2RGB565)
VMSKD_CC(RGB565IMG2BGR)
VMSKD_CC(BGRIMG2Y)
VMSKD_CC(BGRIMG2UYVY)
VMSKD_CC(BGRIMG2YUYV)
VMSKD_CC(BGRIMG2Y1VY0U)
VMSKD_CC(BGRIMG2YYUV)
VMSKD_CC(UYVYIMG2BGR)
VMSKD_CC(YUYVIMG2BGR)
VMSKD_CC(Y1VY0UIMG2BGR)
VMSKD_CC(YYUVIMG2BGR)
VMSKD_CC(BGRIMG2Y8U4V4)
VMSKD_CC(Y8U4V4IMG2BGR)
VMSKD_CC(BGRIMG2RGB)
VMSKD_CC(RGBIMG2BGR)
VMSKD_PLANES(YUV420LP)
VMSKD_PLANES(YUV420VU)
VMSKD_PLANES(YUV422LP)
VMSKD_PLANES(YUV444Planar)
VMSKD_PLANES(YUV422Planar)
VMSKD_PLANES(YUV420Planar)
#undef VMSKD_CC
#undef VMSKD_PLANES

}  // extern "C"
