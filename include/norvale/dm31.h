/* Skin-retouching core: image record and formats, colour conversion, memory wrappers, the
 * four-thread worker pool, numeric functions, blocks and Laplacian-type pyramids with their
 * kernels, and the non-local block-matching kernels.
 * Pitches of DM31 images and blocks count elements (every format here has 1-byte elements). */
#ifndef NORVALE_DM31_H
#define NORVALE_DM31_H

#include <stddef.h>
#include <stdint.h>

#include "norvale/mmem.h"
#include "norvale/nce_api.h"
#include "norvale/qvl_types.h"

/* Moves picture data from a DM31_IMG into channel blocks, splits them into Gaussian and detail
   levels for block matching, then rebuilds the levels and stores the pixels back. The block types
   nest: DM31_B sits in DM31_BE, which sits in DM31_CB, and a DM31_CB serves both as a pyramid
   level in DM31_PB and as the moving tile in DM31_CL. DM31_IPB gathers one pyramid per channel,
   and DM31_IPL does the same for a picture walked in tiles. The working order is create, position,
   load, analyse, change, synthesise, store, release. The image and block records do not keep the
   memory-manager handle they were created with, so the caller passes it again on release. */
NCE_EXTERN_C_BEGIN

/* ---------------------------------------------------------------- result codes */
enum DM31Result {
  /* Failures are negative and success is zero. DM31MEventWait can also return the positive
     DM31_WAIT_TIMEOUT, so a test for values below zero does not catch a timeout. */
  DM31_OK = 0,
  DM31_ERR_ARG = -2,        /* null record or argument */
  DM31_ERR_FORMAT = -101,   /* format code not accepted */
  DM31_ERR_SIZE = -102,     /* size or pitch not accepted */
  DM31_ERR_MEMORY = -201,   /* allocation failed */
  DM31_ERR_TYPE = -701,     /* element type not accepted */
  DM31_ERR_NLMODE = -800,   /* non-local mode byte without its 0x10 bit */
  DM31_ERR_NOSEED = -1001   /* no skin-coloured seed */
};

/* ---------------------------------------------------------------- formats and types */
#define DM31_TYPE_U8 0x10u
/* Differs from DM31_TYPE_U8 only in bit 0x100, so a test that masks the code down to its low byte
   takes signed detail data for unsigned pixels. */
#define DM31_TYPE_I8 0x110u
#define DM31_TYPE_U16 0x20u

/* Compare whole codes, not parts. YUV and YUV420Planar both end in 0x13 although one is packed and
   the other planar, and RGB and BGR differ in the single bit 0x00100000. */
#define DM31_FMT_Y 0x10000011u
#define DM31_FMT_YUV 0x00000013u
#define DM31_FMT_RGB 0x00400013u
#define DM31_FMT_BGR 0x00500013u
#define DM31_FMT_RGB565 0x01400013u
#define DM31_FMT_YUYV 0x20000013u
#define DM31_FMT_UYVY 0x21000013u
#define DM31_FMT_Y8U4V4 0x22000013u
#define DM31_FMT_YYUV 0x23000013u
#define DM31_FMT_Y1VY0U 0x24000013u
#define DM31_FMT_YUV444Planar 0x10000013u
#define DM31_FMT_YUV422Planar 0x30000013u
#define DM31_FMT_YUV422LP 0x35000013u
#define DM31_FMT_YUV420Planar 0x50000013u
#define DM31_FMT_YUV420LP 0x51000013u
#define DM31_FMT_YUV420VU 0x52800013u

/* Image record (64 bytes, the layout of QDM_IMG). Chunky view: i32Pitch and pu8Data;
 * planar view: pi32Pitch[] and ppu8Plane[]. pu8Data shares storage with pi32Pitch[2..3]. */
typedef struct DM31_IMG {
  /* The four 32-bit fields fill bytes 0 to 15 and the union starts at byte 16. i32Pitch is
     therefore the same storage as pi32Pitch[0], while pu8Data covers pi32Pitch[2] and [3]. A
     record can hold one view at a time: read pu8Data out before writing the pitches of planes 2
     and 3, or the pointer is destroyed. */
  int32_t i32Width;
  int32_t i32Height;
  uint32_t u32Format;
  uint32_t u32Reserved;
  NCE_ANONYMOUS union {
    NCE_ANONYMOUS struct {
      int32_t pi32Pitch[4];
      uint8_t* ppu8Plane[4];
    };
    NCE_ANONYMOUS struct {
      int32_t i32Pitch;
      int32_t i32PitchReserved;
      uint8_t* pu8Data;
    };
  };
} DM31_IMG;

/* 8-bit mask plane with its valid rectangle (mask pixels, right and bottom exclusive). */
typedef struct DM31_MASK {
  /* rcValid with left 2 and right 8 covers columns 2 to 7, six in all. A rectangle over the whole
     mask has right equal to i64Width and bottom equal to i64Height, so loops must stop before
     those values. */
  uint8_t* pu8Data;
  int64_t i64Pitch;
  int64_t i64Width;
  int64_t i64Height;
  QVL_RECT rcValid;
} DM31_MASK;

/* The record has no field for the manager, so keep hMemMgr and hand the same one to
   DM31ImgRelease. */
NCE_API int32_t DM31ImgCreate(MHandle hMemMgr, DM31_IMG* img, uint32_t u32Format, int64_t width, int64_t height);
NCE_API void DM31ImgRelease(MHandle hMemMgr, DM31_IMG* img);
/* Gets nothing but the record, so the planar view replaces the chunky one in the same 64 bytes.
   Copy the record first where pu8Data is still needed. */
NCE_API int32_t DM31ImgChunky2Plannar(DM31_IMG* img);
/* Copies each row's pixel bytes; an odd-width packed 4:2:2 row (YUYV, UYVY, YYUV, Y1VY0U) also
 * takes the rest of its last pixel pair where both pitches hold it. */
NCE_API int32_t DM31ImgCpy(const DM31_IMG* src, DM31_IMG* dst);
/* Works on the record in place. Copy the 64-byte record first where the unshifted view is still
   needed, above all for the later release. */
NCE_API int32_t DM31ImgOffset(DM31_IMG* img, int64_t x, int64_t y);
/* The return value is the pixel itself, which leaves no room for an error code. Check x and y
   against the record's width and height before the call. */
NCE_API uint32_t DM31ImgGetPixel(const DM31_IMG* img, int64_t x, int64_t y);
NCE_API void DM31ImgSetPixel(DM31_IMG* img, int64_t x, int64_t y, uint32_t u32Value);
NCE_API uint32_t DM31ImgGetY(const DM31_IMG* img, int64_t x, int64_t y);
/* Takes bare planes with 32-bit pitches rather than records, so no format code is checked here and
   the caller must pass one-channel data. */
NCE_API int32_t DM31ImgThresh(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                              int32_t height, int32_t threshold, int32_t mode);
/* The format matters because packed 4:2:2 layouts store pixels in pairs and 4:2:0 layouts share
   one chroma sample among two columns and two rows. */
NCE_API int64_t DM31ImgAlign(uint32_t u32Format, int64_t value);
NCE_API void GrayResize(const uint8_t* src, int64_t srcPitch, int64_t srcWidth, int64_t srcHeight, uint8_t* dst,
                        int64_t dstPitch, int64_t dstWidth, int64_t dstHeight, int32_t mode);

/* ---------------------------------------------------------------- colour conversion */
NCE_API void DM31RGB2YUV(uint32_t u32Rgb, uint32_t* pu32Yuv);
NCE_API void DM31YUV2RGB(uint32_t u32Yuv, uint32_t* pu32Rgb);
NCE_API void DM31RGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t* y);

