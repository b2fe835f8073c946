// Photo and scene loading, the hold-out split and window cutting.
#include "tools/cascade_trainer/training_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "detect/still/zoom_rows.h"
#include "tools/imageio/image_io.h"

namespace nce::trainer {

// Each line that isn't blank holds an image name and eight coordinates: left eye, right eye, nose,
// mouth, each as x then y. The first bad line ends the parse with its line number in error, and
// out then still holds the faces read before it. If the file can't be opened, out keeps its old
// contents.
bool ParseLandmarks(const std::string& path, MVector<FaceLabel>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  out->clear();
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Counting \r as blank lets empty lines in files with CRLF endings through.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream ls(line);
    FaceLabel f;
    double v[8];
    ls >> f.image;
    for (double& d : v) ls >> d;
    // Coordinates far past any photo would overflow the eye line and the face frame.
    constexpr double kMaxCoord = 1e6;
    bool inReach = true;
    for (const double d : v) inReach = inReach && std::isfinite(d) && std::fabs(d) <= kMaxCoord;
    // The number after "pic" is parsed here because the hold-out split works on it: "pic12.jpg"
    // gives 12. A name without it fails the whole file.
    if (!ls || !inReach || f.image.size() < 5 || std::sscanf(f.image.c_str(), "pic%d", &f.number) != 1) {
      *error = path + ": malformed line " + std::to_string(lineNo);
      return false;
    }
    f.leftEye = {v[0], v[1]};
    f.rightEye = {v[2], v[3]};
    f.nose = {v[4], v[5]};
    f.mouth = {v[6], v[7]};
    out->push_back(std::move(f));
  }
  return true;
}

MVector<std::string> ListScenes(const std::string& dir) {
  MVector<std::string> names;
  // With the error code, a folder that can't be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".JPG") names.push_back(e.path().string());
  }
  // Directory iteration has no fixed order, so sorting keeps the scene order the same from run to
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

// out is written only after the read succeeds, so a failure leaves it as it was.
bool LoadGrey(const std::string& path, GreyImage* out, std::string* error) {
  imageio::RgbImage rgb;
  if (!imageio::read_image(path, &rgb, error)) return false;
  const std::vector<uint8_t> g = imageio::to_grey(rgb);
  out->width = rgb.width;
  out->height = rgb.height;
  out->pix.assign(g.begin(), g.end());
  return true;
}

namespace {

PointF Sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
double Len(PointF a) { return std::hypot(a.x, a.y); }

// Bilinear sample at a pixel-centre coordinate, clamped to the image.
double Bilinear(const GreyImage& img, double x, double y) {
  // Points outside the photo take the nearest edge pixel, so windows that hang over the border are
  // filled with repeated edges. The image needs at least one pixel, or the upper bound falls below
  // the lower.
  x = std::clamp(x, 0.0, static_cast<double>(img.width - 1));
  y = std::clamp(y, 0.0, static_cast<double>(img.height - 1));
  const int32_t x0 = std::min(static_cast<int32_t>(x), img.width - 1), y0 = std::min(static_cast<int32_t>(y), img.height - 1);
  // In the last column or row both neighbours are the same pixel, which keeps the read inside the
  // image.
  const int32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
  const double fx = x - x0, fy = y - y0;
  const double top = img.At(x0, y0) * (1 - fx) + img.At(x1, y0) * fx;
  const double bot = img.At(x0, y1) * (1 - fx) + img.At(x1, y1) * fx;
  return top * (1 - fy) + bot * fy;
}

}  // namespace

// Builds a square box aligned with the face. With eyes at (100,100) and (140,100) and the mouth at
// (120,143.2), both distance estimates give D = 40, so side is 96 and the centre is (120,114.4).
// The box top is then y = 66.4, with the eyes 33.6 below it (35 %) and the mouth 76.8 below it (80
// %).
FaceFrame FrameOf(const FaceLabel& f) {
  FaceFrame fr;
  const PointF d = Sub(f.rightEye, f.leftEye);
  // The floor avoids a division by zero when both eyes coincide. The axes are then zero, and the
  // side comes from the mouth distance alone.
  const double ed = std::max(Len(d), 1e-6);
  fr.ax = {d.x / ed, d.y / ed};
  // The eye axis turned by a quarter: for level eyes with ax = (1,0) this is (0,1), down the image
  // towards the mouth.
  fr.ay = {-fr.ax.y, fr.ax.x};
  const PointF e{(f.leftEye.x + f.rightEye.x) / 2, (f.leftEye.y + f.rightEye.y) / 2};
  // The eye-to-mouth distance is about 1.08 eye distances on frontal faces; it keeps the box size
  // when a turned head shortens the eye line.
  const double D = std::max(ed, Len(Sub(f.mouth, e)) / 1.08);
  fr.side = 2.4 * D;
  // Eyes at 35 % of the box from the top, mouth near 80 %.
  fr.centre = {e.x + 0.15 * fr.side * fr.ay.x, e.y + 0.15 * fr.side * fr.ay.y};
  return fr;
}

