// The value reader under both duplicate policies: both agree on the verdict, what was read is written and
// read back unchanged, and "last wins" leaves no repeated names.

#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"

namespace {

using namespace nuv::json;

// Compares each member's name with those before it, then descends into its value, so the cost
// grows with the square of an object's size. For {"a":1,"a":2} it returns false at i = 1, j = 0;
// inside an array the same object is found through the recursion. Scalars and empty containers
// count as unique.
bool names_unique(const Value& v) {
    if (v.is_array()) {
        for (const Value& e : v.as_array())
            if (!names_unique(e)) return false;
    } else if (v.is_object()) {
        const Object& members = v.as_object();
        for (std::size_t i = 0; i < members.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j)
                if (members[j].key == members[i].key) return false;
            if (!names_unique(members[i].value)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = nuv::fuzz::text_of(data, size);
    auto kept = parse(text, ParseOptions{Duplicates::Keep, true});
    auto last = parse(text, ParseOptions{Duplicates::LastWins, false});
    FUZZ_CHECK(kept.has_value() == last.has_value());
    if (!kept) {
        FUZZ_CHECK(!kept.error().message.empty());
        // The duplicate policy must not change which error is reported.
        FUZZ_CHECK(kept.error().to_string() == last.error().to_string());
        return 0;
    }
    FUZZ_CHECK(names_unique(*last));
    for (const Value* v : {&*kept, &*last}) {
        const std::string written = to_text(*v);
        // This parse uses the default options for both values, so names repeated in kept must
        // survive it, or the comparison below fails.
        auto again = parse(written);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *v);
        FUZZ_CHECK(to_text(*again) == written);
    }
    return 0;
}
