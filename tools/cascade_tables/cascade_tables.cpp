// cascade_tables <models/cascades dir>: writes one generated source per compiled-in cascade table
// (placeholders with the binding layout), each checked by the table validator first.
#include <cstdio>
#include <string>

#include "detect/cascade_layouts.h"
#include "detect/cascade_placeholders.h"
#include "detect/cascade_validator.h"
#include "detect/cascade_writer.h"

using namespace nce::detect;

// Walks the cascade layouts and, for each, builds placeholder words, validates them and writes
// them out as a C++ source named after the layout. The first failure ends the run with exit code
// 1, leaving the sources written before it in place; a wrong argument count gives 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cascade_tables <models/cascades>\n");
    return 2;
  }
  int32_t n = 0;
  const CascadeLayout* layouts = CascadeLayouts(&n);
  for (int32_t i = 0; i < n; ++i) {
    const CascadeLayout& l = layouts[i];
    MVector<uint32_t> words, baseWords;
    if (!PlaceholderTableWords(l, &words)) {
      std::fprintf(stderr, "cascade_tables: %s: layout cannot be met\n", l.name);
      return 1;
    }
    // A layout with a base is validated against the base's words, so those are built first.
    // Without a base the validator gets a null pointer and a length of 0.
    if (l.baseName && !PlaceholderTableWords(*FindCascadeLayout(l.baseName), &baseWords)) return 1;
    const CascadeIssue issue =
        l.kind == CascadeKind::kHaar
            ? ValidateHaarTable(words.data(), words.size(), &l, l.baseName ? baseWords.data() : nullptr, baseWords.size())
            : ValidateSparseTable(words.data(), words.size(), &l, l.baseName ? baseWords.data() : nullptr, baseWords.size());
    if (issue.code != kCascadeValid) {
      std::fprintf(stderr, "cascade_tables: %s: %s (stage %d, weak %d): %s\n", l.name, CascadeCheckName(issue.code), issue.stage,
                   issue.weak, issue.what);
      return 1;
    }
    const MString text = TableSourceText(
        l.name, words, "build-<name>/tools/cascade_tables/cascade_tables models/cascades (never-accepting placeholder)",
        "models/cascades.h");
    const std::string path = std::string(argv[1]) + "/" + l.name + ".cpp";
    FILE* f = std::fopen(path.c_str(), "w");
    // The result of fclose counts as well: buffered bytes may reach the disk only then, so a full
    // disk can show after fwrite has succeeded.
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cascade_tables: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
