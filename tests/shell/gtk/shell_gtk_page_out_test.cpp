// The page-out of a hidden window's processes, on real mappings of this
// process: what it gives back goes from memory, what it must keep stays.
#include "shell/gtk/shell_gtk_page_out.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/scratch.h"

namespace orvix::shell {
namespace {

TEST(PageOut, AdvisesOnlyMappingsOfFilesThatNothingWritesThrough) {
  // The lines have the form of /proc/self/maps. A private mapping of a file is given back even
  // when it is writable, and a shared one when it is read-only, like the font cache. Mappings
  // without a path, with a bracketed name or marked deleted are kept. Paths under /dev are kept
  // even when read-only: card0 has the same r--s as the font cache.
  struct Case {
    const char* line;
    bool given;
  };
  const Case cases[] = {
      {"7f00-7f10 r-xp 00000000 fe:00 1234 /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0\n",
       true},
      {"7f00-7f10 r--p 00001000 fe:00 99 /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n", true},
      {"7f00-7f10 rw-p 00002000 fe:00 1234 /usr/lib/libc.so.6\n", true},
      {"7f00-7f10 r--s 00000000 fe:00 55 /var/cache/fontconfig/x.cache-8\n", true},
      {"7f00-7f10 rw-s 00000000 fe:00 77 /home/u/shared.db-shm\n", false},
      {"7f00-7f10 rw-p 00000000 00:00 0 \n", false},
      {"7f00-7f10 rw-p 00000000 00:00 0 [heap]\n", false},
      {"7f00-7f10 r-xp 00000000 00:00 0 [vdso]\n", false},
      {"7f00-7f10 rw-s 00000000 00:01 4321 /memfd:WebKitSharedMemory (deleted)\n", false},
      {"7f00-7f10 r--p 00000000 fe:00 4321 /tmp/gone.so (deleted)\n", false},
      {"7f00-7f10 rw-s 10000000 00:06 500 /dev/dri/renderD128\n", false},
      {"7f00-7f10 r--s 00000000 00:06 500 /dev/dri/card0\n", false},
      {"7f00-7f10 r-xp 00000000 fe:00 1234 /opt/with space/lib.so\n", true},
      {"garbage\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(givesBack(c.line), c.given) << c.line;
}

// The counts below hold only where the kernel's page size is this one.
constexpr size_t page = 4096;
constexpr size_t pages = 1024;  // 4 MiB

// How many of the mapping's pages are resident.
size_t resident(void* at, size_t size) {
  // mincore fills one byte per page and its lowest bit says resident. For a file mapping that
  // means the page cache, so a falling count shows that the pages left memory, not just this
  // mapping.
  std::vector<unsigned char> in(size / page);
  if (mincore(at, size, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A file of the given size on disk, written out so that its pages are clean.
int fileOnDisk(const std::string& path, char fill) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string block(page, fill);
  for (size_t i = 0; i < pages; ++i)
    if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) return -1;
  ::fsync(fd);
  return fd;
}

TEST(PageOut, GivesBackTheCleanPagesOfAFileAndKeepsWhatIsWrittenThrough) {
  test::Scratch dir;
  int readFd = fileOnDisk(dir / "read", 'r');
  int sharedFd = fileOnDisk(dir / "shared", 's');
  ASSERT_GE(readFd, 0);
  ASSERT_GE(sharedFd, 0);
  const size_t size = pages * page;
  auto* read = static_cast<char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, readFd, 0));
  auto* shared =
      static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd, 0));
  auto* own = static_cast<char*>(
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(read, MAP_FAILED);
  ASSERT_NE(shared, MAP_FAILED);
  ASSERT_NE(own, MAP_FAILED);
  long sum = 0;
  // One access per page is enough: the read brings the file's page in, and the writes give the
  // other two mappings pages of their own content.
  for (size_t i = 0; i < size; i += page) {
    sum += read[i];
    shared[i] = 'w';
    own[i] = 'a';
  }
  // 'r' is 114, so 1024 pages add up to 116736.
  ASSERT_EQ(sum, long('r') * long(pages));
  ASSERT_EQ(resident(read, size), pages);

  PagedOut out = pageOut();
  EXPECT_GT(out.areas, 0u);
  // At least, not exactly: the call covers the whole process, whose libraries are mapped files
  // too.
  EXPECT_GE(out.bytes, size);
  // Nothing else maps the file: the kernel takes nearly all of it.
  EXPECT_LT(resident(read, size), pages / 10);
  EXPECT_EQ(resident(shared, size), pages) << "a mapping written through was paged out";
  EXPECT_EQ(resident(own, size), pages) << "anonymous memory was paged out";
  // Has to follow the counts, since reading brings the dropped pages back from disk.
  for (size_t i = 0; i < size; i += page) {
    ASSERT_EQ(read[i], 'r');
    ASSERT_EQ(shared[i], 'w');
    ASSERT_EQ(own[i], 'a');
  }
  munmap(read, size);
  munmap(shared, size);
  munmap(own, size);
  ::close(readFd);
  ::close(sharedFd);
}

}  // namespace
}  // namespace orvix::shell
