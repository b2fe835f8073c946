// QVL_LoadParamFromConfig: reads a style blob into feature parameters, the style name and the
// model slots of the context.
//
// The blob comes from outside, so every count and length is checked against the bytes left
// before anything is allocated or copied; an item that would cross the end fails the load. The
// context is changed only when the whole blob was read: slots and the style name are staged and
// committed at the end, so a failed load leaves the context as it was and the caller's record
// cleared.
#include <cstring>

#include "engine/framework/config_descramble.h"
#include "engine/framework/config_format.h"
#include "engine/framework/qvl_context.h"

using namespace nce::qvl;
using namespace nce::qvl::config;

namespace {

enum LoadCode : int32_t {
  kLoadOk = QVL_OK,
  kLoadArg = QVL_ERR_INVALID_PARAM,
  kLoadNoContext = QVL_ERR_NO_CONTEXT,
  kLoadItem = QVL_ERR_CONFIG_ITEM,
  kFileMemory = QVL_ERR_NO_MEMORY,  // logged for a file whose buffer could not be made
};

// Bounded little-endian reader over the blob.
class Reader {
 public:
  Reader(const uint8_t* p, uint64_t n) : p_(p), n_(n) {}
  uint64_t left() const { return n_ - pos_; }
  bool u32(uint32_t* v) {
    if (!peek_u32(v)) return false;
    pos_ += 4;
    return true;
  }
  bool i32(int32_t* v) {
    uint32_t u;
    if (!u32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool peek_u32(uint32_t* v) const {
    if (left() < 4) return false;
    const uint8_t* q = p_ + pos_;
    *v = uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16 | uint32_t{q[3]} << 24;
    return true;
  }
  // The next n bytes, or null when fewer are left.
  const uint8_t* take(uint64_t n) {
    if (left() < n) return nullptr;
    const uint8_t* q = p_ + pos_;
    pos_ += n;
    return q;
  }
  bool skip(uint64_t n) { return take(n) != nullptr; }

 private:
  const uint8_t* p_;
  uint64_t n_;
  uint64_t pos_ = 0;
};

// What the load will change in the context once the whole blob has been read.
struct Staged {
  QvlModelSlot slot[QVL_MODEL_SLOTS];
  bool owned[QVL_MODEL_SLOTS];  // slot[s] holds blocks made by this load
  bool named[QVL_MODEL_SLOTS];  // this load gave slot[s] a name
  char style[sizeof(QvlContext::szStyleName)];
  bool styleSet = false;
};

struct Loader {
  QvlContext* ctx;
  MHandle mem;
  QVL_PARAM feat;  // the internal feature record
  Staged st;

  explicit Loader(QvlContext* c) : ctx(c), mem(c->hMemMgr) {
    std::memset(&feat, 0, sizeof feat);
    for (int s = 0; s < QVL_MODEL_SLOTS; ++s) {
      st.slot[s] = c->modelSlot[s];
      st.owned[s] = false;
      st.named[s] = false;
    }
    std::memset(st.style, 0, sizeof st.style);
  }

  void discard() {
    for (int s = 0; s < QVL_MODEL_SLOTS; ++s)
      if (st.owned[s]) release_model_slot(mem, &st.slot[s]);
  }

  // Only what this load replaced is written back: a decoder hook may itself have loaded into
  // the context meanwhile, and the staged copies of the other slots may hold planes it freed.
  void commit(QVL_PARAM* out) {
    for (int s = 0; s < QVL_MODEL_SLOTS; ++s) {
      if (st.owned[s]) {
        release_model_slot(mem, &ctx->modelSlot[s]);
        ctx->modelSlot[s] = st.slot[s];
      } else if (st.named[s]) {
        std::memcpy(ctx->modelSlot[s].szName, st.slot[s].szName, sizeof st.slot[s].szName);
      }
    }
    if (st.styleSet) std::memcpy(ctx->szStyleName, st.style, sizeof st.style);
    out->eSkinSoften = feat.eSkinSoften;
    out->eSkinBright = feat.eSkinBright;
    out->eFoundation = feat.eFoundation;
    out->eNoseHighlight = feat.eNoseHighlight;
    out->eEyeEnlargment = feat.eEyeEnlargment;
    out->eSmileDefine = feat.eSmileDefine;
    out->eCheekLift = feat.eCheekLift;
    out->eSlenderFace = feat.eSlenderFace;
  }

  // Status array and level of the block a tag writes; makeup blocks go to a scratch block.
  void block_of(Target t, QvlLevelBlock* scratch, uint8_t** status, int64_t** level) {
    switch (t) {
      case kSoften: *status = feat.eSkinSoften.status; *level = &feat.eSkinSoften.lLevel; return;
      case kBright: *status = feat.eSkinBright.status; *level = &feat.eSkinBright.lLevel; return;
      case kFoundation: *status = feat.eFoundation.status; *level = &feat.eFoundation.lLevel; return;
      case kNose: *status = feat.eNoseHighlight.status; *level = &feat.eNoseHighlight.lLevel; return;
      case kEye: *status = feat.eEyeEnlargment.status; *level = &feat.eEyeEnlargment.lLevel; return;
      case kSmile: *status = feat.eSmileDefine.status; *level = &feat.eSmileDefine.lLevel; return;
      case kCheek: *status = feat.eCheekLift.status; *level = &feat.eCheekLift.lLevel; return;
      case kSlender: *status = feat.eSlenderFace.status; *level = &feat.eSlenderFace.lLevel; return;
      case kMakeup:
      case kExtraValue: break;
    }
    *status = scratch->status;
    *level = &scratch->lLevel;
  }

  bool read_raw_image(Reader& r, QvlModelSlot* rec) {
    uint32_t format;
    if (!r.u32(&format)) return false;
    if (format == 0) return true;
    uint32_t w, h;
    if (!r.u32(&w) || !r.u32(&h)) return false;
    rec->u32Format = format;
    rec->u32Width = w;
    rec->u32Height = h;
    for (int k = 0; k < raw_plane_count(format); ++k) {
      uint32_t pitch;
      if (!r.u32(&pitch) || pitch > INT32_MAX) return false;
      const uint64_t bytes = uint64_t{pitch} * h;
      const uint8_t* src = r.take(bytes);
      if (!src) return false;
      rec->pi32Pitch[k] = static_cast<int32_t>(pitch);
      if (bytes == 0) continue;
      rec->ppu8Plane[k] = static_cast<uint8_t*>(qvlJMemAlloc(mem, bytes));
      if (!rec->ppu8Plane[k]) return false;
      qvlJMemCpy(rec->ppu8Plane[k], src, bytes);
    }
    return true;
  }

  // Decodes one file into plane `index` of the record; failures are logged and skipped.
  void decode_file(const uint8_t* file, uint64_t len, uint32_t index, QvlModelSlot* rec) {
    auto* tmp = static_cast<uint8_t*>(qvlJMemAlloc(mem, len ? len : 1));
    if (!tmp) {
      qvlJPrintf("Error: %s=%d!!!\n", "_CreateImgFromFile", kFileMemory);
      return;
    }
    if (len) qvlJMemCpy(tmp, file, len);
    const uint64_t n = descramble(tmp, len);
    uint8_t* plane = nullptr;
    int64_t w = 0, h = 0, bpp = 0;
    int32_t rc = ctx->options.fnDecodeImage(mem, tmp, static_cast<int64_t>(n), &plane, &w, &h, &bpp);
    // A decoded size the slot cannot describe is a failed file, not a slot with wrapped fields.
    if (rc == 0 && (w < 1 || h < 1 || w > INT32_MAX / 4 || h > INT32_MAX)) {
      qvlJMemFree(mem, plane);
      rc = kLoadArg;
    }
    qvlJMemFree(mem, tmp);
    if (rc != 0) {
      qvlJPrintf("Error: %s=%d!!!\n", "_CreateImgFromFile", rc);
      return;
    }
    if (index == 0) {
      rec->u32Width = static_cast<uint32_t>(w);
      rec->u32Height = static_cast<uint32_t>(h);
    }
    if (bpp == 8) {
      rec->u32Format = kRawGrey1 + index;
      rec->pi32Pitch[index] = static_cast<int32_t>((w + 3) & ~int64_t{3});
    } else if (bpp == 24) {
      rec->u32Format = kRaw24;
      rec->pi32Pitch[index] = static_cast<int32_t>((3 * w + 3) & ~int64_t{3});
    } else {
      // No layout for this depth: the plane would never be read.
      qvlJMemFree(mem, plane);
      return;
    }
    rec->ppu8Plane[index] = plane;
  }

  bool read_files(Reader& r, QvlModelSlot* rec) {
    uint32_t count;
    if (!r.u32(&count)) return false;
    for (uint32_t f = 0; f < count; ++f) {
      uint32_t len;
      if (!r.u32(&len)) return false;
      const uint8_t* file = r.take(pad4(len));
      if (!file) return false;
      if (f < kMaxDecodedFiles) decode_file(file, len, f, rec);
    }
    return true;
  }

  // Points and image of a slot tag; the slot is replaced when the new record has a format.
  bool read_slot(Reader& r, const TagInfo& t) {
    QvlModelSlot rec;
    std::memset(&rec, 0, sizeof rec);
    uint32_t n, kind;
    bool ok = r.u32(&n) && n <= r.left() / sizeof(QVL_POINT);
    if (ok && n > 0) {
      rec.pPoints = static_cast<QVL_POINT*>(qvlJMemAlloc(mem, uint64_t{n} * sizeof(QVL_POINT)));
      ok = rec.pPoints != nullptr;
      if (ok) {
        rec.lPointNum = n;
        const uint8_t* src = r.take(uint64_t{n} * sizeof(QVL_POINT));
        for (uint32_t k = 0; k < n; ++k) {
          const uint8_t* q = src + 8 * k;
          rec.pPoints[k].x = static_cast<int32_t>(uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16 |
                                                  uint32_t{q[3]} << 24);
          rec.pPoints[k].y = static_cast<int32_t>(uint32_t{q[4]} | uint32_t{q[5]} << 8 | uint32_t{q[6]} << 16 |
                                                  uint32_t{q[7]} << 24);
        }
      }
    }
    ok = ok && r.u32(&kind);
    if (ok && kind == kImageRaw) {
      rec.bHasImage = 1;
      ok = read_raw_image(r, &rec);
    } else if (ok && kind == kImageFiles) {
      rec.bHasImage = 1;
      if (!t.decoder || !ctx->options.fnDecodeImage) {
        qvlJPrintf("Error!!! No decode function set!\n");
        ok = false;
      } else {
        ok = read_files(r, &rec);
      }
    }
    if (!ok || rec.u32Format == 0) {
      // Nothing replaces the slot: the points and planes read for it go too.
      release_model_slot(mem, &rec);
      return ok;
    }
    const int s = t.slot;
    if (st.owned[s]) release_model_slot(mem, &st.slot[s]);
    st.slot[s] = rec;
    st.owned[s] = true;
    return true;
  }

  bool read_item(Reader& r, const TagInfo& t) {
    int32_t status, level;
    if (!r.i32(&status) || !r.i32(&level)) return false;
    QvlLevelBlock scratch{};
    uint8_t* statuses;
    int64_t* lvl;
    block_of(t.target, &scratch, &statuses, &lvl);
    std::memset(statuses, (status == QVL_STATUS_ENABLE || status == QVL_STATUS_DISABLE) ? status : 0,
                QVL_MAX_FACES);
    if (t.level) {
      *lvl = level;
      if (t.target == kExtraValue && status != QVL_STATUS_ENABLE) *lvl = 0;
    }

    if (t.slot >= 0) {
      if (!read_slot(r, t)) return false;
    } else if (!r.skip(8)) {  // point count and image kind, unread
      return false;
    }

    if (t.colours) {
      uint32_t m;
      if (!r.u32(&m) || m > r.left() / 4) return false;
      uint32_t colours[kMaxColours] = {};
      for (uint32_t k = 0; k < m; ++k) {
        uint32_t c = 0;
        r.u32(&c);
        if (k < kMaxColours) colours[k] = c;
      }
      if (t.target == kFoundation && m == 1) feat.eFoundation.u32Color = colours[0];
    } else if (!r.skip(4)) {
      return false;
    }

    uint32_t marker;
    if (r.peek_u32(&marker) && marker == kNameMarker) {
      uint32_t len;
      r.u32(&marker);
      if (!r.u32(&len)) return false;
      const uint8_t* text = r.take(pad4(len));
      if (!text) return false;
      if (t.slot >= 0) {
        char* name = st.slot[t.slot].szName;
        const uint64_t n = len < sizeof(QvlModelSlot::szName) - 1 ? len : sizeof(QvlModelSlot::szName) - 1;
        std::memcpy(name, text, n);
        name[n] = '\0';
        st.named[t.slot] = true;
      }
    }
    if (t.logName) {
      const QvlModelSlot& s = st.slot[t.slot];
      qvlJPrintf("Model From Config %s: Width = %d, Height = %d\n", t.logName, static_cast<int>(s.u32Width),
                 static_cast<int>(s.u32Height));
    }
    return true;
  }

  bool read_style(Reader& r) {
    uint32_t word;
    if (!r.u32(&word)) return false;
    const uint32_t len = word & 0xFFu;
    const uint8_t* text = r.take(len);
    if (!text) return false;
    const uint32_t n = len < sizeof st.style - 1 ? len : sizeof st.style - 1;
    std::memcpy(st.style, text, n);
    st.style[n] = '\0';
    st.styleSet = true;
    qvlJPrintf("Style(Template) - %s\n", st.style);
    return true;
  }

  bool run(Reader& r) {
    while (r.left() > 0) {
      uint32_t tag;
      if (!r.u32(&tag)) return false;  // a tag cut by the end of the blob
      bool ok = true;
      if (tag == kTagStyleName) ok = read_style(r);
      else if (const TagInfo* t = find_tag(tag)) ok = read_item(r, *t);
      if (!ok) return false;
    }
    return true;
  }
};

}  // namespace

extern "C" int32_t QVL_LoadParamFromConfig(QVL_HANDLE h, QVL_PARAM* pParam, const uint8_t* pConfig,
                                           int64_t lConfigBytes) {
  qvlJPrintf("\n=============QVL_LoadParamFromConfig pConfig=0x%08x, lConfigBytes=%d============\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(pConfig)), static_cast<int>(lConfigBytes));
  if (!h) return kLoadNoContext;
  if (lConfigBytes < 1) return kLoadOk;
  if (!pParam || !pConfig) return kLoadArg;
  std::memset(pParam, 0, sizeof *pParam);
  Loader loader(h);
  Reader r(pConfig, static_cast<uint64_t>(lConfigBytes));
  const bool ok = loader.run(r);
  if (ok) loader.commit(pParam);
  else loader.discard();
  return ok ? kLoadOk : kLoadItem;
}
