/*
 * Simulates displays and captures of them without any graphics device. A PatternDisplay holds the
 * state that its captures share under one mutex: modes, counters of faults still to deliver, and
 * epochs that rise with each change. Its opener makes PatternSource objects, and each compares the
 * epochs with its own copies to notice what changed since its last wait. acquire only paces and
 * counts images; the pixels are drawn when read_back asks for them. A picture follows from its
 * size and counter alone, so it can be drawn again elsewhere.
 */
#include "platform/sim/video/pattern_source.h"

#include "platform/video/barcode.h"

#include <algorithm>
#include <cstring>

namespace quillomare::platform::sim::video {

namespace pc = pv::capture;

std::shared_ptr<PatternDisplay> PatternDisplay::make(Options options) {
    return std::make_shared<PatternDisplay>(std::move(options));
}

// The virtual display starts where the primary one ends: with a primary width of 1920 its x is
// 1920.
PatternDisplay::PatternDisplay(Options options) : opt_(std::move(options)) {
    modes_.emplace(std::string(kPrimary), pv::DisplayMode{0, 0, opt_.primary_width, opt_.primary_height});
    modes_.emplace(std::string(kVirtual),
                   pv::DisplayMode{static_cast<std::int32_t>(opt_.primary_width), 0, opt_.width, opt_.height});
}

pc::CaptureOpener PatternDisplay::opener() {
    // The opener does not keep the world alive, and once the world is gone it reports the display
    // as not found. weak_from_this needs a shared_ptr owner, which make provides; a world built
    // any other way gives an opener that always fails.
    std::weak_ptr<PatternDisplay> weak = weak_from_this();
    return [weak](std::optional<std::string_view> name) -> std::expected<std::unique_ptr<pc::CaptureSource>, std::string> {
        auto self = weak.lock();
        if (!self) return std::unexpected(std::string("the display to capture was not found"));
        std::unique_lock lock(self->mutex_);
        // A scripted failure comes before the name lookup, so it neither counts as an open nor
        // uses up a refusal.
        if (self->open_failures_ > 0) {
            --self->open_failures_;
            return std::unexpected(std::string("the display to capture was not found"));
        }
        const std::string wanted(name.value_or(kPrimary));
        auto it = self->modes_.find(wanted);
        if (it == self->modes_.end()) return std::unexpected(std::string("the display to capture was not found"));
        ++self->opens_;
        const bool refuses = self->refusals_ > 0;
        if (refuses) --self->refusals_;
        const auto mode = it->second;
        // The PatternSource constructor locks the same mutex, which is not recursive, so holding
        // it here would deadlock. The size was copied above: a later set_mode does not resize an
        // open capture.
        lock.unlock();
        return std::make_unique<PatternSource>(self, wanted, mode.width, mode.height, refuses);
    };
}

std::optional<pv::DisplayMode> PatternDisplay::read_current(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = modes_.find(name);
    if (it == modes_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> PatternDisplay::attached() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, mode] : modes_) out.push_back(name);
    return out;
}

bool PatternDisplay::secure_desktop() const {
    std::lock_guard lock(mutex_);
    return secure_;
}

// An epoch instead of a flag lets one call reach every open capture, while captures opened
// afterwards start from the new value and work.
void PatternDisplay::lose_capture() {
    std::lock_guard lock(mutex_);
    ++lost_epoch_;
}
void PatternDisplay::refuse_first_frames(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    refusals_ = count;
}
void PatternDisplay::fail_read_backs(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    read_failures_ = count;
}
void PatternDisplay::fail_opens(std::uint32_t count) {
    std::lock_guard lock(mutex_);
    open_failures_ = count;
}
void PatternDisplay::set_secure_desktop(bool on) {
    std::lock_guard lock(mutex_);
    secure_ = on;
}
void PatternDisplay::set_mode(std::string_view name, std::optional<pv::DisplayMode> mode) {
    std::lock_guard lock(mutex_);
    if (mode)
        modes_.insert_or_assign(std::string(name), *mode);
    else if (auto it = modes_.find(name); it != modes_.end())
        modes_.erase(it);
}
void PatternDisplay::set_still(bool still) {
    std::lock_guard lock(mutex_);
    still_ = still;
}
// Each open capture reports the news once, on its next wait. Of two calls between waits only the
// later is seen.
void PatternDisplay::set_pointer(pc::PointerNews news) {
    std::lock_guard lock(mutex_);
    pointer_ = news;
    ++pointer_epoch_;
}
void PatternDisplay::set_shape(pc::PointerShape shape) {
    std::lock_guard lock(mutex_);
    shape_ = std::move(shape);
    ++shape_epoch_;
}
void PatternDisplay::set_image_hook(std::function<void(std::uint32_t)> hook) {
    std::lock_guard lock(mutex_);
    image_hook_ = std::move(hook);
}
std::uint32_t PatternDisplay::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}
std::uint64_t PatternDisplay::images() const {
    std::lock_guard lock(mutex_);
    return images_;
}

