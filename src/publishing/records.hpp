#pragma once
// What the publishing commands answer: a document's body with its pictures ready for publishing, and a
// subscribed channel document as it was saved.

#include <cstdint>
#include <map>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::publishing {

// The body with every picture's address pointing at the site; the pictures to upload, by name, as Base64;
// and the remote pictures by the SHA-256 of their address, naming the picture each became.
struct PublishImages {
    std::string body;
    std::map<std::string, std::string> images;
    std::map<std::string, std::string> remote;
};
constexpr auto json_describe(const PublishImages*) {
    using P = PublishImages;
    return json::record<P>("PublishImages", json::field("body", &P::body), json::field("images", &P::images),
                           json::field("remote", &P::remote));
}

// The file name the document was stored under, the SHA-256 of the text written, and how many of its pictures
// could not be fetched.
struct SavedChannelDocument {
    std::string name;
    std::string local_sha256;
    std::uint64_t missing_images = 0;
};
constexpr auto json_describe(const SavedChannelDocument*) {
    using S = SavedChannelDocument;
    return json::record<S>("SavedChannelDocument", json::field("name", &S::name),
                           json::field("localSha256", &S::local_sha256),
                           json::field("missingImages", &S::missing_images));
}

}  // namespace nuv::publishing
