// The blob tests write their blobs with the config_blob tool's writer; the test program is built
// from tests/engine only, so the writer is compiled in here.
#include "tools/config_blob/blob_writer.cpp"
