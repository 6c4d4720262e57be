// The update installation against the loopback service: a signed manifest and its archive
// replace the "running" executable (a file in a folder of the test's) and start it again;
// every refusal leaves it as it was and says why, most of them before anything is fetched.

#include "app/core/service/update_install.h"
#include "app/temp_dir.h"
#include "support/service_stub.h"
#include "support/update_signer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace quillomare::testing::update_install_test {
namespace {

namespace fs = std::filesystem;
namespace ev = app::core::events;
namespace updates = app::core::updates;
using nlohmann::json;

// Reads the whole file in binary, so sizes and checksums come from the exact bytes. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Hashes the bytes in one call and writes two lower-case hex digits for each digest byte, so 32
// bytes become 64 characters. The byte 0x0a is written "0a"; the padding keeps the length fixed.
std::string sha256_hex(const std::string& bytes) {
    unsigned char d[32];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
    return out;
}

// Returns the status from std::system, which is 0 only when the command ran and exited with 0.
int sh(const std::string& command) { return std::system(command.c_str()); }

// A tar.gz with members made by Python's tarfile (links and odd names included).
// `members`: (name, kind, content) with kind "file", "dir", "symlink" or "hardlink".
void python_tar(const fs::path& out, const std::vector<std::array<std::string, 3>>& members) {
    json list = json::array();
    for (const auto& m : members) list.push_back({m[0], m[1], m[2]});
    const fs::path spec = out.string() + ".json";
    // The unnamed stream is closed at the end of this statement, so the description is complete on
    // disk before Python reads it. The script below is written the same way.
    std::ofstream(spec) << list.dump();
    const std::string py = R"(
import io, json, sys, tarfile
members = json.load(open(sys.argv[1]))
with tarfile.open(sys.argv[2], "w:gz") as t:
    for name, kind, content in members:
        i = tarfile.TarInfo(name)
        i.mode = 0o755
        if kind == "dir": i.type = tarfile.DIRTYPE; t.addfile(i)
        elif kind == "symlink": i.type = tarfile.SYMTYPE; i.linkname = content; t.addfile(i)
        elif kind == "hardlink": i.type = tarfile.LNKTYPE; i.linkname = content; t.addfile(i)
        else:
            data = content.encode(); i.size = len(data); t.addfile(i, io.BytesIO(data))
)";
    const fs::path script = out.string() + ".py";
    std::ofstream(script) << py;
    ASSERT_EQ(sh("python3 " + script.string() + " " + spec.string() + " " + out.string()), 0);
}

// The two programs differ in their text, so comparing the file's content is enough to tell whether
// the replacement took place.
const std::string new_program = "#!/bin/sh\necho new build\n";
const std::string old_program = "#!/bin/sh\necho old build\n";

// A test shapes the archive, the manifest or the hooks, then calls run, which performs one
// installation and leaves what it observed in relaunched, progress and outcome. These fields are
// not cleared by run, so a test that calls it more than once resets whatever it is about to check.
struct Install : ::testing::Test {
    ServiceStub stub{ServiceStub::Scheme::Https};
    TempDir dir;
    Signer signer;
    fs::path exe, cache, archive;
    ev::UpdateManifest manifest;
    // Stays empty until the relaunch hook succeeds, so it shows both that a restart was asked for
    // and for which path.
    std::optional<fs::path> relaunched;
    std::optional<std::string> relaunch_failure;
    // Empty by default. The job receives a copy of this shared pointer, so a test and the
    // installation look at the same flag.
    app::core::IdleFlag idle;
    std::vector<std::string> progress;
    // Three states matter: no value means no finishing event came, an empty string means success,
    // and other text is the reported error.
    std::optional<std::string> outcome;

