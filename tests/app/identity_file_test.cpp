/*
 * Drives the loading of the device identity through its outcomes: no file yet, a readable file, a
 * corrupt one and a folder that cannot be made. Each test puts a file in a temporary folder,
 * loads, and then compares the returned keys, the files on disk, the notices shown and the log. A
 * manual clock fixes the name a corrupt file is moved to, so a test can work out that path itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/config_store.h"
#include "app/temp_dir.h"
#include "core/log.h"

namespace quillomare::app::config_store::identity_file_test {
namespace {

using testing::read_all;
using testing::TempDir;
using testing::write_all;
namespace fs = std::filesystem;

constexpr const char* target = "quillomare_app::config_store";
// RFC 7748's first X25519 pair.
const std::string priv_hex = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
// The public half of the key above; the loader accepts the two only as a pair.
const std::string pub_hex = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

struct RecordingNotifier final : Notifier {
    // Mutable because `notify` is const in the interface but has to record the call.
    mutable std::vector<std::pair<std::string, std::string>> shown;
    void notify(std::string_view title, std::string_view body) const override {
        shown.emplace_back(std::string(title), std::string(body));
    }
};

std::string upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_lower_hex_line(std::string_view s) {
    // 32 key bytes at two digits each make 64; upper case is refused here, though the loader reads
    // it.
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

struct IdentityFixture : ::testing::Test {
    // Declared first, since the paths below are built from it, and so destroyed last.
    TempDir tmp;
    fs::path dir = tmp / "Quillomare";
    fs::path file = dir / "identity.key";
    RecordingNotifier notifier;
    core::ManualClock clock;
    core::log::Capture capture;

    Identity load() { return load_or_create_identity(dir, notifier, clock); }
    // Uses the clock's present time, so call it after `load` and before the clock is advanced.
    fs::path set_aside() const { return quarantine_path(file, clock.wall_now()); }
};

TEST_F(IdentityFixture, FirstStartWritesOwnerOnlyFileQuietly) {
    const auto id = load();
    const auto text = read_all(file);
    // 64 digits, a line end, 64 digits and a line end: 130 bytes.
    ASSERT_EQ(text.size(), 130u);
    EXPECT_TRUE(is_lower_hex_line(std::string_view(text).substr(0, 64)));
    EXPECT_EQ(text[64], '\n');
    EXPECT_TRUE(is_lower_hex_line(std::string_view(text).substr(65, 64)));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text, identity_file_text(id));
    EXPECT_EQ(net::identity::public_key_of(id.private_key), id.public_key);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(notifier.shown.empty());
    // Creating the first identity is normal, so it neither notifies nor logs.
    EXPECT_TRUE(capture.events().empty());
    EXPECT_EQ(load(), id);  // a later call reads what the first wrote
    // The private key never reaches the log.
    for (const auto& e : capture.events()) EXPECT_EQ(e.message.find(net::identity::to_hex(id.private_key)), std::string::npos);
}

TEST_F(IdentityFixture, LenientFormsAreReadAndLeftUnchanged) {
    const std::vector<std::string> texts = {
        priv_hex + "\n" + pub_hex + "\n",
        upper(priv_hex) + "\r\n" + upper(pub_hex) + "\r\n",
        "  " + priv_hex + " \n\t" + pub_hex,
        priv_hex + "\n" + pub_hex + "\nthird line is ignored\n",
    };
    for (const auto& text : texts) {
        fs::create_directories(dir);
        write_all(file, text);
        const auto id = load();
        EXPECT_EQ(net::identity::to_hex(id.private_key), priv_hex) << text;
        EXPECT_EQ(net::identity::to_hex(id.public_key), pub_hex) << text;
        // Reading must not rewrite the file in its standard form: upper case, CRLF and a third
        // line all stay.
        EXPECT_EQ(read_all(file), text);
    }
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(IdentityFixture, CorruptFilesAreSetAsideAndReplaced) {
    std::string mismatched_pub = pub_hex;
    // Changes the leading 8 to a 9. The line still has 64 valid digits, so only the check against
    // the private key can refuse it.
    mismatched_pub[0] = '9';
    const std::vector<std::string> texts = {
        priv_hex + "\n",                                // one line
        priv_hex,                                       // no line end, no second line
        priv_hex.substr(2) + "\n" + pub_hex + "\n",     // 62 digits
        priv_hex + "00\n" + pub_hex + "\n",             // 66 digits
        priv_hex.substr(1) + "\n" + pub_hex + "\n",     // 63 digits
        priv_hex + "\n" + pub_hex.substr(0, 63) + "x\n",  // not a digit
        "",                                             // empty
        priv_hex + "\n" + mismatched_pub + "\n",        // public line of another key
    };
    for (const auto& text : texts) {
        fs::create_directories(dir);
        write_all(file, text);
        // Notices and log are emptied for each case, so the count of one below is for this file
        // alone.
        notifier.shown.clear();
        capture.clear();
        const auto id = load();
        // The corrupt text is kept byte for byte under the quarantine name, while a new identity
        // takes its old place.
        EXPECT_EQ(read_all(set_aside()), text);
        EXPECT_EQ(read_all(file), identity_file_text(id)) << text;
        ASSERT_EQ(notifier.shown.size(), 1u) << text;
        EXPECT_EQ(notifier.shown[0].first, "Quillomare identity reset");
        EXPECT_EQ(notifier.shown[0].second,
                  "The saved device identity was unreadable, so a new one was created. You'll need to pair this "
                  "computer with your others again.");
        EXPECT_TRUE(capture.contains(target, "corrupt identity file, generating a new identity (peers must re-pair)"));
        EXPECT_TRUE(capture.contains(target, "replaced an unreadable identity file with a fresh identity"));
        // These files are readable as text and fail only in their content; the read error is the
        // next test's case.
        EXPECT_FALSE(capture.contains(target, "cannot be read"));
        // The quarantine name is made from the time, so moving the clock keeps the next case apart
        // from the file this one set aside.
        clock.advance(std::chrono::seconds(1));
    }
}

TEST_F(IdentityFixture, FileThatIsNotUtf8IsUnreadableThenCorrupt) {
    fs::create_directories(dir);
    // The byte 0xff occurs nowhere in valid UTF-8, so the text is refused before any digits are
    // looked at.
    write_all(file, "\xff\xfe" + priv_hex);
    load();
    const auto unreadable = capture.find(target, "identity.key exists but cannot be read: ");
    // The read error is logged once at error level, and then the file goes the same way as a
    // corrupt one.
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].level, core::log::Level::err);
    EXPECT_TRUE(capture.contains(target, "corrupt identity file"));
    EXPECT_EQ(notifier.shown.size(), 1u);
    EXPECT_TRUE(fs::exists(set_aside()));
}

TEST_F(IdentityFixture, UnsavableIdentityIsStillUsed) {
    // A plain file at the folder's path makes creating the folder fail, whatever rights the test
    // runs with.
    write_all(tmp / "Quillomare", "a file where the folder should be");
    const auto id = load();
    EXPECT_EQ(net::identity::public_key_of(id.private_key), id.public_key);
    EXPECT_TRUE(capture.contains(target, "could not persist identity (will regenerate next run): "));
    // Nothing was replaced on disk, so that message must not appear.
    EXPECT_FALSE(capture.contains(target, "replaced an unreadable"));
}

}  // namespace
}  // namespace quillomare::app::config_store::identity_file_test
