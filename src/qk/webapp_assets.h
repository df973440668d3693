// The fixed texts of a web app, embedded at build time from src/qk/webapp/:
// the host program, the page template (with the terminal widget inlined)
// and the service worker.
#pragma once

#include <string_view>

namespace qk::cli::webapp {

extern const std::string_view kHostTemplate;
extern const std::string_view kPageTemplate;
extern const std::string_view kServiceWorker;
// False when the terminal widget's files were missing at build time (the
// page template then lacks it, and -w refuses to build).
extern const bool kTerminalWidgetBuiltIn;

}  // namespace qk::cli::webapp
