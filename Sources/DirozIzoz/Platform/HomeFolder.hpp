#pragma once

// The current user's home folder, for the default store location and the agent clients'
// configuration files.

#include <filesystem>
#include <optional>

namespace zavri::Platform {

// $HOME when it is set and not empty, else the user's entry in the password database.
// None when neither names a folder. Safe to call from any thread.
std::optional<std::filesystem::path> homeFolder();

} // namespace zavri::Platform
