#pragma once
// The video tasks of this build: the receiver task on the process's frame slot, and the
// host task on this computer's video host.

#include "app/core/base/extend_tasks.h"

namespace quillomare::app::core::video_tasks {

// `hosts` says whether this computer can host: it has a virtual display to extend onto.
extend_tasks::VideoTasks defaults();

}  // namespace quillomare::app::core::video_tasks