// Projects the nose onto the eye line, measured from the midpoint in eye distances, so photo scale
// and head roll cancel out. With eyes 40 pixels apart and the nose 10 pixels towards the right
// eye, the result is 10 * 40 / 1600 = 0.25; towards the left eye it is negative.
double YawOffset(const FaceLabel& f) {
  const PointF d = Sub(f.rightEye, f.leftEye);
  const double ed = std::max(Len(d), 1e-6);
  const PointF e{(f.leftEye.x + f.rightEye.x) / 2, (f.leftEye.y + f.rightEye.y) / 2};
  const PointF n = Sub(f.nose, e);
  return (n.x * d.x + n.y * d.y) / (ed * ed);
}

// Works backwards: each window pixel is taken through roll, mirror, jitter angle, scale and the
// face axes to a photo position, which is then sampled. This order matters, as each step acts in
// the coordinates left by the one before.
void CutFaceWindow(const GreyImage& img, const FaceFrame& frame, const Jitter& j, double rollDegrees, Window* out) {
  const double r = rollDegrees * M_PI / 180.0;
  const double cr = std::cos(r), sr = std::sin(r);
  const double ca = std::cos(j.angle), sa = std::sin(j.angle);
  // The exponential makes equal positive and negative jitter reciprocal: 0.1 scales the side by
  // about 1.105, -0.1 by about 0.905.
  const double side = frame.side * std::exp(j.logScale);
  const double k = side / kWin;
  // Shifts run along the face's own axes as fractions of the side before scale jitter, so dx = 0.1
  // means the same offset whatever logScale is.
  const PointF c{frame.centre.x + (j.dx * frame.ax.x + j.dy * frame.ay.x) * frame.side,
                 frame.centre.y + (j.dx * frame.ax.y + j.dy * frame.ay.y) * frame.side};
  for (int32_t jy = 0; jy < kWin; ++jy)
    for (int32_t ix = 0; ix < kWin; ++ix) {
      const double u = ix + 0.5 - kWin / 2.0, v = jy + 0.5 - kWin / 2.0;
      // Window point -> upright face point (inverse of the roll), mirrored in the face frame.
      double px = cr * u - sr * v, py = sr * u + cr * v;
      // Flipping after the roll is undone mirrors the face but not its lean, so mirrored and plain
      // windows are rolled the same way.
      if (j.mirror) px = -px;
      const double qx = ca * px - sa * py, qy = sa * px + ca * py;
      // The half pixel turns a position measured from the image edge into the pixel-centre
      // coordinate that Bilinear expects.
      const double X = c.x + k * (qx * frame.ax.x + qy * frame.ay.x) - 0.5;
      const double Y = c.y + k * (qx * frame.ax.y + qy * frame.ay.y) - 0.5;
      out->pix[jy * kWin + ix] = static_cast<uint8_t>(std::lround(std::clamp(Bilinear(img, X, Y), 0.0, 255.0)));
    }
}

