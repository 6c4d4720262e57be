/*
 * Wraps the Noise handshake and transport states for the rest of the network layer. A `Builder`
 * holds the static key pair, `start_handshake` makes a state from it, and `finish_handshake` turns
 * the completed state into a transport with the peer's key and the handshake hash. The encrypt and
 * decrypt functions then work on that transport's state, checking sizes before the cipher runs and
 * managing the caller's buffers.
 */
#include "net/noise.h"

namespace quillomare::net::noise {

namespace {
std::unexpected<NetError> error(std::string_view text) { return std::unexpected(NetError::noise(std::string(text))); }
}  // namespace

std::expected<Builder, NetError> builder_for(std::string_view name, std::span<const std::uint8_t, 32> static_private) {
    if (name != protocol_name) return error(primitives::text::bad_params);
    auto kp = primitives::keypair_from_private(static_private);
    if (!kp) return std::unexpected(kp.error());
    Builder b;
    b.keypair_ = *kp;
    return b;
}

std::expected<HandshakeState, NetError> start_handshake(const Builder& builder, Role role) {
    xx::Config config;
    config.role = role;
    // The pair is copied and the builder stays unchanged, so one builder can start many
    // handshakes.
    config.static_keypair = builder.keypair_;
    return HandshakeState::create(std::move(config));
}

std::expected<NoiseTransport, NetError> finish_handshake(HandshakeState handshake) {
    // A reference into `handshake`, so the key and the hash are copied out before `into_transport`
    // is called on it.
    const auto& rs = handshake.remote_static();
    if (!rs) return error("peer sent no static key");
    if (rs->size() != 32) return error("bad remote key length");
    NoiseTransport t;
    t.remote_static = *rs;
    const auto& h = handshake.handshake_hash();
    std::copy(h.begin(), h.end(), t.handshake_hash.begin());
    auto state = handshake.into_transport();
    if (!state) return std::unexpected(state.error());
    t.state = std::move(*state);
    return t;
}

std::expected<std::size_t, NetError> encrypt_at(TransportState& state, std::span<const std::uint8_t> plaintext,
                                                std::vector<std::uint8_t>& out, std::size_t offset) {
    if (plaintext.size() > max_plaintext_len) return std::unexpected(NetError::frame_too_large_len(plaintext.size(), static_cast<std::uint32_t>(max_plaintext_len)));
    // Bytes before `offset` are kept, leaving room for a header; with offset 4 and 100 bytes of
    // plaintext, `out` becomes 104 + `tag_len` long. Resizing may move the storage, so `plaintext`
    // must not point into `out`. A cipher failure cuts `out` back to `offset`, while the size
    // refusal above leaves it untouched.
    out.resize(offset + plaintext.size() + tag_len);
    auto n = state.write_message(plaintext, out.data() + offset);
    if (!n) out.resize(offset);
    return n;
}

std::expected<std::size_t, NetError> encrypt(TransportState& state, std::span<const std::uint8_t> plaintext,
                                             std::vector<std::uint8_t>& out) {
    return encrypt_at(state, plaintext, out, 0);
}

std::expected<std::size_t, NetError> encrypt_in_place(TransportState& state, std::vector<std::uint8_t>& buffer,
                                                      std::size_t offset) {
    return encrypt_in_place(state, buffer, offset, {});
}

std::expected<std::size_t, NetError> encrypt_in_place(TransportState& state, std::vector<std::uint8_t>& buffer,
                                                      std::size_t offset, std::span<const std::uint8_t> tail) {
    // `offset` must not exceed the buffer's size, or this subtraction wraps. With offset 4, a
    // 104-byte buffer and a 50-byte tail, `head_len` is 100 and `len` 150.
    const std::size_t head_len = buffer.size() - offset;
    const std::size_t len = head_len + tail.size();
    if (len > max_plaintext_len) {
        // Unlike `encrypt_at`, a refused size also drops the plaintext, so on every failure just
        // the bytes before `offset` remain.
        buffer.resize(offset);
        return std::unexpected(NetError::frame_too_large_len(len, static_cast<std::uint32_t>(max_plaintext_len)));
    }
    // Grown without filling: every byte is written by the cipher.
    buffer.resize(buffer.size() + tail.size() + tag_len);
    // Taken after the resize, which may have moved the storage; for the same reason `tail` must
    // not point into `buffer`.
    std::uint8_t* body = buffer.data() + offset;
    auto n = state.write_message({body, head_len}, tail, body);
    if (!n) buffer.resize(offset);
    return n;
}

std::expected<std::size_t, NetError> decrypt_in_place(TransportState& state, std::span<std::uint8_t> message) {
    if (message.size() > max_message_len) return error(primitives::text::input);
    // Plaintext overwrites the ciphertext from its start. The span keeps its length, so the caller
    // must use just the returned number of bytes.
    return state.read_message(message, message.data());
}

std::expected<std::size_t, NetError> decrypt(TransportState& state, std::span<const std::uint8_t> ciphertext,
                                             std::vector<std::uint8_t>& out) {
    if (ciphertext.size() > max_message_len) return error(primitives::text::input);
    // The ciphertext's length is the room given to the cipher; afterwards `out` is trimmed to the
    // plaintext, or emptied if decryption failed.
    out.resize(ciphertext.size());
    auto n = state.read_message(ciphertext, out.data());
    out.resize(n ? *n : 0);
    return n;
}

}  // namespace quillomare::net::noise
