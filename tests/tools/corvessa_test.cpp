#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "norvale/qfd.h"
#include "tests/tools/hostile_images.h"
#include "tools/corvessa/commands.h"
#include "tools/corvessa/y4m.h"
#include "tools/imageio/image_io.h"

namespace {

const std::string kData = NCE_TEST_DATA_DIR;

std::string scratch(const std::string& name) {
  return std::string(NCE_BINARY_DIR) + "/corvessa_test_" + std::to_string(::getpid()) + "_" + name;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

ToolRun run(const std::vector<std::string>& args) {
  ToolRun r;
  r.code = corvessa::run(args, &r.out, &r.err);
  return r;
}

TEST(Corvessa, BeautifyRoundTripsEachPhotoFormat) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"astronaut.png", "a.png"}, Case{"grace_hopper.jpg", "g.jpg"}, Case{"astronaut.png", "a.jpg"}}) {
    std::string out = scratch(c.out);
    ToolRun r = run({"beautify", kData + "/" + c.in, out, "--soften", "60", "--bright", "40"});
    ASSERT_EQ(r.code, 0) << r.err;
    nce::imageio::RgbImage a, b;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(kData + "/" + c.in, &a, &err)) << err;
    ASSERT_TRUE(nce::imageio::read_image(out, &b, &err)) << err;
    EXPECT_EQ(a.width, b.width) << c.in;
    EXPECT_EQ(a.height, b.height) << c.in;
    // An output is an ordinary file, made as any other the user's umask allows.
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << c.out;
    std::remove(out.c_str());
  }
}

// Both halves carry the marks of every face the detector finds in the photo: its box in green
// and its feature points in red.
TEST(Corvessa, CompareWritesBothHalvesSideBySide) {
  std::string out = scratch("c_out.png"), cmp = scratch("c_cmp.png");
  ToolRun r = run({"beautify", kData + "/astronaut.png", out, "--compare", cmp});
  ASSERT_EQ(r.code, 0) << r.err;
  nce::imageio::RgbImage img;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(cmp, &img, &err)) << err;
  EXPECT_EQ(img.width, 1024);
  EXPECT_EQ(img.height, 512);

  nce::imageio::RgbImage photo;
  ASSERT_TRUE(nce::imageio::read_image(kData + "/astronaut.png", &photo, &err)) << err;
  corvessa::Nv21Frame frame = corvessa::rgb_to_nv21(photo);
  std::vector<corvessa::DetectedFace> faces;
  ASSERT_EQ(corvessa::detect_faces(frame, true, &faces), 0);
  ASSERT_EQ(r.out, "faces: " + std::to_string(faces.size()) + "\n");
  ASSERT_FALSE(faces.empty());
  auto colour = [&img](int x, int y) {
    const uint8_t* p = img.pixel(x, y);
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const std::vector<int> box{40, 220, 60}, point{255, 60, 40};
  for (const corvessa::DetectedFace& f : faces) {
    ASSERT_FALSE(f.points.empty());
    for (int half : {0, 512}) {
      EXPECT_EQ(colour(half + f.rect.left, f.rect.top), box) << half;
      EXPECT_EQ(colour(half + f.rect.right, f.rect.bottom), box) << half;
      for (const QVL_POINT& q : f.points) EXPECT_EQ(colour(half + q.x, q.y), point) << half << " " << q.x << "," << q.y;
    }
  }
  std::remove(out.c_str());
  std::remove(cmp.c_str());
}

// The compare image holds the left photo and the right one beside it, row for row from the top,
// and is black below the shorter one. A photo cut at the bottom keeps its buffer's later rows
// (here all 255), and nothing past its height is drawn.
TEST(Corvessa, SideBySideKeepsEachPhotoRowForRowAndBlackBelowTheShorter) {
  auto photo = [](int w, int h, int seed) {
    nce::imageio::RgbImage img;
    img.width = w;
    img.height = h;
    img.rgb.assign(static_cast<size_t>(w) * (h + 1) * 3, 255);
    for (size_t i = 0; i < static_cast<size_t>(w) * h * 3; ++i) img.rgb[i] = static_cast<uint8_t>(seed + i * 7);
    return img;
  };
  const struct {
    int lw, lh, rw, rh;
  } cases[] = {{3, 3, 2, 2}, {2, 2, 3, 3}};
  for (const auto& c : cases) {
    const nce::imageio::RgbImage left = photo(c.lw, c.lh, 1), right = photo(c.rw, c.rh, 100);
    const nce::imageio::RgbImage both = corvessa::side_by_side(left, right);
    ASSERT_EQ(both.width, c.lw + c.rw);
    ASSERT_EQ(both.height, std::max(c.lh, c.rh));
    ASSERT_EQ(both.rgb.size(), static_cast<size_t>(both.width) * both.height * 3);
    for (int y = 0; y < both.height; ++y)
      for (int x = 0; x < both.width; ++x) {
        const nce::imageio::RgbImage& from = x < c.lw ? left : right;
        const int fx = x < c.lw ? x : x - c.lw;
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(both.pixel(x, y)[k], y < from.height ? from.pixel(fx, y)[k] : 0)
              << c.lw << "x" << c.lh << " beside " << c.rw << "x" << c.rh << " at " << x << "," << y;
      }
  }
}

