// The skin-table checks sample cheeks exactly as the table generator does; the test program
// is built from tests/skin only, so the generator's sampler is compiled in here.
#include "tools/skinlut_gen/skin_samples.cpp"
