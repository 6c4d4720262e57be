#include "app/extend/self_heal.h"

#include "core/log.h"
#include "platform/linux/video/vdd_backend.h"
#include "platform/video/vdd.h"

namespace quillomare::app::extend::self_heal {

std::size_t self_heal_displays(const ::quillomare::core::Environment& env) {
    auto driver = platform::linux::video::vdd_backend::open_driver(env);
    if (!driver) return 0;
    const std::size_t count = platform::video::vdd::detach_attached(**driver);
    if (count > 0)
        ::quillomare::core::log::get("quillomare_app::core::startup")
            ->info("startup self-heal: detached lingering virtual displays count={}", count);
    return count;
}

}  // namespace quillomare::app::extend::self_heal
