#include <windows.h>

#include <string>

#include "platform/file_replacement.h"

namespace pellucida {

namespace {

// The system's own words for the last error, without the line end.
std::string lastErrorText() {
  const DWORD error = ::GetLastError();
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

}  // namespace

bool replaceFileWhole(const std::string& path, std::string_view bytes, std::string& reason) {
  // A name beside the final one that no other file has.
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string temporary;
  const DWORD seed = ::GetCurrentProcessId() * 7919u + ::GetTickCount();
  for (DWORD attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temporary = path + "." + std::to_string(seed + attempt) + ".tmp";
    handle = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    reason = lastErrorText();
    return false;
  }
  bool written = true;
  std::string_view rest = bytes;
  while (written && !rest.empty()) {
    DWORD count = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
    written = ::WriteFile(handle, rest.data(), piece, &count, nullptr) != 0 && count > 0;
    rest.remove_prefix(written ? count : 0);
  }
  if (!written) reason = lastErrorText();
  if (!::CloseHandle(handle) && written) {
    written = false;
    reason = lastErrorText();
  }
  if (written && !::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    written = false;
    reason = lastErrorText();
  }
  if (!written) ::DeleteFileA(temporary.c_str());
  return written;
}

}  // namespace pellucida
