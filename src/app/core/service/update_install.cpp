#include "app/core/service/update_install.h"

#include "app/core/service/updates.h"
#include "app/known_folder.h"
#include "core/child_process.h"
#include "core/log.h"
#include "core/peer_name.h"
#include "core/sanitize.h"
#include "core/utf8.h"
#include "net/update_manifest.h"
#include "net/update_signature.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quillomare::app::core::updates {

namespace {

namespace fs = std::filesystem;
namespace cp = quillomare::core::child_process;
using InstallFailure = std::optional<std::string>;

quillomare::core::log::Logger install_log() { return quillomare::core::log::get(log_target); }

constexpr std::string_view unsigned_text =
    "this release's manifest lacks the v2 signature — refusing to install (the update server must sign the whole "
    "manifest, N-05)";
constexpr std::string_view bad_signature_text =
    "this release's signature does not verify against Quillomare's key — refusing to install";
constexpr std::chrono::minutes tar_limit{5};

std::atomic<bool> install_running{false};

std::string install_errno(int e) { return std::strerror(e); }

std::string tar_error_text(const std::string& bytes) {
    std::string text = quillomare::core::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return quillomare::core::clean_peer_text(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1), 500);
}

void install_progress(InstallJob& job, std::string text) { job.events.send_blocking(events::CoreEvent{events::UpdateProgress{std::move(text)}}); }