/* Chunky to chunky: (src, srcPitch in bytes, dst, dstPitch in bytes, width, height). */
#define DM31_CONV_CC(name) \
  NCE_API void name(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height);
/* Planar or semi-planar source to chunky BGR. */
#define DM31_CONV_PC(name)                                                                                    \
  NCE_API void name(uint8_t* const* srcPlanes, const int32_t* srcPitches, uint8_t* dst, int32_t dstPitch, \
                    uint32_t width, uint32_t height);
/* Chunky BGR to a planar or semi-planar destination. */
#define DM31_CONV_CP(name)                                                                                   \
  NCE_API void name(const uint8_t* src, int32_t srcPitch, uint8_t* const* dstPlanes, const int32_t* dstPitches, \
                    uint32_t width, uint32_t height);
/* Each converter has BGR on one side, except DM31RGBIMG2RGB565, so going between two other
   formats, such as YUYV to UYVY, takes two calls with a BGR image between them. They return
   nothing, so formats, sizes and pitches must be checked beforehand. The planar forms take
   parallel arrays of planes and pitches, which match ppu8Plane and pi32Pitch of a planar DM31_IMG.
   Pitches are signed while width and height are unsigned, so avoid mixing them in one expression:
   a negative pitch would turn into a huge positive number. */
DM31_CONV_CC(DM31YUVIMG2BGR)
DM31_CONV_CC(DM31BGRIMG2YUV)
DM31_CONV_CC(DM31BGRIMG2RGB565)
DM31_CONV_CC(DM31RGBIMG2RGB565)
DM31_CONV_CC(DM31RGB565IMG2BGR)
DM31_CONV_CC(DM31BGRIMG2Y)
DM31_CONV_CC(DM31BGRIMG2UYVY)
DM31_CONV_CC(DM31BGRIMG2YUYV)
DM31_CONV_CC(DM31BGRIMG2Y1VY0U)
DM31_CONV_CC(DM31BGRIMG2YYUV)
DM31_CONV_CC(DM31UYVYIMG2BGR)
DM31_CONV_CC(DM31YUYVIMG2BGR)
DM31_CONV_CC(DM31Y1VY0UIMG2BGR)
DM31_CONV_CC(DM31YYUVIMG2BGR)
DM31_CONV_CC(DM31BGRIMG2Y8U4V4)
DM31_CONV_CC(DM31Y8U4V4IMG2BGR)
DM31_CONV_CC(DM31BGRIMG2RGB)
DM31_CONV_CC(DM31RGBIMG2BGR)
DM31_CONV_CP(DM31BGRIMG2YUV420LP)
DM31_CONV_PC(DM31YUV420LPIMG2BGR)
DM31_CONV_CP(DM31BGRIMG2YUV420VU)
DM31_CONV_PC(DM31YUV420VUIMG2BGR)
DM31_CONV_CP(DM31BGRIMG2YUV422LP)
DM31_CONV_PC(DM31YUV422LPIMG2BGR)
DM31_CONV_CP(DM31BGRIMG2YUV444Planar)
DM31_CONV_PC(DM31YUV444PlanarIMG2BGR)
DM31_CONV_CP(DM31BGRIMG2YUV422Planar)
DM31_CONV_PC(DM31YUV422PlanarIMG2BGR)
DM31_CONV_CP(DM31BGRIMG2YUV420Planar)
DM31_CONV_PC(DM31YUV420PlanarIMG2BGR)
#undef DM31_CONV_CC
#undef DM31_CONV_PC
#undef DM31_CONV_CP

NCE_API int32_t DM31ImgFmtTrans(const DM31_IMG* src, DM31_IMG* dst);

/* ---------------------------------------------------------------- memory wrappers */
NCE_API void* DM31JMemAlloc(MHandle hMemMgr, int64_t size);
/* Needs the manager that handed out the block, because the pointer alone does not name it to the
   caller. */
NCE_API void DM31JMemFree(MHandle hMemMgr, void* p);
NCE_API void DM31JMemCpy(void* dst, const void* src, int64_t n);
NCE_API void DM31JMemSet(void* dst, uint8_t value, int64_t n);
NCE_API int64_t DM31JMemLength(int64_t n);
/* The destination comes first here, as in DM31JMemCpy, while DM31ImgCpy and the colour converters
   take the source first. Copying row by row allows the two pitches to differ: with rowBytes 30 and
   pitches 32 and 40, the bytes past column 29 are row padding and not part of the copy. */
NCE_API void DM31JImgMemCpy(uint8_t* dst, int64_t dstPitch, const uint8_t* src, int64_t srcPitch, int64_t rowBytes,
                            uint64_t rows);
/* A buffer given here must stay in place until DM31JMemMgrDestroy. Release whatever was allocated
   through the handle before destroying it, since the release functions need that handle. */
NCE_API MHandle DM31JMemMgrCreate(void* buffer, int64_t size);
NCE_API void DM31JMemMgrDestroy(MHandle hMemMgr);
NCE_API int64_t DM31JGetMaxAllocMemSize(MHandle hMemMgr);

/* ---------------------------------------------------------------- worker pool */
typedef struct DM31_THREAD DM31_THREAD; /* four workers; opaque */
/* Auto-reset means that one signal lets one wait through and is then cleared. A signal sent before
   the wait is remembered, so it is not lost, but signals are not counted: two signals followed by
   two waits let the first wait through and leave the second waiting. */
typedef struct DM31_MEVENT DM31_MEVENT; /* auto-reset event with a remembered signal */
typedef struct DM31_MLOCK DM31_MLOCK;
/* Create, then DM31MThreadExit to join, then DM31MThreadDestory to free. Destroying directly is
   also possible, since it joins first if that has not happened yet, but then the call blocks until
   the thread function returns. */
typedef struct DM31_MTHREAD DM31_MTHREAD; /* joinable thread handle */
/* Because the result is dropped, a task that can fail has to leave its status in the structure arg
   points to. Tasks must not wait for one another: without workers they run one after the other on
   the caller's thread, and a task waiting for a later one would never return. */
typedef int32_t (*DM31_TASKFN)(void* arg); /* result ignored */
typedef void* (*DM31_THREADFN)(void* arg);

/* Positive, unlike the error codes, so callers can tell a timeout from a failure. A wait with
   timeout -1 has no limit and does not end this way. */
#define DM31_WAIT_TIMEOUT 1 /* DM31MEventWait: a finite wait ended without a signal */

/* Delivers the pool through ppPool. A pool may end up without workers, and DM31DoWork_Parallel
   still completes its tasks in that case, so callers need no separate serial path. */
NCE_API int32_t DM31Thread_Init(MHandle hMemMgr, DM31_THREAD** ppPool);
/* Call it when no parallel run is in progress, since a running call still uses the pool. */
NCE_API void DM31Thread_UnInit(DM31_THREAD* pool);
/* Takes no pool, so it says nothing about a particular one. Use DM31Thread_WorkerNum to learn
   whether a given pool really has its workers. */
NCE_API int32_t DM31Thread_GetCounts(void);
/* Runs fn(args[i]) for i < n and returns when every task has returned. A null pool, or one
 * without workers, runs the tasks on the caller's thread. */
NCE_API void DM31DoWork_Parallel(DM31_THREAD* pool, DM31_TASKFN fn, void** args, int64_t n);
/* Takes an array of functions beside the array of arguments, so both must hold at least n entries.
   Use it where the parallel jobs differ in code and not just in data. */
NCE_API void DM31DoWorkEx_Parallel_Common(DM31_THREAD* pool, DM31_TASKFN* fns, void** args, int64_t n);
NCE_API int64_t DM31Thread_WorkerNum(const DM31_THREAD* pool); /* 4, or 0 for null/failed */

/* The event belongs to the manager passed here, and DM31MEventDestroy must get the same one.
   Destroy it only once no thread can still wait on it or signal it. */
