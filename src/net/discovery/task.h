#pragma once
// Discovery's tasks are the network layer's abortable tasks.

#include "net/task.h"

namespace quillomare::net::discovery {
using Task = net::Task;
}  // namespace quillomare::net::discovery
