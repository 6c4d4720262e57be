/*
 * Installs a display driver package and takes it away again, reporting in short lines of text. The
 * install runs as a fixed chain in which each step relies on the one before: a protected folder, a
 * private copy of the archive, the digest of that copy, unpacking, settings, and last the device
 * node and driver. A wrapper refuses when there is no driver object and records the result beside
 * the archive. The removal side works the other way, turning each outcome into a line and going on
 * after a failure.
 */
#include "platform/linux/video/vdd_install.h"

#include "core/ascii.h"

#include "core/child_process.h"
#include "core/fs.h"
#include "core/log.h"
#include "platform/linux/video/install_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

#ifndef QM_VDD_PACKAGE_VERSION
// These four values are fallbacks for what the build does not define. The version also becomes
// part of the staged archive's name and of the extraction folder's.
#define QM_VDD_PACKAGE_VERSION "25.7.23"
#endif
#ifndef QM_VDD_PACKAGE_SHA256
#define QM_VDD_PACKAGE_SHA256 ""
#endif
#ifndef QM_VDD_PACKAGE_API_URL
#define QM_VDD_PACKAGE_API_URL "https://api.vdd.quillomare.invalid/asset"
#endif
#ifndef QM_VDD_PACKAGE_URL
#define QM_VDD_PACKAGE_URL "https://vdd.quillomare.invalid/VirtualDisplayDriver.zip"
#endif

