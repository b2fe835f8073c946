/*
 * Judges reported boxes against labelled faces, and finds photo files whose bytes occur on both
 * sides of the training and held-out split. The loose test asks only that a box contain the eyes
 * and mouth; the strict one also compares the roll and then pairs boxes and faces one to one. The
 * copy search hashes the files in parallel, groups one side by size and hash, and confirms a match
 * byte by byte. The functions returning sets of names prepare its flags and turn the result back
 * into names. Nothing is kept between calls.
 */
#include "tools/cascade_trainer/eval_match.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <tuple>
#include <utility>

#include "tools/cascade_trainer/parallel.h"

namespace nce::trainer {

namespace {

// All four edges count as inside, including right and bottom.
bool Holds(const QVL_RECT& b, const PointF& p) { return p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom; }

// The size comes from seeking to the end. An empty file succeeds with an empty buffer, while a
// short read fails.
bool ReadBytes(const std::string& path, MVector<char>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff n = in.tellg();
  if (n < 0) return false;
  in.seekg(0);
  out->resize(static_cast<size_t>(n));
  return n == 0 || static_cast<bool>(in.read(out->data(), n));
}

uint64_t Fnv1a(const MVector<char>& b) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : b) {
    // Through uint8_t because char may be signed: a byte of 0x80 or more would otherwise be
    // sign-extended and flip the upper bits of the hash too.
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace

bool BoxHoldsFace(const QVL_RECT& box, const FaceLabel& face) {
  return Holds(box, face.leftEye) && Holds(box, face.rightEye) && Holds(box, face.mouth);
}

// Boxes are judged independently, so several boxes on one face are all marked.
MVector<uint8_t> BoxesOnFaces(const MVector<QVL_RECT>& boxes, const MVector<const FaceLabel*>& faces) {
  MVector<uint8_t> on(boxes.size(), 0);
  for (size_t k = 0; k < boxes.size(); ++k)
    for (const FaceLabel* f : faces)
      if (BoxHoldsFace(boxes[k], *f)) {
        on[k] = 1;
        break;
      }
  return on;
}

int32_t OrientCodeDegrees(int32_t code) {
  // Slot 0 is a filler so that codes index the table directly; the range test below comes before
  // the lookup.
  static const int32_t kDegrees[13] = {-1, 0, 90, 270, 180, 30, 60, 120, 150, 210, 240, 300, 330};
  return code >= 1 && code <= 12 ? kDegrees[code] : -1;
}

double FaceRollDegrees(const FaceLabel& face) {
  const FaceFrame fr = FrameOf(face);
  // Image rows run down: a head leaning left lifts the right eye, so the eye line's angle is negated.
  const double a = -std::atan2(fr.ax.y, fr.ax.x) * 180.0 / M_PI;
  // atan2 leaves a between -180 and 180. An axis of (0, 1) gives -90, returned as 270.
  return a < 0 ? a + 360.0 : a;
}

bool OrientationFits(int32_t code, const FaceLabel& face, double tolerance) {
  const int32_t deg = OrientCodeDegrees(code);
  if (deg < 0) return false;
  // The difference is taken the short way round the circle: code 1 (0 degrees) against a roll of
  // 350 is 350 apart, or 10 the other way, and so fits within 45.
  const double d = std::fmod(std::fabs(deg - FaceRollDegrees(face)), 360.0);
  return std::min(d, 360.0 - d) <= tolerance;
}

MVector<int32_t> AssignBoxesStrict(const MVector<QVL_RECT>& boxes, const MVector<int32_t>& codes,
                                   const MVector<const FaceLabel*>& faces) {
  struct Pair {
    double dist;
    int32_t face, box;
  };
  MVector<Pair> pairs;
  for (size_t j = 0; j < faces.size(); ++j) {
    const PointF c = FrameOf(*faces[j]).centre;
    for (size_t k = 0; k < boxes.size(); ++k) {
      // A box without a code gets 0, which has no angle, so it can never be paired.
      const int32_t code = k < codes.size() ? codes[k] : 0;
      if (!BoxHoldsFace(boxes[k], *faces[j]) || !OrientationFits(code, *faces[j])) continue;
      const double bx = (boxes[k].left + boxes[k].right) / 2.0, by = (boxes[k].top + boxes[k].bottom) / 2.0;
      pairs.push_back({std::hypot(bx - c.x, by - c.y), static_cast<int32_t>(j), static_cast<int32_t>(k)});
    }
  }
  // Breaking ties by face and box gives a total order, so the result does not depend on how
  // std::sort places equal distances.
  std::sort(pairs.begin(), pairs.end(),
            [](const Pair& a, const Pair& b) { return std::tie(a.dist, a.face, a.box) < std::tie(b.dist, b.face, b.box); });
  MVector<int32_t> boxOf(faces.size(), -1);
  MVector<uint8_t> taken(boxes.size(), 0);
  // If box 0 lies 3 from face 0 and 2 from face 1, face 1 takes it; face 0 gets its next nearest
  // free box or stays at -1.
  for (const Pair& p : pairs)
    if (boxOf[p.face] < 0 && !taken[p.box]) {
      boxOf[p.face] = p.box;
      taken[p.box] = 1;
    }
  return boxOf;
}

MVector<uint8_t> TrainingCopies(const MVector<std::string>& paths, const MVector<uint8_t>& heldOut, int32_t workers,
                                MVector<std::string>* unreadable) {
  const size_t n = paths.size();
  MVector<uint64_t> hash(n, 0), size(n, 0);
  MVector<uint8_t> readable(n, 0);
  // Each iteration writes only its own elements, so the workers need no lock. Contents are dropped
  // after hashing and read again only for candidates.
  ParallelFor(static_cast<int64_t>(n), workers, [&](int64_t i, int32_t) {
    MVector<char> b;
    if (!ReadBytes(paths[i], &b)) return;
    readable[i] = 1;
    size[i] = b.size();
    hash[i] = Fnv1a(b);
  });
  // Training files by (size, hash).
  std::map<std::pair<uint64_t, uint64_t>, MVector<size_t>> training;
  // Filled serially between the two parallel passes; the second one only looks entries up. A path
  // beyond the end of heldOut counts as training.
  for (size_t i = 0; i < n; ++i)
    if (readable[i] && !(i < heldOut.size() && heldOut[i])) training[{size[i], hash[i]}].push_back(i);
  MVector<uint8_t> copied(n, 0);
  ParallelFor(static_cast<int64_t>(n), workers, [&](int64_t i, int32_t) {
    if (!readable[i] || !(static_cast<size_t>(i) < heldOut.size() && heldOut[i])) return;
    const auto it = training.find({size[i], hash[i]});
    if (it == training.end()) return;
    MVector<char> a, b;
    if (!ReadBytes(paths[i], &a)) return;
    for (size_t j : it->second)
      if (ReadBytes(paths[j], &b) && a == b) {
        copied[i] = 1;
        return;
      }
  });
  // Done after the parallel work, so the paths are appended in input order.
  if (unreadable)
    for (size_t i = 0; i < n; ++i)
      if (!readable[i]) unreadable->push_back(paths[i]);
  return copied;
}

std::set<std::string> CopiesAcrossSplit(const std::string& imageDir, const std::map<std::string, bool>& heldOut,
                                        bool heldSide, int32_t workers) {
  MVector<std::string> paths, names;
  MVector<uint8_t> looked;  // the side whose photos are looked up among the other side's
  for (const auto& [name, held] : heldOut) {
    names.push_back(name);
    paths.push_back(imageDir + "/" + name);
    // TrainingCopies takes this flag as "held out", whichever side it marks. With heldSide false,
    // the training photos are marked and searched for among the held-out ones.
    looked.push_back(held == heldSide ? 1 : 0);
  }
  const MVector<uint8_t> copied = TrainingCopies(paths, looked, workers, nullptr);
  std::set<std::string> out;
  for (size_t i = 0; i < names.size(); ++i)
    if (copied[i]) out.insert(names[i]);
  return out;
}

std::set<std::string> TrainingCopiesOfHeldOut(const std::string& faceDir, const MVector<FaceLabel>& labels,
                                              int32_t workers) {
  std::map<std::string, bool> held;
  // Several labels on one photo collapse into one entry, so each file is hashed once.
  for (const FaceLabel& f : labels) held[f.image] = IsHeldOutPhoto(f.number);
  return CopiesAcrossSplit(faceDir + "/images", held, false, workers);
}

}  // namespace nce::trainer