// Marks on the compare image grow with the photo: box lines are one pixel thick per 300 pixels of
// the shorter side, points are squares of radius one per 200, and neither is ever thinner than one.
TEST(Corvessa, CompareMarksGrowWithTheShorterSide) {
  const struct {
    int w, h, thick, radius;
  } cases[] = {{599, 700, 1, 2}, {700, 600, 2, 3}, {150, 150, 1, 1}};
  for (const auto& c : cases) {
    nce::imageio::RgbImage img;
    img.width = c.w;
    img.height = c.h;
    img.rgb.assign(static_cast<size_t>(c.w) * c.h * 3, 0);
    corvessa::draw_box(&img, QVL_RECT{20, 30, 90, 100}, 40, 220, 60);
    corvessa::draw_point(&img, QVL_POINT{120, 60}, 255, 60, 40);
    // Marked pixels among the n from (x, y) on in steps of (dx, dy).
    auto marked = [&img](int x, int y, int dx, int dy, int n) {
      int m = 0;
      for (int i = 0; i < n; ++i) m += img.pixel(x + i * dx, y + i * dy)[0] != 0;
      return m;
    };
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(marked(50, 20, 0, 1, 30), c.thick) << size << " top";
    EXPECT_EQ(marked(50, 80, 0, 1, 30), c.thick) << size << " bottom";
    EXPECT_EQ(marked(10, 60, 1, 0, 30), c.thick) << size << " left";
    EXPECT_EQ(marked(70, 60, 1, 0, 30), c.thick) << size << " right";
    EXPECT_EQ(marked(105, 60, 1, 0, 30), 2 * c.radius + 1) << size << " point across";
    EXPECT_EQ(marked(120, 45, 0, 1, 30), 2 * c.radius + 1) << size << " point down";
  }
}

// Every text line is "IMAGE x y width height code" of a face the detector finds, the box's right
// and bottom edges inclusive; JSON has one entry per image with the same faces.
TEST(Corvessa, DetectOutputParsesInBothForms) {
  std::string a = kData + "/astronaut.png", g = kData + "/grace_hopper.jpg";
  std::string text_expected, json_expected = "[";
  for (const std::string& image : {a, g}) {
    nce::imageio::RgbImage photo;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(image, &photo, &err)) << err;
    corvessa::Nv21Frame frame = corvessa::rgb_to_nv21(photo);
    std::vector<corvessa::DetectedFace> faces;
    ASSERT_EQ(corvessa::detect_faces(frame, false, &faces), 0);
    ASSERT_FALSE(faces.empty()) << image;
    json_expected += std::string(image == a ? "" : ",") + "{\"image\":\"" + image + "\",\"faces\":[";
    for (size_t i = 0; i < faces.size(); ++i) {
      const QVL_RECT& r = faces[i].rect;
      const std::string x = std::to_string(r.left), y = std::to_string(r.top),
                        w = std::to_string(r.right - r.left + 1), h = std::to_string(r.bottom - r.top + 1),
                        code = std::to_string(faces[i].code);
      text_expected += image + " " + x + " " + y + " " + w + " " + h + " " + code + "\n";
      json_expected += std::string(i ? "," : "") + "{\"x\":" + x + ",\"y\":" + y + ",\"width\":" + w +
                       ",\"height\":" + h + ",\"orientation\":" + code + "}";
    }
    json_expected += "]}";
  }
  json_expected += "]\n";
  ToolRun text = run({"detect", a, g});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, text_expected);
  std::istringstream lines(text.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string image;
    int x, y, w, h, code;
    ASSERT_TRUE(static_cast<bool>(f >> image >> x >> y >> w >> h >> code)) << line;
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 12);
  }
  ToolRun js = run({"detect", "--json", a, g});
  ASSERT_EQ(js.code, 0) << js.err;
  EXPECT_EQ(js.out, json_expected);
}

