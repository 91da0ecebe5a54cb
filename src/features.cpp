// The features of the wiring list's modules (src/features.hpp), in its order.

#include <array>

#include "src/app/feature.hpp"
#include "src/features.hpp"

namespace nuv::app {

std::span<const Feature> features() {
    static const auto list = []<class... M>(ModuleList<M...>) {
        return std::array<Feature, sizeof...(M)>{M::feature()...};
    }(FeatureModules{});
    return list;
}

}  // namespace nuv::app
