// config_blob: turns the plain text form of a beauty style into a configuration blob.
//   config_blob <style.txt> <style.blob>
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/config_blob/blob_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: config_blob <style.txt> <style.blob>\n");
    return 2;
  }
  const std::string inPath = argv[1];
  std::vector<uint8_t> bytes;
  if (!nce::config_blob::read_file(inPath, &bytes)) {
    std::fprintf(stderr, "config_blob: cannot read %s\n", inPath.c_str());
    return 1;
  }
  const std::string text(bytes.begin(), bytes.end());
  const std::string baseDir = nce::config_blob::text_folder(inPath);
  std::vector<nce::config_blob::Item> items;
  std::vector<uint8_t> blob;
  std::string error;
  if (!nce::config_blob::parse_text(text, baseDir, &items, &error) ||
      !nce::config_blob::write_blob(items, &blob, &error)) {
    std::fprintf(stderr, "config_blob: %s: %s\n", inPath.c_str(), error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  out.close();  // a full disk shows only when the buffer goes out
  if (!out) {
    std::fprintf(stderr, "config_blob: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %zu items, %zu bytes\n", argv[2], items.size(), blob.size());
  return 0;
}
