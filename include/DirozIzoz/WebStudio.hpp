#pragma once

// The hosted web studio page: one build setting (ZAVRI_WEB_STUDIO_ORIGIN, an https
// origin) from which every text, link and default allowed origin is derived.

#include <string>
#include <string_view>

#include "DirozIzoz/WebStudioOrigin.hpp"

namespace zavri::WebStudio {

// "https://studio.zavri.dev": what a browser sends in its Origin header.
inline std::string origin() { return std::string(kConfiguredOrigin); }

// "studio.zavri.dev": the origin without its scheme.
inline std::string host() {
    std::string_view o = kConfiguredOrigin;
    if (auto p = o.find("://"); p != std::string_view::npos) o.remove_prefix(p + 3);
    return std::string(o);
}

// "https://studio.zavri.dev/app": the page the application opens.
inline std::string pageAddress() { return origin() + "/app"; }

// "https://studio.zavri.dev/app/": the page as the starter workspace's decisions name it.
inline std::string appAddress() { return origin() + "/app/"; }

} // namespace zavri::WebStudio