NCE_API DM31_MEVENT* DM31MEventCreate(MHandle hMemMgr);
NCE_API int32_t DM31MEventDestroy(MHandle hMemMgr, DM31_MEVENT* ev);
/* timeout -1: wait for the signal; >= 0: wait at most that many milliseconds. */
NCE_API int32_t DM31MEventWait(DM31_MEVENT* ev, int32_t timeout);
NCE_API int32_t DM31MEventSignal(DM31_MEVENT* ev);
/* The thread gets the bare pointer arg, so what it points to must outlive the thread. A local
   variable of the creating function is fine only if that function joins before it returns. */
NCE_API DM31_MTHREAD* DM31MThreadCreate(DM31_THREADFN fn, void* arg);
/* Called by another thread, not from inside the one that ends, since a thread cannot join itself.
   It blocks until the thread function has returned. */
NCE_API int32_t DM31MThreadExit(DM31_MTHREAD* h);     /* joins (once) */
NCE_API int32_t DM31MThreadDestory(DM31_MTHREAD* h);  /* joins if not yet joined, frees */
/* Init takes the manager while DM31MLockDestroy gets just the lock, so the manager must still
   exist when the lock is destroyed. */
NCE_API int32_t DM31MLockInit(MHandle hMemMgr, DM31_MLOCK** ppLock);
NCE_API int32_t DM31MLockDestroy(DM31_MLOCK* lock);
/* Pair each successful call with DM31MUnLock on the same thread, on error paths too, or the next
   thread to lock waits forever. */
NCE_API int32_t DM31MLock(DM31_MLOCK* lock);
NCE_API int32_t DM31MUnLock(DM31_MLOCK* lock);
/* The unit is whole seconds, while DM31MEventWait counts milliseconds: 5 here means five seconds,
   5 there five thousandths. */
NCE_API void DM31MSleep(int64_t seconds); /* 0 yields */

/* ---------------------------------------------------------------- numeric functions */
typedef struct DM31_EXPTABLES {
  /* E1 and E2 have one entry more than 4096 and 256, so index 4096 of E1 and index 256 of E2 are
     still legal. Shortening either table would turn the top index into a read past the end. */
  double E0[90];
  double E1[4097];
  double E2[257];
} DM31_EXPTABLES;
typedef struct DM31_LOGTABLES {
  /* Sized like the exponent tables, with valid indexes 0 to 4096 here and 0 to 1024 in L2. */
  double L1[4097];
  double L2[1025];
} DM31_LOGTABLES;
/* Indexes run from 0 to 360 with both ends included. The entries are unsigned, so no negative
   value can be read from the table directly. */
extern NCE_API const uint16_t g_DM_wCOS1024[361];
/* Constant data, so worker tasks can read both table sets at the same time without a lock. */
extern NCE_API const DM31_EXPTABLES DM31_ExpTables;
extern NCE_API const DM31_LOGTABLES DM31_LogTables;

/* Arguments and results of this group are float even though the tables hold double, so a double
   passed in is rounded first and long sums of results gather float error. */
NCE_API float DM31FSQRT(float x);
NCE_API float DM31FACOS(float x);
NCE_API float DM31FATAN(float x);
NCE_API float DM31FEXP(float x);
NCE_API float DM31FLOG(float x);
NCE_API float DM31FPOW(float x, float y);

typedef struct DM31_BIGNUM {
  /* The number is i32High * 2^32 + u32Low in two's complement. Minus five is low word 0xFFFFFFFB
     with high word -1, so the sign sits in the high word alone and the low word must be treated as
     unsigned in carries and comparisons. */
  uint32_t u32Low;
  int32_t i32High;
} DM31_BIGNUM;
NCE_API void DM31BigNum_InitFrom32(int32_t v, DM31_BIGNUM* out);
/* Returns an unsigned word where the neighbouring functions return int32_t, so do not test the
   result for a negative error code. */
NCE_API uint32_t DM31BigNum_Shr(const DM31_BIGNUM* in, int32_t n, DM31_BIGNUM* out);
NCE_API int32_t DM31BigNumAdd(const DM31_BIGNUM* a, const DM31_BIGNUM* b, DM31_BIGNUM* out);
NCE_API int32_t DM31BigNumSub(const DM31_BIGNUM* a, const DM31_BIGNUM* b, DM31_BIGNUM* out);
/* The most negative value, high word 0x80000000 with low word 0, has no positive counterpart in
   this layout. */
NCE_API int32_t DM31BigNumAbs(const DM31_BIGNUM* a, DM31_BIGNUM* out);
/* The full product needs all 64 bits: 0xFFFFFFFF squared is 0xFFFFFFFE00000001. Its high word
   reads as -2 in i32High, so a large unsigned product looks negative to the signed functions. */
NCE_API int32_t DM31BigNumMulU32(uint32_t a, uint32_t b, DM31_BIGNUM* out);
/* Two 64-bit operands can give a product of up to 128 bits, but out holds 64. Callers must keep
   the operands small enough for the result to fit. */
NCE_API int32_t DM31BigNumsignedMul(const DM31_BIGNUM* a, const DM31_BIGNUM* b, DM31_BIGNUM* out);

/* ---------------------------------------------------------------- blocks */
/* Plain block: pitch in elements; a block that allocated pu8Data owns it. */
typedef struct DM31_B {
  /* Element (x, y) lies at y * i32Pitch + x elements from here. With a two-byte type the byte
     offset is twice that, because the pitch counts elements and this pointer counts bytes. No
     field tells an owner from a view, so the code that made the block must remember which one may
     be released. */
  uint8_t* pu8Data;
  uint32_t u32Type;
  int32_t i32Width;
  int32_t i32Height;
  int32_t i32Pitch;
} DM31_B;

/* Bordered block: inner part = columns left..width-right-1, rows top..height-bottom-1. */
typedef struct DM31_BE {
  /* b's width and height include the margins. An inner width of 8 with margins of 2 on both sides
     needs i32Width 12, and the inner part is columns 2 to 9. rcMargin holds four thicknesses, not
     corner coordinates as rcValid in DM31_MASK does. */
  DM31_B b;
  QVL_RECT rcMargin;
} DM31_BE;

/* Channel block: ptPos = image coordinates of the inner part's first element;
 * i32ImgWidth/Height = the channel plane's size at this block's resolution. */
typedef struct DM31_CB {
  /* Block column c shows image column ptPos.x - left margin + c. With position 16 and a left
     margin of 2, block column 0 shows image column 14. At position 0 the same margin would show
     columns -2 and -1, which do not exist and have to be filled by mirroring. The image size is
     kept here so that this can be worked out for each level by itself. */
  DM31_BE be;
  QVL_POINT ptPos;
  int32_t i32ImgWidth;
  int32_t i32ImgHeight;
} DM31_CB;

/* Takes one number for the whole rectangle, so margins that differ from side to side must be set
   field by field. */
NCE_API QVL_RECT DM31SetRectExt(int32_t v);
NCE_API int32_t DM31B_Init_Ex(MHandle hMemMgr, DM31_B* b, uint32_t type, int32_t width, int32_t height);
NCE_API int32_t DM31B_Create(MHandle hMemMgr, DM31_B* b, uint32_t type, int32_t width, int32_t height);
NCE_API void DM31B_Release(MHandle hMemMgr, DM31_B* b);
/* load selects the direction, which is why image is not const. The const on b protects the record,
   not the pixels it points to. Pixel x of a channel is at x * channelStep + channelOffset in its
   row: luma of YUYV has step 2 and offset 0, so pixel 3 is at byte 6, while in UYVY the offset is
   1 and the byte is 7. */
