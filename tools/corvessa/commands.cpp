/*
 * Turns a command line into an exit code, result text and an error message: run() hands the
 * arguments to beautify or detect, and the steps below pass failures up as a code with a message.
 * Photos are read as RGB and converted to NV21 for the engine or the face detector, while video
 * frames are read, processed in place and written one at a time. Output goes through PendingFile,
 * which must be created, filled and finished before commit() puts it at its target. Timing lines
 * arrive through a hook and the global g_timing, so only one TimingScope may be active at a time.
 */
#include "tools/corvessa/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "norvale/norvale_engine.h"
#include "norvale/qfd.h"
#include "norvale/qmfb.h"
#include "norvale/qvl.h"
#include "tools/corvessa/frames.h"
#include "tools/corvessa/y4m.h"

namespace corvessa {
namespace {

using nce::imageio::RgbImage;

constexpr const char* kUsage =
    "usage: corvessa beautify IN OUT [--soften N] [--bright N] [--eyes N] [--slim N] [--compare FILE] [--timing]\n"
    "       corvessa detect IMAGE... [--json]\n";
// Both the limit given to the detector and the cap on the results copied from it.
constexpr int kMaxDetectFaces = 10;
constexpr int kPhotoMaxSide = 16384;

// Exit codes: 1 for a failed run, 2 for a bad command line.
struct Failure {
  // 0 means success, which is why callers test f.code and pass f on unchanged.
  int code;
  std::string message;
};

// Only s is folded to lower case, so suffix must be given in lower case: "A.PNG" matches ".png".
// The cast matters because tolower is undefined for negative char values.
bool ends_with(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// Decided by name alone; the file's content is not looked at.
bool is_video(const std::string& path) { return ends_with(path, ".y4m"); }
bool is_photo_name(const std::string& path) {
  return ends_with(path, ".png") || ends_with(path, ".jpg") || ends_with(path, ".jpeg");
}

// At most three digits and no sign, so atoi cannot overflow and "007" is 7. For 101 to 999 the
// result is false although *value has already been changed.
bool parse_level(const std::string& text, int* value) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::atoi(text.c_str());
  return *value <= 100;
}

// Output goes to a temporary file beside the target and is renamed over it at the end, so a
// failure never leaves a partial file behind. The temporary name is short, so that any target
// name that fits the folder fits it too, and is created exclusively, so two outputs of one run
// never share it. Errors name the target.
class PendingFile {
 public:
  // Only stores the name; the disk is not touched before create().
  explicit PendingFile(std::string target) : target_(std::move(target)) {}
  // Cleans up on every way out. After a commit temp_ still holds its old name, but the file has
  // moved to the target, so committed_ keeps it from being removed. The link to the earlier file
  // goes in either case.
  ~PendingFile() {
    if (file_) std::fclose(file_);
    if (!temp_.empty() && !committed_) std::remove(temp_.c_str());
    if (!earlier_.empty()) std::remove(earlier_.c_str());
  }
  // A copy would close the same FILE and remove the same names a second time.
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& target() const { return target_; }
  FILE* file() const { return file_; }
  std::string failure(const std::string& reason) const { return "cannot write " + target_ + ": " + reason; }

  bool create(std::string* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temp_name();
      // O_EXCL makes the call fail on a name that exists, and the loop then tries the next serial
      // number. Other errors, such as a missing folder, end the search at once.
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return *error = failure(std::strerror(errno)), false;
      }
      // Set only after the open has succeeded, so the destructor never removes a file that this
      // object did not create.
      temp_ = std::move(name);
      file_ = ::fdopen(fd, "wb");
      // Without a FILE the destructor has nothing to close, so the descriptor is closed by hand
      // here; the file itself is removed through temp_.
      if (!file_) {
        *error = failure(std::strerror(errno));
        ::close(fd);
        return false;
      }
      return true;
    }
    return *error = failure(std::strerror(EEXIST)), false;
  }

