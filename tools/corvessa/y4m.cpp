/*
 * Reads and writes YUV4MPEG2 streams one frame at a time. The reader's open() parses the stream
 * header, whose size then fixes the plane sizes for every read_frame() call; the tags it doesn't
 * interpret are kept as text that the writer puts back into its own header. Both classes hold a
 * stdio file, so open() must succeed before frames are moved. A writer should end with close(),
 * because its destructor drops any error from the final flush.
 */
#include "tools/corvessa/y4m.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

namespace corvessa {
namespace {

constexpr int kMaxSide = 16384;
constexpr size_t kMaxHeaderLine = 4096;

enum class Line { kRead, kEnd, kTooLong, kFailed };

// A last line without its newline still counts; a line past the limit is damage, not the end, and
// so is a read error, which fgetc reports as EOF too.
Line read_line(FILE* f, std::string* line) {
  line->clear();
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') return Line::kRead;
    // Checked before the append, so a line of exactly 4096 bytes still passes and the next byte
    // other than a newline is refused. This bounds memory when the input has no newlines.
    if (line->size() >= kMaxHeaderLine) return Line::kTooLong;
    line->push_back(static_cast<char>(c));
  }
  if (std::ferror(f)) return Line::kFailed;
  return line->empty() ? Line::kEnd : Line::kRead;
}

std::string read_failure() {
  // errno is saved first because later library calls may overwrite it; call this directly after
  // the failed read.
  const int e = errno;
  return std::string("read error (") + std::strerror(e) + ")";
}

// Digits only, at most kMaxSide; anything else (signs, junk, values that would wrap) is refused.
bool parse_side(const std::string& digits, int* side) {
  // Nine digits reach at most 999999999, which fits an int, so the conversion below can't
  // overflow.
  if (digits.empty() || digits.size() > 9) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (v <= 0 || v > kMaxSide) return false;
  *side = v;
  return true;
}

// The 8-bit 4:2:0 colour spaces (they differ only in where chroma sits).
bool is_8bit_420(const std::string& tag) {
  return tag == "C420" || tag == "C420jpeg" || tag == "C420paldv" || tag == "C420mpeg2";
}

}  // namespace

Y4mReader::~Y4mReader() {
  if (file_) std::fclose(file_);
}

bool Y4mReader::open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return *error = "cannot open " + path, false;
  std::string line;
  const Line got = read_line(file_, &line);
  if (got == Line::kFailed) return *error = path + ": " + read_failure(), false;
  if (got == Line::kTooLong) return *error = path + ": damaged file (header line longer than 4096 bytes)", false;
  // The magic word has 9 characters, which is why the tags are taken from offset 9.
  if (got == Line::kEnd || line.rfind("YUV4MPEG2", 0) != 0) return *error = path + " is not a YUV4MPEG2 file", false;
  std::istringstream tags(line.substr(9));
  std::string tag, rest;
  bool sized = true;
  while (tags >> tag) {
    switch (tag[0]) {
      // parse_side runs before the && so that a later valid tag can't hide an earlier bad one. A
      // missing W or H leaves 0, which the size check after the loop refuses.
      case 'W': sized = parse_side(tag.substr(1), &header_.width) && sized; break;
      case 'H': sized = parse_side(tag.substr(1), &header_.height) && sized; break;
      case 'C':
        if (!is_8bit_420(tag))
          return *error = path + ": only 4:2:0 video is supported (found " + tag + ")", false;
        // Each kept tag brings its own leading space, so the writer can append the text straight
        // after the height.
        rest += " " + tag;
        break;
      default: rest += " " + tag; break;
    }
  }
  header_.rest = rest;
  if (!sized || header_.width <= 0 || header_.height <= 0)
    return *error = path + ": unsupported frame size", false;
  struct stat st;
  // Only a regular file has a size that tells its length; for a pipe the estimate stays -1. The
  // extra 1 taken off is the header's newline.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    data_bytes_ = static_cast<long>(st.st_size) - static_cast<long>(line.size()) - 1;
    // 5 is the length of a bare "FRAME".
    estimate_frames(5);
  }
  return true;
}