// The period is 10^12 divided by the rate in mHz, in nanoseconds: 60000 gives 16666666. The floor
// of 1000 mHz avoids a division by zero and limits the period to one second. Taking over the
// current epochs hides pointer changes made before the opening, and the first image is due at
// once.
PatternSource::PatternSource(std::shared_ptr<PatternDisplay> world, std::string name, std::uint32_t width,
                             std::uint32_t height, bool refuses_first)
    : world_(std::move(world)),
      name_(std::move(name)),
      width_(width),
      height_(height),
      refuses_first_(refuses_first),
      period_(std::chrono::nanoseconds(1'000'000'000'000LL / std::max<std::uint32_t>(world_->refresh_mhz(), 1000))) {
    std::lock_guard lock(world_->mutex_);
    lost_epoch_ = world_->lost_epoch_;
    pointer_epoch_ = world_->pointer_epoch_;
    shape_epoch_ = world_->shape_epoch_;
    next_due_ = world_->time().clock->now();
}

std::expected<pc::Acquired, std::string> PatternSource::acquire(std::chrono::milliseconds timeout) {
    const auto& time = world_->time();
    pc::Acquired out;
    bool still = false;
    {
        std::lock_guard lock(world_->mutex_);
        // The copy is not updated here, so a lost capture keeps failing and has to be replaced by
        // a fresh one.
        if (world_->lost_epoch_ != lost_epoch_) return std::unexpected(std::string(pc::kLost));
        if (refuses_first_ && !answered_) return std::unexpected(std::string(pc::kSwitching));
        answered_ = true;
        still = world_->still_;
        if (world_->pointer_epoch_ != pointer_epoch_) {
            pointer_epoch_ = world_->pointer_epoch_;
            out.pointer = world_->pointer_;
        }
        if (world_->shape_epoch_ != shape_epoch_) {
            shape_epoch_ = world_->shape_epoch_;
            out.shape = world_->shape_;
        }
    }
    // An image that is already due travels in the same answer as the news; otherwise the answer
    // has no image and is not marked as timed out.
    if (out.pointer || out.shape) {
        // Pointer news answers the wait at once, as a duplication does.
        if (!still && time.clock->now() >= next_due_) goto image;
        return out;
    }
    {
        const auto now = time.clock->now();
        // The state was read before the sleep, so a change made meanwhile shows up only on the
        // next wait.
        if (still) {
            time.sleep(timeout);
            out.timed_out = true;
            return out;
        }
        if (now < next_due_) {
            if (next_due_ - now > timeout) {
                time.sleep(timeout);
                out.timed_out = true;
                return out;
            }
            time.sleep(next_due_ - now);
        }
    }
image:
    {
        // With a period of 16.7 ms, an image due at 0 but waited for at 40 ms moves next_due_ past
        // 16.7 and 33.3 to 50 ms, while counter_ rises by one.
        const auto now = time.clock->now();
        // One image per refresh; a late wait gets the newest, not a backlog of them.
        while (next_due_ <= now) next_due_ += period_;
        ++counter_;
        out.image = true;
        std::function<void(std::uint32_t)> hook;
        {
            // The hook is copied under the lock and called after it is released, so it may call
            // the world's own methods without deadlock.
            std::lock_guard lock(world_->mutex_);
            ++world_->images_;
            hook = world_->image_hook_;
        }
        if (hook) hook(counter_);
    }
    return out;
}