  // Flushes and closes the temporary file: a full disk shows here, before any target is replaced.
  bool finish(std::string* error) {
    // Lets commit() call this again after an explicit finish(). It also returns true after a
    // failed finish, so callers must stop at the first false.
    if (!file_) return true;
    // Cleared so that an old errno is not reported: ferror can be set by an earlier write while
    // the flush itself succeeds.
    errno = 0;
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    // Saved at once, because fclose may overwrite errno.
    const int write_errno = errno;
    const bool closed = std::fclose(file_) == 0;
    // The FILE is gone even when fclose fails, so the destructor must not close it again.
    file_ = nullptr;
    if (written && closed) return true;
    const int e = !written && write_errno ? write_errno : errno;
    return *error = failure(e ? std::strerror(e) : "write failed"), false;
  }

  // The order matters: the data must be on its way out before the target is touched, and the
  // earlier file needs its second name before rename takes the first one away. When rename fails,
  // the target stays as it was and the destructor removes the temporary names.
  bool commit(std::string* error) {
    if (!finish(error)) return false;
    keep_earlier();
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return *error = failure(std::strerror(errno)), false;
    committed_ = true;
    return true;
  }

  // Takes a committed target back when the run it belongs to fails after all: the file that stood
  // there before (the input itself, when a photo is beautified in place) comes back.
  void withdraw() {
    if (!committed_) return;
    // After a successful rename the kept name no longer exists, so it is cleared and the
    // destructor leaves it alone.
    if (!earlier_.empty() && std::rename(earlier_.c_str(), target_.c_str()) == 0)
      earlier_.clear();
    else
      std::remove(target_.c_str());
  }

 private:
  // The name lies in the target's folder, so the rename stays within one folder: "out/a.png" in
  // process 412 gives "out/.corvessa-412-1". The serial number is shared by all PendingFile
  // objects, and the process number keeps parallel runs apart.
  std::string temp_name() const {
    static unsigned serial = 0;
    const size_t slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    return dir + ".corvessa-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  }

  // A second name for the file at the target, so that withdraw() can put it back. Without one
  // (no file there, or links not possible) withdraw() only removes the output.
  void keep_earlier() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temp_name();
      // A hard link copies no data; it keeps the old file alive when rename puts the new one under
      // the target's name.
      if (::link(target_.c_str(), name.c_str()) == 0) {
        earlier_ = std::move(name);
        return;
      }
      if (errno != EEXIST) return;
    }
  }

  std::string target_;
  std::string temp_;
  std::string earlier_;  // the target's earlier file, kept under a temporary name until the run ends
  FILE* file_ = nullptr;
  bool committed_ = false;
};

// Encodes into the temporary file but does not commit; that is left to the caller. The format is
// taken from the target's name, since the temporary name has no extension.
bool write_photo(PendingFile* pending, const RgbImage& img, std::string* error) {
  if (!pending->create(error)) return false;
  std::string reason;
  if (nce::imageio::encode_image(pending->file(), nce::imageio::format_of_name(pending->target()), img, &reason))
    return true;
  return *error = pending->failure(reason), false;
}

// The same path once normalised (links resolved as far as the path exists), or one file under
// two names.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // Made absolute first, so that "a.png" and "./a.png" compare equal even when neither exists yet.
  // Where resolving fails, the comparison falls back to the spelling of the path.
  auto normal = [](const std::string& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return fs::path(p).lexically_normal();
    fs::path c = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : c;
  };
  if (normal(a) == normal(b)) return true;
  std::error_code ec;
  // Finds hard links, whose paths differ. For missing files the overload with ec gives false
  // instead of throwing.
  return fs::equivalent(a, b, ec);
}

// Collects the framework's log lines that carry stage times.
struct TimingLog {
  std::vector<std::string> lines;
};
// The hook finds its log here and not through its user pointer; null means that no scope is
// active.
TimingLog* g_timing = nullptr;

void timing_hook(const char* text, void*) {
  // The match is case-sensitive: a line with "Time" but no "time" is dropped.
  if (!g_timing || !std::strstr(text, "time")) return;
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t start = line.find_first_not_of("\n\r ");
  if (start != std::string::npos) g_timing->lines.push_back(line.substr(start));
}

// The steady clock does not jump when the system time is set. The engine's timer and the totals
// printed here both use it.
int64_t clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class TimingScope {
 public:
  explicit TimingScope(bool on) : on_(on) {
    if (!on_) return;
    // The log is in place before the hook that fills it is installed; the destructor goes the
    // other way round.
    g_timing = &log_;
    QVL_SetTimer(clock_ms);
    QVL_SetPrintfEx(timing_hook, nullptr);
  }
  ~TimingScope() {
    if (!on_) return;
    QVL_SetPrintfEx(nullptr, nullptr);
    QVL_SetTimer(nullptr);
    g_timing = nullptr;
  }
  void report(std::string* out) const {
    if (!on_) return;
    for (const std::string& l : log_.lines) *out += "timing: " + l + "\n";
  }

 private:
  bool on_;
  TimingLog log_;
};