TEST(Corvessa, VideoRunsThroughThePreviewRoadFrameByFrame) {
  std::string in = scratch("in.y4m"), out = scratch("out.y4m");
  {
    corvessa::Y4mWriter w;
    std::string err;
    ASSERT_TRUE(w.open(in, corvessa::Y4mHeader{64, 48, " F25:1 C420jpeg"}, &err)) << err;
    corvessa::I420Frame f;
    f.width = 64;
    f.height = 48;
    f.y.assign(64 * 48, 120);
    f.u.assign(32 * 24, 110);
    f.v.assign(32 * 24, 150);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.write_frame(f, &err));
    ASSERT_TRUE(w.close(&err));
  }
  ToolRun r = run({"beautify", in, out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("frame 3: "), std::string::npos);
  corvessa::Y4mReader rd;
  std::string err;
  ASSERT_TRUE(rd.open(out, &err)) << err;
  EXPECT_EQ(rd.header().width, 64);
  EXPECT_EQ(rd.header().rest, " F25:1 C420jpeg");
  corvessa::I420Frame f;
  int frames = 0;
  while (rd.read_frame(&f, &err)) ++frames;
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_EQ(frames, 3);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// A writer that opened its file by name closes it, at close() or when it goes; a file handed to it
// stays open for its owner.
TEST(Corvessa, VideoWriterClosesOnlyTheFileItOpened) {
  auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const std::string path = scratch("owned.y4m");
  const corvessa::Y4mHeader header{2, 2, ""};
  std::string err;
  const auto before = open_files();
  {
    corvessa::Y4mWriter w;
    ASSERT_TRUE(w.open(path, header, &err)) << err;
    EXPECT_EQ(open_files(), before + 1);
    ASSERT_TRUE(w.close(&err)) << err;
    EXPECT_EQ(open_files(), before) << "after close()";
  }
  {
    corvessa::Y4mWriter w;
    ASSERT_TRUE(w.open(path, header, &err)) << err;
  }
  EXPECT_EQ(open_files(), before) << "after the writer went";
  FILE* mine = std::fopen(path.c_str(), "wb");
  ASSERT_NE(mine, nullptr);
  {
    corvessa::Y4mWriter w;
    ASSERT_TRUE(w.open(mine, header, &err)) << err;
    ASSERT_TRUE(w.close(&err)) << err;
  }
  EXPECT_GE(std::fputs("end\n", mine), 0);
  EXPECT_EQ(std::fclose(mine), 0);
  EXPECT_EQ(hostile::bytes_of(path), "YUV4MPEG2 W2 H2\nend\n");
  std::remove(path.c_str());
}

// FRAME lines may carry parameters; the frame count for the progress bar follows the first one.
// An odd side's chroma planes take the half rounded up.
TEST(Corvessa, VideoFrameCountFollowsTheFrameLineLength) {
  const struct {
    const char* header;
    const char* frame_line;
    size_t frame_bytes;
    int frames;
    int before;  // the estimate before the first frame is read, for bare FRAME lines
  } cases[] = {{"W2 H2", "FRAME Ip XYZ=1", 4 + 2 * 1, 4, 7}, {"W3 H5", "FRAME", 15 + 2 * (2 * 3), 8, 8}};
  const std::string in = scratch("params.y4m");
  for (const auto& c : cases) {
    {
      std::ofstream f(in, std::ios::binary);
      f << "YUV4MPEG2 " << c.header << " C420\n";
      for (int i = 0; i < c.frames; ++i) f << c.frame_line << "\n" << std::string(c.frame_bytes, '\x80');
    }
    corvessa::Y4mReader rd;
    std::string err;
    ASSERT_TRUE(rd.open(in, &err)) << err;
    EXPECT_EQ(rd.frame_count_estimate(), c.before) << c.header;
    corvessa::I420Frame f;
    int frames = 0;
    while (rd.read_frame(&f, &err)) {
      ++frames;
      EXPECT_EQ(rd.frame_count_estimate(), c.frames) << c.header;
    }
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(frames, c.frames) << c.header;
  }
  std::remove(in.c_str());
}

// A stream that cannot be read further is damaged, not finished: a read error where the next FRAME
// line would start must not pass for the end of the video. The reader takes the stream from a pipe
// holding the header and one frame, in a child process whose every read(2) then fails with EIO.
TEST(Corvessa, VideoReadErrorIsNotTheEndOfTheStream) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(3);
    const std::string head = "YUV4MPEG2 W2 H2 C420\nFRAME\n" + std::string(6, '\x80');
    if (::write(fds[1], head.data(), head.size()) != static_cast<ssize_t>(head.size())) ::_exit(3);
    corvessa::Y4mReader rd;
    std::string err;
    corvessa::I420Frame f;
    if (!rd.open("/dev/fd/" + std::to_string(fds[0]), &err) || !rd.read_frame(&f, &err)) ::_exit(3);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      ::_exit(4);
    const bool more = rd.read_frame(&f, &err);
    ::_exit(more ? 1 : err.find("Input/output error") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "no seccomp filters here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a frame read, 2: no read error reported, 3: setup failed";
}

TEST(Corvessa, ErrorsGiveOneLineAnExitCodeAndNoOutputFile) {
  std::string junk = scratch("junk.png");
  std::ofstream(junk) << "not an image";
  std::string odd = scratch("odd.y4m");
  std::ofstream(odd) << "YUV4MPEG2 W63 H48 C420\nFRAME\n";
  // A photo cut short: the PNG reader gives up half-way through its rows.
  std::string cut = scratch("cut.png");
  {
    std::ifstream whole(kData + "/astronaut.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::string missing = kData + "/no_such_photo.png";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const std::string out = scratch("never.png");
  const std::vector<Case> cases = {
      {{"beautify", missing, out}, 1, "cannot open"},
      {{"beautify", kData + "/no_such_video.y4m", scratch("never.y4m")}, 1, "cannot open"},
      {{"beautify", junk, out}, 1, "neither a JPEG nor a PNG"},
      {{"beautify", cut, out}, 1, "PNG: corrupt file"},
      {{"beautify", kData + "/astronaut.png", out, "--soften", "101"}, 2, "--soften needs a level from 0 to 100"},
      {{"beautify", kData + "/astronaut.png", out, "--eyes", "x"}, 2, "--eyes needs a level"},
      {{"beautify", kData + "/astronaut.png", scratch("never.bmp")}, 2, "must be .png, .jpg or .jpeg"},
      {{"beautify", odd, scratch("never.y4m")}, 1, "width and height must be even"},
      {{"beautify", kData + "/astronaut.png"}, 2, "takes an input and an output"},
      {{"detect"}, 2, "at least one image"},
      {{"detect", missing}, 1, "cannot open"},
      {{"detect", "--jsn", kData + "/astronaut.png"}, 2, "unknown option --jsn"},
      {{"detect", "---json", kData + "/astronaut.png"}, 2, "unknown option ---json"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "missing command"},
      // A name shorter than any photo suffix ends with none of them.
      {{"beautify", kData + "/astronaut.png", "png"}, 2, "png: output must be .png, .jpg or .jpeg"},
      {{"beautify", kData + "/astronaut.png", out, "--sharpen", "3"}, 2, "unknown option --sharpen"},
      {{"beautify", kData + "/astronaut.png", out, "--bright", "1000"}, 2, "--bright needs a level from 0 to 100"},
      {{"beautify", kData + "/astronaut.png", out, "--slim", "-1"}, 2, "--slim needs a level from 0 to 100"},
      {{"beautify", kData + "/astronaut.png", out, "--soften"}, 2, "--soften needs a level from 0 to 100"},
      {{"beautify", kData + "/astronaut.png", out, "--compare"}, 2, "--compare needs a file name"},
      {{"beautify", kData + "/astronaut.png", out, "--compare", scratch("never.bmp")}, 2, "compare file must be"},
      // The input decides the road, and the output must be of the input's kind.
      {{"beautify", odd, out}, 2, "output of a video must be .y4m"},
      {{"beautify", kData + "/astronaut.png", scratch("never.y4m")}, 2, "must be .png, .jpg or .jpeg"},
      {{"beautify", odd, scratch("never.y4m"), "--compare", out}, 2, "--compare works on photos only"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.message;
    EXPECT_EQ(r.err.rfind("corvessa: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(exists(out));
  EXPECT_FALSE(exists(scratch("never.bmp")));
  EXPECT_FALSE(exists(scratch("never.y4m")));
  EXPECT_FALSE(exists("png"));
  std::remove(junk.c_str());
  std::remove(cut.c_str());
  std::remove(odd.c_str());
}

// A 64 x 48 Y4M stream: `header` after the magic word, then one frame per frame header given.
std::string y4m_bytes(const std::string& header, const std::vector<std::string>& frame_headers) {
  std::string b = "YUV4MPEG2 " + header + "\n";
  for (const std::string& fh : frame_headers) b += fh + "\n" + std::string(64 * 48, '\x50') + std::string(2 * 32 * 24, '\x80');
  return b;
}

// Files that lie about their size, are cut short or damaged, or are in a layout the tool cannot
// take: one line on standard error naming the file (the libraries print nothing), exit 1, no output.
TEST(Corvessa, HostileInputsFailWithOneLineNamingTheFile) {
  const std::string dir = NCE_BINARY_DIR;
  const std::string jpg = hostile::photo_bytes(dir, 64, 48, ".jpg");
  ASSERT_FALSE(jpg.empty());
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"huge.png", hostile::png_claiming(1000000, 1000000), "unsupported image size 1000000x1000000"},
      {"huge.jpg", hostile::jpeg_claiming(dir, 65000, 65000), "unsupported image size 65000x65000"},
      {"cut.jpg", jpg.substr(0, jpg.size() / 2), "JPEG: Premature end of JPEG file"},
      {"crc.png", hostile::png_with_bad_checksum(dir), "PNG: corrupt file (IDAT: CRC error)"},
      // A frame header past the line limit is damage, not the end of the stream.
      {"longframe.y4m", y4m_bytes("W64 H48 C420jpeg", {"FRAME", "FRAME X" + std::string(5000, 'a'), "FRAME"}),
       "damaged frame header"},
      {"longhead.y4m", y4m_bytes("W64 H48 X" + std::string(5000, 'a'), {"FRAME"}), "damaged file"},
      {"p10.y4m", y4m_bytes("W64 H48 C420p10", {"FRAME"}), "only 4:2:0 video is supported (found C420p10)"},
      {"c420x.y4m", y4m_bytes("W64 H48 C420x", {"FRAME"}), "only 4:2:0 video is supported (found C420x)"},
      // 2^32 + 64 must not wrap round to 64.
      {"wrap.y4m", y4m_bytes("W4294967360 H48", {"FRAME"}), "unsupported frame size"},
      {"junkw.y4m", y4m_bytes("W64x H48", {"FRAME"}), "unsupported frame size"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    const std::string in = scratch(c.name);
    hostile::put(in, c.bytes);
    const std::string name = c.name, ext = name.substr(name.rfind('.'));
    const std::string out = scratch("never" + ext);
    hostile::StderrCapture capture(scratch("stderr.txt"));
    ToolRun r = run({"beautify", in, out});
    EXPECT_EQ(capture.text(), "") << c.name;
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err.rfind("corvessa: " + in + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(exists(out)) << c.name;
    std::remove(in.c_str());
  }
  // A folder named like a video opens but cannot be read: a read error, not a file without frames.
  const std::string folder = scratch("folder.y4m");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ToolRun read = run({"beautify", folder, scratch("never.y4m")});
  EXPECT_EQ(read.code, 1);
  EXPECT_EQ(read.err, "corvessa: " + folder + ": read error (Is a directory)\n");
  EXPECT_FALSE(exists(scratch("never.y4m")));
  ::rmdir(folder.c_str());
  // Of several photos, the one that failed is named.
  const std::string bad = scratch("bad.png");
  hostile::put(bad, hostile::png_with_bad_checksum(dir));
  ToolRun r = run({"detect", kData + "/astronaut.png", bad});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("corvessa: " + bad + ": PNG: corrupt file", 0), 0u) << r.err;
  std::remove(bad.c_str());
}

// A photo needs two pixels each way (the detector's frame is built from pixel pairs); odd sizes
// are beautified at their own size.
TEST(Corvessa, PhotosNarrowerThanTwoPixelsAreRefusedAndOddSizesKept) {
  const struct {
    int w, h;
    bool ok;
  } cases[] = {{1, 5, false}, {5, 1, false}, {2, 1, false}, {2, 2, true}, {3, 3, true}, {33, 17, true}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    nce::imageio::RgbImage img;
    img.width = c.w;
    img.height = c.h;
    img.rgb.assign(static_cast<size_t>(c.w) * c.h * 3, 0);
    for (size_t i = 0; i < img.rgb.size(); ++i) img.rgb[i] = static_cast<uint8_t>(i * 37);
    const std::string in = scratch("tiny_" + size + ".png"), out = scratch("tiny_out_" + size + ".png");
    std::string err;
    ASSERT_TRUE(nce::imageio::write_image(in, img, &err)) << err;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"beautify", in, out}, {"detect", in}}) {
      ToolRun r = run(args);
      EXPECT_EQ(r.code, c.ok ? 0 : 1) << args[0] << " " << size << ": " << r.err;
      if (!c.ok) {
        EXPECT_EQ(r.err, "corvessa: " + in + ": unsupported image size " + size + "\n");
      }
    }
    nce::imageio::RgbImage got;
    EXPECT_EQ(nce::imageio::read_image(out, &got, &err), c.ok) << size;
    if (c.ok) {
      EXPECT_EQ(got.width, c.w);
      EXPECT_EQ(got.height, c.h);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
}

// Levels run from 0 to 100. With every level 0 the engine leaves the photo alone, so all that
// remains is the NV21 road: a photo whose 2 x 2 blocks are each of one colour (the odd last row
// and column included) comes back as the YUV round trip of each pixel, at its own size. The
// defaults are the levels the usage gives.
TEST(Corvessa, LevelsRunFromZeroToAHundredAndLevelZeroKeepsThePhoto) {
  nce::imageio::RgbImage img;
  img.width = 5;
  img.height = 3;
  img.rgb.resize(5 * 3 * 3);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const int block = (y / 2) * 3 + x / 2;
      uint8_t* p = img.rgb.data() + (static_cast<size_t>(y) * img.width + x) * 3;
      p[0] = static_cast<uint8_t>(block * 53);
      p[1] = static_cast<uint8_t>(block * 97 + 40);
      p[2] = static_cast<uint8_t>(block * 29 + 200);
    }
  const std::string in = scratch("blocks.png"), out = scratch("blocks_out.png");
  std::string err;
  ASSERT_TRUE(nce::imageio::write_image(in, img, &err)) << err;
  ToolRun r = run({"beautify", in, out, "--soften", "0", "--bright", "0", "--eyes", "0", "--slim", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  nce::imageio::RgbImage got;
  ASSERT_TRUE(nce::imageio::read_image(out, &got, &err)) << err;
  ASSERT_EQ(got.width, img.width);
  ASSERT_EQ(got.height, img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.pixel(x, y);
      uint8_t Y, U, V, rgb[3];
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      nce::imageio::yuv_to_rgb(Y, U, V, &rgb[0], &rgb[1], &rgb[2]);
      const uint8_t* q = got.pixel(x, y);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], rgb[k]) << x << "," << y << " channel " << k;
    }
  r = run({"beautify", in, out, "--soften", "100", "--bright", "100", "--eyes", "100", "--slim", "100"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::remove(in.c_str());

  const std::string photo = kData + "/astronaut.png", given = scratch("levels_given.png");
  r = run({"beautify", photo, out});
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"beautify", photo, given, "--soften", "50", "--bright", "30", "--eyes", "30", "--slim", "30"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(hostile::bytes_of(out) == hostile::bytes_of(given));
  // Level 1 already switches a feature on.
  r = run({"beautify", photo, out, "--eyes", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"beautify", photo, given, "--eyes", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(hostile::bytes_of(out) == hostile::bytes_of(given));
  std::remove(out.c_str());
  std::remove(given.c_str());
}

// The detector's frame rounds an odd side up to even, and no further.
TEST(Corvessa, PhotoFramesRoundOddSidesUpToEven) {
  const struct {
    int w, h, frame_w, frame_h;
  } cases[] = {{5, 3, 6, 4}, {4, 2, 4, 2}, {2, 7, 2, 8}};
  for (const auto& c : cases) {
    nce::imageio::RgbImage img;
    img.width = c.w;
    img.height = c.h;
    img.rgb.assign(static_cast<size_t>(c.w) * c.h * 3, 90);
    const corvessa::Nv21Frame f = corvessa::rgb_to_nv21(img);
    EXPECT_EQ(f.width, c.frame_w) << c.w << "x" << c.h;
    EXPECT_EQ(f.height, c.frame_h) << c.w << "x" << c.h;
  }
}

// --timing adds the framework's stage times and the total, not its other log lines.
TEST(Corvessa, TimingReportsOnlyStageTimes) {
  const std::string out = scratch("timing_out.png");
  ToolRun r = run({"beautify", kData + "/astronaut.png", out, "--timing"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream text(r.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 1u) << r.out;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("timing: ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("time", 8), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines.back().rfind("timing: capture total ", 0), 0u) << lines.back();
  std::remove(out.c_str());
}

// The stream header: sizes are plain digits from 1 to 16384 and both must be there; only the
// 8-bit 4:2:0 colour spaces are taken, and the other tags go back out unchanged.
TEST(Corvessa, VideoHeaderSizesAndColourSpaces) {
  struct Case {
    const char* header;
    int width, height;  // 0: refused
    const char* message;
  };
  const Case cases[] = {
      {"W98 H90 C420", 98, 90, ""},
      {"W16384 H2 C420mpeg2", 16384, 2, ""},
      {"W2 H16384 C420paldv F30:1", 2, 16384, ""},
      {"W16385 H2", 0, 0, "unsupported frame size"},
      {"W0 H2", 0, 0, "unsupported frame size"},
      {"W-64 H48", 0, 0, "unsupported frame size"},
      {"W64 C420", 0, 0, "unsupported frame size"},
      {"H48", 0, 0, "unsupported frame size"},
      {"W64 H48 C444", 0, 0, "only 4:2:0 video is supported (found C444)"},
  };
  const std::string in = scratch("header.y4m");
  for (const Case& c : cases) {
    hostile::put(in, "YUV4MPEG2 " + std::string(c.header) + "\n");
    corvessa::Y4mReader rd;
    std::string err;
    EXPECT_EQ(rd.open(in, &err), c.width != 0) << c.header << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.header << ": " << err;
    if (c.width) {
      EXPECT_EQ(rd.header().width, c.width) << c.header;
      EXPECT_EQ(rd.header().height, c.height) << c.header;
    }
  }
  std::remove(in.c_str());
}

// On a terminal the video road draws a 30-cell progress bar from the frame count the file size
// gives; when the FRAME lines shrink after the first (so the file holds more frames than its size
// suggested) the count follows the frames read rather than the bar running past its end. A stream
// that is not a plain file (a pipe) gives no count: the bar stays empty and only the frames read
// are shown. The timing line gives the time per frame.
TEST(Corvessa, VideoProgressOnATerminalAndTimingPerFrame) {
  const std::string in = scratch("progress.y4m"), out = scratch("progress_out.y4m");
  const std::string stream = y4m_bytes("W64 H48", {"FRAME X" + std::string(3000, 'a'), "FRAME", "FRAME"});
  hostile::put(in, stream);
  // The same stream from a pipe, under a name the tool takes for a video.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  ::close(fds[1]);
  const std::string piped = scratch("progress_pipe.y4m");
  ASSERT_EQ(::symlink(("/dev/fd/" + std::to_string(fds[0])).c_str(), piped.c_str()), 0);

  const std::string full = "[" + std::string(30, '#') + "]", empty = "[" + std::string(30, ' ') + "]";
  const struct {
    std::string in;
    std::string bar;
  } cases[] = {
      {in, "\r[" + std::string(15, '#') + std::string(15, ' ') + "] frame 1/2  faces 0 \r" + full +
               " frame 2/2  faces 0 \r" + full + " frame 3/3  faces 0 \n"},
      {piped, "\r" + empty + " frame 1  faces 0 \r" + empty + " frame 2  faces 0 \r" + empty + " frame 3  faces 0 \n"},
  };
  for (const auto& c : cases) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(slave, 2);
    ToolRun r = run({"beautify", c.in, out, "--timing"});
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(slave);
    std::string bar;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) bar.append(buf, static_cast<size_t>(n));
    ::close(master);
    ASSERT_EQ(r.code, 0) << c.in << ": " << r.err;
    EXPECT_EQ(bar, c.bar) << c.in;
    EXPECT_NE(r.out.find("\ntiming: 3 frames, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind(" ms per frame\n"), r.out.size() - 14) << r.out;
  }
  ::close(fds[0]);
  std::remove(piped.c_str());
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// --compare naming the output (however spelt, or through a second name of the same file) would
// have one image overwrite the other: a bad command line, and the file already there is untouched.
TEST(Corvessa, CompareOnTheOutputIsABadCommandLine) {
  const std::string out = scratch("same.png"), link = scratch("same_link.png");
  const std::string base = out.substr(out.rfind('/') + 1), dir = out.substr(0, out.rfind('/'));
  hostile::put(out, "earlier");
  ASSERT_EQ(::link(out.c_str(), link.c_str()), 0);
  for (const std::string& cmp : {out, dir + "/./" + base, dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/" + base, link}) {
    ToolRun r = run({"beautify", kData + "/astronaut.png", out, "--compare", cmp});
    EXPECT_EQ(r.code, 2) << cmp;
    EXPECT_NE(r.err.find("compare file must differ from the output"), std::string::npos) << r.err;
    EXPECT_EQ(hostile::bytes_of(out), "earlier") << cmp;
  }
  std::remove(out.c_str());
  std::remove(link.c_str());
}

// When the second output cannot take its place, the first one does not stay behind as if the run
// had worked, and whatever file stood at the output before is there again: an earlier file, or
// the input photo itself when it is beautified in place.
TEST(Corvessa, ACompareThatCannotBeWrittenTakesTheOutputWithIt) {
  const std::string cmp = scratch("taken.png");
  ASSERT_EQ(::mkdir(cmp.c_str(), 0755), 0);  // a folder where the compare file should go
  const std::string photo = hostile::bytes_of(kData + "/astronaut.png");
  struct Case {
    const char* what;
    const char* earlier;  // null: no file at the output before the run
    bool in_place;
  };
  for (const Case& c : {Case{"new output", nullptr, false}, Case{"earlier output", "earlier", false},
                        Case{"in place", nullptr, true}}) {
    const std::string out = scratch("first.png");
    if (c.earlier) hostile::put(out, c.earlier);
    if (c.in_place) hostile::put(out, photo);
    ToolRun r = run({"beautify", c.in_place ? out : kData + "/astronaut.png", out, "--compare", cmp});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.err.rfind("corvessa: cannot write " + cmp + ": ", 0), 0u) << r.err;
    if (c.earlier || c.in_place)
      EXPECT_TRUE(hostile::bytes_of(out) == (c.in_place ? photo : std::string(c.earlier))) << c.what;
    else
      EXPECT_FALSE(exists(out)) << c.what;
    std::remove(out.c_str());
  }
  ::rmdir(cmp.c_str());
}

// A write error names the file asked for, not a temporary one, and a target name as long as the
// folder allows still works.
TEST(Corvessa, WriteErrorsNameTheTargetAndLongNamesFit) {
  std::string y4m = scratch("src.y4m");
  hostile::put(y4m, y4m_bytes("W64 H48", {"FRAME"}));
  for (const std::string& target : {std::string("/nonexistent-folder/r.png"), std::string("/nonexistent-folder/r.y4m")}) {
    const bool video = target.back() == 'm';
    ToolRun r = run({"beautify", video ? y4m : kData + "/astronaut.png", target});
    EXPECT_EQ(r.code, 1) << target;
    EXPECT_EQ(r.err, "corvessa: cannot write " + target + ": No such file or directory\n");
  }
  std::remove(y4m.c_str());
  const std::string dir = NCE_BINARY_DIR, stem = "long_" + std::to_string(::getpid()) + "_";
  const std::string longest = dir + "/" + stem + std::string(255 - stem.size() - 4, 'n') + ".png";
  ToolRun r = run({"beautify", kData + "/astronaut.png", longest});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(exists(longest));
  std::remove(longest.c_str());
}

// A disk that fills up (here: a file size limit in a child process) fails the run wherever the
// write stops: in the photo encoder, at the final flush of a small photo, or at a video frame.
// The error names the target, and the file that stood there before stays as it was.
TEST(Corvessa, AFullDiskFailsTheRunAndKeepsTheEarlierFile) {
  nce::imageio::RgbImage tiny;
  tiny.width = 2;
  tiny.height = 2;
  tiny.rgb.assign(12, 90);
  const std::string small = scratch("tiny.png"), video = scratch("full.y4m");
  std::string err;
  ASSERT_TRUE(nce::imageio::write_image(small, tiny, &err)) << err;
  hostile::put(video, y4m_bytes("W64 H48", std::vector<std::string>(6, "FRAME")));
  struct Case {
    std::string in;
    std::string out;
    long limit;  // bytes a file may grow to
    std::string reason;
    int frames;  // of the video
  };
  const std::vector<Case> cases = {
      {kData + "/astronaut.png", scratch("full_big.png"), 65536, "PNG: write failed (Write Error)", 0},
      {small, scratch("full_small.png"), 16, "File too large", 0},
      {video, scratch("full_out.y4m"), 8192, "write failed", 6},
  };
  for (const Case& c : cases) {
    hostile::put(c.out, "earlier");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      const rlimit lim{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
      if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(99);
      ToolRun r = run({"beautify", c.in, c.out});
      const std::string report = r.err + '\0' + r.out;
      if (::write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) ::_exit(98);
      ::_exit(r.code);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.out;
    const size_t end = report.find('\0');
    EXPECT_EQ(report.substr(0, end), "corvessa: cannot write " + c.out + ": " + c.reason + "\n");
    // A video stops at the frame that could not be written.
    EXPECT_EQ(report.find("frame " + std::to_string(c.frames) + ":"), std::string::npos) << c.out;
    EXPECT_EQ(hostile::bytes_of(c.out), "earlier") << c.out;
    // Nor is the child's temporary file left beside the target.
    const std::string temp = ".corvessa-" + std::to_string(pid) + "-";
    for (const auto& e : std::filesystem::directory_iterator(NCE_BINARY_DIR))
      EXPECT_NE(e.path().filename().string().rfind(temp, 0), 0u) << e.path();
    std::remove(c.out.c_str());
  }
  std::remove(small.c_str());
  std::remove(video.c_str());
}

// File names reach the JSON as they are when they are well-formed UTF-8; any other byte becomes
// U+FFFD on its own, so the output always parses.
TEST(Corvessa, JsonEscapeKeepsWellFormedUtf8AndReplacesEveryOtherByte) {
  const std::string R = "\\ufffd";
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"photo.png", "photo.png"},
      {"q\"uo\\te", "q\\\"uo\\\\te"},
      {"t\tn\n\x01\x1f\x7f", "t\\u0009n\\u000a\\u0001\\u001f\x7f"},
      // Two, three and four bytes, at the ends of their ranges: U+00E9, U+07FF; U+20AC, U+0800,
      // U+D7FF, U+E000, U+FFFF; U+10000, U+1F600, U+10FFFF.
      {"\xc3\xa9 \xdf\xbf", "\xc3\xa9 \xdf\xbf"},
      {"\xe2\x82\xac\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
       "\xe2\x82\xac\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
      {"\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
      // Lone continuation bytes.
      {"\x80", R},
      {"a\xbf\x80" "b", "a" + R + R + "b"},
      // Sequences cut short, at the end and before more text.
      {"x\xc3", "x" + R},
      {"\xe2\x82", R + R},
      {"\xf0\x9f\x98", R + R + R},
      {"\xe2\x82x\xc3\xc3\xa9", R + R + "x" + R + "\xc3\xa9"},
      // Overlong forms.
      {"\xc0\xaf\xc1\xbf", R + R + R + R},
      {"\xe0\x80\xaf", R + R + R},
      {"\xe0\x9f\xbf", R + R + R},
      {"\xf0\x80\x80\xaf", R + R + R + R},
      {"\xf0\x8f\xbf\xbf", R + R + R + R},
      // Surrogates, code points past U+10FFFF, bytes that never occur.
      {"\xed\xa0\x80\xed\xbf\xbf", R + R + R + R + R + R},
      {"\xf4\x90\x80\x80", R + R + R + R},
      {"\xf5\x80\x80\x80", R + R + R + R},
      {"\xff\xfe.png", R + R + ".png"},
  };
  for (const Case& c : cases) EXPECT_EQ(corvessa::json_escape(c.in), c.out) << c.in;
}

// A detector that cannot start or cannot finish its scan (here: a memory pool too small) says so
// with its code; only a detector that ran reports faces, and those are the faces the heap gives.
TEST(Corvessa, DetectorFailuresAreCodesNotMissingFaces) {
  nce::imageio::RgbImage photo;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(kData + "/astronaut.png", &photo, &err)) << err;
  corvessa::Nv21Frame frame = corvessa::rgb_to_nv21(photo);
  std::vector<corvessa::DetectedFace> heap;
  ASSERT_EQ(corvessa::detect_faces(frame, false, &heap), 0);
  ASSERT_FALSE(heap.empty());

  constexpr uint64_t kRoomy = uint64_t{64} << 20;
  auto starts_in = [](uint64_t bytes) {
    std::vector<uint64_t> pool(bytes / 8);
    MHandle mem = MMemMgrCreate(pool.data(), bytes);
    FDHandle* det = nullptr;
    const bool ok = QFD_InitialFaceEngine(mem, &det, 8, 30, 10) == 0;
    if (ok) QFD_UninitialFaceEngine(mem, det);
    return ok;
  };
  // The smallest pool the detector starts in leaves nothing for the scan itself.
  uint64_t lo = 4096, hi = kRoomy;
  ASSERT_FALSE(starts_in(lo));
  ASSERT_TRUE(starts_in(hi));
  while (hi - lo > 8) {
    const uint64_t mid = (lo + hi) / 2 / 8 * 8;
    (starts_in(mid) ? hi : lo) = mid;
  }

  struct Case {
    const char* what;
    uint64_t bytes;
    int32_t code;
  };
  for (const Case& c : {Case{"cannot start", 4096, QFD_ERR_NO_MEMORY}, Case{"cannot scan", hi, QFD_ERR_NO_MEMORY},
                        Case{"room for both", kRoomy, QFD_OK}}) {
    std::vector<uint64_t> pool(c.bytes / 8);
    MHandle mem = MMemMgrCreate(pool.data(), c.bytes);
    ASSERT_NE(mem, nullptr) << c.what;
    std::vector<corvessa::DetectedFace> faces(1);
    EXPECT_EQ(corvessa::detect_faces(frame, false, &faces, mem), c.code) << c.what;
    MMemMgrDestroy(mem);
    ASSERT_EQ(faces.size(), c.code ? 0 : heap.size()) << c.what;
    for (size_t i = 0; i < faces.size(); ++i) {
      EXPECT_EQ(faces[i].rect.left, heap[i].rect.left);
      EXPECT_EQ(faces[i].rect.top, heap[i].rect.top);
      EXPECT_EQ(faces[i].rect.right, heap[i].rect.right);
      EXPECT_EQ(faces[i].rect.bottom, heap[i].rect.bottom);
      EXPECT_EQ(faces[i].code, heap[i].code);
    }
  }
}

// Faces found with their feature points (the marks --compare draws) carry the sixteen points of
// the full set, each inside its face box.
TEST(Corvessa, FeaturePointsOfEachFaceLieInItsBox) {
  for (const char* name : {"/astronaut.png", "/grace_hopper.jpg"}) {
    nce::imageio::RgbImage photo;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(kData + name, &photo, &err)) << err;
    corvessa::Nv21Frame frame = corvessa::rgb_to_nv21(photo);
    std::vector<corvessa::DetectedFace> faces;
    ASSERT_EQ(corvessa::detect_faces(frame, true, &faces), 0) << name;
    ASSERT_FALSE(faces.empty()) << name;
    for (const corvessa::DetectedFace& f : faces) {
      ASSERT_EQ(f.points.size(), 16u) << name;
      for (size_t i = 0; i < f.points.size(); ++i) {
        const QVL_POINT& q = f.points[i];
        EXPECT_TRUE(q.x >= f.rect.left && q.x <= f.rect.right && q.y >= f.rect.top && q.y <= f.rect.bottom)
            << name << " point " << i << " at " << q.x << "," << q.y;
      }
    }
  }
}

#ifdef NCE_CORVESSA_BIN
struct ProcessRun {
  int code;
  std::string err;
};

// The tool as a process, its standard output on `out`.
ProcessRun run_tool(const std::vector<std::string>& args, const std::string& out) {
  const std::string err_file = scratch("process_stderr.txt");
  std::string cmd = NCE_CORVESSA_BIN;
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " > " + out + " 2> '" + err_file + "'";
  const int rc = std::system(cmd.c_str());
  ProcessRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, hostile::bytes_of(err_file)};
  std::remove(err_file.c_str());
  return r;
}

// Results that never reach standard output fail the run; a run that failed already keeps its
// own code and message.
TEST(Corvessa, AFullStandardOutputFailsTheRun) {
  const std::string photo = kData + "/astronaut.png", video = scratch("stdout.y4m");
  hostile::put(video, y4m_bytes("W64 H48", {"FRAME", "FRAME"}));
  const std::string out_png = scratch("stdout_out.png"), out_y4m = scratch("stdout_out.y4m");
  const std::string lost = "corvessa: cannot write standard output\n";
  struct Case {
    std::vector<std::string> args;
    int code;  // with standard output on /dev/full
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"detect", photo}, 1, lost},
      {{"detect", "--json", photo}, 1, lost},
      {{"--help"}, 1, lost},
      {{"beautify", video, out_y4m}, 1, lost},
      {{"beautify", photo, out_png, "--timing"}, 1, lost},
      {{"detect", kData + "/no_such_photo.png"}, 1, "corvessa: cannot open " + kData + "/no_such_photo.png"},
      {{"frobnicate"}, 2, "corvessa: unknown command frobnicate\n"},
  };
  for (const Case& c : cases) {
    const ProcessRun full = run_tool(c.args, "/dev/full");
    EXPECT_EQ(full.code, c.code) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(full.err.rfind(c.err, 0), 0u) << full.err;
    if (c.err == lost) {
      EXPECT_EQ(full.err, lost);
      EXPECT_EQ(run_tool(c.args, "/dev/null").code, 0) << c.args[0] << " " << c.args.back();
    }
  }
  std::remove(video.c_str());
  std::remove(out_png.c_str());
  std::remove(out_y4m.c_str());
}
#endif

#ifdef NCE_CONFIG_BLOB_BIN
// config_blob's exit codes: 0 with the blob written, 1 for a style or file that fails, 2 for a
// bad command line.
TEST(ConfigBlobTool, ExitCodesAndTheBlobWritten) {
  const std::string style = scratch("style.txt"), bad = scratch("bad_style.txt"), blob = scratch("style.blob");
  hostile::put(style, "style ab\nsoften status=on level=50\n");
  hostile::put(bad, "soften level=high\n");
  const std::string err_file = scratch("config_blob_stderr.txt");
  struct Case {
    std::string args;
    int code;
    std::string err;  // its start
  };
  const std::vector<Case> cases = {
      {"", 2, "usage: config_blob <style.txt> <style.blob>\n"},
      {style, 2, "usage: "},
      {style + " " + blob + " extra", 2, "usage: "},
      {kData + "/no_such_style.txt " + blob, 1, "config_blob: cannot read "},
      {bad + " " + blob, 1, "config_blob: " + bad + ": line 1: bad level\n"},
      {style + " /dev/full", 1, "config_blob: cannot write /dev/full\n"},
      {style + " " + blob, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string cmd = std::string(NCE_CONFIG_BLOB_BIN) + " " + c.args + " > /dev/null 2> " + err_file;
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << c.args;
    EXPECT_EQ(WEXITSTATUS(rc), c.code) << c.args;
    const std::string err = hostile::bytes_of(err_file);
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << c.args << ": " << err;
    if (c.code == 0) {
      EXPECT_EQ(err, "");
    }
  }
  // style ab (tag 29, length 2, the name) and the soften item with its five empty words.
  const std::string expected = std::string("\x1d\0\0\0\x02\0\0\0ab", 10) +
                               std::string("\x09\0\0\0\x01\0\0\0\x32\0\0\0", 12) + std::string(12, '\0');
  EXPECT_TRUE(hostile::bytes_of(blob) == expected);
  for (const std::string& f : {style, bad, blob, err_file}) std::remove(f.c_str());
}
#endif

}  // namespace