// Resizes by step f in 16.16 fixed point. out must be a different image from src, because its size
// is overwritten before src is read.
void ResampleLevel(const GreyImage& src, double f, int32_t outW, int32_t outH, GreyImage* out) {
  out->width = outW;
  out->height = outH;
  out->pix.resize(static_cast<size_t>(outW) * outH);
  const int64_t s = static_cast<int64_t>(static_cast<double>(static_cast<float>(f * 65536.0)) + 0.5);
  // Aligns pixel centres: output i samples source (i + 0.5) * f - 0.5. For f = 2, s is 131072 and
  // o is 32768, so output 0 lies at 0.5, midway between source pixels 0 and 1.
  const int64_t o = (s >> 1) - 32768;
  // Splits a position into two neighbouring indices and the weight of the second. At or past the
  // last sample it returns the final pair with weight 65536, so both indices stay valid and the
  // weight can reach a full 65536, not just 65535.
  auto pos = [](int64_t p, int32_t n, int32_t* i0, int32_t* i1, int64_t* fr) {
    int64_t ip = p >> 16;
    *fr = p & 0xFFFF;
    // When f is below 1 the first positions are negative: f = 0.5 starts at -16384, a quarter
    // pixel before the image. They collapse onto sample 0.
    if (ip < 0) {
      ip = 0;
      *fr = 0;
    }
    if (n < 2) {
      *i0 = *i1 = 0;
      *fr = 0;
    } else if (ip >= n - 1) {
      *i0 = n - 2;
      *i1 = n - 1;
      *fr = 65536;
    } else {
      *i0 = static_cast<int32_t>(ip);
      *i1 = *i0 + 1;
    }
  };
  // Column positions are the same for every row, so they are worked out once.
  MVector<int32_t> xa(outW), xb(outW), xf(outW);
  for (int32_t i = 0; i < outW; ++i) {
    int64_t f16 = 0;
    pos(o + i * s, src.width, &xa[i], &xb[i], &f16);
    xf[i] = static_cast<int32_t>(f16);
  }
  for (int32_t jy = 0; jy < outH; ++jy) {
    int32_t y0, y1;
    int64_t fy;
    pos(o + jy * s, src.height, &y0, &y1, &fy);
    const uint8_t* r0 = src.pix.data() + static_cast<size_t>(y0) * src.width;
    const uint8_t* r1 = src.pix.data() + static_cast<size_t>(y1) * src.width;
    // The detector's row kernel: each row is cut to whole grey levels before the rows blend.
    qfd::ZoomRow_C(r0, r1, xa.data(), xb.data(), xf.data(), static_cast<int32_t>(fy), outW, src.width,
                   out->pix.data() + static_cast<size_t>(jy) * outW);
  }
}

void ZoomToDetector(const GreyImage& src, GreyImage* out) {
  const int32_t w0 = src.width & ~1, h0 = src.height & ~1;
  const double target = 600.0;
  // An image that already fits is copied unchanged, including an odd last row or column.
  if (w0 <= target && h0 <= target) {
    *out = src;
    return;
  }
  const double zoom = std::max(w0, h0) / target;
  // The longer side becomes 600 and both sides are rounded, then cut to even. A 1000x668 image has
  // zoom 1.667, so its height goes 400.8, 401, 400.
  const int32_t zw = static_cast<int32_t>(w0 / zoom + 0.5) & ~1, zh = static_cast<int32_t>(h0 / zoom + 0.5) & ~1;
  ResampleLevel(src, zoom, zw, zh, out);
}

// The low two bits of t pick the quarter turns clockwise and bit 4 adds a left-right flip, giving
// eight distinct views. out must not be src.
void TransformScene(const GreyImage& src, int32_t t, GreyImage* out) {
  const int32_t rot = t & 3;
  const bool mirror = (t & 4) != 0;
  const int32_t W = src.width, H = src.height;
  const bool swap = rot == 1 || rot == 3;
  out->width = swap ? H : W;
  out->height = swap ? W : H;
  out->pix.resize(src.pix.size());
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      // The flip acts on the output column, so it comes after the turn: t = 5 turns clockwise and
      // then mirrors the result.
      int32_t ox = mirror ? out->width - 1 - x : x;
      int32_t sx, sy;
      switch (rot) {
        case 0: sx = ox; sy = y; break;
        // For a 4x3 source the output is 3 wide and 4 high, and its top right pixel (2,0) reads
        // source (0,0).
        case 1: sx = y; sy = H - 1 - ox; break;
        case 2: sx = W - 1 - ox; sy = H - 1 - y; break;
        default: sx = W - 1 - y; sy = ox; break;
      }
      out->pix[static_cast<size_t>(y) * out->width + x] = src.At(sx, sy);
    }
}

