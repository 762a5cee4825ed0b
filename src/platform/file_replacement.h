// Putting a whole new file in place of an old one, for the companion tools.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_io.h"

namespace pellucida {

// Why a tool may not write its output under `path`: empty when it may (no
// file has the name yet, or a regular file has it, directly or through
// symbolic links); otherwise the reason, such as "it is a named pipe, not a
// regular file". A folder, a device, a pipe or a socket is never replaced
// by a file.
std::string refusalToReplace(const std::string& path);

// Whether two names name one existing file (the same device and file
// number), whatever the names and links that lead to it.
bool isSameFile(const std::string& first, const std::string& second);

// A new file that takes the place of the file a path names only once it is
// whole, so that a failure, or an end by TERM or INT, never leaves a
// partial file under the final name, nor the new file beside it; the old
// file keeps its contents until then. A symbolic link is written through:
// its target is replaced, and the link stays. The new file gets the
// permissions of the file it replaces (and its owner and group where the
// system allows; where the group cannot be kept, the group loses its
// access rather than a stranger's group gaining it), or those of a newly
// created file when there was none. Other names of the old file (hard
// links) keep naming the old contents. One replacement at a time per
// process.
class FileReplacement final : public ByteSink {
 public:
  FileReplacement();
  // Removes the new file unless it was put in place.
  ~FileReplacement() override;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Makes the new file beside the file that `path` names; false with the
  // reason when that cannot be done or the name may not be replaced.
  bool open(const std::string& path, std::string& reason);
  // A failed write is kept, and commit reports it.
  void write(std::string_view bytes) override;
  void flush() override;
  bool failed() const override;
  // Puts the new file in place of the old, once everything written has
  // reached the disk; false with the reason, and the old file untouched,
  // when anything failed since open.
  bool commit(std::string& reason);
  // For a file that grows while it is read (the program's results): puts
  // the new file in place as commit does, but keeps it open, so that what
  // is written after goes on at its end in place; commit or close then
  // ends it.
  bool putInPlace(std::string& reason);
  // Commits, and failed() tells how that went.
  void close() override;
  // How many other names the replaced file had; they keep its old contents.
  int otherNames() const;

 private:
  bool place(bool keepOpen, std::string& reason);

  struct State;
  std::unique_ptr<State> state_;
};

// A results file of the program under `path`, or nothing when it cannot
// be made. It is written beside the old file of that name, which keeps its
// contents until the new results have something to show: the new file
// takes its place at the first flush after anything was written (the
// program flushes at the end of every command), or at the close; from then
// on the results go on at its end, in place, where a stopped program
// leaves everything it flushed.
std::unique_ptr<ByteSink> openResultsFile(const std::string& path);

}  // namespace pellucida
