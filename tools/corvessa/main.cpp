// corvessa: tries the engine on photos and videos from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/corvessa/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int code = corvessa::run(args, &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return code;
}
