// corvessa: tries the engine on photos and videos from the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/corvessa/commands.h"

namespace {

// The feature-point detector reports its inputs on standard output; keep the tool's own
// output (which may be JSON) clean by sending the library's lines elsewhere while it runs.
class LibraryStdoutMuted {
 public:
  LibraryStdoutMuted() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
    if (null_fd >= 0) ::close(null_fd);
  }
  ~LibraryStdoutMuted() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int code;
  {
    LibraryStdoutMuted muted;
    code = corvessa::run(args, &out, &err);
  }
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  // Results that never reached standard output (a full disk, say) are a failed run.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && code == 0) {
    std::fputs("corvessa: cannot write standard output\n", stderr);
    return 1;
  }
  return code;
}
