#pragma once
// The helper log: every helper-side process (service, helper, installer) appends its lines
// to one file in the data folder, "<unix ms> <text>\n", one whole line per append so that
// processes writing at once never interleave. At 4 MiB the file is set aside as
// `uia-helper.log.old` before the next line. Writing never fails visibly.

#include "core/clock.h"
#include "platform/uia/uia_places.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillomare::platform::uia {

inline constexpr std::uint64_t helper_log_limit = 4'194'304;

// "1700000000123 text\n".
std::string helper_log_line(std::uint64_t unix_ms, std::string_view text);

class HelperLog {
public:
    explicit HelperLog(HelperPlaces places, const core::Clock& clock = core::system_clock())
        : places_(std::move(places)), clock_(&clock) {}

    void write(std::string_view text) const;

    const HelperPlaces& places() const { return places_; }

private:
    HelperPlaces places_;
    const core::Clock* clock_;
};

}  // namespace quillomare::platform::uia
