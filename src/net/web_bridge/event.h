#pragma once
// What the web bridge tells the core about browsers' doings. Uploads are known to the core
// by their name alone.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace quillomare::net::web_bridge {

struct BridgeEvent {
    struct UploadStarted {
        std::string name;  // the cleaned file name
        std::uint64_t size = 0;
    };
    struct UploadProgress {
        std::string name;
        std::uint64_t received = 0;
        std::uint64_t total = 0;
    };
    struct FileReceived {
        std::string name;
        std::string path;  // where it landed in the drop folder
        std::uint64_t size = 0;
    };
    struct UploadFailed {
        std::string name;
        std::string reason;
    };
    struct TextReceived {
        std::string text;
    };
    struct PinLockout {};  // an address, or every address, waits
    struct PinChanged {    // too many wrong PINs: this one replaced the old
        std::string pin;
    };
    // The variant index is part of the interface: keep the order.
    std::variant<UploadStarted, UploadProgress, FileReceived, UploadFailed, TextReceived, PinLockout, PinChanged> event;
};

// Hands an event to the core without waiting; an event the core can no longer take is
// dropped. Called on the connections' thread and, for upload progress, on the blocking
// pool: it must be safe to call from any thread.
using BridgeEventSink = std::function<void(BridgeEvent)>;

}  // namespace quillomare::net::web_bridge
