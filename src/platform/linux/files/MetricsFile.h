#pragma once

#include <memory>
#include <string>

namespace platform::linux_backend {

// Keeps one file replaced whole by the texts handed to it (the program's metrics), for
// a reader that may read it at any moment (node_exporter's textfile collector): each
// text is written to a temporary file beside it and renamed over it, so a reader sees
// the old text or the new one, never a part. Nothing else in the folder is touched.
//
// The writing is the file worker's: the loop's thread never waits on the disk. While
// a write is still queued, a newer text takes its place, so a hung disk holds one text
// at most. A write that fails (a folder that takes no files, a full disk) is logged
// once, and the next text is tried as usual; the log says when writes work again.
class MetricsFile {
 public:
  explicit MetricsFile(std::string path);

  const std::string& Path() const;

  // Queues the text for writing; returns at once.
  void Replace(std::string text);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::linux_backend
