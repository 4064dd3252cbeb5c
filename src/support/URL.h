// Whether a configured address can be used as a URL at all.
#pragma once

#include <string_view>

namespace twk {

// An absolute URL of printable ASCII without spaces: a scheme, "://" and a
// non-empty host part before any path, query or fragment.
bool isUsableURL(std::string_view url);

} // namespace twk