NCE_API void DM31B_UpdateBlock(const DM31_B* b, uint8_t* image, int32_t imagePitch, uint32_t imageType,
                               int32_t channelStep, int32_t channelOffset, int32_t x, int32_t y, int32_t load);
NCE_API int32_t DM31BE_Init_Ex(MHandle hMemMgr, DM31_BE* be, uint32_t type, const QVL_RECT* margins, int32_t width,
                               int32_t height);
/* Gets no manager, unlike DM31BE_Init_Ex, so the pixel storage has to come from the caller. */
NCE_API int32_t DM31BE_Init(DM31_BE* be, uint32_t type, const QVL_RECT* margins, int32_t width, int32_t height);
NCE_API void DM31BE_Release(MHandle hMemMgr, DM31_BE* be);
/* Returns a view: the pointer moves past the top and left margins, the size shrinks by the margins
   and the pitch stays that of the bordered block. The pixels still belong to be, so never pass the
   result to DM31B_Release. */
NCE_API DM31_B DM31BE_ValidBlock(const DM31_BE* be);
NCE_API int32_t DM31CB_Init_Ex(MHandle hMemMgr, DM31_CB* cb, uint32_t type, const QVL_RECT* margins,
                               const int32_t size[2], int32_t imgWidth, int32_t imgHeight);
NCE_API void DM31CB_Release(MHandle hMemMgr, DM31_CB* cb);
/* Has no x and y arguments because the place in the image comes from ptPos. Position the block
   first, or pixels move to or from the previous tile's place. */
NCE_API void DM31CB_UpdateValid(const DM31_CB* cb, int32_t load, uint8_t* image, int32_t imagePitch,
                                uint32_t imageType, int32_t channelStep, int32_t channelOffset);
NCE_API void DM31CB_OffSetValidRect(DM31_CB* cb, int32_t x, int32_t y);
/* valid marks the elements that hold real data, and the rest of the block is filled from them.
   Load the valid part first, because a later load does not refresh the mirrored border, which
   would keep the old pixels. */
NCE_API void DM31MirrorFill(uint8_t* data, int32_t width, int32_t height, int32_t pitch, uint32_t type,
                            const QVL_RECT* valid);
/* Works out the valid part from the block's own position and image size, so those must already
   describe the current tile. The record is const but its border pixels are written. */
NCE_API void DM31CB_AutoMirrorFill(const DM31_CB* cb, int32_t extRight, int32_t extBottom);
/* Destination first, and the same holds for DM31ExpandYBlock, where the image is the destination
   and the mask limits which pixels are changed. */
NCE_API int32_t DM31ReduceYBlock(MHandle hMemMgr, DM31_CB* dst, const DM31_IMG* img);
NCE_API int32_t DM31ExpandYBlock(DM31_IMG* img, const DM31_CB* src, int32_t cellWidth, int32_t cellHeight,
                                 const DM31_MASK* mask);

/* ---------------------------------------------------------------- channel access, arithmetic */
#define DM31_ACCESS3(name)                                                                                   \
  NCE_API void name(uint8_t* image, int32_t imagePitch, uint8_t* Y, int32_t YPitch, uint8_t* U, int32_t UPitch, \
                    uint8_t* V, int32_t VPitch, int32_t w, int32_t h, int32_t load);
/* The plain, _C and _Arm forms share one signature and can stand in for each other, so a change to
   what one of them produces must be made in the others too. In 4:2:2 data two pixels share one U
   and one V: a row of 6 pixels is 12 packed bytes and yields 6 Y, 3 U and 3 V samples. */
DM31_ACCESS3(DM31AccessChannel_YC1YC2)
DM31_ACCESS3(DM31AccessChannel_YC1YC2_C)
DM31_ACCESS3(DM31AccessChannel_YC1YC2_Arm)
DM31_ACCESS3(DM31AccessChannel_C1YC2Y)
DM31_ACCESS3(DM31AccessChannel_C1YC2Y_C)
DM31_ACCESS3(DM31AccessChannel_C1YC2Y_Arm)
DM31_ACCESS3(DM31AccessChannel_Y1VY0U)
DM31_ACCESS3(DM31AccessChannel_Y8C44)
#undef DM31_ACCESS3
NCE_API void DM31AccessChannel_YC1C2(uint8_t* image, int32_t imagePitch, uint32_t imageType, uint8_t* Y,
                                     int32_t YPitch, uint8_t* U, int32_t UPitch, uint8_t* V, int32_t VPitch,
                                     uint32_t planeType, int32_t w, int32_t h, int32_t load);
#define DM31_ACCESSPAIR(name)                                                                              \
  NCE_API void name(uint8_t* pair, int32_t pairPitch, uint8_t* U, int32_t UPitch, uint8_t* V, int32_t VPitch, \
                    int32_t n, int32_t h, int32_t load);
/* Splits or merges a plane of interleaved chroma, as semi-planar images store it. Swapping the U
   and V arguments turns one chroma order into the other. */
DM31_ACCESSPAIR(DM31AccessChannel_C1C2)
DM31_ACCESSPAIR(DM31AccessChannel_C1C2_C)
DM31_ACCESSPAIR(DM31AccessChannel_C1C2_Arm)
#undef DM31_ACCESSPAIR
NCE_API int32_t DM31AccessChannel(uint8_t* image, int32_t imagePitch, uint8_t* plane, int32_t planePitch, int32_t w,
                                  int32_t h, int32_t step, int32_t offset, uint32_t type, int32_t load);
#define DM31_ACCESSY(name) \
  NCE_API void name(uint8_t* image, int32_t imagePitch, uint8_t* Y, int32_t YPitch, int32_t w, int32_t h, int32_t load);
/* One signature for the different layouts lets a caller choose a function by format and then call
   it uniformly. YUV layouts store luma as bytes that can be copied, whereas the RGB ones store
   none, so there Y has to be computed from the colour components. */
DM31_ACCESSY(DM31AccessLuminChannel_Y8C44)
DM31_ACCESSY(DM31AccessLuminChannel_Y1VY0U)
DM31_ACCESSY(DM31AccessLuminChannel_Y2C11)
DM31_ACCESSY(DM31AccessLuminChannel_RGB888)
DM31_ACCESSY(DM31AccessLuminChannel_BGR888)
DM31_ACCESSY(DM31AccessLuminChannel_RGB565)
DM31_ACCESSY(DM31AccessLuminChannel_YUYV_Arm)
#undef DM31_ACCESSY

NCE_API int32_t DM31ImgSubtract(const void* a, int32_t aPitch, uint32_t aType, const void* b, int32_t bPitch,
                                uint32_t bType, void* d, int32_t dPitch, uint32_t dType, int32_t w, int32_t h);
/* The type codes tell how to read the void pointers, so each must match its buffer. Sums need care
   at the range ends: 250 plus a detail value of 20 is 270, above the 255 a U8 result can hold. */
NCE_API int32_t DM31ImgAdd(const void* a, int32_t aPitch, uint32_t aType, const void* b, int32_t bPitch,
                           uint32_t bType, void* d, int32_t dPitch, uint32_t dType, int32_t w, int32_t h);
NCE_API int32_t DM31ImgMulti(const void* s, int32_t sPitch, uint32_t sType, void* d, int32_t dPitch, uint32_t dType,
                             int32_t w, int32_t h, int64_t factor);
NCE_API int32_t DM31ImgTune(const void* s, int32_t sPitch, uint32_t sType, void* d, int32_t dPitch, uint32_t dType,
                            int32_t w, int32_t h, int64_t offset, int64_t gain);
/* The difference of two U8 pixels spans -255 to 255, but an I8 element holds -128 to 127. A
   difference such as 200 - 50 = 150 does not fit, so adding it back cannot restore the pixel
   exactly. */
NCE_API void DM31ImgSubtract_U8_U8_I8_ARM(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch,
                                          int8_t* d, int32_t dPitch, int32_t w, int32_t h);
