// Global memory blocks. Every live block is registered, so a stale or foreign handle is refused.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "native/winkernel.h"
#include "native/winmem.h"

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  UINT locks = 0;
  bool moveable = false;
};

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// Handle -> block. A fixed block's handle is its data address; a moveable one's is its Block.
std::unordered_map<HGLOBAL, Block*>& Blocks() {
  static std::unordered_map<HGLOBAL, Block*>* blocks = new std::unordered_map<HGLOBAL, Block*>();
  return *blocks;
}

Block* Find(HGLOBAL h) {
  auto it = Blocks().find(h);
  return it == Blocks().end() ? nullptr : it->second;
}

// malloc(0) may give NULL; a block always has an address.
void* AllocData(SIZE_T bytes, bool zero) {
  return zero ? calloc(bytes ? bytes : 1, 1) : malloc(bytes ? bytes : 1);
}

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  Block* b = new (std::nothrow) Block;
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->data = AllocData(bytes, flags & GMEM_ZEROINIT);
  if (!b->data) {
    delete b;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->size = bytes;
  b->moveable = flags & GMEM_MOVEABLE;
  HGLOBAL h = b->moveable ? HGLOBAL(b) : HGLOBAL(b->data);
  try {
    std::lock_guard<std::mutex> g(Lock());
    Blocks()[h] = b;
  } catch (...) {
    free(b->data);
    delete b;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return h;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
  std::lock_guard<std::mutex> g(Lock());
  Block* b = Find(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & GMEM_MODIFY) {
    return mem;  // attribute changes are not kept natively
  }
  if (!b->moveable && !(flags & GMEM_MOVEABLE)) {
    // A fixed block may not move: it can only shrink, in place.
    if (bytes > b->size) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    b->size = bytes;
    return mem;
  }
  if (b->moveable) {
    void* data = realloc(b->data, bytes ? bytes : 1);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if ((flags & GMEM_ZEROINIT) && bytes > b->size)
      memset(static_cast<char*>(data) + b->size, 0, bytes - b->size);
    b->data = data;
    b->size = bytes;
    return mem;
  }
  // A fixed block's handle is its address: re-key its entry (the node is reused, nothing allocates).
  auto node = Blocks().extract(mem);
  void* data = realloc(b->data, bytes ? bytes : 1);
  if (!data) {
    Blocks().insert(std::move(node));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if ((flags & GMEM_ZEROINIT) && bytes > b->size)
    memset(static_cast<char*>(data) + b->size, 0, bytes - b->size);
  b->data = data;
  b->size = bytes;
  node.key() = HGLOBAL(data);
  Blocks().insert(std::move(node));
  return HGLOBAL(data);
}

LPVOID WINAPI GlobalLock(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(Lock());
  Block* b = Find(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (b->moveable) ++b->locks;
  return b->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(Lock());
  Block* b = Find(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (b->locks) --b->locks;
  SetLastError(ERROR_SUCCESS);
  return b->locks ? TRUE : FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(Lock());
  Block* b = Find(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return b->size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL mem) {
  Block* b = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Blocks().find(mem);
    if (it == Blocks().end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return mem;
    }
    b = it->second;
    Blocks().erase(it);
  }
  free(b->data);
  delete b;
  return nullptr;
}
