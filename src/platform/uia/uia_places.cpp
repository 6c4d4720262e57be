#include "platform/uia/uia_places.h"

namespace quillomare::platform::uia {

HelperPlaces system_places() { return {"/opt/quillomare", "/var/lib/quillomare"}; }

}  // namespace quillomare::platform::uia
