#pragma once
// The staging folder ".partial" of the drop folder, where received files wait until they
// land, and PullProgress, the shared record of how a pull of files ended.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::app::transfer::spool {

// The outcome of one pull (or carried drag), shared between the core's side and the
// threads that wait for the files. The first outcome sticks: a failure is not overwritten
// by a late completion, nor a completion by a late failure.
class PullProgress {
public:
    // Unless complete or already failed: stores the text.
    void fail(std::string text);
    // Unless failed: marks it complete.
    void complete();

    std::optional<std::string> error() const;
    bool is_complete() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> error_;
    bool complete_ = false;
};

// Moves the ".partial" folder of a previous run out of the way, under a name of its own
// in the drop folder, so that transfers of this run start in a fresh one while the old one
// is removed in the background. Returns the folder to remove (none when there was
// nothing to set aside). Synchronous and quick: one rename.
std::optional<std::filesystem::path> set_aside_partial(const std::filesystem::path& drop_folder);

// Folders set aside by earlier runs that did not get to remove them (".partial-old-*").
std::vector<std::filesystem::path> leftover_partials(const std::filesystem::path& drop_folder);

}  // namespace quillomare::app::transfer::spool
