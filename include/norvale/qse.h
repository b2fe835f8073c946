/* Skin extractor QSE_*: faces of one frame -> byte skin mask by face matting (still and video
 * forms), or a whole-image skin mask by colour lookup table. */
#ifndef NORVALE_QSE_H
#define NORVALE_QSE_H

#include <stdint.h>
#include "norvale/qvl_types.h"
#include "norvale/vmskd.h"

NCE_EXTERN_C_BEGIN

typedef struct QseHandle QseHandle;

#define QSE_MAX_TRACKS 20

NCE_API int32_t QSE_Create(MHandle hMemMgr, QseHandle** ppHandle);
NCE_API void QSE_Release(QseHandle* pHandle);
/* The image form sets the mask's rectangle only on its colour-seed path (three faces or more,
 * or a frame over 16 times face 0's area), to the last face's crop; its matting path and the
 * other forms leave the caller's values in it. */
NCE_API int32_t QSE_Image_SkinExtract(QseHandle* pHandle, const VmskdImage* pImage, const VmskdFaceList* pFaces,
                                      VmskdMask* pMask);
NCE_API int32_t QSE_Video_SkinExtract(QseHandle* pHandle, const VmskdImage* pImage, const VmskdFaceList* pFaces,
                                      VmskdMask* pMask);
NCE_API int32_t QSE_Image_AllSkinExtract(QseHandle* pHandle, const VmskdImage* pImage, VmskdMask* pMask);
NCE_API int32_t QSE_Video_AllSkinExtract(QseHandle* pHandle, const VmskdImage* pImage, VmskdMask* pMask);
NCE_API const ModuleVersion* QSE_GetVersion(void);

NCE_EXTERN_C_END

#endif
