// The page's files, embedded in the program when it is built.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace modelq::serve {

struct Asset {
    std::string_view path;  // "/index.html", "/app.js", ...
    std::string_view type;  // Content-Type
    const unsigned char* data;
    std::size_t size;
};

std::span<const Asset> Assets();

}  // namespace modelq::serve
