// A file system of one empty folder, for the tests of a mount that stops answering (a
// dead NFS or sshfs server): it answers until it is stopped (SIGSTOP), and then the
// kernel waits for it, as for a server that is gone. In the foreground, on one thread;
// says "mounted" on standard error once the kernel has asked it to start.
//
// Usage: kestrune-test-stoppable-mount FOLDER

#define FUSE_USE_VERSION 35

#include <fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int GetAttributes(const char* path, struct stat* status, fuse_file_info*) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  *status = {};
  status->st_mode = S_IFDIR | 0777;
  status->st_nlink = 2;
  return 0;
}

void* Start(fuse_conn_info*, fuse_config*) {
  std::fputs("mounted\n", stderr);
  std::fflush(stderr);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kestrune-test-stoppable-mount FOLDER\n", stderr);
    return 2;
  }
  fuse_operations operations{};
  operations.getattr = GetAttributes;
  operations.init = Start;
  char foreground[] = "-f";
  char oneThread[] = "-s";
  char* arguments[] = {argv[0], foreground, oneThread, argv[1], nullptr};
  return fuse_main(4, arguments, &operations, nullptr);
}