    void SetUp() override {
        if (!stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
        // The executable gets a folder to itself, so counting the entries there reveals a leftover
        // temporary or renamed file.
        fs::create_directories(dir.path() / "bin");
        exe = dir.path() / "bin" / "quillomare";
        std::ofstream(exe) << old_program;
        fs::permissions(exe, fs::perms(0755));
        cache = dir.path() / "cache";
        archive = dir.path() / "q.tar.gz";
        python_tar(archive, {{"quillomare", "file", new_program}, {"README", "file", "notes"}});
        describe_archive();
    }
    // The manifest for the archive as it is now: 0.1.0 (b156), signed.
    void describe_archive() {
        const std::string bytes = slurp(archive);
        manifest = {};
        manifest.version = "0.1.0";
        manifest.tag = "b156";
        manifest.url = stub.url("/files/q.tar.gz");
        manifest.name = "q.tar.gz";
        // Size and checksum are taken from the same bytes, so the manifest agrees with the archive
        // until a test changes one of them.
        manifest.size = bytes.size();
        manifest.sha256 = sha256_hex(bytes);
        manifest.published_at = 1'700'000'000;
        // Signing comes last because a field changed afterwards no longer matches the signature.
        // Tests that want a changed field to get past the signature check must sign again.
        manifest = signer.signed_copy(manifest);
    }
    json manifest_json() const {
        json j = {{"version", manifest.version}, {"tag", manifest.tag}, {"url", manifest.url}, {"name", manifest.name},
                  {"size", manifest.size}, {"sha256", manifest.sha256}};
        // The optional fields are left out of the JSON altogether when empty, which is how the
        // rows without sig2 or published_at reach the installer.
        if (manifest.published_at) j["published_at"] = *manifest.published_at;
        if (manifest.sig2) j["sig2"] = *manifest.sig2;
        return j;
    }
    void run() {
        stub.set_routes({{"/v1/updates/linux", {{"status", 200}, {"body", manifest_json().dump()}}},
                         {"/files/q.tar.gz", {{"status", 200}, {"file", archive.string()}}}});
        auto [tx, rx] = ev::make_queue();
        updates::InstallJob job;
        job.cloud.service_base_url = stub.url();
        // curl reads this variable to find the certificates it accepts, which lets it connect to
        // the stub over HTTPS.
        job.cloud.child_env = {"CURL_CA_BUNDLE=" + stub.ca_bundle().string()};
        // The key that matches the signature is second in the list, after one from an unrelated
        // signer. A check that tried only the first key would refuse every manifest here.
        job.cloud.update_keys = {Signer().public_key(), signer.public_key()};
        job.events = tx;
        job.idle = idle;
        job.current_exe = [this]() -> std::expected<fs::path, std::string> { return exe; };
        job.cache_dir = cache;
        // Nothing is really started. The hook records the path, or returns the failure a test has
        // asked for before recording anything.
        job.relaunch = [this](const fs::path& p) -> std::expected<void, std::string> {
            if (relaunch_failure) return std::unexpected(*relaunch_failure);
            relaunched = p;
            return {};
        };
        // A fixed number makes the names predictable: the old program is set aside with the ending
        // old-4242 and the staging folder is update-4242.
        job.pid = 4242;
        updates::install_update(std::move(job));
        ev::CoreEvent e{ev::UpdateProgress{}};
        // The queue is drained without waiting, so this depends on install_update having sent all
        // its events by the time it returns.
        while (rx.try_receive(e) == net::queue::ReceiveResult::Item) {
            if (auto* p = e.get_if<ev::UpdateProgress>()) progress.push_back(p->text);
            // A finish without an error becomes an empty string, which keeps success apart from no
            // finish at all.
            if (auto* f = e.get_if<ev::UpdateFinished>()) outcome = f->error.value_or("");
        }
    }
    bool archive_fetched() const {
        for (const auto& r : stub.requests())
            if (r["path"] == "/files/q.tar.gz") return true;
        return false;
    }
    // Checks that a refusal left no trace: the old program in place, nothing set aside, no
    // restart, no staging folder, and the executable as the only entry in its folder.
    void expect_untouched() {
        EXPECT_EQ(slurp(exe), old_program);
        EXPECT_FALSE(fs::exists(updates::aside_path(exe, 4242)));
        EXPECT_FALSE(relaunched);
        EXPECT_FALSE(fs::exists(cache / "update-4242"));
        EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator{}), 1);
    }
};