std::expected<void, std::string> PatternSource::read_back(std::span<std::uint8_t> bgra) {
    {
        // The failure count belongs to the world, so whichever capture reads back next uses it up.
        std::lock_guard lock(world_->mutex_);
        if (world_->read_failures_ > 0) {
            --world_->read_failures_;
            return std::unexpected(std::string(pc::kDeviceLost));
        }
    }
    if (bgra.size() < std::size_t{width_} * height_ * 4) return std::unexpected(std::string(pc::kDeviceLost));
    held_ = counter_;
    render_pattern(bgra, width_, height_, held_, background_);
    return {};
}

void render_pattern(std::span<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::uint32_t counter,
                    std::vector<std::uint8_t>& background) {
    const std::size_t stride = std::size_t{width} * 4;
    const std::size_t bytes = stride * height;
    if (bgra.size() < bytes || width == 0 || height == 0) return;
    // The background is drawn once and kept by the caller. Only its byte count is compared, so one
    // vector must serve a single width and height, as it does in a PatternSource.
    if (background.size() != bytes) {
        // A desktop: a soft gradient with a task bar and a few still windows.
        background.resize(bytes);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = background.data() + y * stride;
            for (std::uint32_t x = 0; x < width; ++x) {
                // Each channel stays below 256: blue runs from 120 to under 200 and is 160 at half
                // the height.
                row[x * 4 + 0] = static_cast<std::uint8_t>(120 + 80 * y / height);
                row[x * 4 + 1] = static_cast<std::uint8_t>(70 + 60 * x / width);
                row[x * 4 + 2] = static_cast<std::uint8_t>(40 + 30 * (x + y) / (width + height));
                row[x * 4 + 3] = 255;
            }
        }
        // Clips at the right and bottom edges and leaves alpha at 255. Later rectangles cover
        // earlier ones, so the order of the calls matters.
        auto rect = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t b,
                        std::uint8_t g, std::uint8_t r) {
            for (std::uint32_t y = y0; y < std::min(y0 + h, height); ++y)
                for (std::uint32_t x = x0; x < std::min(x0 + w, width); ++x) {
                    std::uint8_t* p = background.data() + y * stride + x * 4;
                    p[0] = b, p[1] = g, p[2] = r;
                }
        };
        rect(0, height - std::min<std::uint32_t>(height, 40), width, 40, 40, 40, 40);
        rect(width / 8, height / 6, width / 3, height / 2, 245, 245, 245);
        rect(width / 8, height / 6, width / 3, 28, 200, 120, 60);
        // Line lengths cycle through 5/8 to 8/8 of the window's inner width: at 1920 that is 375,
        // 450, 525 and 600 pixels.
        for (std::uint32_t line = 0; line < 12; ++line)
            rect(width / 8 + 20, height / 6 + 50 + line * 24, (width / 3 - 40) * (5 + line % 4) / 8, 10, 90, 90, 90);
    }
    // Copying the whole background wipes the previous window, wherever it was.
    std::memcpy(bgra.data(), background.data(), bytes);
    // A window that moves across the desktop, with text-like stripes.
    const std::uint32_t ww = std::min<std::uint32_t>(width / 4, width), wh = std::min<std::uint32_t>(height / 3, height);
    const std::uint32_t span = width > ww ? width - ww : 1;
    // At a width of 1920 the window is 480 wide and span is 1440: it moves 8 pixels per picture
    // and jumps back to the left edge after 180.
    const std::uint32_t wx = (counter * 8) % span, wy = height / 2 - wh / 2;
    for (std::uint32_t y = wy; y < std::min(wy + wh, height); ++y) {
        std::uint8_t* row = bgra.data() + y * stride;
        const bool title = y < wy + 24;
        // Six of every 18 rows carry text. In them 15 of every 20 pixels are dark, and adding the
        // counter shifts the dashes one pixel left within the window per picture.
        const bool text = ((y - wy) / 6) % 3 == 0;
        for (std::uint32_t x = wx; x < std::min(wx + ww, width); ++x) {
            std::uint8_t* p = row + x * 4;
            if (title) {
                p[0] = 60, p[1] = 160, p[2] = 60;
            } else if (text && ((x - wx + counter) / 5) % 4 != 0) {
                p[0] = p[1] = p[2] = 30;
            } else {
                p[0] = p[1] = p[2] = 250;
            }
        }
    }
    // Stamped last, so that nothing drawn above can cover the barcode.
    pv::barcode::stamp(bgra, stride, width, height, counter);
}

}  // namespace quillomare::platform::sim::video
