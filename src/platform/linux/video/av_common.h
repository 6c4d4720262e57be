#pragma once
// What the libavcodec encoder and decoder share: error texts, the route of libav's own log
// lines, the thread count and a pool of packet buffers. Included only by the backend's own
// sources, so no libav header reaches another library.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <string>

namespace quillomare::platform::linux::video {

// libav's text for an error code.
std::string av_error_text(int err);

// Sends libav's own log lines to our log (debug level) instead of stderr; once per process.
void route_av_log();

// Slice threads per codec: half the hardware threads, 1 to 4.
int codec_threads();

// Reusable packet buffers that grow to the largest packet seen, so that steady streaming
// allocates none.
class PacketBuffers {
public:
    PacketBuffers() = default;
    ~PacketBuffers();
    PacketBuffers(const PacketBuffers&) = delete;
    PacketBuffers& operator=(const PacketBuffers&) = delete;

    // A buffer of at least `bytes` bytes followed by libav's zeroed padding; null when memory
    // ran out.
    AVBufferRef* get(std::size_t bytes);

private:
    AVBufferPool* pool_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quillomare::platform::linux::video