// Owns the engine handle, so every early return after init_engine releases it. A handle that was
// never set is left alone.
struct Engine {
  NDE_ENGINE handle = nullptr;
  ~Engine() {
    if (handle) NorvaleDetectEngine_UnInit(handle);
  }
};

// These values apply when an option is not given; parse_level holds given ones to 0 to 100.
struct Levels {
  int soften = 50;
  int bright = 30;
  int eyes = 30;
  int slim = 30;
};

// Switches on only the features with a level above 0: bright 30 with the rest at 0 gives a mask of
// SKIN_BRIGHT alone. Any result other than 0 counts as a failure for the callers.
int64_t init_engine(const Levels& lv, Engine* e) {
  QDE_PARAMETERS p{};
  p.u32FeatureMask = 0;
  if (lv.soften > 0) p.u32FeatureMask |= QDE_FEATURE_SKIN_SOFTEN;
  if (lv.bright > 0) p.u32FeatureMask |= QDE_FEATURE_SKIN_BRIGHT;
  if (lv.eyes > 0) p.u32FeatureMask |= QDE_FEATURE_EYE_ENLARGEMENT;
  if (lv.slim > 0) p.u32FeatureMask |= QDE_FEATURE_SLENDER_FACE;
  // The engine refuses a mask without a feature; soften at level 0 does nothing.
  if (p.u32FeatureMask == 0) p.u32FeatureMask = QDE_FEATURE_SKIN_SOFTEN;
  p.i32MaxFaceVideo = 10;
  p.i32MaxFaceCapture = 10;
  p.i32SoftenLevel = lv.soften;
  p.i32BrightLevel = lv.bright;
  p.i32SlenderLevel = lv.slim;
  p.i32EyeLevel = lv.eyes;
  p.i32PreviewMode = 0;
  return NorvaleDetectEngine_Init(&e->handle, &p);
}

}  // namespace

// Finds the faces first and then, with with_points, their outline points in a second pass over the
// same view. When detection fails, its code is returned and faces is empty.
int32_t detect_faces(Nv21Frame& frame, bool with_points, std::vector<DetectedFace>* faces, MHandle mem) {
  faces->clear();
  FDHandle* det = nullptr;
  if (int32_t rc = QFD_InitialFaceEngine(mem, &det, 8, 30, kMaxDetectFaces); rc != 0) return rc;
  QVL_RECT rects[kMaxDetectFaces + 30] = {};
  int32_t codes[kMaxDetectFaces + 30] = {};
  FaceDetectResult res{rects, 0, codes};
  QSVL_OFFSCREEN view = frame.view();
  const int32_t rc = QFD_StillImageFaceDetection(mem, det, &view, &res, nullptr, nullptr);
  if (rc == 0) {
    // Holds the count to 0 to 10 before it is used as an index: 12 becomes 10 and -1 becomes 0.
    int n = res.i32Count < 0 ? 0 : (res.i32Count > kMaxDetectFaces ? kMaxDetectFaces : res.i32Count);
    for (int i = 0; i < n; ++i) faces->push_back({rects[i], codes[i], {}});
  }
  // Runs before rc is looked at, so the detector is released after a failed detection too.
  QFD_UninitialFaceEngine(mem, det);
  if (rc != 0) return rc;
  if (with_points) {
    // Folds the codes 1 to 12 into the four orientations the point finder is given: 5 and 12 give
    // 1, 8 gives 4. Entry 0 is a filler so that the code can be the index.
    static const int kOrientOfCode[13] = {0, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};
    for (DetectedFace& f : *faces) {
      QVL_POINT pts[QVL_OUTLINE_MAX_POINTS] = {};
      int orient = f.code >= 1 && f.code <= 12 ? kOrientOfCode[f.code] : 0;
      // A face with a code outside 1 to 12 keeps its rectangle but gets no points.
      if (orient == 0) continue;
      QMFB_FACEFEATURE req{f.rect, orient, pts, 8};
      // A failure here does not fail the call; that face just has an empty point list.
      if (QMFB_FeatureDetect(mem, &view, &req, nullptr, nullptr) == 0) f.points.assign(pts, pts + 16);
    }
  }
  return 0;
}