NCE_API void DM31ImgAdd_U8_I8_U8_ARM(const uint8_t* a, int32_t aPitch, const int8_t* b, int32_t bPitch, uint8_t* d,
                                     int32_t dPitch, int32_t w, int32_t h);
NCE_API void DM31ImgMultiConst_I8_ARM(const int8_t* s, int32_t sPitch, int8_t* d, int32_t dPitch, int32_t w,
                                      int32_t h, int32_t factor);

/* ---------------------------------------------------------------- pyramid kernels */
NCE_API int32_t DM31ReduceBlock(MHandle hMemMgr, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                                int32_t srcHeight, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t* dst,
                                int32_t dstPitch, uint32_t type);
/* Destination first, while DM31ReduceBlock takes the source first. It also has no manager
   argument, so it gets no scratch memory that way. */
NCE_API int32_t DM31ExpandBlock(uint8_t* dst, int32_t dstPitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                const uint8_t* src, int32_t srcPitch, int32_t W, int32_t H, uint32_t type);
/* fine is both input and output: subtracting the expanded coarse level leaves the detail in the
   same buffer. With a fine pixel of 120 and an expanded value of 110, 10 remains. Copy the fine
   level beforehand if it is still needed, and read the result as signed from then on. */
NCE_API int32_t DM31AnalysisBlock(MHandle hMemMgr, uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1,
                                  int32_t y0, int32_t y1, const uint8_t* coarse, int32_t coarsePitch, int32_t W,
                                  int32_t H, uint32_t type);
/* The inverse step, also in place: the detail of 10 plus the expanded 110 gives 120 again. Use the
   same coarse level and the same region as in the analysis, because another coarse value shifts
   the result by the difference. */
NCE_API int32_t DM31SynthesisBlock(MHandle hMemMgr, uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1,
                                   int32_t y0, int32_t y1, const uint8_t* coarse, int32_t coarsePitch, int32_t W,
                                   int32_t H, uint32_t type);
#define DM31_REDUCEK(name)                                                                                     \
  NCE_API void name(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, int32_t x0, \
                    int32_t x1, int32_t y0, int32_t y1, uint8_t* dst, int32_t dstPitch);
/* These kernels get no manager and return nothing, so size and type checks belong in the wrapper
   DM31ReduceBlock. */
DM31_REDUCEK(DM31ReduceBlock_U8_C)
DM31_REDUCEK(DM31ReduceBlock_U8_Arm)
#undef DM31_REDUCEK
#define DM31_FINEK(name)                                                                                     \
  NCE_API void name(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,      \
                    const uint8_t* coarse, int32_t coarsePitch, int32_t W, int32_t H);
DM31_FINEK(DM31ExpandBlock_U8_C)
DM31_FINEK(DM31ExpandBlock_U8_Arm)
DM31_FINEK(DM31AnalysisBlock_U8_C)
DM31_FINEK(DM31AnalysisBlock_U8_Arm)
DM31_FINEK(DM31SynthesisBlock_U8_C)
DM31_FINEK(DM31SynthesisBlock_U8_Arm)
#undef DM31_FINEK
NCE_API int32_t DM31ReduceRect(MHandle hMemMgr, const uint8_t* src, const QVL_RECT* srcArea, int32_t srcPitch,
                               const QVL_RECT* region, uint8_t* dst, const QVL_RECT* dstArea, int32_t dstPitch,
                               uint32_t type);
/* Each buffer comes with its own area rectangle, so the region must be covered by what dstArea and
   srcArea describe and not just by the pitch. */
NCE_API int32_t DM31ExpandRect(uint8_t* dst, const QVL_RECT* dstArea, int32_t dstPitch, const QVL_RECT* region,
                               const uint8_t* src, const QVL_RECT* srcArea, int32_t srcPitch, uint32_t type);
/* Packed 4:2:2 luma reduce and mask-gated expand (exported, no engine caller). */
#define DM31_REDUCEY(name)                                                                                   \
  NCE_API int32_t name(const uint8_t* img, int32_t pitch, int32_t imgWidth, int32_t imgHeight, int32_t x0, \
                       int32_t x1, int32_t y0, int32_t y1, uint8_t* dst, int32_t dstPitch);
/* Read luma straight from the packed picture without unpacking it first. Pixel x sits at byte 2x
   in YUYV and 2x + 1 in UYVY, so the filter must step over the chroma bytes in between. */
DM31_REDUCEY(DM31ReduceYBlock_YUYV)
DM31_REDUCEY(DM31ReduceYBlock_UYVY)
DM31_REDUCEY(DM31ReduceYBlock_Y1VY0U)
DM31_REDUCEY(DM31ReduceYBlock_YUYV_C)
DM31_REDUCEY(DM31ReduceYBlock_UYVY_C)
DM31_REDUCEY(DM31ReduceYBlock_Y1VY0U_C)
DM31_REDUCEY(DM31ReduceYBlock_YUYV_ARM)
DM31_REDUCEY(DM31ReduceYBlock_UYVY_ARM)
DM31_REDUCEY(DM31ReduceYBlock_Y1VY0U_ARM)
#undef DM31_REDUCEY
#define DM31_EXPANDM(name)                                                                                    \
  NCE_API int32_t name(uint8_t* img, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,         \
                       const uint8_t* coarse, int32_t coarsePitch, int32_t W, int32_t H, const uint8_t* mask, \
                       int32_t maskPitch, int32_t cellWidth, int32_t cellHeight);
DM31_EXPANDM(DM31ExpandYBlock_YUYV)
DM31_EXPANDM(DM31ExpandYBlock_UYVY)
DM31_EXPANDM(DM31ExpandYBlock_Y1VY0U)
DM31_EXPANDM(DM31ExpandYBlock_YUYV_C)
DM31_EXPANDM(DM31ExpandYBlock_UYVY_C)
DM31_EXPANDM(DM31ExpandYBlock_Y1VY0U_C)
DM31_EXPANDM(DM31ExpandYBlock_YUYV_ARM)
DM31_EXPANDM(DM31ExpandYBlock_UYVY_ARM)
DM31_EXPANDM(DM31ExpandYBlock_Y1VY0U_ARM)
DM31_EXPANDM(DM31ExpandBlockByMask)
DM31_EXPANDM(DM31ExpandBlockByMask_C)
#undef DM31_EXPANDM

/* ---------------------------------------------------------------- pyramid blocks */
/* One channel: pGauss[0..L-1] Gaussian levels (U8), pDetail = pGauss + L, L-1 detail levels (I8). */
typedef struct DM31_PB {
  /* Both arrays lie in one run of 2L - 1 blocks. With three levels, pGauss[0..2] is followed by
     pDetail[0..1], which is pGauss + 3. The array is therefore freed once, through pGauss. The
     coarsest level has no detail, so detail loops must stop at L - 1. */
  int32_t i32Levels;
  DM31_CB* pGauss;
  DM31_CB* pDetail;
} DM31_PB;

/* Image block: one pyramid per channel, index 0 luma (or the first byte of a 3-byte layout). */
typedef struct DM31_IPB {
  /* Luma and chroma can have different numbers of levels, so take the count from each pPyramid[i]
     and not from the first. */
  int32_t i32Channels;
  DM31_PB* pPyramid;
} DM31_IPB;

NCE_API int32_t DM31IPB_Init_Ex(MHandle hMemMgr, DM31_IPB* ipb, uint32_t format, int32_t width, int32_t height,
                                const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB,
                                int32_t lumaLevels, int32_t chromaLevels, int32_t share);
NCE_API int32_t DM31IPB_Create(MHandle hMemMgr, DM31_IPB* ipb, uint32_t format, int32_t width, int32_t height,
                               const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB,
                               int32_t lumaLevels, int32_t chromaLevels, int32_t share);
