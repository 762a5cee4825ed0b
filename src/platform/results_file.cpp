#include <string>

#include "platform/file_replacement.h"

namespace pellucida {

namespace {

class ResultsFile final : public ByteSink {
 public:
  ResultsFile() = default;
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;
  // Ended without a close, the file is ended as by one, unless it was
  // given up: then the file beside the old one goes (FileReplacement), or,
  // once in place, stays as it was flushed.
  ~ResultsFile() override {
    if (!discarded_) close();
  }
  bool open(const std::string& path) {
    std::string reason;
    return file_.open(path, reason);
  }
  void write(std::string_view bytes) override {
    if (!bytes.empty()) written_ = true;
    file_.write(bytes);
  }
  void flush() override {
    if (placed_ || !written_) {
      file_.flush();
      return;
    }
    // An OUTPUT that has written nothing yet leaves the old file as it is.
    std::string reason;
    placed_ = file_.putInPlace(reason);
  }
  void close() override { file_.close(); }
  bool failed() const override { return file_.failed(); }
  void discard() override { discarded_ = true; }

 private:
  FileReplacement file_;
  bool discarded_ = false;
  bool written_ = false;
  bool placed_ = false;
};

}  // namespace

std::unique_ptr<ByteSink> openResultsFile(const std::string& path) {
  auto file = std::make_unique<ResultsFile>();
  if (!file->open(path)) return nullptr;
  return file;
}

}  // namespace pellucida
