#pragma once
// The share commands bound to the application: its rows of the command table, the shares it holds open and
// the share environment among its options; at set-up, the share history's periodic clean-up.

#include <vector>

#include "src/app/feature.hpp"
#include "src/sharing/commands.hpp"

namespace nuv::share {

// The application's open shares.
Shares& shares(app::App& app);
// Where the share commands find their service, proxies, folders and clock (tests replace it before the
// application is made).
ShareEnvironment& environment(app::AppOptions& options);

std::vector<app::CommandRow> share_rows();
void setup(app::App& app, const app::FeatureSetup& setup);

}  // namespace nuv::share
