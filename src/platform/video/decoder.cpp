#include "platform/video/decoder.h"

#include <algorithm>

namespace quillomare::platform::video {

std::optional<DecodeStageWindow::Report> DecodeStageWindow::add_access_unit(Clock::time_point now,
                                                                            Clock::duration decode) {
    ++aus_;
    decode_ += decode;
    if (now - start_ < std::chrono::seconds(5)) return std::nullopt;
    auto ms_per = [](Clock::duration total, std::uint32_t n) {
        return std::chrono::duration<double, std::milli>(total).count() / std::max<std::uint32_t>(n, 1);
    };
    Report r{aus_, frames_, ms_per(decode_, aus_), ms_per(copy_, frames_), ms_per(convert_, frames_)};
    *this = DecodeStageWindow(now);
    return r;
}

}  // namespace quillomare::platform::video
