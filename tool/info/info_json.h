// d88info's report as JSON: the same facts as the text, for scripts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/output.h"
#include "tool/info/info_facts.h"

namespace d88::info {

// Prints what was gathered of one file as one JSON object.
void printJson(const FileFacts& facts, Output& out);

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);
// The bytes one record takes in the JSON's "records" list: its object and
// the comma before the next one, exactly as printJson writes them.
std::size_t jsonRecordBytes(const SectorHeader& header);
// The "path" and "pathBytes" members that name a file given as `path`.
std::string jsonPath(std::string_view path);

}  // namespace d88::info
