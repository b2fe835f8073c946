// Nearest-neighbour zooms of camera frames into the tracker's small work planes, per pixel
// format, plus the chroma skin tests that thin out the search mask.
// All steps are Q10 (frame pixels per work pixel x 1024). Callers size regions so that every
// sampled pixel lies inside the frame; the kernels do not clamp, except that the packed 4:2:2
// ones keep the chroma of an odd row's last pixel inside the row.
#pragma once

#include <cstdint>

namespace nce::track {

using u8 = uint8_t;

// ---- one-pass colour zooms (packed and RGB formats): grey plus half-size chroma --------------
void ZoomYUV_R8G8B8(u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step, int32_t dstPitch,
                    const u8* src, int32_t width, int32_t height, int32_t chromaPitch);
void ZoomYUV_B8G8R8(u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step, int32_t dstPitch,
                    const u8* src, int32_t width, int32_t height, int32_t chromaPitch);
void ZoomYUV_B8G8R8A8(u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step, int32_t dstPitch,
                      const u8* src, int32_t width, int32_t height, int32_t chromaPitch);
void ZoomYUV_R8G8B8_still(u8* dstY, u8* dstU, u8* dstV, int32_t chromaPitch, int32_t srcPitch, int32_t step,
                          int32_t dstPitch, const u8* src, int32_t width, int32_t height);
void ZoomYUV_B8G8R8_still(u8* dstY, u8* dstU, u8* dstV, int32_t chromaPitch, int32_t srcPitch, int32_t step,
                          int32_t dstPitch, const u8* src, int32_t width, int32_t height);
void ZoomYUV_B8G8R8A8_still(u8* dstY, u8* dstU, u8* dstV, int32_t chromaPitch, int32_t srcPitch, int32_t step,
                            int32_t dstPitch, const u8* src, int32_t width, int32_t height);
void ZoomYUV_YUV422(u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step, int32_t dstPitch,
                    const u8* src, int32_t width, int32_t height, int32_t chromaPitch, int32_t srcWidth);
void ZoomYUV_UYV422(u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step, int32_t dstPitch,
                    const u8* src, int32_t width, int32_t height, int32_t chromaPitch, int32_t srcWidth);
void ZoomYUV_MONOUYV422(u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step, int32_t dstPitch,
                        const u8* src, int32_t width, int32_t height, int32_t chromaPitch, int32_t srcWidth);
void ZoomYUV_NEGUYV422(u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step, int32_t dstPitch,
                       const u8* src, int32_t width, int32_t height, int32_t chromaPitch, int32_t srcWidth);
void ZoomR5G6B5_YUV(u8* dstY, int32_t srcPitch, int32_t step, int32_t dstPitch, int32_t chromaPitch,
                    const u8* src, int32_t width, int32_t height, u8* dstU, u8* dstV);
void ZoomB5G6R5_YUV(u8* dstY, int32_t srcPitch, int32_t step, int32_t dstPitch, int32_t chromaPitch,
                    const u8* src, int32_t width, int32_t height, u8* dstU, u8* dstV);

// Region zoom of a packed or RGB format, by format code: what the mid, fine and sides role
// members run (5-6-5 with the difference form of the chroma). Returns false for other formats.
// srcWidth is the number of frame pixels in a row from src on: the packed 4:2:2 members take the
// chroma of an odd row's last pixel from the last whole pair (the others ignore it).
bool ZoomPackedRegion(uint32_t format, u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step,
                      int32_t dstPitch, const u8* src, int32_t width, int32_t height, int32_t chromaPitch,
                      int32_t srcWidth);
// One-pass colour zoom by format code (0x101/0x105 with their own one-pass rule).
bool ZoomPackedOnePass(uint32_t format, u8* dstY, u8* dstU, u8* dstV, int32_t srcPitch, int32_t step,
                       int32_t dstPitch, const u8* src, int32_t width, int32_t height, int32_t chromaPitch,
                       int32_t srcWidth);
// Bytes per pixel of a packed or RGB format, 0 for planar ones.
int32_t PackedBytesPerPixel(uint32_t format);

// ---- luma plane zooms of planar and semi-planar formats --------------------------------------
void ZoomYUV420Y(u8* dst, int32_t srcPitch, int32_t step, int32_t dstPitch, const u8* src, int32_t width, int32_t height);
void ZoomYUV422HY(u8* dst, int32_t srcPitch, int32_t step, int32_t dstPitch, const u8* src, int32_t width, int32_t height);
void ZoomLPYUV420Y(u8* dst, int32_t srcPitch, int32_t step, int32_t dstPitch, const u8* src, int32_t width, int32_t height);
void ZoomLPYIUV420Y(u8* dst, int32_t srcPitch, int32_t step, int32_t dstPitch, const u8* src, int32_t width, int32_t height);
void ZoomLPYIUV422Y(u8* dst, int32_t srcPitch, int32_t step, int32_t dstPitch, const u8* src, int32_t width, int32_t height);

// ---- chroma zooms (step = twice the luma step), with and without the in-pass skin test -------
// The planar ones read srcU with srcPitch and srcV with srcPitchV.
void ZoomYUV420UV(u8* dstU, u8* dstV, int32_t step, int32_t dstPitch, const u8* srcU, const u8* srcV,
                  int32_t width, int32_t height, int32_t srcPitch, int32_t srcPitchV);
void ZoomYUV422HUV(u8* dstU, u8* dstV, int32_t step, int32_t dstPitch, const u8* srcU, const u8* srcV,
                   int32_t width, int32_t height, int32_t srcPitch, int32_t srcPitchV);
void ZoomLPYIUV420UV(u8* dstU, u8* dstV, int32_t step, int32_t dstPitch, const u8* srcUV, int32_t width,
                     int32_t height, int32_t srcPitch);
void ZoomLPYUV420UV(u8* dstU, u8* dstV, int32_t step, int32_t dstPitch, const u8* srcUV, int32_t width,
                    int32_t height, int32_t srcPitch);
void ZoomLPYIUV422UV(u8* dstU, u8* dstV, int32_t step, int32_t dstPitch, const u8* srcUV, int32_t width,
                     int32_t height, int32_t srcPitch);
void ZoomYUV420UV_WithSkin(u8* dstU, u8* dstV, int32_t step, u8* mask, const u8* srcU, const u8* srcV,
                           int32_t width, int32_t height, int32_t srcPitch, int32_t dstPitch, int32_t maskPitch,
                           int32_t srcPitchV);
void ZoomYUV422HUV_WithSkin(u8* dstU, u8* dstV, int32_t step, u8* mask, const u8* srcU, const u8* srcV,
                            int32_t width, int32_t height, int32_t srcPitch, int32_t dstPitch, int32_t maskPitch,
                            int32_t srcPitchV);
void ZoomLPYIUV420UV_WithSkin(u8* dstU, u8* dstV, int32_t step, u8* mask, const u8* srcUV, int32_t width,
                              int32_t height, int32_t srcPitch, int32_t dstPitch, int32_t maskPitch);
void ZoomLPYUV420UV_WithSkin(u8* dstU, u8* dstV, int32_t step, u8* mask, const u8* srcUV, int32_t width,
                             int32_t height, int32_t srcPitch, int32_t dstPitch, int32_t maskPitch);
void ZoomLPYIUV422UV_WithSkin(u8* dstU, u8* dstV, int32_t step, u8* mask, const u8* srcUV, int32_t width,
                              int32_t height, int32_t srcPitch, int32_t dstPitch, int32_t maskPitch);

// ---- skin tests on written chroma planes (mask: 0 off, 1 searched, >= 2 tracked face) --------
void SkinMaskFine(const u8* u, int32_t uPitch, const u8* v, int32_t vPitch, u8* mask, int32_t maskPitch,
                  int32_t width, int32_t height);
void SkinMaskCoarse(const u8* u, int32_t uPitch, const u8* v, int32_t vPitch, u8* mask, int32_t maskPitch,
                    int32_t width, int32_t height);
void SkinMaskMono(const u8* u, int32_t uPitch, const u8* v, int32_t vPitch, u8* mask, int32_t maskPitch,
                  int32_t width, int32_t height);

// ---- window zooms for local re-detection ------------------------------------------------------
using WindowZoomFn = void (*)(u8* dst, int32_t dstPitch, const void* src, int32_t srcPitch, int32_t srcWidth,
                              int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, float scale, int32_t cx,
                              int32_t cy);
void ZoomR8G8B8Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
void ZoomB8G8R8Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
void ZoomB8G8R8A8Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
void ZoomR5G6B5Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
void ZoomB5G6R5Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
void ZoomYUV422Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
void ZoomUYV422Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
void ZoomNEGUYV422Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
// Planar family: src is plane 0 itself (the caller passes the luma plane and its pitch).
void ZoomYUV420Y_NN_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
void ZoomYUV420Y_bilinear_rect(u8*, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t);
// Window zoom of a format code, or null.
WindowZoomFn WindowZoomForFormat(uint32_t format);
// Whole-image bilinear shrink with a Q10 step (pyramid levels). srcWidth/srcHeight bound the reads.
void ZoomYUV420Y_bilinear(u8* dst, int32_t srcPitch, int32_t step, int32_t dstPitch, const u8* src, int32_t width,
                          int32_t height, int32_t srcWidth, int32_t srcHeight);

}  // namespace nce::track