void Y4mReader::estimate_frames(size_t frame_line) {
  if (data_bytes_ < 0) return;
  // One frame is luma, two chroma planes, the FRAME line and its newline. For 640x480 with a bare
  // line that is 307200 + 153600 + 5 + 1 = 460806 bytes. The division drops a partial last frame.
  const long frame_bytes = static_cast<long>(header_.width) * header_.height +
                           2L * ((header_.width + 1) / 2) * ((header_.height + 1) / 2) +
                           static_cast<long>(frame_line) + 1;
  frames_ = data_bytes_ / frame_bytes;
}

bool Y4mReader::read_frame(I420Frame* frame, std::string* error) {
  // Cleared up front because a false return with an empty error is how the caller recognises the
  // normal end.
  error->clear();
  std::string line;
  const Line got = read_line(file_, &line);
  if (got == Line::kEnd) return false;
  if (got == Line::kFailed) return *error = read_failure(), false;
  if (got == Line::kTooLong) return *error = "damaged frame header (longer than 4096 bytes)", false;
  if (line.rfind("FRAME", 0) != 0) return *error = "damaged frame header", false;
  // FRAME lines may carry parameters; the first one tells how long the others likely are.
  if (frames_read_++ == 0) estimate_frames(line.size());
  frame->width = header_.width;
  frame->height = header_.height;
  size_t luma = static_cast<size_t>(frame->width) * frame->height;
  size_t chroma = static_cast<size_t>(frame->chroma_width()) * frame->chroma_height();
  // Passing the same frame again reuses its buffers, as the sizes don't change within a stream.
  frame->y.resize(luma);
  frame->u.resize(chroma);
  frame->v.resize(chroma);
  if (std::fread(frame->y.data(), 1, luma, file_) != luma || std::fread(frame->u.data(), 1, chroma, file_) != chroma ||
      std::fread(frame->v.data(), 1, chroma, file_) != chroma)
    return *error = "truncated frame", false;
  return true;
}

Y4mWriter::~Y4mWriter() {
  if (file_ && owned_) std::fclose(file_);
}

bool Y4mWriter::open(const std::string& path, const Y4mHeader& header, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return *error = "cannot write " + path, false;
  const bool ok = open(f, header, error);
  // Set after the inner open(), which resets it to false, and set even when the header write
  // failed, so that the file still gets closed.
  owned_ = true;
  return ok;
}

bool Y4mWriter::open(FILE* file, const Y4mHeader& header, std::string* error) {
  file_ = file;
  owned_ = false;
  if (std::fprintf(file_, "YUV4MPEG2 W%d H%d%s\n", header.width, header.height, header.rest.c_str()) < 0)
    return *error = "write failed", false;
  return true;
}

bool Y4mWriter::write_frame(const I420Frame& f, std::string* error) {
  std::fputs("FRAME\n", file_);
  if (std::fwrite(f.y.data(), 1, f.y.size(), file_) != f.y.size() ||
      std::fwrite(f.u.data(), 1, f.u.size(), file_) != f.u.size() ||
      std::fwrite(f.v.data(), 1, f.v.size(), file_) != f.v.size())
    return *error = "write failed", false;
  return true;
}

bool Y4mWriter::close(std::string* error) {
  if (!file_) return true;
  // fclose flushes what is buffered and so can report a late write error. For a caller's file,
  // ferror also catches a failure from an earlier write.
  bool ok = owned_ ? std::fclose(file_) == 0 : std::fflush(file_) == 0 && !std::ferror(file_);
  // Cleared even on failure, since a file must not be used after fclose; the destructor and a
  // second close() then do nothing.
  file_ = nullptr;
  if (!ok) *error = "write failed";
  return ok;
}

}  // namespace corvessa
