#include "platform/linux/instance/StartupPages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::linux_backend::ReleaseStartupPages;

constexpr std::size_t kPages = 16;

// The resident kilobytes of the mapping that starts at the address, from the process's
// own map; -1 when there is none.
long ResidentKb(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  std::ostringstream prefix;
  prefix << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
  bool inMapping = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.starts_with(prefix.str())) inMapping = true;
    if (inMapping && line.starts_with("Rss:")) return std::atol(line.c_str() + 4);
  }
  return -1;
}

struct MappingCase {
  std::string name;
  int protection;
  bool copyOnePage;  // write to the first page, then make the mapping read-only
  bool released;
};

void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

class StartupPagesTest : public ::testing::TestWithParam<MappingCase> {
 protected:
  void SetUp() override {
    pageSize_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    path_ = fs::temp_directory_path() / ("kestrune-pages-" + std::to_string(getpid()));
    std::ofstream file(path_, std::ios::binary);
    for (std::size_t n = 0; n < kPages * pageSize_; ++n) file.put(static_cast<char>('a' + n % 26));
  }
  void TearDown() override {
    if (mapping_ != MAP_FAILED) munmap(mapping_, kPages * pageSize_);
    fs::remove(path_);
  }

  std::size_t pageSize_ = 0;
  fs::path path_;
  void* mapping_ = MAP_FAILED;
};

// Only a read-only mapping whose pages are all the file's own is let go; its contents
// come back from the file. Copied pages (as in relocated tables) and writable mappings
// keep what the process put there.
TEST_P(StartupPagesTest, ReleasesOnlyPagesTheFileCanGiveBack) {
  const MappingCase& c = GetParam();
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  mapping_ = mmap(nullptr, kPages * pageSize_, c.protection | (c.copyOnePage ? PROT_WRITE : 0), MAP_PRIVATE, fd, 0);
  close(fd);
  ASSERT_NE(mapping_, MAP_FAILED);
  auto* bytes = static_cast<volatile char*>(mapping_);
  long sum = 0;
  for (std::size_t page = 0; page < kPages; ++page) sum += bytes[page * pageSize_];
  EXPECT_GT(sum, 0);
  if (c.copyOnePage) {
    bytes[0] = '!';
    ASSERT_EQ(mprotect(mapping_, kPages * pageSize_, c.protection), 0);
  }
  const long before = ResidentKb(mapping_);
  ASSERT_GT(before, 0);

  EXPECT_GT(ReleaseStartupPages(), 0);  // the test program's own libraries at least

  if (c.released) {
    EXPECT_EQ(ResidentKb(mapping_), 0);
  } else {
    EXPECT_EQ(ResidentKb(mapping_), before);
  }
  EXPECT_EQ(bytes[0], c.copyOnePage ? '!' : 'a');
  EXPECT_EQ(bytes[kPages * pageSize_ - 1], static_cast<char>('a' + (kPages * pageSize_ - 1) % 26));
}

INSTANTIATE_TEST_SUITE_P(Mappings, StartupPagesTest,
                         ::testing::Values(MappingCase{"ReadOnly", PROT_READ, false, true},
                                           MappingCase{"ReadOnlyWithACopiedPage", PROT_READ, true, false},
                                           MappingCase{"Writable", PROT_READ | PROT_WRITE, false, false}),
                         [](const auto& info) { return info.param.name; });

TEST(StartupPagesTest, AMapThatCannotBeReadReleasesNothing) {
  EXPECT_EQ(ReleaseStartupPages("/nonexistent/smaps"), -1);
}

}  // namespace
