/*
 * Checks how the list of trusted devices is read from and written to its TOML file, and how it
 * changes in memory. The fixture ties a temporary file, a clock set by hand and a log capture
 * together: the clock decides the name a bad file is set aside under, and the log is where failed
 * loads and saves show, since both functions carry on without reporting an error to the caller.
 * Changes to a store stay in memory until save_trust_store is called. The last test skips files
 * and feeds random text through the parse and render pair.
 */
#include "app/trust_store.h"

#include <gtest/gtest.h>

#include <random>

#include "app/config_store.h"
#include "app/temp_dir.h"
#include "core/log.h"

namespace quillomare::app::trust_store::trust_store_test {
namespace {

using testing::read_all;
using testing::TempDir;
using testing::write_all;
namespace fs = std::filesystem;

constexpr const char* target = "quillomare_app::trust_store";
// 64 hex digits, the text form of a 32-byte key.
const std::string key_hex = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
// The first id sorts before the second, which fixes the order of the two entries in the saved
// text.
const core::Uuid peer = core::parse_uuid("0a000000-0000-4000-8000-000000000000").value();
const core::Uuid other = core::parse_uuid("0b000000-0000-4000-8000-000000000000").value();

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. Digits stay as they are.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// tmp must stay declared before file, whose initialiser uses it.
struct TrustFixture : ::testing::Test {
    TempDir tmp;
    fs::path file = tmp / "trusted_devices.toml";
    core::ManualClock clock;
    core::log::Capture capture;

