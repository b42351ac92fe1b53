// A header of the consumer's own that shares its name with one of the
// library's: the library's headers must never pick it up.
#pragma once

namespace consumer {
inline constexpr const char* kSourceName = "the consumer's own source";
}  // namespace consumer
