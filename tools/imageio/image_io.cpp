/*
 * Decodes JPEG and PNG files into packed 8-bit RGB, encodes such images again, and converts them
 * to grey or YUV in fixed point. read_image picks the decoder from the file's first bytes, while
 * write_image picks the encoder from the name and runs it through encode_image. Fatal errors in
 * either library come back by a long jump: each codec function arms its jump point with setjmp,
 * and its handler destroys the library's state, fills *error and returns false. Pixel memory
 * therefore belongs to the caller's RgbImage, never to a codec frame. The colour conversions share
 * weights scaled by 1024.
 */
#include "tools/imageio/image_io.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nce::imageio {
namespace {

// The result of this fclose is dropped, which is enough for reading; write_image must see it, so
// it releases the handle and closes the file itself.
struct FileCloser {
  void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct JpegError {
  // Must stay the first member: jpeg_error_exit turns the library's pointer to mgr back into a
  // pointer to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // libjpeg requires that error_exit does not return. The text is formatted first, because the
  // handler at the jump point destroys cinfo before it reads the message.
  std::longjmp(err->jump, 1);
}

// The library's own lines never reach standard error; failures come back as *error.
void jpeg_no_output(j_common_ptr) {}

// A warning about the entropy-coded data (a file cut short, a bad code, a lost restart marker)
// means damaged pixels, so the read fails with it. Remarks on markers that the decoder reads past
// without harm to the image are let through; trace lines (level >= 0) are dropped.
void jpeg_read_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  ++cinfo->err->num_warnings;
  switch (cinfo->err->msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_TOO_MUCH_DATA:
      return;
    // msg_code already names the warning, so the fatal path formats that warning's own text. A
    // file that ends early arrives here as a warning, since libjpeg would otherwise invent an end
    // marker and carry on.
    default:
      jpeg_error_exit(cinfo);
  }
}

std::string size_error(unsigned long width, unsigned long height) {
  return "unsupported image size " + std::to_string(width) + "x" + std::to_string(height);
}

// A max_side of 0 or below turns the limit off. The limit itself is allowed: with 4000, a side of
// 4000 passes and 4001 is refused.
bool too_large(unsigned long width, unsigned long height, int max_side) {
  return max_side > 0 && (width > static_cast<unsigned long>(max_side) || height > static_cast<unsigned long>(max_side));
}

bool read_jpeg(FILE* f, RgbImage* out, std::string* error, int max_side) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // jpeg_std_error fills the whole table with defaults, so the three replacements below have to
  // follow it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.output_message = jpeg_no_output;
  err.mgr.emit_message = jpeg_read_message;
  // Armed before the decompressor is created, because creation can already report an error.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *error = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // The declared size is checked before the decoder or the image takes any memory for it.
  if (too_large(cinfo.image_width, cinfo.image_height, max_side)) {
    *error = size_error(cinfo.image_width, cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Has to sit between jpeg_read_header, which sets a default output colour space, and
  // jpeg_start_decompress, which fixes it. It makes grey files come out with the three bytes per
  // pixel that the buffer below assumes.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  // The size_t cast keeps the product out of int: 30000 x 30000 x 3 is 2.7 billion bytes, above
  // the 32-bit int limit.
  out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
  // jpeg_read_scanlines advances output_scanline, so the counter both ends the loop and selects
  // the next row.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->rgb.data() + static_cast<size_t>(cinfo.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Valid only once all rows have been read. It reads on to the end marker, so a warning raised
  // there still fails the read.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// libpng reports through these: errors keep their text and jump back, warnings (colour-profile
// remarks of common photos and the like) are not errors and stay quiet.
struct PngMessage {
  char text[256];
};

void png_fail(png_structp png, png_const_charp message) {
  // The error pointer is the PngMessage given when the struct was created; it lives in the codec
  // function's frame, which is still active when the jump lands there.
  auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(m->text, sizeof m->text, "%s", message ? message : "");
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

bool read_png(FILE* f, RgbImage* out, std::string* error, int max_side) {
  PngMessage message{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_quiet);
  if (!png) return *error = "PNG: out of memory", false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return *error = "PNG: out of memory", false;
  }
  // png and info are set before this point and not reassigned before a possible jump, so the
  // handler can rely on their values.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = std::string("PNG: corrupt file (") + message.text + ")";
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // The declared size is checked before any row or image memory is taken for it.
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (too_large(width, height, max_side)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return *error = size_error(width, height), false;
  }
  // Together these four settings bring the input to 8-bit RGB: palettes and low bit depths are
  // expanded, 16-bit samples cut to 8, alpha dropped and grey tripled. Alpha is not blended, so a
  // transparent pixel keeps its stored colour.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // Gives 7 passes for an interlaced file and 1 otherwise. Each pass adds pixels to rows left by
  // the earlier ones, so the rows must stay in place between passes.
  const int passes = png_set_interlace_handling(png);
  // Applies the settings above to info; it must come after them and before the first row is read.
  png_read_update_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
  // Row by row into the image: an error jumps back past this frame, so nothing here may own memory.
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < out->height; ++y)
      png_read_row(png, out->rgb.data() + static_cast<size_t>(y) * out->width * 3, nullptr);
  // Reads the chunks after the pixels, so a file cut off behind its last row fails too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Only s is lowered, so suffix must be given in lower case.
bool ends_with(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  return std::equal(s.end() - static_cast<long>(n), s.end(), suffix,
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

bool read_image(const std::string& path, RgbImage* out, std::string* error, int max_side) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return *error = "cannot open " + path, false;
  unsigned char magic[8] = {};
  size_t n = std::fread(magic, 1, sizeof magic, f.get());
  // The decoders expect the stream at its start, signature included.
  std::rewind(f.get());
  bool ok;
  if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
    ok = read_jpeg(f.get(), out, error, max_side);
  else if (n == 8 && png_sig_cmp(magic, 0, 8) == 0)
    ok = read_png(f.get(), out, error, max_side);
  else
    return *error = path + " is neither a JPEG nor a PNG file", false;
  // A decoder can fail halfway through the rows; the caller then gets an empty image instead of a
  // partly filled one.
  if (!ok) {
    *out = RgbImage{};
    *error = path + ": " + *error;
  }
  return ok;
}

namespace {

bool write_png(FILE* f, const RgbImage& img, std::string* error) {
  PngMessage message{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // One test covers both failures, as info is also null when png is.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return *error = "PNG: out of memory", false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return *error = std::string("PNG: write failed (") + message.text + ")", false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(img.rgb.data() + static_cast<size_t>(y) * img.width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool write_jpeg(FILE* f, const RgbImage& img, std::string* error) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.output_message = jpeg_no_output;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return *error = std::string("JPEG: ") + err.message, false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(img.width);
  cinfo.image_height = static_cast<JDIMENSION>(img.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Reads in_color_space, so that must be set before; it also resets the quality, so
  // jpeg_set_quality must come after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 92, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.rgb.data() + static_cast<size_t>(cinfo.next_scanline) * img.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

ImageFormat format_of_name(const std::string& path) {
  if (ends_with(path, ".png")) return ImageFormat::kPng;
  if (ends_with(path, ".jpg") || ends_with(path, ".jpeg")) return ImageFormat::kJpeg;
  return ImageFormat::kUnknown;
}

bool encode_image(FILE* f, ImageFormat format, const RgbImage& img, std::string* error) {
  // The sign tests come first because a negative side would become huge as size_t. A buffer longer
  // than needed is accepted and its tail ignored.
  if (img.width <= 0 || img.height <= 0 || img.rgb.size() < static_cast<size_t>(img.width) * img.height * 3)
    return *error = "empty image", false;
  if (format == ImageFormat::kPng) return write_png(f, img, error);
  if (format == ImageFormat::kJpeg) return write_jpeg(f, img, error);
  return *error = "unknown image format", false;
}

bool write_image(const std::string& path, const RgbImage& img, std::string* error) {
  // Checked here as well as in encode_image, because opening with "wb" empties an existing file; a
  // refused image or name leaves that file untouched.
  if (img.width <= 0 || img.height <= 0 || img.rgb.size() < static_cast<size_t>(img.width) * img.height * 3)
    return *error = "empty image", false;
  const ImageFormat format = format_of_name(path);
  if (format == ImageFormat::kUnknown) return *error = path + ": unknown image extension (use .png or .jpg)", false;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return *error = "cannot write " + path, false;
  const bool encoded = encode_image(f.get(), format, img, error);
  // Buffered bytes reach the disk only here: a full disk shows up at the flush or the close.
  const bool flushed = std::fflush(f.get()) == 0 && !std::ferror(f.get());
  // release() gives up ownership, so FileCloser does not close the file a second time. The close
  // runs even after a failed encode, whose own message is then kept.
  const bool closed = std::fclose(f.release()) == 0;
  if (encoded && !(flushed && closed)) *error = "cannot write " + path;
  return encoded && flushed && closed;
}

std::vector<uint8_t> to_grey(const RgbImage& img) {
  std::vector<uint8_t> g(static_cast<size_t>(img.width) * img.height);
  for (size_t i = 0; i < g.size(); ++i) {
    const uint8_t* p = img.rgb.data() + i * 3;
    // The weights add up to 1024 and 512 rounds to nearest, so white gives exactly 255 and no
    // clamp is needed. Pure red gives 78542 >> 10 = 76.
    g[i] = static_cast<uint8_t>((306 * p[0] + 601 * p[1] + 117 * p[2] + 512) >> 10);
  }
  return g;
}

I420Image to_i420(const RgbImage& img) {
  I420Image out;
  // Clearing the lowest bit drops an odd last column or row: 5 x 3 becomes 4 x 2, with 8 luma
  // samples and 2 in each chroma plane.
  const int w = img.width & ~1, h = img.height & ~1;
  if (w < 2 || h < 2) return out;
  out.width = w;
  out.height = h;
  out.y.resize(static_cast<size_t>(w) * h);
  out.u.resize(static_cast<size_t>(w / 2) * (h / 2));
  out.v.resize(out.u.size());
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) {
      const uint8_t* p = img.pixel(xx, yy);
      uint8_t Y, U, V;
      rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      out.y[static_cast<size_t>(yy) * w + xx] = Y;
      if (!(xx & 1) && !(yy & 1)) {
        out.u[static_cast<size_t>(yy / 2) * (w / 2) + xx / 2] = U;
        out.v[static_cast<size_t>(yy / 2) * (w / 2) + xx / 2] = V;
      }
    }
  return out;
}

static uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Each chroma row of weights sums to 0, so greys land on 128. The clamp matters at the top: pure
// blue gives 128 + 128 = 256 for u, stored as 255.
void rgb_to_yuv(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u, uint8_t* v) {
  *y = clamp8((306 * r + 601 * g + 117 * b + 512) >> 10);
  *u = clamp8(((-173 * r - 339 * g + 512 * b + 512) >> 10) + 128);
  *v = clamp8(((512 * r - 429 * g - 83 * b + 512) >> 10) + 128);
}

// With u and v at 128 all three outputs equal y. Rounding and clamping make the round trip
// inexact: (255, 0, 0) becomes y 76, u 85, v 255 and returns as (254, 0, 0).
void yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b) {
  int c = u - 128, d = v - 128;
  *r = clamp8(y + ((1436 * d + 512) >> 10));
  *g = clamp8(y - ((352 * c + 731 * d + 512) >> 10));
  *b = clamp8(y + ((1815 * c + 512) >> 10));
}

}  // namespace nce::imageio