/* Gets counts but no picture size or margins, so it can set up the pyramid and level records but
   not their pixels. Undo it with DM31IPB_ReleaseFrame, and use DM31IPB_Release for a block from
   DM31IPB_Create. */
NCE_API int32_t DM31IPB_CreateFrame(MHandle hMemMgr, DM31_IPB* ipb, int32_t channels, int32_t lumaLevels,
                                    int32_t chromaLevels);
NCE_API void DM31IPB_ReleaseFrame(MHandle hMemMgr, DM31_IPB* ipb);
NCE_API void DM31IPB_Release(MHandle hMemMgr, DM31_IPB* ipb);
NCE_API int32_t DM31PB_Init_Ex(MHandle hMemMgr, DM31_PB* pb, uint32_t type, int32_t imgWidth, int32_t imgHeight,
                               const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB,
                               int32_t levels, int32_t share);
NCE_API int32_t DM31PB_Create(MHandle hMemMgr, DM31_PB* pb, uint32_t type, int32_t imgWidth, int32_t imgHeight,
                              const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB,
                              int32_t levels, int32_t share);
/* The one-channel form of the frame step: a record array for the given number of levels, paired
   with DM31PB_ReleaseFrame. */
NCE_API int32_t DM31PB_CreateFrame(MHandle hMemMgr, DM31_PB* pb, int32_t levels);
NCE_API void DM31PB_ReleaseFrame(MHandle hMemMgr, DM31_PB* pb);
NCE_API void DM31PB_Release(MHandle hMemMgr, DM31_PB* pb);
/* Also takes a new block size and image size, whereas DM31IPB_SetPos moves the block and leaves
   both alone. The storage was sized at creation, so the new size must fit into it. */
NCE_API int32_t DM31IPB_SetPosEx(DM31_IPB* ipb, int32_t x, int32_t y, int32_t width, int32_t height,
                                 int32_t imgWidth, int32_t imgHeight);
NCE_API void DM31PB_SetPosEx(DM31_PB* pb, int32_t x, int32_t y, int32_t width, int32_t height, int32_t imgWidth,
                             int32_t imgHeight);
NCE_API int32_t DM31IPB_SetPos(DM31_IPB* ipb, int32_t x, int32_t y);
NCE_API void DM31PB_SetPos(DM31_PB* pb, int32_t x, int32_t y);
/* img is const in both directions, but that covers the record alone: storing writes through its
   plane pointers, so the caller's pixels change. */
NCE_API int32_t DM31IPB_UpdateBlock(DM31_IPB* ipb, const DM31_IMG* img, int32_t load);
/* Needs the blocks positioned and loaded first. The way back goes channel by channel through
   DM31PB_Synthesis on each pPyramid[i], before DM31IPB_UpdateBlock stores the result. */
NCE_API int32_t DM31IPB_Analysis(MHandle hMemMgr, DM31_IPB* ipb);
NCE_API int32_t DM31PB_Analysis(MHandle hMemMgr, DM31_PB* pb, DM31_BE* keep);
/* Rebuilds one Gaussian level from its detail and the next coarser Gaussian, so the coarser one
   must be finished first. With three levels, level 1 comes from detail 1 and Gaussian 2, then
   level 0 from detail 0 and Gaussian 1. A change to a coarse level thus spreads into the finer
   ones. */
NCE_API int32_t DM31CB_Synthesis(MHandle hMemMgr, DM31_CB* gauss, const DM31_CB* detail, const DM31_CB* coarser);
NCE_API int32_t DM31PB_Synthesis(MHandle hMemMgr, DM31_PB* pb);

/* ---------------------------------------------------------------- tiled loops */
typedef struct DM31_LT {
  /* Strips of finished pixels kept between tiles. The next tile takes its left or top border from
     here instead of from the picture, which may already have been overwritten or not hold these
     values. */
  uint8_t* pu8Left;
  int64_t i64LeftPitch;
  uint8_t* pu8Top;
  int64_t i64TopPitch;
} DM31_LT;

/* Loop part of a channel loop (everything but the block). */
typedef struct DM31_LOOPPART {
  /* Repeats the fields of DM31_CL after cb, in the same order. Keep the two lists in step, since
     DM31CL_Init joins a block and a loop part into a DM31_CL. */
  int32_t szStep[2];
  QVL_RECT rcInner;
  QVL_RECT rcOuter;
  QVL_RECT rcLoop;
  DM31_LT stCarry;
} DM31_LOOPPART;

typedef struct DM31_CL {
  /* Changes as the loop runs: its ptPos tells where the current tile lies, while step and loop
     rectangles describe the walk. */
  DM31_CB cb;
  int32_t szStep[2];
  QVL_RECT rcInner;
  QVL_RECT rcOuter;
  QVL_RECT rcLoop;
  DM31_LT stCarry;
} DM31_CL;

/* The rectangles come as loop, inner, outer. They have the same type, so the compiler does not
   notice a swap. */
NCE_API int32_t DM31CL_Create(MHandle hMemMgr, DM31_CL* cl, const int32_t step[2], const QVL_RECT* loop,
                              const QVL_RECT* inner, const QVL_RECT* outer, uint32_t type, int32_t imgWidth,
                              int32_t imgHeight);
NCE_API void DM31CL_Release(MHandle hMemMgr, DM31_CL* cl);
NCE_API int32_t DM31LT_Create(MHandle hMemMgr, DM31_LT* lt, uint32_t type, int32_t leftWidth, int32_t leftHeight,
                              int32_t topWidth, int32_t topHeight);
NCE_API void DM31LT_Release(MHandle hMemMgr, DM31_LT* lt);
/* Builds the result from copies of both records and gets no manager, so the new loop points to the
   same pixels and carry strips as its inputs. Release those once, not through both. */
NCE_API DM31_CL DM31CL_Init(const DM31_CB* cb, const DM31_LOOPPART* loop);
/* Advances pos in place. A loop 100 wide with step 32 takes four tiles, at 0, 32, 64 and 96, the
   last covering just 4 columns. Steps must be positive, or the position never gets past the end. */
NCE_API int32_t DM31LoopNext(QVL_POINT* pos, const int32_t step[2], const QVL_RECT* loop);
NCE_API int32_t DM31CL_LoopNext(DM31_CL* cl);
NCE_API QVL_RECT DM31UpdateLoopExt(int32_t imgWidth, int32_t imgHeight, const QVL_RECT* tile, const QVL_RECT* loop,
                                   const QVL_RECT* inner, const QVL_RECT* outer);
NCE_API QVL_POINT DM31CL_GetLoopLT(const DM31_CL* cl);
NCE_API QVL_POINT DM31CL_GetLoopRB(const DM31_CL* cl);
/* Returned by value, but its pixel pointer refers to cl's storage, so it is valid only as long as
   cl is and must not be released. */
NCE_API DM31_CB DM31CL_GetLoopValid(const DM31_CL* cl);
NCE_API void DM31CL_UpdateBlockLoop(DM31_CL* cl);
NCE_API void DM31CL_UpdateBlock(DM31_CL* cl, int32_t load, uint8_t* image, int32_t pitch, uint32_t type,
                                int32_t step, int32_t offset);
/* Carry copies: left/top (right/bottom) count block columns and rows, offset is the top-carry
 * column of block column 0. */
NCE_API void DM31LT_SaveToBlock(const DM31_LT* lt, DM31_CL* cl, int32_t left, int32_t top, int32_t offset);
/* The directions are named from the block's side: this call copies block pixels into the carry,
   while DM31LT_SaveToBlock writes the carry into a block. Take the strips before the block is
   reused for the next tile, and write them back after it has moved, or the old pixels are gone. */