namespace {

Failure read_photo(const std::string& path, RgbImage* img) {
  std::string error;
  if (!nce::imageio::read_image(path, img, &error, kPhotoMaxSide)) return {1, error};
  // NV21 keeps one colour pair for each 2 x 2 block, so an image one pixel wide or high does not
  // fill even one.
  if (img->width < 2 || img->height < 2 || img->width > kPhotoMaxSide || img->height > kPhotoMaxSide)
    return {1, path + ": unsupported image size " + std::to_string(img->width) + "x" + std::to_string(img->height)};
  return {0, ""};
}

void draw_faces(RgbImage* img, const std::vector<DetectedFace>& faces) {
  for (const DetectedFace& f : faces) {
    draw_box(img, f.rect, 40, 220, 60);
    for (const QVL_POINT& p : f.points) draw_point(img, p, 255, 60, 40);
  }
}

Failure beautify_photo(const std::string& in, const std::string& out_path, const Levels& lv,
                       const std::string& compare, bool timing, std::string* out) {
  // The names are checked before any image is read, so a bad command line fails quickly and with
  // code 2.
  if (!is_photo_name(out_path)) return {2, out_path + ": output must be .png, .jpg or .jpeg for a photo"};
  if (!compare.empty() && !is_photo_name(compare)) return {2, compare + ": compare file must be .png or .jpg"};
  // With one path for both, the second commit would replace the first result.
  if (!compare.empty() && same_file(compare, out_path)) return {2, compare + ": compare file must differ from the output"};
  RgbImage photo;
  if (Failure f = read_photo(in, &photo); f.code) return f;
  Nv21Frame src = rgb_to_nv21(photo);
  // Starting from a copy gives the output the size and layout of the input.
  Nv21Frame dst = src;
  Engine engine;
  // Declared after engine, so it is destroyed first and the hooks are gone before the engine shuts
  // down. It also stands before init_engine, so that lines logged at start are caught.
  TimingScope scope(timing);
  if (int64_t rc = init_engine(lv, &engine); rc != 0) return {1, "engine start failed with code " + std::to_string(rc)};
  QSVL_OFFSCREEN vin = src.view();
  QSVL_OFFSCREEN vout = dst.view();
  // The two readings enclose the engine call alone; decoding, conversion and encoding are not in
  // the total.
  int64_t t0 = clock_ms();
  int64_t rc = NorvaleDetectEngine_BeautyForCapture(engine.handle, &vin, &vout);
  int64_t t1 = clock_ms();
  if (rc != 0) return {1, "beautify failed with code " + std::to_string(rc)};
  RgbImage result = nv21_to_rgb(dst);

  std::string error;
  PendingFile target(out_path);
  if (!write_photo(&target, result, &error)) return {1, error};
  if (!compare.empty()) {
    std::vector<DetectedFace> faces;
    // Faces are searched in the source only and the same marks go on both halves, so a shifted
    // feature shows against them.
    if (int32_t rc = detect_faces(src, true, &faces); rc != 0)
      return {1, "face detection failed with code " + std::to_string(rc)};
    RgbImage left = nv21_to_rgb(src), right = result;
    draw_faces(&left, faces);
    draw_faces(&right, faces);
    PendingFile cmp(compare);
    if (!write_photo(&cmp, side_by_side(left, right), &error)) return {1, error};
    // Both files are complete before either replaces its target; should the second rename still
    // fail, the first output goes too rather than stand for a run that failed.
    if (!target.finish(&error) || !cmp.finish(&error) || !target.commit(&error)) return {1, error};
    if (!cmp.commit(&error)) {
      target.withdraw();
      return {1, error};
    }
    *out += "faces: " + std::to_string(faces.size()) + "\n";
  } else if (!target.commit(&error)) {
    return {1, error};
  }
  scope.report(out);
  if (timing) *out += "timing: capture total " + std::to_string(t1 - t0) + " ms\n";
  return {0, ""};
}

Failure beautify_video(const std::string& in, const std::string& out_path, const Levels& lv, bool timing,
                       std::string* out) {
  if (!is_video(out_path)) return {2, out_path + ": output of a video must be .y4m"};
  std::string error;
  Y4mReader reader;
  if (!reader.open(in, &error)) return {1, error};
  const Y4mHeader& h = reader.header();
  if (h.width % 2 || h.height % 2)
    return {1, in + ": unsupported frame size " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                   " (width and height must be even)"};
  Engine engine;
  TimingScope scope(timing);
  if (int64_t rc = init_engine(lv, &engine); rc != 0) return {1, "engine start failed with code " + std::to_string(rc)};
  PendingFile target(out_path);
  if (!target.create(&error)) return {1, error};
  Y4mWriter writer;
  // The writer works on target's FILE, so the temporary file has to be created first.
  if (!writer.open(target.file(), h, &error)) return {1, target.failure(error)};
  const bool tty = ::isatty(STDERR_FILENO);
  long frames = 0, faces_total = 0;
  int64_t t0 = clock_ms();
  I420Frame frame;
  // Returns false both at the end and on a read error; error tells them apart after the loop,
  // which works because it is still empty here.
  while (reader.read_frame(&frame, &error)) {
    QSVL_OFFSCREEN view = i420_view(frame);
    QDE_PROCESS_RESULT res{};
    res.stOffscreen = view;  // in place
    NorvaleDetectEngine_Process(engine.handle, &view, &res);
    ++frames;
    faces_total += res.i32FaceNum;
    if (tty) {
      constexpr int kBar = 30;
      // An estimate: a file whose FRAME lines differ in length can hold more frames than it says.
      long total = reader.frame_count_estimate();
      if (total > 0 && frames > total) total = frames;
      // Multiplied before dividing, as frames / total alone would be 0 in whole numbers: frame 45
      // of 90 fills 15 of 30 places. With total raised to frames above, the bar cannot pass kBar.
      const int filled = total > 0 ? static_cast<int>(kBar * frames / total) : 0;
      std::fprintf(stderr, "\r[%-*s] frame %ld%s%s  faces %d ", kBar, std::string(static_cast<size_t>(filled), '#').c_str(),
                   frames, total > 0 ? "/" : "", total > 0 ? std::to_string(total).c_str() : "", res.i32FaceNum);
    }
    *out += "frame " + std::to_string(frames) + ": " + std::to_string(res.i32FaceNum) + " faces\n";
    if (!writer.write_frame(frame, &error)) {
      if (tty) std::fputc('\n', stderr);  // the error line starts on a line of its own
      return {1, target.failure(error)};
    }
  }
  if (tty) std::fputc('\n', stderr);
  if (!error.empty()) return {1, in + ": " + error};
  // Also keeps the average below from dividing by zero.
  if (frames == 0) return {1, in + ": no frames"};
  if (!writer.close(&error)) return {1, target.failure(error)};
  if (!target.commit(&error)) return {1, error};
  scope.report(out);
  // The average covers the whole loop with reading and writing, up to and including the commit,
  // not just the engine.
  if (timing)
    *out += "timing: " + std::to_string(frames) + " frames, " + std::to_string((clock_ms() - t0) / frames) +
            " ms per frame\n";
  (void)faces_total;
  return {0, ""};
}

Failure beautify(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> files;
  Levels lv;
  std::string compare;
  bool timing = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Points at the field to fill, or is null when the argument is not a level option. A repeated
    // option overwrites the earlier value.
    int* level = a == "--soften" ? &lv.soften : a == "--bright" ? &lv.bright : a == "--eyes" ? &lv.eyes
                                            : a == "--slim"     ? &lv.slim : nullptr;
    if (level) {
      if (i + 1 >= args.size() || !parse_level(args[i + 1], level))
        return {2, a + " needs a level from 0 to 100"};
      ++i;
    } else if (a == "--compare") {
      if (i + 1 >= args.size()) return {2, "--compare needs a file name"};
      // The next argument is taken as it stands, even if it begins with "--".
      compare = args[++i];
    } else if (a == "--timing") {
      timing = true;
    } else if (a.rfind("--", 0) == 0) {
      return {2, "unknown option " + a};
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return {2, "beautify takes an input and an output file"};
  // The input's name picks the path; each path then checks that the output's name fits it.
  if (is_video(files[0])) {
    if (!compare.empty()) return {2, "--compare works on photos only"};
    return beautify_video(files[0], files[1], lv, timing, out);
  }
  return beautify_photo(files[0], files[1], lv, compare, timing, out);
}

}  // namespace

// Copies valid UTF-8 as it is and replaces each byte that does not fit with the escape for U+FFFD,
// so any file name gives well-formed JSON text.
std::string json_escape(const std::string& s) {
  std::string r;
  const size_t n = s.size();
  auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  for (size_t i = 0; i < n;) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      // Adds only the backslash; the character itself follows in the branch below.
      if (c == '"' || c == '\\') r += '\\';
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        r += buf;
      } else {
        r += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Well-formed sequences only: no overlong forms, no surrogates, nothing past U+10FFFF. The
    // second byte's range depends on the lead byte; later bytes are plain continuations.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes in none of these ranges, such as 0x80, 0xC0 or 0xFF, leave len at 0 and are
    // therefore invalid.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // E0 80 80 would be an overlong form; its second byte lies below A0 and is refused.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // The length test stands before the reads, so a sequence cut off at the end of the string is
    // not read past it.
    bool valid = len != 0 && i + len <= n && byte(i + 1) >= lo && byte(i + 1) <= hi;
    for (size_t k = 2; valid && k < len; ++k) valid = byte(i + k) >= 0x80 && byte(i + k) <= 0xBF;
    if (valid) {
      r.append(s, i, len);
      i += len;
    } else {
      r += "\\ufffd";
      // Moves on by one byte and not by len, so that good text behind a broken sequence is kept:
      // E2 82 41 gives two replacements and then "A".
      ++i;
    }
  }
  return r;
}

