// The shared library exports the public C names and nothing of its C++ insides.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The path is fixed when the test is compiled, from the build directory macro and the library's
// file name. The same file is then reached in two ways: nm reads its dynamic symbol table for the
// test on unwanted names, and dlopen loads it for the tests on wanted names. A public name added
// to the library is looked up only once it is added to a list below.
const std::string kLibrary = std::string(NCE_BINARY_DIR) + "/libnorvale_corvessa_engine.so";

// Runs nm and keeps the last field of each output line. A pipe that can't be opened gives an empty
// vector, and so does a file nm can't read, because its error text is discarded. The caller
// therefore has to treat an empty result as a failure.
std::vector<std::string> exported_names() {
  std::vector<std::string> names;
  // -D picks the dynamic table, the one a loader searches. --defined-only drops names the library
  // merely imports, since imported C++ runtime symbols also begin with _Z and would trip the
  // prefix test.
  const std::string cmd = "nm -D --defined-only '" + kLibrary + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // A line such as "0000000000001a20 T MMemFree" yields "MMemFree", the text after the last
    // space. A line without a space is kept whole.
    const size_t sp = s.rfind(' ');
    names.push_back(sp == std::string::npos ? s : s.substr(sp + 1));
  }
  pclose(p);
  return names;
}

TEST(LibraryExports, PublicEngineFrameworkAndMemoryNamesResolve) {
  // RTLD_NOW binds undefined functions during the load, so an unresolved reference fails here with
  // dlerror's text instead of at some later call. RTLD_LOCAL keeps the library's names out of the
  // global scope.
  void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A null handle has to end the test: glibc defines RTLD_DEFAULT as a null pointer, so dlsym
  // would search the whole process instead of this library.
  ASSERT_NE(lib, nullptr) << dlerror();
  const char* names[] = {
      "NorvaleDetectEngine_Init", "NorvaleDetectEngine_Process", "NorvaleDetectEngine_BeautyForCapture",
      "NorvaleDetectEngine_GetProperty", "NorvaleDetectEngine_SetProperty", "NorvaleDetectEngine_GetVersion",
      "NorvaleDetectEngine_UnInit", "MMemAlloc", "MMemFree", "QVL_Create", "QVL_Release", "QVL_SetMaxFaceNum",
      "QVL_GetMemMgr", "QVL_GetConfigData", "QVL_EnableMultiThread", "QVL_EnableIrisDetectInAdvance",
      "QVL_VideoImageDiff", "QVL_EnableVideoFlip", "QVL_ImageOffset", "QVL_Set_Status", "QVL_Get_Status",
      "QVL_GetModelName", "QVL_SetPrintf", "QVL_SetPrintfEx", "QVL_SetTimer", "QVL_GetIntegrateVersion",
      "QVL_GetFaceDetectionVersion", "QVL_GetFaceTrackingVersion", "QVL_GetTavrelVersion",
      "QVL_GetDermoraVersion", "QVL_GetFaceMaskVersion", "QVL_GetKyntraVersion", "QVL_GetConfigVersion",
      "QVL_ResetFaceInImage", "QVL_FaceDetect", "QVL_UpdateFaceInfo", "QVL_Process",
      "QVL_LoadParamFromConfig", "QVL_GetSkinMask", "QVL_SetSkinMask", "QVL_GetFeaturePoints", "QVL_CopyInfo",
      "QVL_DrawFeaturePoints", "qvlImgSetPixel", "qvlImgGetPixel", "qvlImgCpy", "qvlImgCreate", "qvlImgRelease",
      "qvlDrawRectInImage", "qvlDrawLineInImage", "qvlGrayResize", "qvlImgResize",
      // Component interfaces a host may call directly.
      "QFD_InitialFaceEngine", "QFD_StillImageFaceDetection", "QFD_UninitialFaceEngine",
      "Norvale_Face_Detection_GetVersion", "QFT_InitialFaceEngine", "QFT_FaceFeatureDetect",
      "QFT_UninitialFaceEngine", "Norvale_Face_Tracking_GetVersion", "QMFB_FeatureDetect", "QDM_Init",
      "QDM_UnInit", "QDM_SkinMaskDetect", "QDM_SkinSoften", "QEG_SkinSoften_Init", "QEG_SkinSoften",
      "QEG_SkinSoften_UnInit", "KNT_Init", "KNT_Transform", "KNT_UnInit", "QSE_GetVersion"};
  // EXPECT lets the loop run on, so one run reports each unresolved name and still reaches
  // dlclose. The lookup is by plain C name, so a function that loses its C linkage fails here too.
  for (const char* n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
  dlclose(lib);
}

// Loads the library itself, so it can run alone under a filter. dlsym returns an address without a
// type: this proves that a name exists, not that its signature is unchanged.
TEST(LibraryExports, FeaturePointAndBaseLibraryNamesResolve) {
  void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const char* names[] = {
      "DetectFaceAndFeature", "Norvale_Tavrel_GetVersion", "QX_TAVREL_InitialEngine", "QX_TAVREL_EyeCenterLocation",
      "QX_TAVREL_UnInitialEngine", "qfNoseModel", "qfMouthModel", "qfFaceModel", "TAVREL_qfAlloc", "TAVREL_qfFree",
      "TAVREL_qfCreateMemManager", "TAVREL_qfAllocMem", "TAVREL_qfRewindMemManager", "TAVREL_qfDestroyMemManager",
      "TAVREL_qfCreateImage", "TAVREL_qfCreateImageHeader", "TAVREL_qfReleaseImage", "TAVREL_qfReleaseImageHeader",
      "TAVREL_qfGetSize", "TAVREL_qfGetMat", "TAVREL_qfCreateMemStorage", "TAVREL_qfCreateChildMemStorage",
      "TAVREL_qfReleaseMemStorage", "TAVREL_qfClearMemStorage", "TAVREL_qfCreateSeq", "TAVREL_qfGetSeqElem",
      "TAVREL_qfSeqPush", "TAVREL_qfClearSeq", "TAVREL_qfPartitionSeq", "TAVREL_iqfStorageNextBlock",
      "TAVREL_iqfStorageAlloc", "TAVREL_iqfStorageFreeBlocks", "TAVREL_iqfSeqGrow", "TAVREL_iqfSeqStartRead",
      "TAVREL_iqfSeqUpdateTotal", "TAVREL_iqfSeqEndWrite", "TAVREL_qfCreateStructuringElementEx",
      "TAVREL_qfReleaseStructuringElement", "TAVREL_qfErode", "TAVREL_qfIntegral", "TAVREL_qfGetImageROI",
      "TAVREL_qfThreshold", "TAVREL_qfResize", "TAVREL_iqfResizeLinear_8u_C1", "TAVREL_iqfResizeLinear_8u_C2",
      "TAVREL_iqfResizeLinear_8u_C3", "TAVREL_iqfResizeLinear_8u_C4", "TAVREL_iqfFilterInitAlloc",
      "TAVREL_iqfFilterFree", "TAVREL_iqfInitDerivKernel", "TAVREL_iqfInitDerivFilter", "TAVREL_iqfInitSmoothFilter",
      "TAVREL_iqfSepFilterStrip_8u16s", "TAVREL_iqfSepFilterStrip_8u", "TAVREL_iqfBoxFilterStrip_8u",
      "TAVREL_iqfSepFilterStrip_32f", "TAVREL_iqfFilterStripNop", "TAVREL_qfSmooth", "TAVREL_qfCornerMinEigenVal",
      "TAVREL_iqfCornerMinEigenVal_8u32f"};
  for (const char* n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
  dlclose(lib);
}

TEST(LibraryExports, NoInternalSymbolsAreExported) {
  const std::vector<std::string> names = exported_names();
  // Without this an empty list would skip the loop and the test would pass having checked nothing,
  // for instance where nm isn't installed.
  ASSERT_FALSE(names.empty()) << "nm could not read " << kLibrary;
  for (const std::string& n : names) {
    // With a start position of 0, rfind can match only at the front, so 0 means "starts with":
    // "_ZN3foo" gives 0 and fails, while a name with _Z further on gives npos and passes.
    EXPECT_NE(n.rfind("_Z", 0), 0u) << "C++ symbol exported: " << n;
    // Names with C linkage carry no _Z, so these need their own prefix. The capital J matters: the
    // public qvlImgCpy doesn't match it.
    EXPECT_NE(n.rfind("qvlJ", 0), 0u) << "framework internal exported: " << n;
  }
}

}  // namespace
