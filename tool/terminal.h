// What the programs and their callers (the page, the module) tell the runs
// of the terminal their text goes to.
#pragma once

namespace d88 {

// How the terminal shows text: paths in messages are escaped for it, and
// d88cut's cannot-open text, Shift_JIS bytes everywhere else, is written as
// UTF-8 to a terminal that takes UTF-8. Each is asked only when a message
// needs it (finding out costs the locale's start-up, which a plain run does
// without); null means false.
struct Console {
  bool (*utf8)() = nullptr;               // paths are shown as UTF-8
  bool (*errIsUtf8Terminal)() = nullptr;  // standard error: a UTF-8 terminal
};

}  // namespace d88
