/* Older prior, initial-region and mask-history members of the matting library. The matting
 * drivers no longer use them; they stay exported for hosts that built on them. Planes are
 * byte planes unless said; colour planes hold three bytes per pixel. */
#ifndef NORVALE_VMSKD_OLDER_H
#define NORVALE_VMSKD_OLDER_H

#include "norvale/vmskd.h"

NCE_EXTERN_C_BEGIN

/* Clears the plane, fills rows y0 .. y0 + (y1 - y0) / 5 (exclusive) and below them the bowl
 * under a parabola through the base ends x0, x1 with its apex at row y1; columns are narrowed
 * by (x1 - x0) / 6 on each side. box: the filled columns and rows (right and bottom
 * exclusive). x1 <= x0 or y1 <= y0 fills nothing; an end outside the 32-bit range gives
 * -4002. */
NCE_API int32_t qfvideomskd_Parabola(VmskdPlane* plane, int64_t x0, int64_t x1, int64_t y0, int64_t y1, QVL_RECT* box);
/* The parabola prior of a face rectangle: rows t + 0.4 h to t + 0.85 h, columns l + w / 6 to
 * l + 0.85 w. */
NCE_API int32_t qfvideomskd_Generate_Prior_Map5(VmskdPlane* plane, const QVL_RECT* rect, QVL_RECT* box);
/* The parabola prior drawn into out from a 0/255 face mask of the same size: crown, sides and
 * chin are the first row, the outer columns and the last row whose share of pixels below 255
 * is under 0.8, 0.85 and 0.9; the sides are shifted so that their middle lies between 15/32
 * and 17/32 of the width. -4002 when no row or column qualifies. */
NCE_API int32_t qfvideomskd_Generate_Prior_Map4(const VmskdPlane* mask, VmskdPlane* out, QVL_RECT* box);
/* Grows the 255 region of a BGR colour plane by the region's Gaussian: below the face (rows
 * b .. min(b + 2h/3, H - 1), columns l + w/4 .. r - w/4) within 6 var0, 3 var1, 3 var2, and in
 * the forehead box (face top down to the brows for 16 or 95 points, else the top quarter of
 * the face's middle half) within 6 var0, 2 var1, 2 var2. */
NCE_API int32_t qfvideomskd_Extend_InitRegion(const VmskdPlane* image, VmskdPlane* region, const VmskdFace* face);
/* Initial region from 16 or 95 points: the box of the eye corners and mouth points, the bowl
 * below it down to the chin, then the mildest Gaussian removal. -4002 when the rectangle does
 * not meet the image. */
NCE_API int32_t qfvideomskd_InitRegion_By16pts(const VmskdPlane* image, const QVL_RECT* rect, const QVL_POINT* points,
                                               VmskdPlane* region);
NCE_API int32_t qfvideomskd_InitRegion_By95pts(const VmskdPlane* image, const QVL_RECT* rect, const QVL_POINT* points,
                                               VmskdPlane* region);
/* out: the current mask where it is 255; inside the current mask's box and the rectangle's
 * rows, its other pixels become 128 where the previous mask, eroded by 5 and shifted so that
 * the two masks' mean columns meet, is 255. */
NCE_API int32_t qfvideomskd__GetProbalMask_byPre(MHandle hMemMgr, const VmskdPlane* current, const VmskdPlane* previous,
                                                 const QVL_RECT* rect, VmskdPlane* out);
/* In place on the new mask: thin runs erased, then only its regions whose box lies inside the
 * previous mask's box, moved to the new mask's centre and grown by 4, are kept. */
NCE_API int32_t qfvideomskd_ModifyMaskByPreMask(MHandle hMemMgr, VmskdPlane* mask, const VmskdPlane* previous);
/* region: the previous mask eroded by 2 without the pixels far from its YUV Gaussian; the
 * image is BGR (format 16) of the masks' size. */
NCE_API int32_t qfvideomskd_GetInitRegionByPre(MHandle hMemMgr, const VmskdImage* image, const VmskdPlane* previous,
                                               VmskdPlane* region);
/* Refines the mask inside rect (mask pixels) by a band cut of the image zoomed to the mask's
 * scale; face is in mask pixels. The image must be YUYV for the cut. */
NCE_API int32_t qfvideomskd_FaceMatting_Band(MHandle hMemMgr, const VmskdImage* image, VmskdMask* mask,
                                             const QVL_RECT* rect, const VmskdFace* face);

NCE_EXTERN_C_END

#endif
