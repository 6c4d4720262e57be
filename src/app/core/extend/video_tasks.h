#pragma once
// The video tasks of this build: the receiver task on the process's frame slot, and the
// host task.

#include "app/core/base/extend_tasks.h"

namespace quillomare::app::core::video_tasks {

// `hosts` says whether the host task streams a picture yet.
extend_tasks::VideoTasks defaults();

}  // namespace quillomare::app::core::video_tasks