namespace {

Failure detect(const std::vector<std::string>& args, std::string* out) {
  bool json = false;
  std::vector<std::string> images;
  for (const std::string& a : args) {
    if (a == "--json")
      json = true;
    else if (a.rfind("--", 0) == 0)
      return {2, "unknown option " + a};
    else
      images.push_back(a);
  }
  if (images.empty()) return {2, "detect takes at least one image"};
  // Both forms are built as the images are read, and one is handed over at the very end, so a
  // failure at a later image leaves out unchanged.
  std::string text, js = "[";
  for (size_t k = 0; k < images.size(); ++k) {
    RgbImage photo;
    if (Failure f = read_photo(images[k], &photo); f.code) return f;
    Nv21Frame frame = rgb_to_nv21(photo);
    std::vector<DetectedFace> faces;
    if (int32_t rc = detect_faces(frame, false, &faces); rc != 0)
      return {1, images[k] + ": face detection failed with code " + std::to_string(rc)};
    js += std::string(k ? "," : "") + "{\"image\":\"" + json_escape(images[k]) + "\",\"faces\":[";
    for (size_t i = 0; i < faces.size(); ++i) {
      const QVL_RECT& r = faces[i].rect;
      // The right and bottom edges belong to the face: left 10 and right 19 make a width of 10.
      int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
      std::ostringstream line;
      line << images[k] << ' ' << r.left << ' ' << r.top << ' ' << w << ' ' << h << ' ' << faces[i].code << '\n';
      text += line.str();
      js += std::string(i ? "," : "") + "{\"x\":" + std::to_string(r.left) + ",\"y\":" + std::to_string(r.top) +
            ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
            ",\"orientation\":" + std::to_string(faces[i].code) + "}";
    }
    js += "]}";
  }
  js += "]\n";
  *out += json ? js : text;
  return {0, ""};
}

}  // namespace

// Returns the exit code and leaves printing to the caller. After a failed video run, out can still
// hold the lines of the frames done before.
int run(const std::vector<std::string>& args, std::string* out, std::string* err) {
  Failure f{2, "missing command"};
  if (!args.empty()) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "beautify")
      f = beautify(rest, out);
    else if (args[0] == "detect")
      f = detect(rest, out);
    else if (args[0] == "--help" || args[0] == "-h")
      return *out += kUsage, 0;
    else
      f = {2, "unknown command " + args[0]};
  }
  if (f.code) {
    *err = "corvessa: " + f.message + "\n";
    // The usage text follows only a bad command line; a failed run gets its message alone.
    if (f.code == 2) *err += kUsage;
  }
  return f.code;
}

}  // namespace corvessa