NCE_API void DM31LT_LoadFromBlockRB(DM31_LT* lt, const DM31_CL* cl, int32_t right, int32_t bottom, int32_t offset);
/* Source first, and both blocks have the same type, so check the order with care.
   DM31CL_ReduceLoop and DM31CL_ExpandLoop take the destination first. */
NCE_API int32_t DM31CB_Reduce(MHandle hMemMgr, const DM31_CB* fine, DM31_CB* coarse, int32_t clip, int32_t ignored);
NCE_API int32_t DM31CB_Expand(const DM31_CB* coarse, DM31_CB* fine, int32_t clip, int32_t ignored);
NCE_API int32_t DM31CL_ReduceLoop(MHandle hMemMgr, DM31_CL* coarse, const DM31_CB* fine, int32_t ignored);
NCE_API int32_t DM31CL_ExpandLoop(DM31_CL* fine, const DM31_CB* coarse, int32_t ignored);

/* Pyramid loop of one channel: pGauss[0..L-1] Gaussian loops, pDetail = pGauss + L. On every
 * level but the coarsest, the loop's start and step must be even along an axis it walks in more
 * than one tile (DM31_ERR_ARG otherwise): a coarser level's tiles start at half the finer's. */
typedef struct DM31_PL {
  /* The evenness rule in numbers: step 6 gives 6 and 3 on two levels, which is accepted because
     the coarsest level may be odd. With three levels the middle one has step 3 and an axis of
     several tiles is refused. A start and step divisible by 2^(L-1) satisfy the rule on each
     level. */
  int32_t i32Levels;
  DM31_CL* pGauss;
  DM31_CL* pDetail;
} DM31_PL;

/* Image pyramid loop: one pyramid loop per channel, luma first. */
typedef struct DM31_IPL {
  int32_t i32Channels;
  DM31_PL* pPyramid;
} DM31_IPL;

/* Here outer comes before inner, the reverse of DM31CL_Create. Swapped margins compile without a
   warning. */
NCE_API int32_t DM31PL_Create(MHandle hMemMgr, DM31_PL* pl, uint32_t type, int32_t imgWidth, int32_t imgHeight,
                              const int32_t step[2], const QVL_RECT* loop, const QVL_RECT* outer,
                              const QVL_RECT* inner, int32_t levels, int32_t share);
/* Takes share again because the record does not store it. Pass the value used at creation. */
NCE_API void DM31PL_Release(MHandle hMemMgr, DM31_PL* pl, int32_t share);
/* Moves the levels on together, so that each coarser tile stays at half the finer one's start.
   Advancing a single level through DM31CL_LoopNext would break that match. */
NCE_API int32_t DM31PL_LoopNext(DM31_PL* pl);
NCE_API int32_t DM31PL_Analysis(MHandle hMemMgr, DM31_PL* pl, DM31_BE* keep);
NCE_API int32_t DM31IPL_Create(MHandle hMemMgr, DM31_IPL* ipl, uint32_t format, int32_t width, int32_t height,
                               const int32_t step[2], const QVL_RECT* loop, const QVL_RECT* outer,
                               const QVL_RECT* inner, int32_t lumaLevels, int32_t chromaLevels, int32_t share);
NCE_API void DM31IPL_Release(MHandle hMemMgr, DM31_IPL* ipl, int32_t share);
/* Steps the channels' loops together. Finish analysis, synthesis and storing for the current tile
   first, because the blocks are reused. */
NCE_API int32_t DM31IPL_LoopNext(DM31_IPL* ipl);
NCE_API int32_t DM31IPL_UpdateBlock(DM31_IPL* ipl, const DM31_IMG* img, int32_t load);

/* ---------------------------------------------------------------- non-local kernels */
typedef struct DM31_NLTABLE {
  /* A lookup must check its index against i32Count first, because the pointer carries no length. */
  const uint8_t* pu8Weight;
  int32_t i32Count;
} DM31_NLTABLE;
extern NCE_API const uint8_t DM31_NLWeights[64];

NCE_API int32_t DM31CreateNLTable(MHandle hMemMgr, DM31_NLTABLE* t);
NCE_API void DM31ReleaseNLTable(MHandle hMemMgr, DM31_NLTABLE* t);
/* Results are 64-bit integers written through the pointers, so scale sum by the number of pixels
   before using it as a mean. */
NCE_API void DM31GetMeanAndVar_B8_U8_Arm(const uint8_t* block, int64_t pitch, uint64_t* sum, uint64_t* var);
NCE_API void DM31Expand_88_U8_Arm(const uint8_t* coarse, int64_t coarsePitch, uint8_t* dst, int64_t dstPitch,
                                  uint32_t keep);
/* The pointers are int8_t* even for unsigned data, so type decides how the bytes are read. Bytes
   200 and 100 differ by 100 as U8, but as I8 the first is -56 and the distance becomes 156. A
   wrong code gives a plausible but false match score. */
NCE_API uint32_t DM31DiffAbsSum(const int8_t* a, int32_t aPitch, const int8_t* b, int32_t bPitch, uint32_t type);
NCE_API uint32_t DM31DiffAbsSum_U8_C(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch);
NCE_API uint32_t DM31DiffAbsSum_I8_C(const int8_t* a, int32_t aPitch, const int8_t* b, int32_t bPitch);
NCE_API uint32_t DM31DiffAbsSum_B8_U8_Arm(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch);
NCE_API uint32_t DM31DiffAbsSum_B8_I8_Arm(const int8_t* a, int32_t aPitch, const int8_t* b, int32_t bPitch);
#define DM31_NEIGH(name, T) NCE_API void name(const T* block, int64_t pitch, int64_t* first, int64_t* second);
/* Each kernel delivers two values through first and second and returns nothing, so both pointers
   must be valid. */
DM31_NEIGH(DM31DiffAbsSum_V8_U8_Arm, uint8_t)
DM31_NEIGH(DM31DiffAbsSum_V8_I8_Arm, int8_t)
DM31_NEIGH(DM31DiffAbsSum_H8_U8_Arm, uint8_t)
DM31_NEIGH(DM31DiffAbsSum_H8_I8_Arm, int8_t)
DM31_NEIGH(DM31DiffAbsSum_DL8_U8_Arm, uint8_t)
DM31_NEIGH(DM31DiffAbsSum_DL8_I8_Arm, int8_t)
DM31_NEIGH(DM31DiffAbsSum_DR8_U8_Arm, uint8_t)
DM31_NEIGH(DM31DiffAbsSum_DR8_I8_Arm, int8_t)
#undef DM31_NEIGH
NCE_API uint32_t DM31QtrDiffAbsSum_B8(const int8_t* a, int32_t aPitch, const int8_t* b, int32_t bPitch,
                                      uint32_t type);
NCE_API uint32_t DM31QtrDiffAbsSum_B8_U8_Arm(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch);
NCE_API uint32_t DM31QtrDiffAbsSum_B8_I8_Arm(const int8_t* a, int32_t aPitch, const int8_t* b, int32_t bPitch);

/* Adds weighted pixels to what acc already holds, so clear acc before the first patch. A uint16_t
   holds 255 times a total weight of at most 257, which is 65535; with larger totals use the 32-bit
   accumulators, or bright pixels wrap round to dark ones. */
NCE_API void DM31OneWeightSum_U8_U16(uint16_t* acc, const uint8_t* src, int32_t pitch, uint32_t w, int32_t n);
/* One pitch serves both sources, so src1 and src2 must have the same row spacing. The weights come
   before the pitch here, but after it in the one-weight forms. */
NCE_API void DM31TwoWeightSum_U8_U16(uint16_t* acc, const uint8_t* src1, int32_t w1, const uint8_t* src2,
                                     int32_t w2, int32_t pitch, uint32_t n);
