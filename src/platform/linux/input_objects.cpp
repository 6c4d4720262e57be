#include "platform/linux/input_objects.h"

#include "platform/linux/capture.h"
#include "platform/linux/inject.h"
#include "platform/linux/screen.h"

namespace quillomare::platform::linux {

std::expected<InputObjects, input::PlatformError> create_input_objects(const std::string& display) {
    auto screens = ScreenSource::open(display);
    if (!screens) return std::unexpected(screens.error());
    auto injector = Injector::create(display, *screens);
    if (!injector) return std::unexpected(injector.error());
    // The hook thread opens its own connection when first needed.
    auto capture = std::make_shared<InputCapture>(display, *screens);
    return InputObjects{std::move(capture), std::move(*injector), std::move(*screens)};
}

}  // namespace quillomare::platform::linux
