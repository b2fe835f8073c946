// Build constants of the framework's own version record.
#pragma once

#include "norvale/qvl_types.h"

namespace nce::qvl {
const ModuleVersion& framework_version();
// Logs the version line of every module below the framework (context creation).
void log_module_versions();
}  // namespace nce::qvl
