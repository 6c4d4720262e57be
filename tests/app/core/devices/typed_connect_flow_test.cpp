// Connect by typed address between two cores, each in a network namespace of its own, over
// a real link between them: the status lines in order, and each failure as the user reads it.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/harness/core_harness.h"

#include "net/discovery/netns_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>

namespace quillomare::testing::typed_connect_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace qc = quillomare::core;
using net::discovery::testing::run_command;
using net::discovery::testing::TestNetwork;

// A runtime whose threads live in namespace `ns`: sockets the cores open are that
// namespace's.
std::unique_ptr<Harness> harness_in(const std::string& ns) {
    std::unique_ptr<Harness> h;
    std::thread t([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered) h = std::make_unique<Harness>();  // its workers inherit the namespace
    });
    t.join();
    return h;
}

CoreOptions options(std::string name, const std::string& ip) {
    CoreOptions o;
    o.settings.device_name = std::move(name);
    o.listen_address = asio::ip::make_address_v4(ip);
    return o;
}

std::vector<std::pair<std::string, int>> statuses(TestCore& c) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& m : c.ui().messages())
        if (const auto* s = m.get_if<ui::AddressStatus>()) out.emplace_back(s->text, s->state);
    return out;
}

bool has_prompt(TestCore& c) {
    for (const auto& m : c.ui().messages())
        if (m.is<ui::PairingPrompt>()) return true;
    return false;
}

class TypedConnectBetweenNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = net::discovery::testing::namespaces_unavailable()) GTEST_SKIP() << *why;
        net_.emplace(net::discovery::testing::group_name("qmtc"), 2);
        ASSERT_TRUE(net_->ok()) << net_->error();
        // Where nothing can answer: a route that refuses at once, so no packet leaves.
        ASSERT_EQ(run_command({"ip", "-n", net_->ns(2), "route", "add", "unreachable", "10.77.0.0/16"}).status, 0);
        ha_ = harness_in(net_->ns(1));
        hb_ = harness_in(net_->ns(2));
        ASSERT_TRUE(ha_ && hb_);
        a_ = &ha_->add("a", options("alpha", TestNetwork::address(1)));
        b_ = &hb_->add("b", options("bravo", TestNetwork::address(2)));
        a_->start();
        b_->start();
        ASSERT_TRUE(eventually([&] { return a_->record().in_order({"start_notices_fetch"}); }));
        ASSERT_TRUE(eventually([&] { return b_->record().in_order({"start_notices_fetch"}); }));
    }
    void TearDown() override {
        hb_.reset();
        ha_.reset();
        net_.reset();
    }

    std::vector<std::pair<std::string, int>> run(const std::string& text, std::size_t lines) {
        const auto before = statuses(*b_).size();
        b_->commands.send(cmd::ConnectAddress{text});
        EXPECT_TRUE(eventually([&] { return statuses(*b_).size() >= before + lines; }, 15s)) << text;
        auto all = statuses(*b_);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    std::optional<TestNetwork> net_;
    std::unique_ptr<Harness> ha_, hb_;
    TestCore* a_ = nullptr;
    TestCore* b_ = nullptr;
};

TEST_F(TypedConnectBetweenNamespaces, EndsInThePairingPrompt) {
    const auto lines = run(TestNetwork::address(1), 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(std::string("Looking for 10.231.0.1…"), 0));
    EXPECT_EQ(lines[1],
              std::make_pair(std::string("Found alpha. Check that both screens show the same code, then confirm."), 1));
    EXPECT_TRUE(eventually([&] { return has_prompt(*a_) && has_prompt(*b_); }));
}

TEST_F(TypedConnectBetweenNamespaces, FailuresReadAsTheUserNeedsThem) {
    // Nothing listens on that port of the other computer.
    auto refused = run("10.231.0.1:41499", 2);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0], std::make_pair(std::string("Looking for 10.231.0.1:41499…"), 0));
    EXPECT_EQ(refused[1], std::make_pair(std::string("10.231.0.1:41499 answered, but Quillomare isn't listening there. "
                                                     "Open Quillomare on that computer — and if it runs an older "
                                                     "version, update it."),
                                         2));
    // No route to that host.
    auto unreachable = run("10.77.0.1", 2);
    ASSERT_EQ(unreachable.size(), 2u);
    EXPECT_EQ(unreachable[1],
              std::make_pair(std::string("Nothing answers at 10.77.0.1 on this network. Check the address shown in "
                                         "Quillomare on the other computer. Or type this computer's address, "
                                         "10.231.0.2, on the other computer."),
                             2));
    // This computer's own address at its listener's port.
    auto own = run(TestNetwork::address(2), 2);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[1],
              std::make_pair(std::string("That is this computer's own address — type the OTHER computer's address."), 2));
    // Text that is no address never starts a lookup.
    auto bad = run("my host", 1);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].second, 2);
}

}  // namespace
}  // namespace quillomare::testing::typed_connect_flow_test