namespace quillomare::platform::linux::video::vdd_install {

namespace {

namespace stdfs = std::filesystem;
namespace policy = install_policy;

auto install_log() { return core::log::get(log_target); }

// Lets a unique_ptr free the digest context on every way out of file_sha256, early read errors
// included.
struct MdDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Expects a driver that is not null, which install_vdd checks before calling.
std::expected<void, std::string> steps(const InstallContext& c) {
    // The callback, when set, replaces the real check for root.
    const bool elevated = c.elevated ? c.elevated() : ::geteuid() == 0;
    if (!elevated) return std::unexpected(std::string("the install verb must run elevated"));
    // Must come before staging: only when the folder is closed to others' writes does the copy in
    // it stay as it was hashed.
    if (auto done = policy::harden_directory(c.program_data); !done) return done;
    const stdfs::path staged = c.program_data / fmt::format("vdd-{}.zip", c.package.version);
    const stdfs::path extraction = c.program_data / fmt::format("vdd-{}", c.package.version);
    if (auto done = policy::replace_file(c.archive, staged, "staging the package"); !done) return done;

    // The staged copy is hashed, not the archive handed in, so the bytes checked are the bytes
    // unpacked, even if the archive changes meanwhile.
    auto digest = file_sha256(staged);
    if (!digest) return std::unexpected(fmt::format("reading the package: {}", digest.error()));
    // The comparison is exact and the digest is in lower case, so a pin with capital letters would
    // not match. A package without a pin is refused as well, and both cases drop the staged copy.
    if (c.package.sha256.empty() || *digest != c.package.sha256) {
        ::unlink(staged.c_str());  // nothing of a package that does not match stays
        if (c.package.sha256.empty()) return std::unexpected(std::string(no_package_pinned));
        return std::unexpected(fmt::format("the package does not match the pinned SHA-256 (got {})", *digest));
    }

    // Leftovers of an earlier run must go, or an old file could satisfy the check for package
    // files below.
    if (auto done = policy::force_remove(extraction, "clearing the extraction target"); !done) return done;
    if (auto done = policy::harden_directory(extraction); !done) return done;
    core::child_process::Command tar;
    tar.argv = {"bsdtar", "-xf", staged.string(), "-C", extraction.string()};
    tar.capture = true;
    tar.deadline = std::chrono::minutes(10);
    auto ran = core::child_process::run(tar);
    if (!ran && ran.error().kind == core::child_process::Failure::Start)
        return std::unexpected(fmt::format("running tar: {}", ran.error().text));
    if (!ran || ran->status != 0) {
        // Trailing line ends are cut so that the extraction target follows on the same line of the
        // message.
        std::string err = ran ? ran->err : ran.error().text;
        while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
        return std::unexpected(fmt::format("package extraction failed: {} — extraction target: {}", err,
                                           policy::describe_path(extraction)));
    }
    ::unlink(staged.c_str());

    const stdfs::path package_folder = extraction / "VirtualDisplayDriver";
    // lstat does not follow links, so a link under one of these names counts as missing.
    for (std::string_view name : package_files) {
        struct stat st{};
        if (::lstat((package_folder / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::unexpected(fmt::format("the package is missing {}", name));
    }
    // The settings are put in place before the driver is reloaded or installed.
    if (auto done = policy::harden_directory(c.settings_folder); !done) return done;
    if (auto done = policy::replace_file(package_folder / "vdd_settings.xml", c.settings_folder / "vdd_settings.xml",
                                         "installing the driver's vdd_settings.xml");
        !done)
        return done;

    // A failed reload does not end the installation, since on a first install no driver may be
    // running yet.
    if (auto reloaded = c.driver->reload_driver("", {}); !reloaded)
        install_log()->debug("VDD settings reload skipped (driver not running yet) error={}", reloaded.error());
    auto status = c.driver->device_status();
    if (!status) return std::unexpected(status.error());
    // Only an absent driver gets a new device node, so running the verb again does not add a
    // second one.
    if (status->state == platform::video::vdd::DriverState::Absent) {
        if (auto created = c.driver->create_devnode(); !created)
            return std::unexpected(fmt::format("devnode creation failed ({})", created.error()));
        install_log()->info("Root\\MttVDD devnode created");
    } else {
        install_log()->info("Root\\MttVDD devnode already present — not creating another");
    }
    // The result holds two answers: an error ends the installation, while a plain false means
    // there was nothing to update and still counts as success.
    auto installed = c.driver->install_driver();
    if (!installed) return std::unexpected(fmt::format("driver install failed ({})", installed.error()));
    if (!*installed) install_log()->info("the devnode already carries this driver — nothing to update");
    return {};
}

}  // namespace

Package pinned_package() {
    return {QM_VDD_PACKAGE_VERSION, QM_VDD_PACKAGE_SHA256, QM_VDD_PACKAGE_API_URL, QM_VDD_PACKAGE_URL};
}

std::string archive_name(const Package& package) { return fmt::format("VirtualDisplayDriver-{}.zip", package.version); }

// Reads the file in blocks of 64 KiB, so its size does not matter for memory. A read interrupted
// by a signal is tried again.
std::expected<std::string, std::string> file_sha256(const stdfs::path& path) {
    core::fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(std::string(std::strerror(errno)));
    std::unique_ptr<EVP_MD_CTX, MdDeleter> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("no SHA-256 in this build"));
    std::vector<unsigned char> buffer(1 << 16);
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        if (n == 0) break;
        EVP_DigestUpdate(md.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), out, &len);
    std::string hex;
    // Two digits per byte keep leading zeros: 0x0a gives "0a", and the 32 bytes of a SHA-256 give
    // 64 digits.
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
    return hex;
}

// Failures here are silent, as install_vdd returns the result to its caller anyway.
void write_install_log(const stdfs::path& archive, const std::string& line) {
    stdfs::path folder = archive.parent_path();
    // A bare file name has no parent path, so the current folder is meant.
    if (folder.empty()) folder = ".";
    // Both calls below work on this descriptor, so they reach the same folder even if its path is
    // renamed or replaced in between.
    core::fs::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    // Whatever had the name goes first (a link is removed as a link), and the new file is
    // made afresh: this runs as root in a folder its owner may change under us.
    ::unlinkat(dir.get(), "install.log", 0);
    // If the name was taken again after the removal, O_EXCL makes this fail and no log is written.
    core::fs::Fd out(::openat(dir.get(), "install.log", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return;
    const std::string text = line + "\n";
    (void)!::write(out.get(), text.data(), text.size());
}

// Without a driver no step runs, so the log line is the only thing written.
std::expected<void, std::string> install_vdd(const InstallContext& context) {
    auto done = context.driver != nullptr ? steps(context) : std::unexpected(std::string(no_driver_on_linux));
    write_install_log(context.archive, done ? std::string("ok: driver + devnode + settings in place")
                                            : "error: " + done.error());
    return done;
}

std::expected<void, std::string> run_verb(const stdfs::path& archive, const core::Environment& env) {
    InstallContext context;
    context.archive = archive;
    context.package = pinned_package();
    // Declared outside the branch because the context keeps a pointer to it until install_vdd
    // returns. With no simulated folder the pointer stays null and the install is refused.
    std::optional<sim::VddDriver> driver;
    if (auto dir = env.get(sim::vdd_sim_variable); dir && !dir->empty()) {
        driver.emplace(*dir);
        context.program_data = sim::vdd_program_data(*dir);
        context.settings_folder = sim::vdd_settings_folder(*dir);
        context.driver = &*driver;
    }
    return install_vdd(context);
}

// Goes by the values after the first colon and ignores what the labels say. From "Published Name:
// oem12.inf" followed by "Original Name: mttvdd.inf" it remembers oem12.inf on the first line and
// returns it on the second.
std::optional<std::string> published_name(std::string_view listing) {
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
    };
    auto lower = [](std::string_view t) { return core::ascii_lower(t); };
    std::optional<std::string> remembered;
    std::size_t start = 0;
    while (start <= listing.size()) {
        auto end = listing.find('\n', start);
        std::string_view line = listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Moving past the end stops the loop after a last line that has no line break. An empty
        // listing gets one pass and gives nothing.
        start = end == std::string_view::npos ? listing.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        const std::string folded = lower(value);
        if (folded == "mttvdd.inf" && remembered) return remembered;
        // A later oem name replaces the remembered one, so a match takes the nearest name above
        // it. Case is folded for comparing only; the name is returned as the listing spells it.
        if (folded.size() > 3 && folded.starts_with("oem") && folded.ends_with(".inf")) remembered = std::string(value);
        if (key.empty()) remembered.reset();
    }
    return std::nullopt;
}

// Device nodes go before the driver package they use.
std::vector<std::string> purge_lines(sim::VddDriver* driver, const std::optional<stdfs::path>& settings_folder) {
    std::vector<std::string> lines;
    const auto ids = driver != nullptr ? driver->devnode_instance_ids() : std::vector<std::string>{};
    for (const auto& id : ids)
        lines.push_back(fmt::format("virtual display devnode {}: {}", id,
                                    driver->remove_devnode(id) ? "removed" : "REMOVE FAILED"));
    if (ids.empty()) lines.emplace_back("virtual display devnode: none present");
    // A null driver gives an empty listing and so no name, which keeps the package removal below
    // from being reached without a driver.
    const auto name = published_name(driver != nullptr ? driver->driver_store_listing() : std::string{});
    if (!name) {
        lines.emplace_back("virtual display driver: not in the driver store");
    } else if (auto removed = driver->remove_driver_package(*name); removed) {
        lines.push_back(fmt::format("virtual display driver {}: removed from the driver store", *name));
    } else {
        lines.push_back(fmt::format("virtual display driver {}: REMOVE FAILED — {}", *name, removed.error()));
    }
    if (settings_folder) lines.push_back(install_policy::remove_file_line(*settings_folder));
    return lines;
}

}  // namespace quillomare::platform::linux::video::vdd_install
