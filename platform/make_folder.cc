/*
 * Makes one folder, or tells whether a path reaches an entry stored under another name, in a
 * Windows and a POSIX version. makeFolder tries the creation first; what already stands there
 * decides the result only when the system answers that the name exists.
 */
#include "platform/make_folder.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text.h"
#else
#include <sys/stat.h>
#endif

namespace d88 {

#ifdef _WIN32

Result<bool> makeFolder(const std::string& path) {
  const std::wstring wide = widen(path.c_str());
  if (wide.empty()) return {false, systemErrorText(ERROR_INVALID_NAME)};
  if (CreateDirectoryW(wide.c_str(), nullptr)) return {true, {}};
  // Read before the attribute query, which can overwrite it.
  const DWORD failure = GetLastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (failure == ERROR_ALREADY_EXISTS &&
      attributes != INVALID_FILE_ATTRIBUTES) {
    // Tested before the directory bit, since a link to a folder carries both.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return {false, "it is a link"};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {true, {}};
    return {false, "it is not a folder"};
  }
  return {false, systemErrorText(failure)};
}

bool namesAnotherEntry(const std::string& path) {
  const std::wstring wide = widen(path.c_str());
  if (wide.empty()) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // The search gives back only the last component's stored name, so the folders before it are cut
  // off here.
  const std::size_t slash = wide.find_last_of(L"/\\");
  const std::wstring leaf =
      slash == std::wstring::npos ? wide : wide.substr(slash + 1);
  return CompareStringOrdinal(leaf.c_str(), -1, found.cFileName, -1, TRUE) !=
         CSTR_EQUAL;
}

#else

Result<bool> makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return {true, {}};
  const int failure = errno;
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and accept one to a folder.
  if (failure == EEXIST && lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return {false, "it is a link"};
    if (S_ISDIR(st.st_mode)) return {true, {}};
    return {false, "it is not a folder"};
  }
  return {false, std::strerror(failure)};
}

bool namesAnotherEntry(const std::string&) { return false; }

#endif

}  // namespace d88
