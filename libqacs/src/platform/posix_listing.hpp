// Port listings of the POSIX backends. Each OS's ListOpen gathers the names;
// the values are then handed out one by one like those of a registry key.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace qacs::platform {

// A port name entry holds at most 7 characters and the terminator.
inline constexpr std::size_t kMaxListedName = 7;

// Turns the gathered names into a listing handle. False when memory runs out.
bool PublishListing(std::vector<std::string>&& names, ListHandle* list);

}  // namespace qacs::platform