// Rolls the scene about its centre and keeps the largest upright rectangle that fits inside it, so
// no empty corners enter the result. A positive angle turns the content the same way as
// rollDegrees in CutFaceWindow.
void RollScene(const GreyImage& src, double degrees, GreyImage* out) {
  const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  const double W = src.width, H = src.height, sa = std::abs(s), ca = std::abs(c);
  const double L = std::max(W, H), S = std::min(W, H);
  double w, h;
  // 600x400 at 30 degrees lands here: 2 * 0.5 * 0.866 * 600 is about 520, above 400, giving
  // 400x230. The second test catches 45 degrees, where c2 below would be zero.
  if (S <= 2.0 * sa * ca * L || std::abs(sa - ca) < 1e-10) {
    // Thin image: the rectangle touches both long sides.
    const double x = 0.5 * S;
    w = W >= H ? x / sa : x / ca;
    h = W >= H ? x / ca : x / sa;
  } else {
    const double c2 = ca * ca - sa * sa;
    // Here the rectangle touches all four sides of the rolled image. 600x400 at 10 degrees gives
    // 554.9 by 308.3, cut to 554x308.
    w = (W * ca - H * sa) / c2;
    h = (H * ca - W * sa) / c2;
  }
  // The epsilon keeps exact sides (a quarter roll) from truncating one short.
  out->width = std::max(0, static_cast<int32_t>(w + 1e-9));
  out->height = std::max(0, static_cast<int32_t>(h + 1e-9));
  out->pix.assign(static_cast<size_t>(out->width) * out->height, 0);
  const double cx = 0.5 * W, cy = 0.5 * H, ox = 0.5 * out->width, oy = 0.5 * out->height;
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      const double dx = x + 0.5 - ox, dy = y + 0.5 - oy;
      const double sx = std::clamp(cx + c * dx - s * dy - 0.5, 0.0, W - 1.0);
      const double sy = std::clamp(cy + s * dx + c * dy - 0.5, 0.0, H - 1.0);
      const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
      const int32_t x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
      const double fx = sx - x0, fy = sy - y0;
      const double top = src.At(x0, y0) * (1 - fx) + src.At(x1, y0) * fx;
      const double bottom = src.At(x0, y1) * (1 - fx) + src.At(x1, y1) * fx;
      out->pix[static_cast<size_t>(y) * out->width + x] = static_cast<uint8_t>(top * (1 - fy) + bottom * fy + 0.5);
    }
}

MVector<GreyImage> TurnedFacePhotos(const std::string& faceDir, const MVector<FaceLabel>& labels, int32_t count,
                                    int32_t workers, MVector<std::string>* names) {
  // The set drops repeats of photos with several faces and sorts the names, so the choice doesn't
  // depend on label order.
  std::set<std::string> photos;
  for (const FaceLabel& f : labels)
    if (!IsHeldOutPhoto(f.number)) photos.insert(f.image);
  const MVector<std::string> all(photos.begin(), photos.end());
  const size_t n = std::min(all.size(), static_cast<size_t>(std::max(count, 0)));
  MVector<std::string> picked(n);
  // Spreads the picks evenly over the sorted names: 4 out of 10 takes indices 0, 2, 5 and 7. As n
  // never exceeds the list size, no photo is picked twice.
  for (size_t i = 0; i < n; ++i) picked[i] = all[i * all.size() / n];
  MVector<GreyImage> turned(n);
  ParallelFor(static_cast<int64_t>(n), workers, [&](int64_t i, int32_t) {
    GreyImage g, z;
    std::string e;
    // An unreadable photo leaves its slot unfilled rather than removing it, so turned and names
    // keep matching indices.
    if (!LoadGrey(faceDir + "/images/" + picked[i], &g, &e)) return;
    ZoomToDetector(g, &z);
    TransformScene(z, TurnOfPhoto(i), &turned[i]);
  });
  if (names) *names = picked;
  return turned;
}

