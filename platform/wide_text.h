// Windows only: text between UTF-8, which the programs use inside, and the
// UTF-16 of the wide Windows interfaces.
#pragma once

#ifdef _WIN32

#include <string>

namespace d88 {

// `utf8` as UTF-16, for the wide Windows interfaces; empty if it is not
// valid UTF-8.
std::wstring widen(const char* utf8);
// The system's text for the Windows error `code`, in UTF-8, without the
// final full stop.
std::string systemErrorText(unsigned long code);

}  // namespace d88

#endif
