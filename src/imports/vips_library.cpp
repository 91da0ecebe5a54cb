/*
 * Opens libvips at run time and fills a table of function pointers from it, so callers go through
 * the table instead of linked symbols. The first request loads, checks and starts the library.
 * Later requests get that same outcome, including a failure, without another attempt.
 */
#include "src/imports/vips_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace nuv::imports {

std::string VipsLibrary::failure(std::string otherwise) const {
    // Copied before the clear, because the returned pointer refers to the library's own buffer.
    std::string text = error_buffer();
    error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? std::move(otherwise) : text;
}

namespace {

Result<VipsLibrary> load() {
    // Kept for the life of the process: its types stay registered with GObject.
    void* handle = ::dlopen(NUV_VIPS_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return fail(fmt::format("the image library could not be loaded: {}", ::dlerror()));
    VipsLibrary library;
    const char* missing = nullptr;
#define NUV_VIPS_LOOKUP(name)                                                                         \
    library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, "vips_" #name));          \
    if (library.name == nullptr && missing == nullptr) missing = "vips_" #name;
    // Lookup continues past a failure, but the first missing name is the one reported.
    NUV_VIPS_FUNCTIONS(NUV_VIPS_LOOKUP)
#undef NUV_VIPS_LOOKUP
    if (missing != nullptr) return fail(fmt::format("the image library could not be loaded: {} is missing", missing));
    // Reached with the whole table filled, so failure() can call through it.
    if (library.init("nuv-davo") != 0)
        return fail(fmt::format("the image library could not be started: {}", library.failure("no reason given")));
    return library;
}

}  // namespace

Result<const VipsLibrary*> vips_library() {
    static const Result<VipsLibrary> loaded = load();
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

}  // namespace nuv::imports
