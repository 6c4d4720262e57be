/*
 * Pins the wording a user gets when dialling another computer fails. One function maps an error to
 * a friendly sentence or to none; another adds the address to that sentence, or falls back to the
 * error's own text when there is none. Both are checked against the same three shared sentences.
 */
#include "app/sessions/dial_failure.h"

#include <gtest/gtest.h>

namespace quillomare::app::sessions::dial_failure_test {
namespace {

using net::IoError;
using net::IoKind;
using net::NetError;

const std::string hung_up =
    "the other computer hung up while connecting — it may run a different Quillomare version. Update Quillomare on "
    "both computers";
// A refused connection means the computer was reached but nothing listens on the port, hence a
// text apart from that for no answer.
const std::string not_running = "Quillomare is not running on the other computer, or it was just restarted";
const std::string no_answer = "the other computer did not answer in time — check that both are on the same network";

TEST(DialFailure, TextPerError) {
    // An empty `text` means there is no friendly sentence. A timeout of one of the dial's own
    // steps has one, but a TimedOut reported by the socket has not. For versions, 22 gives the
    // newer text and 20 the older one, on either side of protocol 21.
    const struct {
        NetError error;
        std::optional<std::string> text;
    } cases[] = {
        {NetError::io(IoError{IoKind::ConnectionReset, "x"}), hung_up},
        {NetError::io(IoError{IoKind::ConnectionAborted, "x"}), hung_up},
        {NetError::io(IoError{IoKind::BrokenPipe, "x"}), hung_up},
        {NetError::early_eof(), hung_up},
        {NetError::io(IoError{IoKind::ConnectionRefused, "x"}), not_running},
        {NetError::io(IoError{IoKind::TimedOut, "x"}), std::nullopt},
        {NetError::io(IoError{IoKind::WriteZero, "x"}), std::nullopt},
        {NetError::io(IoError{IoKind::Other, "x"}), std::nullopt},
        {NetError::timeout(net::timeout_step::tcp_connect), no_answer},
        {NetError::timeout(net::timeout_step::noise_handshake), no_answer},
        {NetError::timeout(net::timeout_step::intro_exchange), no_answer},
        {NetError::closed(), hung_up},
        {NetError::unsupported_version(22),
         "the other computer runs a newer Quillomare version — update Quillomare on this computer"},
        {NetError::unsupported_version(20),
         "the other computer runs an older Quillomare version — update Quillomare there"},
        {NetError::core(quillomare::core::CoreError::decode("bad")), std::nullopt},
        {NetError::frame_too_large(2'000'000), std::nullopt},
        {NetError::discovery("x"), std::nullopt},
        {NetError::noise("peer's claimed UUID does not match its key"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dial_failure_text(c.error), c.text) << c.error.to_string();
}

TEST(DialFailure, MessageAddsTheAddressOrFallsBackToTheErrorText) {
    const asio::ip::tcp::endpoint v4(asio::ip::make_address("192.168.1.20"), 41420);
    // An IPv6 address needs square brackets in the message, or its colons would run into the one
    // before the port.
    const asio::ip::tcp::endpoint v6(asio::ip::make_address("fe80::1"), 41423);
    EXPECT_EQ(dial_failure_message(NetError::io(IoError{IoKind::ConnectionRefused, "x"}), v4),
              not_running + " (192.168.1.20:41420)");
    // A timeout named by plain text gets the same sentence as the step constants in the table.
    EXPECT_EQ(dial_failure_message(NetError::timeout("intro exchange"), v6), no_answer + " ([fe80::1]:41423)");
    // The fallback is the bare error text, with no address added.
    EXPECT_EQ(dial_failure_message(NetError::noise("intro packet mismatch"), v4), "noise error: intro packet mismatch");
    EXPECT_EQ(different_device_text(v4, *qc::parse_uuid("0a0a0a0a-0a0a-5a0a-8a0a-0a0a0a0a0a0a")),
              "192.168.1.20:41420 answered as a different device (0a0a0a0a-0a0a-5a0a-8a0a-0a0a0a0a0a0a)");
}

}  // namespace
}  // namespace quillomare::app::sessions::dial_failure_test
