// The content digest of a disk image: SHA-256 over its sectors in an order
// of their own (by track, then ID and which record of that ID), each with
// its marks and data, so that two dumps that d88diff calls the same (their
// names, write protection, layout in the file and record order aside)
// have one digest, and a changed sector changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/d88_reader.h"
#include "tool/patch/sha256.h"

namespace d88 {

// More data than this is not digested: a real disk holds a few MiB.
inline constexpr std::int64_t kDigestDataBudget = std::int64_t{64} << 20;

struct ContentDigest {
  std::optional<Sha256> digest;
  std::string notMade;  // why there is none (a crafted size), or empty
};

// The digest of image `image` of `reader`; a read error is the failure
// (and no digest). Leaves the image selected.
ReadResult<ContentDigest> contentDigest(D88Reader& reader, std::int32_t image);

}  // namespace d88
