// The seven exported functions of the engine: argument checks, then the engine object.
#include "engine/api/lumeno_engine.h"
#include "engine/mmem/mmem_ptr.hpp"

namespace {
nce::LumenoEngine* engine_of(NDE_ENGINE h) { return static_cast<nce::LumenoEngine*>(h); }
}  // namespace

extern "C" {

int64_t NorvaleDetectEngine_Init(NDE_ENGINE* phEngine, const QDE_PARAMETERS* pParams) {
  if (!phEngine || !pParams) return QDE_ERR_INVALID_PARAM;
  // The object is taken with a null memory manager handle, so both the failure path below and
  // UnInit must give it back with the same null handle.
  nce::LumenoEngine* e = nce::mmem_new<nce::LumenoEngine>(nullptr);
  if (!e) return QDE_ERR_NO_MEMORY;
  const int32_t rc = e->Init(*pParams);
  // A failed Init destroys the half-built object and leaves *phEngine unwritten. The caller gets a
  // handle only together with QDE_OK.
  if (rc != 0) {
    nce::mmem_delete(nullptr, e);
    return rc;
  }
  *phEngine = e;
  return QDE_OK;
}

int64_t NorvaleDetectEngine_Process(NDE_ENGINE hEngine, const QSVL_OFFSCREEN* pInput, QDE_PROCESS_RESULT* pResult) {
  if (!hEngine || !pInput || !pResult) return QDE_ERR_INVALID_PARAM;
  return engine_of(hEngine)->Process(pInput, pResult);
}

int64_t NorvaleDetectEngine_BeautyForCapture(NDE_ENGINE hEngine, const QSVL_OFFSCREEN* pInput,
                                             QSVL_OFFSCREEN* pOutput) {
  if (!hEngine || !pInput || !pOutput) return QDE_ERR_INVALID_PARAM;
  return engine_of(hEngine)->BeautyForCapture(pInput, pOutput);
}

int64_t NorvaleDetectEngine_GetProperty(NDE_ENGINE hEngine, QDE_PROPERTY* pProperty) {
  if (!hEngine || !pProperty) return QDE_ERR_INVALID_PARAM;
  return engine_of(hEngine)->GetProperty(pProperty);
}

int64_t NorvaleDetectEngine_SetProperty(NDE_ENGINE hEngine, const QDE_PROPERTY* pProperty) {
  if (!hEngine || !pProperty) return QDE_ERR_INVALID_PARAM;
  return engine_of(hEngine)->SetProperty(*pProperty);
}

const char* NorvaleDetectEngine_GetVersion(NDE_ENGINE hEngine) {
  // There is no room for an error code in a string result, so a null handle gives nullptr. The
  // engine gives nullptr too when its version block cannot be allocated.
  if (!hEngine) return nullptr;
  return engine_of(hEngine)->GetVersion();
}

int64_t NorvaleDetectEngine_UnInit(NDE_ENGINE hEngine) {
  if (!hEngine) return QDE_ERR_INVALID_PARAM;
  // The version text belongs to the engine object, so a pointer obtained from GetVersion must not
  // be read after this call.
  nce::mmem_delete(nullptr, engine_of(hEngine));
  return QDE_OK;
}

}  // extern "C"
