#pragma once

#include <string_view>

namespace corvyn {

inline constexpr std::string_view kProductName = "Corvyn";
inline constexpr std::string_view kVersion = CORVYN_VERSION;
inline constexpr std::string_view kAppIdentifier = "tovel.qem.corvyn";
// The project's site, written without its scheme where texts quote it.
inline constexpr std::string_view kProjectSite = "corvyn.app";
inline constexpr std::string_view kSupportLink = "corvyn.app/support";
inline constexpr std::string_view kDownloadPage = "corvyn.app/download";

}  // namespace corvyn
