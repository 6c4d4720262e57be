/*
 * Binds the generic video tasks to this platform: the host task gets a factory for the Linux video
 * host and a driver-install step for failed starts, and the receiver task gets the frame slot of
 * the process.
 */
#include "app/core/extend/video_tasks.h"

#include "app/extend/driver_install.h"
#include "app/extend/frame_slot.h"
#include "app/extend/host.h"
#include "app/extend/receiver.h"
#include "platform/linux/video/host.h"

namespace quillomare::app::core::video_tasks {
namespace {

asio::awaitable<void> host(extend_tasks::HostArgs args) {
    extend::host::HostEnv env;
    // Passed as a callable, so the video host is made when run_host asks for it, not here.
    env.make_host = [] { return ::quillomare::platform::linux::video::host::make_video_host(); };
    env.install = [](const std::string& error, const extend::driver_install::Hooks& hooks) {
        return extend::driver_install::after_failed_start(error, extend::driver_install::system_services(), hooks);
    };
    co_await extend::host::run_host(std::move(args), std::move(env));
}

asio::awaitable<void> receive(extend_tasks::ReceiverArgs a) {
    extend::receiver::Context context;
    context.slot = extend::frame_slot::process_slot();
    co_await extend::receiver::run_receiver(a.peer, a.local_address, std::move(a.clock), std::move(a.events),
                                            std::move(a.connection), a.fps_mhz, a.host_wants_stats,
                                            std::move(context));
}

}  // namespace

// can_host is asked on each call, so the answer is as old as the returned value.
extend_tasks::VideoTasks defaults() { return {host, receive, ::quillomare::platform::linux::video::host::can_host()}; }

}  // namespace quillomare::app::core::video_tasks
