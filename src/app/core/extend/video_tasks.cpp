#include "app/core/extend/video_tasks.h"

#include "app/extend/frame_slot.h"
#include "app/extend/receiver.h"

namespace quillomare::app::core::video_tasks {
namespace {

// This build streams no picture of its own yet: the host ends its session at once, with a
// reason the user is shown.
asio::awaitable<void> host_unavailable(extend_tasks::HostArgs args) {
    co_await args.events.send(events::CoreEvent{events::ExtendFailed{"this build cannot host an extend session", args.peer}});
}

asio::awaitable<void> receive(extend_tasks::ReceiverArgs a) {
    extend::receiver::Context context;
    context.slot = extend::frame_slot::process_slot();
    co_await extend::receiver::run_receiver(a.peer, a.local_address, std::move(a.clock), std::move(a.events),
                                            std::move(a.connection), a.fps_mhz, a.host_wants_stats,
                                            std::move(context));
}

}  // namespace

extend_tasks::VideoTasks defaults() { return {host_unavailable, receive, /*hosts=*/false}; }

}  // namespace quillomare::app::core::video_tasks
