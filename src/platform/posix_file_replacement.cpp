#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/file_replacement.h"

namespace pellucida {

namespace {

// As many symbolic links in a row as the system itself follows.
constexpr int kMostLinks = 40;

std::string systemReason(int error) { return std::strerror(error != 0 ? error : EIO); }

// The name of the file that `path` stands for once its symbolic links are
// followed: the name itself when it is no link or names nothing yet (a
// link to nothing is written through, as the shell's > does). False, with
// errno, on a loop of links or a link that cannot be read.
bool followLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::array<char, PATH_MAX> link{};
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) == link.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string linked(link.data(), static_cast<std::size_t>(length));
    const std::size_t slash = target.rfind('/');
    // A relative link is relative to the folder of the link.
    target = linked.front() == '/' || slash == std::string::npos ? linked : target.substr(0, slash + 1) + linked;
  }
  errno = ELOOP;
  return false;
}

// ---------------------------------------------------------------------------
// The new file is removed when TERM, INT or HUP ends the process while it is
// being written. The handler may only touch what is safe in a signal
// handler: a name in a fixed buffer, a flag, unlink and raise.

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<char, PATH_MAX> gTemporaryName{};
volatile sig_atomic_t gHasTemporary = 0;
std::array<struct sigaction, kEndingSignals.size()> gPreviousActions{};
std::array<bool, kEndingSignals.size()> gHandled{};

extern "C" void removeTemporaryAndEnd(int signal) {
  if (gHasTemporary != 0) ::unlink(gTemporaryName.data());
  // The handler is gone (SA_RESETHAND): the signal now ends the process as
  // it would have without it.
  ::raise(signal);
}

void removeOnEndingSignals(const std::string& temporary) {
  if (temporary.size() >= gTemporaryName.size()) return;
  std::memcpy(gTemporaryName.data(), temporary.c_str(), temporary.size() + 1);
  gHasTemporary = 1;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction previous {};
    gHandled[i] = false;
    // A signal the process was started to ignore (nohup) stays ignored.
    if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    gHandled[i] = ::sigaction(kEndingSignals[i], &action, &gPreviousActions[i]) == 0;
  }
}

void stopRemovingOnSignals() {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (gHandled[i]) ::sigaction(kEndingSignals[i], &gPreviousActions[i], nullptr);
    gHandled[i] = false;
  }
  gHasTemporary = 0;
}

bool writeAll(int descriptor, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The permissions, owner and group of the old file for the new one.
bool takeOwnerAndMode(int descriptor, const struct stat& old, int& error) {
  mode_t mode = old.st_mode & 0777;
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(descriptor, old.st_uid, old.st_gid) != 0 &&
        ::fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // The file's group would be another: it gets none of the rights that
      // the old file's group had.
      mode &= ~static_cast<mode_t>(0070);
    }
  }
  if (::fchmod(descriptor, mode) != 0) {
    error = errno;
    return false;
  }
  return true;
}

// A new file's permissions, as the user's umask gives them.
bool takeNewFileMode(int descriptor, int& error) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(descriptor, 0666 & ~mask) != 0) {
    error = errno;
    return false;
  }
  return true;
}

// The rename reaches the disk with its folder; where the folder cannot be
// synchronised the rename still stands.
void synchroniseFolderOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

