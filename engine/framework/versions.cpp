// Version getters of the framework and of every module below it.
// Records rebuilt from another module's record are built once (thread-safe static
// initialisation), so concurrent callers never see a half-written record.
#include "engine/framework/versions.h"

#include <cstring>

#include "engine/framework/qvl_context.h"
#include "norvale/knt.h"

namespace nce::qvl {
namespace {

const ModuleVersion kFramework = {1, 0, 0, 1, "Norvale_Velvane_1.0.0.1", "01/15/2026",
                                  "Copyright (c) Norvale Imaging. All rights reserved."};

const char* text_of(const char* t) { return t ? t : ""; }

const ModuleVersion& kyntra_version() {
  static const ModuleVersion v = [] {
    ModuleVersion r{};
    KNT_GetVersion(&r);
    return r;
  }();
  return v;
}

const ModuleVersion& tracking_version() {
  static const ModuleVersion v = [] {
    ModuleVersion r{};
    if (const pfqfFT_Version* t = Norvale_Face_Tracking_GetVersion()) {
      r.lCodebase = t->version[0];
      r.lMajor = t->version[1];
      r.lMinor = t->version[2];
      r.lBuild = t->version[3];
      r.Version = t->text;
      r.BuildDate = t->date;
      r.CopyRight = t->rights;
    }
    return r;
  }();
  return v;
}

const char* version_text(const ModuleVersion* v) { return v ? text_of(v->Version) : ""; }

}  // namespace

const ModuleVersion& framework_version() { return kFramework; }

void log_module_versions() {
  qvlJPrintf("Velvane - %s\n", kFramework.Version);
  const pfqfFD_Version* fd = Norvale_Face_Detection_GetVersion();
  qvlJPrintf("%s\n", fd ? text_of(fd->text) : "");
  qvlJPrintf("%s\n", text_of(tracking_version().Version));
  qvlJPrintf("%s\n", version_text(QDM_GetDermoraVersion()));
  qvlJPrintf("Kyntra - %s\n", text_of(kyntra_version().Version));
  qvlJPrintf("%s\n", version_text(QDM_GetSkinSoftenVersion()));
  qvlJPrintf("%s\n", version_text(QDM_GetSkinBrightVersion()));
  qvlJPrintf("%s\n", version_text(QDM_GetFoundationVersion()));
  // The reshaping getters copy into the caller's record; one local record serves them all.
  ModuleVersion v{};
  void (*const getters[])(ModuleVersion*) = {KNT_GetTZoneHighLightVersion, KNT_GetEyeEnlargementVersion,
                                             KNT_GetSmileDefineVersion, KNT_GetCheekLiftVersion,
                                             KNT_GetSlenderFaceVersion};
  for (auto get : getters) {
    v = ModuleVersion{};
    get(&v);
    qvlJPrintf("%s\n", text_of(v.Version));
  }
}

}  // namespace nce::qvl

extern "C" {

const ModuleVersion* QVL_GetIntegrateVersion(QVL_HANDLE) { return &nce::qvl::framework_version(); }
const pfqfFD_Version* QVL_GetFaceDetectionVersion(void) { return Norvale_Face_Detection_GetVersion(); }
const ModuleVersion* QVL_GetFaceTrackingVersion(void) { return &nce::qvl::tracking_version(); }
const TavrelVersion* QVL_GetTavrelVersion(void) { return Norvale_Tavrel_GetVersion(); }
const ModuleVersion* QVL_GetDermoraVersion(void) { return QDM_GetDermoraVersion(); }
const ModuleVersion* QVL_GetFaceMaskVersion(void) { return QDM_GetSkinMaskVersion(); }
const ModuleVersion* QVL_GetKyntraVersion(void) { return &nce::qvl::kyntra_version(); }

// The style name is copied into per-thread storage: the record neither races with another
// thread's call nor points into a context that may be released.
const ModuleVersion* QVL_GetConfigVersion(QVL_HANDLE h) {
  if (!h) return nullptr;
  thread_local char name[sizeof h->szStyleName];
  thread_local ModuleVersion v;
  std::memcpy(name, h->szStyleName, sizeof name);
  name[sizeof name - 1] = '\0';
  const ModuleVersion& fw = nce::qvl::framework_version();
  v = ModuleVersion{0, 0, 0, 0, name, fw.BuildDate, fw.CopyRight};
  return &v;
}

}  // extern "C"
