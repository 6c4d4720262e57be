#include "core/error.h"

namespace quillomare::core {

std::string CoreError::to_string() const {
    std::string_view prefix;
    switch (kind_) {
        case Kind::Encode: prefix = "encode error: "; break;
        case Kind::Decode: prefix = "decode error: "; break;
        case Kind::Config: prefix = "config error: "; break;
        case Kind::ProtocolViolation: prefix = "protocol violation: "; break;
    }
    std::string out;
    out.reserve(prefix.size() + message_.size());
    out.append(prefix);
    out.append(message_);
    return out;
}

}  // namespace quillomare::core
