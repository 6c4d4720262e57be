#include "platform/video/encoder.h"

#include <fmt/format.h>

#include <algorithm>

namespace quillomare::platform::video {

namespace {

constexpr std::uint8_t kFourByteStart[] = {0, 0, 0, 1};

// Unit types that matter to the clean-up, per codec.
struct UnitKinds {
    bool key = false, vps = false, sps = false, pps = false, filler = false;
};

UnitKinds unit_kinds(core::VideoCodec codec, annexb::Unit u) {
    UnitKinds k;
    if (codec == core::VideoCodec::Hevc) {
        const int t = (u[0] >> 1) & 0x3F;
        k.key = t == 19 || t == 20;  // IDR_W_RADL, IDR_N_LP
        k.vps = t == 32;
        k.sps = t == 33;
        k.pps = t == 34;
        k.filler = t == 38;
    } else {
        const int t = u[0] & 0x1F;
        k.key = t == 5;
        k.sps = t == 7;
        k.pps = t == 8;
        k.filler = t == 12;
    }
    return k;
}

void append_unit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    out.insert(out.end(), std::begin(kFourByteStart), std::end(kFourByteStart));
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

std::string_view strictness_text(Strictness s) { return s == Strictness::Relaxed ? "Relaxed" : "Contract"; }

RateShape rate_shape(Strictness strictness, const core::Environment& env) {
    if (strictness == Strictness::Relaxed) return {};
    const auto v = env.get("QUILLOMARE_EXTEND_RATE");
    if (v == "strict") return {true, true};
    if (v == "buffer") return {false, true};
    if (v == "relaxed") return {};
    return {true, false};
}

bool hardware_encoders_skipped(const core::Environment& env) { return env.get("QUILLOMARE_EXTEND_ENC") == "sw"; }

std::uint64_t target_frame_bytes(std::uint32_t bitrate, std::uint32_t fps) {
    return std::max<std::uint64_t>(bitrate / std::max<std::uint32_t>(fps, 1) / 8, 1);
}

std::string EncoderProperty::text() const {
    const bool ok = accepted && (!read_back || *read_back == requested);
    return fmt::format("{}={} accepted={}", name, read_back.value_or(requested), ok);
}

std::string properties_text(std::span<const EncoderProperty> properties) {
    std::string out;
    for (const auto& p : properties) {
        if (!out.empty()) out += "; ";
        out += p.text();
    }
    return out;
}

OutputCleaner::OutputCleaner(core::VideoCodec codec, std::uint64_t target_frame_bytes)
    : codec_(codec), target_(std::max<std::uint64_t>(target_frame_bytes, 1)) {}

void OutputCleaner::retarget(std::uint64_t target_frame_bytes) {
    target_ = std::max<std::uint64_t>(target_frame_bytes, 1);
    window_bytes_ = 0;
    window_frames_ = 0;
    strikes_ = 0;
}

EncodedFrame OutputCleaner::clean(std::vector<std::uint8_t> data) {
    EncodedFrame frame;
    const auto last = std::find_if(data.rbegin(), data.rend(), [](std::uint8_t b) { return b != 0; });
    if (last != data.rend()) {
        const auto zeros = static_cast<std::size_t>(last - data.rbegin());
        data.resize(data.size() - zeros);
        stripped_bytes_ += zeros;
    }

    annexb::split_nal_units(data, units_);
    bool padded = false, own_sps = false;
    for (const auto& u : units_) {
        const UnitKinds k = unit_kinds(codec_, u);
        frame.key = frame.key || k.key;
        padded = padded || k.filler;
        if (k.vps) vps_.assign(u.begin(), u.end());
        if (k.sps) {
            sps_.assign(u.begin(), u.end());
            own_sps = true;
        }
        if (k.pps) pps_.assign(u.begin(), u.end());
    }

    if (padded) {
        scratch_.clear();
        for (const auto& u : units_)
            if (!unit_kinds(codec_, u).filler) append_unit(scratch_, u);
        if (!scratch_.empty()) {
            if (data.size() > scratch_.size()) stripped_bytes_ += data.size() - scratch_.size();
            data.swap(scratch_);
        }
    }

    if (frame.key && !own_sps && !sps_.empty()) {
        scratch_.clear();
        if (codec_ == core::VideoCodec::Hevc && !vps_.empty()) append_unit(scratch_, vps_);
        append_unit(scratch_, sps_);
        if (!pps_.empty()) append_unit(scratch_, pps_);
        scratch_.insert(scratch_.end(), data.begin(), data.end());
        data.swap(scratch_);
    }

    if (!frame.key) {
        ++window_frames_;
        window_bytes_ += data.size();
        if (window_frames_ == 60) {
            if (window_bytes_ > target_ * 180) {
                ++strikes_;
            } else {
                strikes_ = 0;
            }
            if (strikes_ >= 2) overshooting_ = true;
            window_bytes_ = 0;
            window_frames_ = 0;
        }
    }
    frame.data = std::move(data);
    return frame;
}

}  // namespace quillomare::platform::video