    TrustStore load() { return load_trust_store(file, clock); }
    // Depends on the clock's present time, so it has to be asked for before the clock is moved on.
    fs::path set_aside() const { return config_store::quarantine_path(file, clock.wall_now()); }
};

// None of these inputs is an error: nothing is logged, the file stays in place, and a missing file
// is not created by loading. The path is set even in an empty store, so that a later save knows
// where to write.
TEST_F(TrustFixture, AbsentEmptyOrDeviceLessFilesGiveAnEmptyStore) {
    EXPECT_TRUE(load().devices.empty());
    EXPECT_FALSE(fs::exists(file));
    for (const std::string text : {"", "other = 1\n", "[devices]\n"}) {
        write_all(file, text);
        auto s = load();
        EXPECT_TRUE(s.devices.empty());
        EXPECT_EQ(s.path, file);
        EXPECT_TRUE(fs::exists(file)) << text;
    }
    EXPECT_TRUE(capture.events().empty());
}

TEST_F(TrustFixture, LenientForms) {
    // Ids may be in upper case or carry the urn:uuid: prefix. An unknown field such as color is
    // ignored, and missing addresses mean an empty list.
    write_all(file, "[devices.0A000000-0000-4000-8000-000000000000]\n"
                    "name = \"Laptop\"\npublic_key = \"" + upper(key_hex) + "\"\nadded_at_ms = 1700000000000\n"
                    "color = \"blue\"\n"
                    "[devices.\"urn:uuid:0b000000-0000-4000-8000-000000000000\"]\n"
                    "name = \"Desk\"\npublic_key = \"short\"\nadded_at_ms = 5\naddresses = [\"10.0.0.2:41420\", \"[fe80::1]:41421\"]\n");
    auto s = load();
    ASSERT_EQ(s.devices.size(), 2u);
    const auto& laptop = s.devices.at(peer);
    EXPECT_EQ(laptop.name, "Laptop");
    EXPECT_EQ(laptop.public_key, upper(key_hex));
    EXPECT_EQ(laptop.added_at_ms, 1700000000000u);
    EXPECT_TRUE(laptop.addresses.empty());
    // Keys are compared as bytes: a hand-edited upper-case key is the same key.
    const auto key = net::identity::parse_key_hex(key_hex).value();
    EXPECT_TRUE(s.trusts(peer, key));
    auto wrong = key;
    // Flipping a single bit must be enough to lose the trust.
    wrong[0] ^= 1;
    EXPECT_FALSE(s.trusts(peer, wrong));
    EXPECT_FALSE(s.trusts(other, key));  // a stored key that is not 32 bytes matches nothing
    EXPECT_EQ(s.devices.at(other).addresses, (std::vector<std::string>{"10.0.0.2:41420", "[fe80::1]:41421"}));

    // Saving writes the usual form: plain lower-case ids, the key in lower case, no unknown
    // fields, and no addresses line when the list is empty. A key that is not valid hex, like the
    // one of Desk, is written back unchanged.
    save_trust_store(s);
    EXPECT_EQ(read_all(file),
              "[devices.0a000000-0000-4000-8000-000000000000]\n"
              "name = \"Laptop\"\npublic_key = \"" + key_hex + "\"\nadded_at_ms = 1700000000000\n"
              "\n[devices.0b000000-0000-4000-8000-000000000000]\n"
              "name = \"Desk\"\npublic_key = \"short\"\nadded_at_ms = 5\n"
              "addresses = [\"10.0.0.2:41420\", \"[fe80::1]:41421\"]\n");
    auto again = load();
    EXPECT_EQ(again.devices.at(peer).public_key, key_hex);
    EXPECT_EQ(again.devices.at(other), s.devices.at(other));
}

// An entry may also be an array holding name, key, time and addresses in that order. The id here
// is the same as peer, written without hyphens.
TEST_F(TrustFixture, ArrayFormEntry) {
    write_all(file, "[devices]\n0a000000000040008000000000000000 = [\"Tab\", \"" + key_hex + "\", 9, [\"1.2.3.4:1\"]]\n");
    auto s = load();
    ASSERT_EQ(s.devices.size(), 1u);
    EXPECT_EQ(s.devices.at(peer).name, "Tab");
    EXPECT_EQ(s.devices.at(peer).addresses, std::vector<std::string>{"1.2.3.4:1"});
}

// One bad entry is enough to set the whole file aside: no device is kept from it, not even when
// the other fields are good.
TEST_F(TrustFixture, CorruptFilesAreSetAsideAndTheStoreStartsEmpty) {
    const std::string good = "name = \"A\"\npublic_key = \"" + key_hex + "\"\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[devices.0a000000-0000-4000-8000-000000000000]\n" + good, "missing field `added_at_ms`"},
        {"[devices.laptop]\n" + good + "added_at_ms = 1\n", "key `devices.laptop`: invalid value: string \"laptop\", expected a UUID"},
        {"[devices.0a000000-0000-4000-8000-000000000000]\n" + good + "added_at_ms = -1\n", "expected u64"},
        {"[devices.0a000000-0000-4000-8000-000000000000]\n" + good + "added_at_ms = 1\naddresses = [1]\n",
         "key `devices.0a000000-0000-4000-8000-000000000000.addresses[0]`: invalid type: integer `1`, expected a string"},
        {"[devices.0a000000-0000-4000-8000-000000000000]\nname = 3\npublic_key = \"x\"\nadded_at_ms = 1\n", "expected a string"},
        {"devices = 5\n", "key `devices`: invalid type: integer `5`, expected a map"},
        {"[devices]\n0a000000-0000-4000-8000-000000000000 = [\"A\", \"k\"]\n", "invalid length 2"},
        {"[devices\n", "TOML parse error at line 1"},
    };
    for (const auto& [text, error] : cases) {
        write_all(file, text);
        // Clearing the log for each case lets the check below demand exactly one event.
        capture.clear();
        auto s = load();
        EXPECT_TRUE(s.devices.empty()) << text;
        // The file is moved away with its text unchanged, so a user can still repair it by hand.
        EXPECT_EQ(read_all(set_aside()), text);
        const auto logged = capture.find(target, "corrupt trust store, starting with none trusted: TOML parse error at line ");
        ASSERT_EQ(logged.size(), 1u) << text;
        EXPECT_NE(logged[0].message.find(error), std::string::npos) << logged[0].message;
        EXPECT_EQ(logged[0].level, core::log::Level::err);
        EXPECT_FALSE(fs::exists(file));  // an empty store is not written until the first change
        // The set-aside name comes from the time, so each case needs a new second to get a name of
        // its own.
        clock.advance(std::chrono::seconds(1));
    }
}

TEST_F(TrustFixture, UnreadableFileIsSetAside) {
    // These two bytes are not valid UTF-8, so the load already fails at reading the text. The
    // message differs from that for a parse error, but the file is set aside all the same.
    write_all(file, "\xff\xfe");
    EXPECT_TRUE(load().devices.empty());
    EXPECT_TRUE(capture.contains(target, "trust store exists but cannot be read, starting with none trusted: "));
    EXPECT_TRUE(fs::exists(set_aside()));
}

