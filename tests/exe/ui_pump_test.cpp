#include "exe/ui_pump.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui_pump = quillomare::exe::ui_pump;
namespace ui = quillomare::app::core::lifecycle::ui;
namespace lifecycle = quillomare::app::core::lifecycle;

namespace {

TEST(UiPump, CarriesEveryMessageInOrderAndEndsWhenTheCoreIsGone) {
    asio::io_context io;
    auto [tx, rx] = lifecycle::make_ui_queue();
    for (int i = 0; i < 3; ++i) {
        lifecycle::UiMessage m{ui::Hint{"hint " + std::to_string(i)}};
        ASSERT_EQ(tx.try_send(std::move(m)), quillomare::app::core::queue::SendStatus::Sent);
    }
    std::vector<std::string> seen;
    bool ended = false;
    asio::co_spawn(asio::make_strand(io), ui_pump::pump_ui_messages(std::move(rx), [&](ui_pump::UiMessage m) {
                       if (auto* h = m.get_if<ui::Hint>()) seen.push_back(h->text);
                   }),
                   [&](std::exception_ptr) { ended = true; });
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen, (std::vector<std::string>{"hint 0", "hint 1", "hint 2"}));
    EXPECT_FALSE(ended);

    lifecycle::UiMessage last{ui::Restarting{}};
    tx.try_send(std::move(last));
    tx = {};  // the core drops its sender
    io.restart();
    io.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(ended);
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
