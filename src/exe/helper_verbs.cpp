#include "exe/helper_verbs.h"

#include "app/helper_crash.h"
#include "platform/uia/uia_places.h"

namespace quillomare::exe::helper_verbs {

std::optional<std::string_view> role_of(verbs::Verb verb) {
    using verbs::Verb;
    switch (verb) {
        case Verb::UiaHelper: return "helper";
        case Verb::UiaLaunch: return "launcher";
        case Verb::UiaService: return "service";
        case Verb::InstallUiaService: return "install";
        case Verb::RemoveUiaService: return "remove";
        default: return std::nullopt;
    }
}

std::expected<void, std::string> run(verbs::Verb verb) {
    const auto role = role_of(verb);
    if (!role) return std::unexpected(std::string(verbs::verb_text(verb)) + " is no helper verb");
    app::helper_crash::install_helper_crash_capture(*role, platform::uia::system_places());
    return std::unexpected(std::string(platform::uia::not_on_this_platform));
}

}  // namespace quillomare::exe::helper_verbs
