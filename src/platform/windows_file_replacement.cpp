#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/file_replacement.h"
#include "platform/windows_error_text.h"

namespace pellucida {

namespace {

// The system's own words for an error, without the line end.
std::string errorText(DWORD error) { return windowsErrorText(error); }

// What the system knows of an existing file, looked at without opening it
// for reading or writing; false when nothing has the name.
bool fileInformation(const std::string& path, BY_HANDLE_FILE_INFORMATION& information, DWORD& type) {
  const HANDLE handle =
      ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  type = ::GetFileType(handle);
  const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
  if (!known) information = {};
  ::CloseHandle(handle);
  return true;
}

// The name a symbolic link leads to; the name itself for any other file.
std::string followLinks(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  const HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::array<char, 32768> final{};
  const DWORD length = ::GetFinalPathNameByHandleA(handle, final.data(), static_cast<DWORD>(final.size()), 0);
  ::CloseHandle(handle);
  return length > 0 && length < final.size() ? std::string(final.data(), length) : path;
}

// The name from the root of its drive: ReplaceFile (in Wine at least)
// fails on a name relative to the current folder.
std::string fullPath(const std::string& path) {
  std::array<char, 32768> full{};
  const DWORD length = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  return length > 0 && length < full.size() ? std::string(full.data(), length) : path;
}

// The new file is deleted when Ctrl+C, Ctrl+Break or the closing of the
// console ends the program while it is being written. It was opened with
// FILE_SHARE_DELETE: the deletion takes effect as the program's end closes it.
std::array<char, 32768> gTemporaryName{};
volatile LONG gHasTemporary = 0;

BOOL WINAPI removeTemporary(DWORD) {
  if (gHasTemporary != 0) ::DeleteFileA(gTemporaryName.data());
  // The next handler, in the end the system's, ends the program.
  return FALSE;
}

void removeOnEndingSignals(const std::string& temporary) {
  if (temporary.size() >= gTemporaryName.size()) return;
  std::memcpy(gTemporaryName.data(), temporary.c_str(), temporary.size() + 1);
  gHasTemporary = 1;
  ::SetConsoleCtrlHandler(removeTemporary, TRUE);
}

void stopRemovingOnSignals() {
  gHasTemporary = 0;
  ::SetConsoleCtrlHandler(removeTemporary, FALSE);
}

}  // namespace

std::string refusalToReplace(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION information{};
  DWORD type = FILE_TYPE_UNKNOWN;
  if (!fileInformation(path, information, type)) return "";
  if (type == FILE_TYPE_PIPE) return "it is a named pipe, not a regular file";
  if (type != FILE_TYPE_DISK) return "it is a device, not a regular file";
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a folder, not a regular file";
  return "";
}

bool isSameFile(const std::string& first, const std::string& second) {
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  DWORD type = FILE_TYPE_UNKNOWN;
  if (!fileInformation(first, a, type) || type != FILE_TYPE_DISK) return false;
  if (!fileInformation(second, b, type) || type != FILE_TYPE_DISK) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

struct FileReplacement::State {
  State() : bytes(handOn()) {}
  // Writes to the file; a failure keeps its reason.
  GatheredBytes handOn() {
    return GatheredBytes([this](std::string_view rest) {
      while (!rest.empty()) {
        DWORD count = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
        if (::WriteFile(handle, rest.data(), piece, &count, nullptr) == 0 || count == 0) {
          const DWORD reason = ::GetLastError();
          if (error == 0) error = reason != 0 ? reason : ERROR_WRITE_FAULT;
          return false;
        }
        rest.remove_prefix(count);
      }
      return true;
    });
  }
  void fail(DWORD reason) {
    if (error == 0) error = reason != 0 ? reason : ERROR_WRITE_FAULT;
    bytes.fail();
  }
  void closeHandle() {
    if (::CloseHandle(handle) == 0) fail(::GetLastError());
    handle = INVALID_HANDLE_VALUE;
  }

  std::string target;
  std::string temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;  // the first failure since open
  GatheredBytes bytes;
  bool replacing = false;
  bool inPlace = false;  // put in place, and open again at its end
  DWORD links = 0;
};

FileReplacement::FileReplacement() : state_(std::make_unique<State>()) {}

FileReplacement::~FileReplacement() {
  if (state_->handle == INVALID_HANDLE_VALUE) return;
  ::CloseHandle(state_->handle);
  if (state_->inPlace) return;
  ::DeleteFileA(state_->temporary.c_str());
  stopRemovingOnSignals();
}

bool FileReplacement::open(const std::string& path, std::string& reason) {
  State& s = *state_;
  if (s.handle != INVALID_HANDLE_VALUE) {
    reason = "another file is being written";
    return false;
  }
  s.target = fullPath(followLinks(path));
  reason = refusalToReplace(s.target);
  if (!reason.empty()) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  DWORD type = FILE_TYPE_UNKNOWN;
  s.replacing = fileInformation(s.target, information, type);
  s.links = s.replacing ? information.nNumberOfLinks : 0;
  s.error = 0;
  s.inPlace = false;
  s.bytes = s.handOn();
  // A name beside the final one that no other file has.
  const DWORD seed = ::GetCurrentProcessId() * 7919u + ::GetTickCount();
  for (DWORD attempt = 0; s.handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    s.temporary = s.target + "." + std::to_string(seed + attempt) + ".tmp";
    s.handle = ::CreateFileA(s.temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (s.handle == INVALID_HANDLE_VALUE) {
    reason = errorText(::GetLastError());
    return false;
  }
  removeOnEndingSignals(s.temporary);
  return true;
}

void FileReplacement::write(std::string_view bytes) {
  if (state_->handle != INVALID_HANDLE_VALUE) state_->bytes.add(bytes);
}

void FileReplacement::flush() {
  if (state_->handle != INVALID_HANDLE_VALUE) state_->bytes.deliver();
}

bool FileReplacement::failed() const { return state_->error != 0; }

bool FileReplacement::place(bool keepOpen, std::string& reason) {
  State& s = *state_;
  if (s.handle == INVALID_HANDLE_VALUE) {
    reason = "the file was not opened";
    return false;
  }
  s.bytes.deliver();
  if (s.inPlace) {
    // Only what was added since it was put in place is left to end.
    s.closeHandle();
    s.inPlace = false;
  } else {
    if (s.error == 0 && ::FlushFileBuffers(s.handle) == 0) s.fail(::GetLastError());
    // A file that is open cannot be moved: it is closed, and opened again
    // at its end once in place.
    s.closeHandle();
    if (s.error == 0) {
      // ReplaceFile gives the new file the old one's attributes and
      // permissions; a file that did not exist is simply moved in place.
      const bool moved =
          s.replacing ? ::ReplaceFileA(s.target.c_str(), s.temporary.c_str(), nullptr,
                                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                      : ::MoveFileExA(s.temporary.c_str(), s.target.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      if (!moved) s.fail(::GetLastError());
    }
    if (s.error != 0) ::DeleteFileA(s.temporary.c_str());
    stopRemovingOnSignals();
    if (s.error == 0 && keepOpen) {
      s.handle = ::CreateFileA(s.target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      LARGE_INTEGER none{};
      if (s.handle == INVALID_HANDLE_VALUE) {
        s.fail(::GetLastError());
      } else if (::SetFilePointerEx(s.handle, none, nullptr, FILE_END) == 0) {
        s.fail(::GetLastError());
        s.closeHandle();
      } else {
        s.inPlace = true;
      }
    }
  }
  if (s.error != 0) {
    reason = errorText(s.error);
    return false;
  }
  return true;
}

bool FileReplacement::commit(std::string& reason) { return place(false, reason); }

bool FileReplacement::putInPlace(std::string& reason) { return place(true, reason); }

void FileReplacement::close() {
  std::string reason;
  static_cast<void>(commit(reason));
}

int FileReplacement::otherNames() const {
  return state_->links > 1 ? static_cast<int>(state_->links) - 1 : 0;
}

}  // namespace pellucida