TEST_F(TrustFixture, ChangesAndSavesRecreateTheFolder) {
    TrustStore s;
    s.path = tmp / "gone" / "trusted_devices.toml";
    const auto key = net::identity::parse_key_hex(key_hex).value();
    s.add(peer, "Laptop", key, 42);
    // The result tells whether the list changed. The newest address goes first and two are kept:
    // .1, then .2 .1, then .3 .2, and naming .2 again moves it to the front, giving .2 .3.
    // Repeating the address already in front changes nothing.
    EXPECT_TRUE(s.remember_address(peer, "10.0.0.1:41420"));
    EXPECT_FALSE(s.remember_address(peer, "10.0.0.1:41420"));
    EXPECT_TRUE(s.remember_address(peer, "10.0.0.2:41420"));
    EXPECT_TRUE(s.remember_address(peer, "10.0.0.3:41420"));
    EXPECT_TRUE(s.remember_address(peer, "10.0.0.2:41420"));
    EXPECT_EQ(s.devices.at(peer).addresses, (std::vector<std::string>{"10.0.0.2:41420", "10.0.0.3:41420"}));
    // An address for a device that is not trusted is dropped and does not create an entry.
    EXPECT_FALSE(s.remember_address(other, "10.0.0.9:1"));
    save_trust_store(s);
    auto back = load_trust_store(s.path, clock);
    EXPECT_EQ(back.devices, s.devices);
    EXPECT_TRUE(back.trusts(peer, key));

    EXPECT_TRUE(s.forget(peer));
    EXPECT_FALSE(s.forget(peer));
    // With the folder gone again, the save has to create it anew. A store without devices is still
    // written, as a bare table, so a forgotten device does not come back on the next load.
    fs::remove_all(tmp / "gone");
    save_trust_store(s);
    EXPECT_EQ(read_all(s.path), "[devices]\n");
    EXPECT_TRUE(load_trust_store(s.path, clock).devices.empty());
}

TEST_F(TrustFixture, FailedSaveIsLoggedAndTheStoreKept) {
    // A regular file stands where the folder should be, so neither the folder nor the file can be
    // created.
    write_all(tmp / "blocked", "x");
    TrustStore s;
    s.path = tmp / "blocked" / "trusted_devices.toml";
    s.add(peer, "Laptop", {}, 1);
    save_trust_store(s);
    EXPECT_TRUE(capture.contains(target, "failed to save trust store: "));
    EXPECT_EQ(s.devices.size(), 1u);

    TrustStore late;
    late.path = file;
    // The largest unsigned 64-bit value does not fit in TOML's signed 64-bit integer. The save
    // must fail before it touches the disk, leaving no file behind.
    late.add(peer, "Future", {}, std::numeric_limits<std::uint64_t>::max());
    save_trust_store(late);
    EXPECT_TRUE(capture.contains(target, "failed to save trust store: added_at_ms"));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace quillomare::app::trust_store::trust_store_test

namespace quillomare::app::trust_store::trust_store_test {
namespace {

TEST(TrustStoreText, RandomInputNeverCrashesAndAcceptedTextRoundTrips) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    // Pieces of valid files mixed with stray brackets, a negative number and an invalid UTF-8 byte
    // get further into the parser than random bytes would.
    const std::vector<std::string> atoms = {
        "[devices]", "[devices.0a000000-0000-4000-8000-000000000000]", "\n", "name", "public_key", "added_at_ms",
        "addresses", " = ", "\"x\"", "5", "-5", "[", "]", "\"1.2.3.4:5\"", ",", "{", "}", "devices", ".", "\xff", "#"};
    std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
    std::uniform_int_distribution<int> len(0, 30);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = len(rng); n > 0; --n) text += atoms[pick(rng)];
        auto parsed = parse_trust_store(text);
        // A rejected text has passed the test by returning at all. An accepted one must render,
        // parse again and give equal devices; the text itself may change, as rendering writes only
        // the usual form.
        if (!parsed) continue;
        TrustStore s;
        s.devices = std::move(*parsed);
        auto out = render_trust_store(s);
        ASSERT_TRUE(out);
        auto again = parse_trust_store(*out);
        ASSERT_TRUE(again) << *out;
        EXPECT_EQ(*again, s.devices) << text;
    }
}

}  // namespace
}  // namespace quillomare::app::trust_store::trust_store_test
