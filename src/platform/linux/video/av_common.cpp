/*
 * Holds the libav helpers that the encoder and the decoder both call. Log routing is installed
 * once for the process, while each PacketBuffers object keeps a pool of its own that is replaced
 * by a larger one when a request no longer fits.
 */
#include "platform/linux/video/av_common.h"

#include "core/log.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

namespace quillomare::platform::linux::video {

std::string av_error_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

namespace {

void av_log_line(void* avcl, int level, const char* format, va_list args) {
    // libav's levels rise with verbosity, so this drops info and debug chatter and keeps warnings
    // and errors.
    if (level > AV_LOG_WARNING) return;
    static auto log = core::log::get("quillomare_platform::linux::video::libav");
    if (!log->should_log(spdlog::level::debug)) return;
    char line[512];
    int prefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    log->debug("{}", std::string_view(line, n));
}

}  // namespace

void route_av_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(av_log_line); });
}

int codec_threads() {
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n / 2, 1, 4);
}

PacketBuffers::~PacketBuffers() { av_buffer_pool_uninit(&pool_); }

AVBufferRef* PacketBuffers::get(std::size_t bytes) {
    if (bytes > SIZE_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return nullptr;
    const std::size_t need = bytes + AV_INPUT_BUFFER_PADDING_SIZE;
    if (pool_ == nullptr || need > size_) {
        // Buffers still out keep the old pool alive until they come back.
        av_buffer_pool_uninit(&pool_);
        // Growing by at least half keeps slowly rising sizes from replacing the pool every time.
        // With size_ at 65536, a 100000-byte request needs 100064 with 64 bytes of padding; half
        // more would be 98304, so the new size is 100064.
        size_ = std::max<std::size_t>({need, size_ + size_ / 2, 64 * 1024});
        pool_ = av_buffer_pool_init(size_, nullptr);
        if (pool_ == nullptr) return nullptr;
    }
    AVBufferRef* buf = av_buffer_pool_get(pool_);
    if (buf != nullptr) std::memset(buf->data + bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return buf;
}

}  // namespace quillomare::platform::linux::video