std::string refusalToReplace(const std::string& path) {
  struct stat status {};
  // A name that nothing has, or that cannot be looked at, is for open to judge.
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return "";
  if (S_ISDIR(status.st_mode)) return "it is a folder, not a regular file";
  if (S_ISFIFO(status.st_mode)) return "it is a named pipe, not a regular file";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(status.st_mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

bool isSameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

struct FileReplacement::State {
  State() : bytes(handOn()) {}
  // Writes to the file; a failure keeps its reason.
  GatheredBytes handOn() {
    return GatheredBytes([this](std::string_view piece) { return writeAll(descriptor, piece, error); });
  }
  void fail(int reason) {
    if (error == 0) error = reason;
    bytes.fail();
  }

  std::string target;     // the file replaced, its links followed
  std::string temporary;  // the new file beside it
  int descriptor = -1;
  int error = 0;  // the first failure since open
  GatheredBytes bytes;
  bool replacing = false;
  bool inPlace = false;  // put in place, and still open
  struct stat old {};
};

FileReplacement::FileReplacement() : state_(std::make_unique<State>()) {}

FileReplacement::~FileReplacement() {
  if (state_->descriptor < 0) return;
  ::close(state_->descriptor);
  if (state_->inPlace) return;
  ::unlink(state_->temporary.c_str());
  stopRemovingOnSignals();
}

bool FileReplacement::open(const std::string& path, std::string& reason) {
  State& s = *state_;
  if (s.descriptor >= 0) {
    reason = "another file is being written";
    return false;
  }
  if (!followLinks(path, s.target)) {
    reason = systemReason(errno);
    return false;
  }
  reason = refusalToReplace(s.target);
  if (!reason.empty()) return false;
  s.replacing = ::stat(s.target.c_str(), &s.old) == 0;
  s.temporary = s.target + ".XXXXXX";
  s.error = 0;
  s.inPlace = false;
  s.bytes = s.handOn();
  // The ending signals wait while the new file is made and its name noted
  // for their handler: one that came between the two would end the process
  // and leave the file behind.
  sigset_t ending;
  sigset_t previous;
  sigemptyset(&ending);
  for (const int signal : kEndingSignals) sigaddset(&ending, signal);
  ::sigprocmask(SIG_BLOCK, &ending, &previous);
  // Made for its owner only, until it is whole and takes the old file's rights.
  s.descriptor = ::mkstemp(s.temporary.data());
  const int made = errno;
  if (s.descriptor >= 0) removeOnEndingSignals(s.temporary);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (s.descriptor < 0) {
    reason = systemReason(made);
    return false;
  }
  return true;
}

void FileReplacement::write(std::string_view bytes) {
  if (state_->descriptor >= 0) state_->bytes.add(bytes);
}

void FileReplacement::flush() {
  if (state_->descriptor >= 0) state_->bytes.deliver();
}

bool FileReplacement::failed() const { return state_->error != 0; }

bool FileReplacement::place(bool keepOpen, std::string& reason) {
  State& s = *state_;
  if (s.descriptor < 0) {
    reason = "the file was not opened";
    return false;
  }
  s.bytes.deliver();
  if (s.inPlace) {
    // Only what was added since it was put in place is left to end.
    if (::close(s.descriptor) != 0) s.fail(errno);
    s.descriptor = -1;
    s.inPlace = false;
  } else {
    if (s.error == 0 && ::fsync(s.descriptor) != 0) s.fail(errno);
    if (s.error == 0) {
      int error = 0;
      if (!(s.replacing ? takeOwnerAndMode(s.descriptor, s.old, error) : takeNewFileMode(s.descriptor, error))) {
        s.fail(error);
      }
    }
    if ((!keepOpen || s.error != 0) && s.descriptor >= 0) {
      if (::close(s.descriptor) != 0) s.fail(errno);
      s.descriptor = -1;
    }
    if (s.error == 0 && ::rename(s.temporary.c_str(), s.target.c_str()) != 0) s.fail(errno);
    if (s.error != 0) {
      if (s.descriptor >= 0) ::close(s.descriptor);
      s.descriptor = -1;
      ::unlink(s.temporary.c_str());
    }
    stopRemovingOnSignals();
    if (s.error == 0) {
      synchroniseFolderOf(s.target);
      s.inPlace = keepOpen;
    }
  }
  if (s.error != 0) {
    reason = systemReason(s.error);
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
  return state_->replacing ? static_cast<int>(state_->old.st_nlink) - 1 : 0;
}

}  // namespace pellucida