TEST_F(Install, SignedReleaseReplacesTheProgramAndStartsIt) {
    run();
    ASSERT_EQ(outcome, "");
    EXPECT_EQ(slurp(exe), new_program);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: 0100755 becomes 0755. The
    // archive member was made with the same mode.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(slurp(updates::aside_path(exe, 4242)), old_program);
    EXPECT_EQ(updates::aside_path(exe, 4242).filename(), "quillomare.old-4242");
    EXPECT_EQ(relaunched, exe);
    const std::vector<std::string> want{"Checking the latest release…",
                                        fmt::format("Downloading b156 ({:.1f} MB)…", manifest.size / 1048576.0),
                                        "Verifying checksum…", "Installing…", "Restarting…"};
    EXPECT_EQ(progress, want);
    // The staging folder stays for the start-up clean-up; nothing but the two files beside the exe.
    EXPECT_TRUE(fs::exists(cache / "update-4242" / "extract" / "quillomare"));
    // The two entries are the new program and the old one set aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator{}), 2);
}

TEST_F(Install, RefusedBeforeAnythingIsFetched) {
    const std::string v2 =
        "this release's manifest lacks the v2 signature — refusing to install (the update server must sign the whole "
        "manifest, N-05)";
    const std::string bad = "this release's signature does not verify against Quillomare's key — refusing to install";
    using M = ev::UpdateManifest;
    // Each row edits a freshly signed manifest. Rows that only edit it test the signature, while
    // rows that sign again get past it and reach the later checks on the build number and the
    // archive name.
    struct Case {
        const char* what;
        std::function<void(M&, const Signer&)> change;
        std::string text;
    } cases[] = {
        {"no sig2", [](M& m, const Signer&) { m.sig2.reset(); }, v2},
        {"no published_at", [](M& m, const Signer&) { m.published_at.reset(); }, v2},
        {"size changed", [](M& m, const Signer&) { m.size += 1; }, bad},
        {"url changed", [](M& m, const Signer&) { m.url += "?x"; }, bad},
        {"published_at changed", [](M& m, const Signer&) { *m.published_at += 1; }, bad},
        {"another key", [](M& m, const Signer&) { m = Signer().signed_copy(m); }, bad},
        {"not newer", [](M& m, const Signer& s) { m.tag = "b155"; m = s.signed_copy(m); },
         "You're up to date — v0.1.0 (b155)."},
        {"a path for a name", [](M& m, const Signer& s) { m.name = "../../.profile"; m = s.signed_copy(m); },
         "the update server answered nonsense: refusing archive name ../../.profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        describe_archive();
        c.change(manifest, signer);
        // Cleared so that a run which reports nothing cannot pass on the text of the row before.
        outcome.reset();
        progress.clear();
        run();
        EXPECT_EQ(outcome, c.text);
        EXPECT_FALSE(archive_fetched());
        expect_untouched();
    }
}

TEST_F(Install, BadArchivesInstallNothing) {
    using Members = std::vector<std::array<std::string, 3>>;
    // Here the manifest is correct and signed for each archive, so the download and its checksum
    // pass and only the archive's members can cause the refusal. In two rows the wanted program is
    // present as well, which shows that one bad member rejects the whole archive.
    struct Case {
        const char* what;
        Members members;
        std::string text;
    } cases[] = {
        {"only in a sub-folder", {{"sub", "dir", ""}, {"sub/quillomare", "file", new_program}},
         "archive did not contain quillomare"},
        {"a member outside", {{"quillomare", "file", new_program}, {"../escaped", "file", "x"}},
         "archive member outside its folder: ../escaped"},
        {"an absolute member", {{"quillomare", "file", new_program}, {"/tmp/qm-abs", "file", "x"}},
         "archive member outside its folder: /tmp/qm-abs"},
        {"a symbolic link", {{"quillomare", "symlink", "/bin/sh"}},
         "archive member is not a plain file or folder: quillomare"},
        {"a hard link", {{"real", "file", new_program}, {"quillomare", "hardlink", "real"}},
         "archive member is not a plain file or folder: quillomare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive);
        python_tar(archive, c.members);
        // The archive has just been rebuilt, so its size, checksum and signature must be computed
        // again, or the run would stop at the checksum instead of the members.
        describe_archive();
        outcome.reset();
        run();
        EXPECT_EQ(outcome, c.text);
        expect_untouched();
    }
    EXPECT_FALSE(fs::exists("/tmp/qm-abs"));
}

TEST_F(Install, DownloadThatDoesNotMatchItsManifest) {
    // Upper case: the computed text is lower case.
    for (auto& ch : manifest.sha256) ch = static_cast<char>(std::toupper(ch));
    const std::string upper = manifest.sha256;
    // Signed again with the upper-case checksum, so the signature holds and the comparison of the
    // checksums, which is sensitive to case, is what refuses the download.
    manifest = signer.signed_copy(manifest);
    run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "the update server answered nonsense: checksum mismatch — expected " + upper + ", got " +
                            sha256_hex(slurp(archive)));
    EXPECT_TRUE(archive_fetched());
    expect_untouched();

    // Longer or shorter than announced.
    for (int delta : {-1, +1}) {
        SCOPED_TRACE(delta);
        describe_archive();
        // The size is unsigned, so the sum is made in a signed type to let -1 work. An archive of
        // 300 bytes is announced as 299 and then as 301.
        manifest.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(manifest.size) + delta);
        const std::string text = fmt::format("the update server answered nonsense: the download is {} bytes, the manifest announced {}",
                                             slurp(archive).size(), manifest.size);
        manifest = signer.signed_copy(manifest);
        run();
        EXPECT_EQ(outcome, text);
        expect_untouched();
    }
}