// tar with these arguments: its standard output, or the failure text.
std::expected<std::string, std::string> run_tar(std::vector<std::string> args) {
    cp::Command c;
    c.argv = {"tar"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.capture = true;
    c.out_limit = std::size_t{4} << 20;
    c.deadline = tar_limit;
    auto done = cp::run(c);
    if (!done) {
        if (done.error().kind == cp::Failure::Start) return std::unexpected(fmt::format("cannot run {}: {}", "tar", done.error().text));
        return std::unexpected(fmt::format("{} failed: {}", "tar", done.error().text));
    }
    if (done->status != 0) return std::unexpected(fmt::format("{} failed: {}", "tar", tar_error_text(done->err)));
    return std::move(done->out);
}

std::expected<void, std::string> default_relaunch(const fs::path& exe) {
    cp::Command c;
    c.argv = {exe.string(), "--relaunched-for-update"};
    c.own_session = true;  // it outlives this process
    auto pid = cp::start_detached(c);
    if (!pid) return std::unexpected(pid.error().text);
    install_log()->info("relaunched the updated program pid={}", *pid);
    return {};
}

bool sync_file(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The swap: the old file hard-linked aside, the new one staged beside it, then one rename
// over the path. A failure leaves the old program where it was.
InstallFailure swap_in(const fs::path& new_exe, const fs::path& exe, pid_t pid) {
    const fs::path dir = exe.parent_path();
    const fs::path staged = dir / fmt::format("{}.new-{}", exe.filename().string(), pid);
    const fs::path aside = aside_path(exe, pid);
    std::error_code ec;
    fs::remove(aside, ec);
    if (::link(exe.c_str(), aside.c_str()) != 0) return fmt::format("renaming the running exe aside: {}", install_errno(errno));
    auto undo = [&](std::string why) {
        fs::remove(staged, ec);
        fs::remove(aside, ec);
        return fmt::format("installing the new version: {}", why);
    };
    fs::remove(staged, ec);
    if (!fs::copy_file(new_exe, staged, fs::copy_options::overwrite_existing, ec)) return undo(ec.message());
    fs::permissions(staged, fs::perms(0755), ec);
    if (ec) return undo(ec.message());
    if (!sync_file(staged)) return undo(install_errno(errno));
    if (::rename(staged.c_str(), exe.c_str()) != 0) return undo(install_errno(errno));
    sync_dir(dir);
    return std::nullopt;
}

InstallFailure staged_steps(InstallJob& job, const net::cloud::UpdateManifest& m, const fs::path& staging) {
    const fs::path archive = staging / m.name;
    install_progress(job, fmt::format("Downloading {} ({:.1f} MB)…", quillomare::core::clean_peer_text(m.tag, 64),
                              static_cast<double>(m.size) / 1'048'576.0));
    if (auto got = net::cloud::download(job.cloud, m.url, archive); !got) return got.error().to_string();
    // A download that stopped short or ran long is no release: said plainly, before the
    // checksum says it less clearly.
    std::error_code ec;
    const auto size = fs::file_size(archive, ec);
    if (ec) return net::cloud::UpdateServerError{net::cloud::UpdateServerError::Kind::Unreachable,
                                                 fmt::format("reading the download: {}", ec.message())}
        .to_string();
    if (size != m.size)
        return net::cloud::UpdateServerError{
            net::cloud::UpdateServerError::Kind::Nonsense,
            fmt::format("the download is {} bytes, the manifest announced {}", size, m.size)}
            .to_string();
    install_progress(job, "Verifying checksum…");
    if (auto ok = net::cloud::verify_sha256(archive, m.sha256); !ok) return ok.error().to_string();

    install_progress(job, "Installing…");
    const fs::path extract = staging / "extract";
    fs::create_directories(extract, ec);
    if (ec) return fmt::format("mkdir: {}", ec.message());
    auto names = run_tar({"--quoting-style=escape", "-tf", archive.string()});
    if (!names) return names.error();
    auto verbose = run_tar({"--quoting-style=escape", "-tvf", archive.string()});
    if (!verbose) return verbose.error();
    if (auto refused = refuse_members(*names, *verbose)) return *refused;
    if (auto x = run_tar({"--no-same-owner", "--no-same-permissions", "-xf", archive.string(), "-C", extract.string()}); !x)
        return x.error();
    const fs::path new_exe = extract / new_executable_name;
    struct stat st {};
    if (::lstat(new_exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fmt::format("archive did not contain {}", new_executable_name);
    if (auto ok = net::cloud::verify_sha256(archive, m.sha256); !ok) return ok.error().to_string();

    if (job.idle && !job.idle->load(std::memory_order_relaxed)) return std::string(deferred_text);

    install_progress(job, "Restarting…");
    auto exe = job.current_exe();
    if (!exe) return exe.error();
    if (!exe->has_parent_path()) return std::string("exe has no parent directory");
    if (auto failed = swap_in(new_exe, *exe, job.pid)) return failed;
    install_log()->info("the new version is in place path={}", exe->string());
    if (auto started = job.relaunch(*exe); !started) return fmt::format("restarting: {}", started.error());
    return std::nullopt;
}

InstallFailure install_steps(InstallJob& job) {
    install_progress(job, "Checking the latest release…");
    auto manifest = net::cloud::fetch_update_manifest(job.cloud);
    if (!manifest) return manifest.error().to_string();
    const auto status = release_status(*manifest);
    if (!status.newer) return status.text;
    if (!manifest->sig2 || !manifest->published_at) return std::string(unsigned_text);
    if (!net::cloud::manifest_signed(*manifest, job.cloud.update_keys)) return std::string(bad_signature_text);
    // The signed name becomes a path: a plain file name only.
    if (manifest->name.find('/') != std::string::npos ||
        quillomare::core::sanitize::sanitize_file_name(manifest->name) != manifest->name)
        return net::cloud::UpdateServerError{
            net::cloud::UpdateServerError::Kind::Nonsense,
            fmt::format("refusing archive name {}", quillomare::core::clean_peer_text(manifest->name, 200))}
            .to_string();
    if (auto exe = job.current_exe(); !exe) return exe.error();

    std::optional<fs::path> cache = job.cache_dir;
    if (!cache) {
        auto local = local_app_data_dir();
        if (!local) return std::string("no user cache directory for staging the update");
        cache = *local / "Quillomare";
    }
    std::error_code ec;
    fs::create_directories(*cache, ec);
    if (ec) return fmt::format("cannot create the cache dir: {}", ec.message());
    const fs::path staging = *cache / fmt::format("update-{}", job.pid);
    fs::remove_all(staging, ec);
    if (::mkdir(staging.c_str(), 0700) != 0) return fmt::format("cannot create the private update dir: {}", install_errno(errno));
    auto failed = staged_steps(job, *manifest, staging);
    if (failed) fs::remove_all(staging, ec);
    return failed;
}

bool is_name_safe(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::expected<fs::path, std::string> current_exe_for_update() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(fmt::format("current_exe: {}", ec.message()));
    if (p.string().ends_with(" (deleted)")) return std::unexpected(std::string("current_exe: the running executable was removed"));
    return p;
}

fs::path aside_path(const fs::path& exe, pid_t pid) {
    return exe.parent_path() / fmt::format("{}.old-{}", exe.filename().string(), pid);
}

std::optional<std::string> refuse_members(std::string_view names, std::string_view verbose) {
    auto lines = [](std::string_view text) {
        std::vector<std::string_view> out;
        while (!text.empty()) {
            const auto nl = text.find('\n');
            out.push_back(text.substr(0, nl));
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
        return out;
    };
    const auto n = lines(names);
    const auto v = lines(verbose);
    if (n.size() != v.size()) return std::string("archive listing does not add up");
    for (std::size_t i = 0; i < n.size(); ++i) {
        const std::string shown = quillomare::core::clean_peer_text(n[i], 200);
        if (!is_name_safe(n[i])) return fmt::format("archive member outside its folder: {}", shown);
        const char kind = v[i].empty() ? '?' : v[i].front();
        if (kind != '-' && kind != 'd') return fmt::format("archive member is not a plain file or folder: {}", shown);
    }
    return std::nullopt;
}

void install_update(InstallJob job) {
    if (!job.current_exe) job.current_exe = current_exe_for_update;
    if (!job.relaunch) job.relaunch = default_relaunch;
    if (job.pid == 0) job.pid = ::getpid();
    InstallFailure failed;
    if (install_running.exchange(true)) {
        failed = std::string(install_running_text);
    } else {
        failed = install_steps(job);
        install_running.store(false);
    }
    if (failed) install_log()->info("self-update failed: {}", *failed);
    job.events.send_blocking(events::CoreEvent{events::UpdateFinished{std::move(failed)}});
}

}  // namespace quillomare::app::core::updates