MVector<Window> MakePositives(const std::string& faceDir, const MVector<FaceLabel>& labels, const PositiveOptions& opt,
                              int32_t workers, std::string* log, MVector<int32_t>* faceOf) {
  auto skipped = [&](const FaceLabel& f) { return opt.skipPhotos && opt.skipPhotos->count(f.image) > 0; };
  // Yaw: the most-turned faces by nose offset; their threshold on |offset|.
  double yawCut = 0;
  // The cut is taken before the minSide filter, so changing minSide doesn't move it. With 101
  // faces and yawQuantile 0.25 the index is 75, which keeps the 26 largest offsets when there are
  // no ties.
  if (opt.pose == Pose::kYaw60) {
    MVector<double> offs;
    for (const FaceLabel& f : labels)
      if (!IsHeldOutPhoto(f.number) && !skipped(f)) offs.push_back(std::fabs(YawOffset(f)));
    std::sort(offs.begin(), offs.end());
    if (!offs.empty())
      yawCut = offs[static_cast<size_t>(std::clamp(1.0 - opt.yawQuantile, 0.0, 1.0) * (offs.size() - 1))];
  }
  // Grouping by photo means each image is loaded once for all its faces. The pointers refer into
  // labels, and their distance from its start later gives the face index.
  std::map<std::string, MVector<const FaceLabel*>> byImage;
  for (const FaceLabel& f : labels) {
    if (IsHeldOutPhoto(f.number) || skipped(f)) continue;
    if (FrameOf(f).side < opt.minSide) continue;
    if (opt.pose == Pose::kYaw60 && std::fabs(YawOffset(f)) < yawCut) continue;
    byImage[f.image].push_back(&f);
  }
  MVector<std::pair<std::string, MVector<const FaceLabel*>>> items(byImage.begin(), byImage.end());
  // The map is ordered by name, so the limit keeps the first photos by name.
  if (opt.maxPhotos > 0 && items.size() > static_cast<size_t>(opt.maxPhotos)) items.resize(opt.maxPhotos);
  // Each photo has its own slot, so workers need no lock and the joined output has the same order
  // for any worker count.
  MVector<MVector<Window>> per(items.size());
  MVector<MVector<int32_t>> perFace(items.size());
  std::atomic<int32_t> failed{0};
  ParallelFor(static_cast<int64_t>(items.size()), workers, [&](int64_t i, int32_t) {
    GreyImage img;
    std::string err;
    if (!LoadGrey(faceDir + "/images/" + items[i].first, &img, &err)) {
      failed.fetch_add(1);
      return;
    }
    for (const FaceLabel* f : items[i].second) {
      // Seeding per face makes the jitter independent of thread scheduling. The label's index is
      // part of the seed, so inserting or removing an earlier label changes the windows of the
      // faces after it.
      Rng rng(HashMix(opt.seed, static_cast<uint64_t>(f->number) * 131 + (f - labels.data())));
      const FaceFrame fr = FrameOf(*f);
      const double yaw = YawOffset(*f);
      for (int32_t k = 0; k < opt.jittersPerFace; ++k) {
        // Other poses yield a plain and a mirrored window per round, each with its own jitter. Yaw
        // faces yield one, since the flip is already used to bring them to a common side.
        for (int32_t m = 0; m < (opt.pose == Pose::kYaw60 ? 1 : 2); ++m) {
          Jitter j;
          // The draws share one generator, so adding or reordering them changes the windows that
          // follow for the same seed.
          j.angle = rng.Uniform(-opt.angleJitter, opt.angleJitter) * M_PI / 180.0;
          j.logScale = rng.Uniform(-opt.scaleJitter, opt.scaleJitter);
          j.dx = rng.Uniform(-opt.shiftJitter, opt.shiftJitter);
          j.dy = rng.Uniform(-opt.shiftJitter, opt.shiftJitter);
          // Yaw faces are all turned to one side: the others are mirrored onto it.
          j.mirror = opt.pose == Pose::kYaw60 ? yaw < 0 : m == 1;
          Window w;
          CutFaceWindow(img, fr, j, opt.pose == Pose::kRoll30 ? 30.0 : 0.0, &w);
          per[i].push_back(w);
          // Pushed together with its window, so faceOf[i] is the index in labels of the face
          // behind window i.
          perFace[i].push_back(static_cast<int32_t>(f - labels.data()));
        }
      }
    }
  });
  MVector<Window> out;
  for (auto& v : per) out.insert(out.end(), v.begin(), v.end());
  if (faceOf) {
    faceOf->clear();
    for (auto& v : perFace) faceOf->insert(faceOf->end(), v.begin(), v.end());
  }
  if (log) {
    char buf[160];
    // The photo count includes the unreadable ones, which contributed no windows.
    std::snprintf(buf, sizeof buf, "positives: %zu windows from %zu photos (%d unreadable)%s", out.size(), items.size(),
                  failed.load(), opt.pose == Pose::kYaw60 ? ", most-turned faces only" : "");
    *log = buf;
    if (opt.pose == Pose::kYaw60) {
      std::snprintf(buf, sizeof buf, ", |nose offset| >= %.3f eye distances", yawCut);
      *log += buf;
    }
  }
  return out;
}

}  // namespace nce::trainer