TEST_F(Install, AutomaticInstallGivesWayToABusyComputer) {
    // False stands for a computer in use. The flag is set before the run, and the same object is
    // switched to true below to show that a later attempt goes through.
    idle = std::make_shared<std::atomic<bool>>(false);
    run();
    EXPECT_EQ(outcome, "deferred: this machine became busy");
    expect_untouched();
    idle->store(true);
    outcome.reset();
    run();
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(slurp(exe), new_program);
}

TEST_F(Install, ARelaunchThatFailsLeavesTheNewVersionInPlace) {
    relaunch_failure = "No such file or directory";
    run();
    // The error is reported with a prefix naming the step, but the replacement is not undone: the
    // new program stays on disk for the next start.
    EXPECT_EQ(outcome, "restarting: No such file or directory");
    EXPECT_EQ(slurp(exe), new_program);
}

// The member check takes two listings, one of names and one of modes, and gives a value when it
// refuses. The first letter of a mode line tells the kind: a dash for a file, d for a folder, and
// p for a pipe, which is refused.
TEST(InstallNames, AsideAndMembers) {
    EXPECT_EQ(updates::aside_path("/opt/q/quillomare", 77), fs::path("/opt/q/quillomare.old-77"));
    EXPECT_FALSE(updates::refuse_members("quillomare\n./doc/\n./doc/a\n", "-rw x\ndrwx x\n-rw x\n"));
    EXPECT_TRUE(updates::refuse_members("a\nb\n", "-rw a\n"));  // a listing that does not add up
    EXPECT_TRUE(updates::refuse_members("a/../../b\n", "-rw\n"));
    // Two dots inside a name are allowed. Only a path component that is exactly two dots, as in
    // the line above, can climb out of the folder.
    EXPECT_FALSE(updates::refuse_members("a..b\n", "-rw\n"));
    EXPECT_TRUE(updates::refuse_members("p\n", "prw p\n"));
}

}  // namespace
}  // namespace quillomare::testing::update_install_test
