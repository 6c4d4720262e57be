#include "platform/clipboard.h"

namespace quillomare::platform::clipboard {
namespace {

class Headless final : public ClipboardBackend {
public:
    ReadResult<std::string> read_text() override { return std::string(); }
    WriteResult write_text(std::string_view) override { return fail(); }
    ReadResult<Image> read_image() override {
        return read_failed(ReadFailure::Unavailable, std::string(no_display_text));
    }
    WriteResult write_image(const Image&) override { return fail(); }
    ReadResult<std::optional<std::vector<std::filesystem::path>>> read_files() override {
        return std::nullopt;
    }
    WriteResult write_files(std::span<const std::filesystem::path>) override { return fail(); }
    WriteResult promise_files(std::vector<PromisedFile>, std::vector<std::string>, std::shared_ptr<FileSource>) override {
        return fail();
    }
    // Never changes, so nothing is ever read, and there is nothing to look at again.
    std::optional<std::uint32_t> sequence_number() override { return 0; }
    bool watch_changes(std::function<void()>) override { return true; }

private:
    static WriteResult fail() { return std::unexpected(std::string(no_display_text)); }
};

}  // namespace

std::unique_ptr<ClipboardBackend> make_headless_backend() { return std::make_unique<Headless>(); }

}  // namespace quillomare::platform::clipboard
