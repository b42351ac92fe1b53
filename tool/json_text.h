// Text as JSON, as every program that writes JSON writes it.
#pragma once

#include <string>
#include <string_view>

namespace d88 {

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);
// `bytes` in hex as a JSON string, quotes included.
std::string jsonHex(std::string_view bytes);
// The "path" and "pathBytes" members that name a file given as `path`.
std::string jsonPath(std::string_view path);

}  // namespace d88
