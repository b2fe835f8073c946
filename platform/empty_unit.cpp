// Gives a library with no sources of its own something to compile.
namespace nce_platform_detail { [[maybe_unused]] static int empty_unit_anchor = 0; }
