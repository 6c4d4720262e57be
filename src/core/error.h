#pragma once
// The error value of the core library.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillomare::core {

class CoreError {
public:
    enum class Kind : std::uint8_t { Encode, Decode, Config, ProtocolViolation };

    CoreError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    static CoreError encode(std::string m) { return {Kind::Encode, std::move(m)}; }
    static CoreError decode(std::string m) { return {Kind::Decode, std::move(m)}; }
    static CoreError config(std::string m) { return {Kind::Config, std::move(m)}; }
    static CoreError protocol_violation(std::string m) {
        return {Kind::ProtocolViolation, std::move(m)};
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // "encode error: {}", "decode error: {}", "config error: {}", "protocol violation: {}".
    std::string to_string() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    Kind kind_;
    std::string message_;
};

}  // namespace quillomare::core
