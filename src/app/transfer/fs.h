#pragma once
// The safe file primitives live in core, where the web bridge uses them too.

#include "core/fs.h"

namespace quillomare::app::transfer {
namespace fs = quillomare::core::fs;
}  // namespace quillomare::app::transfer
