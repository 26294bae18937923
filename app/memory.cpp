#include "app/memory.h"

#include <malloc.h>

namespace vellora {

void keep_freed_memory() {
  // The project list of a large library is megabytes of JSON, built again on every library
  // view. By default glibc hands freed memory above a small threshold back to the kernel, so
  // the next reply touches fresh pages, and on virtual machines a page fault costs tens of
  // microseconds: milliseconds per megabyte, more than writing the reply. Up to 64 MB freed
  // per arena are kept, and blocks of up to 32 MB come from the arenas rather than from mmap.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void give_back_freed_memory() {
  malloc_trim(0);
}

bool give_back_held_memory(size_t least) {
  // The free bytes of every arena; the threads of the task pool and the server each fill an
  // arena of their own with the replies they built.
  struct mallinfo2 info = mallinfo2();
  if (info.fordblks < least) return false;
  malloc_trim(0);
  return true;
}

}  // namespace vellora
