// The value side of the POSIX port listings (see posix_listing.hpp).
#include "platform/posix_listing.hpp"

#include <cstring>
#include <new>
#include <utility>

namespace qacs::platform {
namespace {

// Keeps a listing as a heap object whose address is the handle: PublishListing creates it,
// ListCount and ListValue read it, and ListClose frees it, after which the handle must not be
// used.
struct Listing {
    std::vector<std::string> names;
};

// Zero gives null, which the callers report as false; any other value must be a handle from
// PublishListing that is still open.
Listing* Lookup(ListHandle list) { return list == 0 ? nullptr : reinterpret_cast<Listing*>(list); }

}  // namespace

bool PublishListing(std::vector<std::string>&& names, ListHandle* list) {
    // When memory runs out this gives null instead of throwing, and *list stays unwritten.
    auto* listing = new (std::nothrow) Listing{std::move(names)};
    if (listing == nullptr) return false;
    *list = reinterpret_cast<ListHandle>(listing);
    return true;
}

bool ListCount(ListHandle list, std::uint32_t* count) {
    Listing* listing = Lookup(list);
    if (listing == nullptr) return false;
    *count = static_cast<std::uint32_t>(listing->names.size());
    return true;
}

// With 8 in *size, ttyUSB0 just fits (7 + 1 bytes); on failure data and *size stay unchanged.
bool ListValue(ListHandle list, std::uint32_t i, char* data, std::uint32_t* size) {
    Listing* listing = Lookup(list);
    if (listing == nullptr || i >= listing->names.size()) return false;
    const std::string& name = listing->names[i];
    // Stored like a text value: the characters and their terminator.
    if (name.size() + 1 > *size) return false;
    std::memcpy(data, name.c_str(), name.size() + 1);
    *size = static_cast<std::uint32_t>(name.size() + 1);
    return true;
}

bool ListClose(ListHandle list) {
    Listing* listing = Lookup(list);
    if (listing == nullptr) return false;
    delete listing;
    return true;
}

}  // namespace qacs::platform
