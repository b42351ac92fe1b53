// d88info's report as JSON: the same facts as the text, for scripts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/output.h"
#include "tool/info/info_facts.h"
#include "tool/json_text.h"

namespace d88::info {

// Prints what was gathered of one file as one JSON object.
void printJson(const FileFacts& facts, Output& out);

// Appends a record's object to a track's "records" list as printJson
// writes it (after a comma, unless `list` is empty); returns the bytes
// appended.
std::size_t appendJsonRecord(std::string& list, const SectorHeader& header);

// The bytes a record's object takes in a track's "records" list as
// printJson writes it, with the comma before it unless it is the `first`:
// what appendJsonRecord would append, counted without writing it.
std::size_t jsonRecordBytes(const SectorHeader& header, bool first);

}  // namespace d88::info
