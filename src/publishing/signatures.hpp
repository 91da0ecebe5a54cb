#pragma once
// The commands of the site records and of publishing and subscribed channels as the interface sees them: the
// arguments each reads and what it answers. The command table binds its rows to these; tools/records writes
// the interface's wrappers from them.

#include <map>
#include <string>
#include <vector>

#include "src/app/signature.hpp"
#include "src/publishing/site_record.hpp"
#include "src/publishing/records.hpp"

namespace nuv::publishing::signatures {

using namespace app::rows;

// Published records first, then the subscribed ones.
inline constexpr auto LIST_SITES = local<std::vector<SiteRecord>>("list_sites");
inline constexpr auto SAVE_SITE = local<NoValue>("save_site", arg<SiteRecord>("record"));
inline constexpr auto DELETE_SITE = local<NoValue>("delete_site", arg<std::string>("id"), arg<bool>("published"));
// The folder's path.
inline constexpr auto CHANNEL_FOLDER =
    local<std::string>("channel_folder", arg<std::string>("channel"), arg<std::string>("folder"));
// "known": the remote pictures already published, by the SHA-256 of their address, as "remote" gave them.
inline constexpr auto PREPARE_PUBLISH_IMAGES =
    local<PublishImages>("prepare_publish_images", arg<std::string>("root"), arg<std::string>("path"),
                         arg<std::string>("code"), arg<std::string>("body"),
                         arg<std::map<std::string, std::string>>("known"));
inline constexpr auto SAVE_CHANNEL_DOCUMENT =
    local<SavedChannelDocument>("save_channel_document", arg<std::string>("channel"), arg<std::string>("folder"),
                                arg<std::string>("localPath"), arg<std::string>("name"), arg<std::string>("body"),
                                optional_arg<std::string>("previous"), arg<std::string>("origin"),
                                optional_arg<std::string>("credential"));

inline constexpr auto ALL = make_pack(LIST_SITES, SAVE_SITE, DELETE_SITE, CHANNEL_FOLDER,
                                      PREPARE_PUBLISH_IMAGES, SAVE_CHANNEL_DOCUMENT);

}  // namespace nuv::publishing::signatures

namespace nuv::publishing {

// Publishing: a module of the command table (app::ModuleList).
struct Module {
    static constexpr std::string_view NAME = "publishing";
    static constexpr const auto& SIGNATURES = signatures::ALL;
    static const app::Feature& feature();
};

}  // namespace nuv::publishing
