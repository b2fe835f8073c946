// The corvessa commands, callable from main and from tests.
#pragma once

#include <string>
#include <vector>

namespace corvessa {

// Runs the tool with argv-style arguments (without the program name); returns the exit code.
// Errors go to err as one line; regular output to out.
int run(const std::vector<std::string>& args, std::string* out, std::string* err);

}  // namespace corvessa
