/* A host written in C: every public header compiles as C11, and the engine, the feature-point
   detector's face entry and the tracker's prefilter answer through them with C linkage. */
#include "norvale/dm31.h"
#include "norvale/knt.h"
#include "norvale/mcv.h"
#include "norvale/mmem.h"
#include "norvale/nce_api.h"
#include "norvale/norvale_engine.h"
#include "norvale/qdm.h"
#include "norvale/qeg.h"
#include "norvale/qfd.h"
#include "norvale/qft.h"
#include "norvale/qmfb.h"
#include "norvale/qse.h"
#include "norvale/qvl.h"
#include "norvale/qvl_types.h"
#include "norvale/tavrel.h"
#include "norvale/tavrel_base.h"
#include "norvale/vmskd.h"
#include "norvale/vmskd_older.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  QDE_PARAMETERS p;
  memset(&p, 0, sizeof p);
  p.u32FeatureMask = QDE_FEATURE_ALL;
  p.i32MaxFaceVideo = 1;
  p.i32MaxFaceCapture = 1;
  NDE_ENGINE e = NULL;
  if (NorvaleDetectEngine_Init(&e, &p) != QDE_OK || !e) return 1;
  /* A 64 x 48 grey NV21 frame: no face, so the capture copies it. */
  static uint8_t in[64 * 48 * 3 / 2], out[64 * 48 * 3 / 2];
  memset(in, 90, sizeof in);
  QSVL_OFFSCREEN fi, fo;
  memset(&fi, 0, sizeof fi);
  fi.u32PixelArrayFormat = QSVL_FMT_NV21;
  fi.i32Width = 64;
  fi.i32Height = 48;
  fi.ppu8Plane[0] = in;
  fi.ppu8Plane[1] = in + 64 * 48;
  fi.pi32Pitch[0] = fi.pi32Pitch[1] = 64;
  fo = fi;
  fo.ppu8Plane[0] = out;
  fo.ppu8Plane[1] = out + 64 * 48;
  const int64_t rc = NorvaleDetectEngine_BeautyForCapture(e, &fi, &fo);
  const char* v = NorvaleDetectEngine_GetVersion(e);
  /* The face entry of the feature-point detector with the library's own models: a flat grey
     buffer holds no face and gets the default points. */
  static uint8_t bgr[100 * 3 * 80];
  memset(bgr, 128, sizeof bgr);
  const QmfbModels models = {qfFaceModel, NULL, qfNoseModel, qfMouthModel};
  QVL_RECT face = {1, 2, 3, 4};
  QVL_POINT pts[4];
  const int32_t frc = DetectFaceAndFeature(NULL, &models, bgr, 100, 80, 24, &face, pts);
  /* The tracker's eye-band prefilter on a flat window of an integral image (grid of orientation
     1: corners at 4 + 4c, 4 + 4r): equal bands pass. */
  static int32_t sum[33 * 33];
  const int32_t* grid[12];
  for (int y = 0; y <= 32; ++y)
    for (int x = 0; x <= 32; ++x) sum[y * 33 + x] = 50 * x * y;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) grid[4 * r + c] = sum + (4 + 4 * c) + 33 * (4 + 4 * r);
  const int prefilter = qfSixSeg1_feature(grid, 0) == 1 && qfSixSeg1_feature_Looser(grid, 0) == 1 &&
                        qfSixSeg23_feature(grid, 0, 1) == 1 && qfSixSeg23_feature_Looser(grid, 0, 1) == 1;
  const int ok = rc == 0 && v && memcmp(in, out, sizeof in) == 0 && frc == 0 && pts[0].x == 25 &&
                 pts[0].y == 20 && face.left == 1 && prefilter;
  /* The version block is the engine's own: read it before the engine goes. */
  if (ok) printf("C host: %s\n", v + QDE_VERSION_TEXT_OFFSET);
  return NorvaleDetectEngine_UnInit(e) == QDE_OK && ok ? 0 : 1;
}