NCE_API void DM31OneWeightSum_U8_U32(uint32_t* acc, const uint8_t* src, uint32_t pitch, int32_t w, uint32_t n);
/* Signed sums are kept in unsigned storage: pixel -3 with weight 10 is stored as 65506, and
   reading that as int16_t gives -30 again. Do not compare or shift these values before turning
   them back to signed. */
NCE_API void DM31OneWeightSum_I8_I16(uint16_t* acc, const int8_t* src, uint32_t pitch, uint32_t w, uint32_t n);
NCE_API void DM31OneWeightSum_I8_I32(uint32_t* acc, const int8_t* src, uint32_t pitch, uint32_t w, uint32_t n);
/* The B8 and B4 weight-sum kernels have no n argument because the block size is built in. Calling
   one for a smaller block reads and writes past its edge. */
NCE_API void DM31OneWeightSum_B8_U8_Arm_16(uint16_t* acc, const uint8_t* src, int32_t pitch, uint32_t w);
NCE_API void DM31OneWeightSum_B4_U8_Arm_16(uint16_t* acc, const uint8_t* src, int32_t pitch, uint32_t w);
NCE_API void DM31OneWeightSum_B8_U8_Arm_32(uint32_t* acc, const uint8_t* src, int32_t pitch, uint32_t w);
NCE_API void DM31OneWeightSum_B8_I8_Arm_32(uint32_t* acc, const int8_t* src, int32_t pitch, uint32_t w);
NCE_API void DM31OneWeightSum_B8_I8_Arm_16(uint16_t* acc, const int8_t* src, int32_t pitch, uint32_t w);
NCE_API void DM31TwoWeightSum_B4_U8_Arm_16(uint16_t* acc, const uint8_t* src1, int32_t w1, const uint8_t* src2,
                                           int32_t w2, int32_t pitch);
NCE_API void DM31TwoWeightSum_B8_U8_Arm_16(uint16_t* acc, const uint8_t* src1, int32_t w1, const uint8_t* src2,
                                           int32_t w2, int32_t pitch);
/* The accumulator width in the name must be the one that was summed into. Reading 16-bit sums
   through the U32 form would join two neighbouring sums into one value. */
NCE_API void DM31ImgFromSum_U8_U16(const uint8_t* src, int32_t srcPitch, int32_t W, int32_t s, int32_t n,
                                   uint8_t* dst, int32_t dstPitch, const uint16_t* acc);
NCE_API void DM31ImgFromSum_U8_U32(const uint8_t* src, int32_t srcPitch, int32_t W, int32_t s, int32_t n,
                                   uint8_t* dst, int32_t dstPitch, const uint32_t* acc);
NCE_API void DM31ImgFromSum_I8_I16(const int8_t* src, int32_t srcPitch, int32_t W, int32_t s, int32_t n,
                                   int8_t* dst, int32_t dstPitch, const int16_t* acc);
NCE_API void DM31ImgFromSum_I8_I32(const int8_t* src, int32_t srcPitch, int32_t W, int32_t s, int32_t n,
                                   int8_t* dst, int32_t dstPitch, const int32_t* acc);
NCE_API void DM31ImgFromSum_B8_U8_U16_Arm(const uint8_t* src, int32_t srcPitch, int32_t W, int32_t s, uint8_t* dst,
                                          int32_t dstPitch, const uint16_t* acc);
NCE_API void DM31ImgFromSum_B4_U8_U16_Arm(const uint8_t* src, int32_t srcPitch, int32_t W, int32_t s, uint8_t* dst,
                                          int32_t dstPitch, const uint16_t* acc);
/* Takes the signed sums as uint16_t, as the I8 accumulators store them, while
   DM31ImgFromSum_I8_I16 wants int16_t, so a caller that switches between them has to cast. */
NCE_API void DM31ImgFromSum_B8_I8_I16_Arm(const int8_t* src, int32_t srcPitch, int32_t W, int32_t s, int8_t* dst,
                                          int32_t dstPitch, const uint16_t* acc);
NCE_API void DM31CpyBlk_U8_to_U8_Arm(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                                     int32_t width, int32_t height);
NCE_API void DM31MMSE_B8_U8_Arm(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch, uint8_t* dst,
                                int32_t dstPitch, uint32_t d, uint32_t n);
NCE_API void DM31MMSE_B8_I8_Arm(const int8_t* a, int32_t aPitch, const int8_t* b, int32_t bPitch, int8_t* dst,
                                int32_t dstPitch, uint32_t d, uint32_t n);

/* ---------------------------------------------------------------- integral, smoothing, median */
NCE_API void DM31Integral(const uint8_t* src, int32_t srcPitch, uint32_t srcType, uint16_t* sum, uint32_t* sq,
                          int32_t tablePitch, int32_t w, int32_t h);
/* The 16-bit sums of DM31Integral reach 65535 after 257 pixels of 255, while a 32-bit sum takes
   far larger areas. Wrapped 16-bit entries still give a correct box sum by unsigned subtraction if
   the box itself stays within 65535: an 8 by 8 box is at most 16320. Squares reach 65025 per
   pixel, so 32 bits hold 66051 of them. */
NCE_API void DM31Integral_UINT32(const uint8_t* src, int32_t srcPitch, uint32_t srcType, uint32_t* sum,
                                 uint32_t* sq, int32_t tablePitch, int32_t w, int32_t h);
NCE_API int32_t DM31SmoothBlock(MHandle hMemMgr, const uint8_t* src, int32_t srcPitch, uint32_t srcType,
                                uint8_t* dst, int32_t dstPitch, uint32_t dstType, int32_t w, int32_t h, int32_t k);
/* The array is not const because finding the median by partitioning reorders it. Pass a copy where
   the original order matters, and do not call it with n of 0, which has no median. */
NCE_API int32_t DM31FindMidian(void* array, int32_t n, uint32_t type);
/* Leaves the array untouched and returns a position, not the largest value. */
NCE_API int32_t DM31FindMaxIndex(const uint16_t* array, int32_t n, uint32_t type);
/* Rearranges a[] around a pivot and returns an index that tells the caller on which side to go on
   searching. */
NCE_API int32_t DM31PartitionU8(uint8_t* a, int32_t lo, int32_t hi);
NCE_API int32_t DM31PartitionU16(uint16_t* a, int32_t lo, int32_t hi);

NCE_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(DM31_IMG) == 64, "DM31_IMG is the 64-byte QDM_IMG layout");
/* These checks hold with 8-byte pointers: 16 bytes of fields, 16 of pitches and 32 of plane
   pointers make 64. With 4-byte pointers the record would be 48 bytes and a C++ build would stop
   here. The form without a message needs C++17. */
static_assert(offsetof(DM31_IMG, u32Format) == 8);
static_assert(offsetof(DM31_IMG, pi32Pitch) == 16);
static_assert(offsetof(DM31_IMG, i32Pitch) == 16);
static_assert(offsetof(DM31_IMG, pu8Data) == 24);
static_assert(offsetof(DM31_IMG, ppu8Plane) == 32);
static_assert(sizeof(DM31_MASK) == 48);
static_assert(offsetof(DM31_MASK, rcValid) == 32);
static_assert(sizeof(DM31_B) == 24);
static_assert(offsetof(DM31_BE, rcMargin) == 24);
static_assert(offsetof(DM31_CB, ptPos) == 40);
/* 24 bytes of DM31_B, 16 of margins, 8 of position and 8 of image size. A new field in any of the
   nested records shifts the ones after it and trips this check. */
static_assert(sizeof(DM31_CB) == 56);
static_assert(sizeof(DM31_LT) == 32);
static_assert(sizeof(DM31_NLTABLE) == 16);
static_assert(sizeof(DM31_BIGNUM) == 8);
#endif

#endif
