// Growable arrays and the list of names built on them.
#pragma once

#include "base/base.h"

// Raw storage for GrowArray: grows `*data` (capacity elements of `width`
// bytes) so that it holds `size` elements. Capacity grows by a quarter plus
// 32 elements, or to `size` when that is larger. Out of memory is fatal
// (message 107, exit code 8).
void GrowStorage(void** data, size_t* capacity, size_t size, size_t width);
void FreeStorage(void** data);

// For trivially copyable elements (bytes, UTF-16 units, offsets). All zero
// when empty; the storage never shrinks until Free.
template <typename T>
struct GrowArray {
  T* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  GrowArray() = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  ~GrowArray() { Free(); }

  // Makes room for n more elements at the end (not initialised).
  void Add(size_t n) {
    size += n;
    if (capacity < size) {
      void* p = data;
      GrowStorage(&p, &capacity, size, sizeof(T));
      data = static_cast<T*>(p);
    }
  }
  void Push(const T& v) {
    Add(1);
    data[size - 1] = v;
  }
  // Appends n elements copied from src.
  void Append(const T* src, size_t n) {
    size_t at = size;
    Add(n);
    memcpy(data + at, src, n * sizeof(T));
  }
  void Free() {
    void* p = data;
    FreeStorage(&p);
    data = nullptr;
    size = capacity = 0;
  }
  T& operator[](size_t i) { return data[i]; }
  const T& operator[](size_t i) const { return data[i]; }
};

// ANSI names with optional UTF-16 companions, kept one after another.
//   ansiPool: "a\0b\0c\0"        every name
//   widePool: u"A\0C\0"          companions only, in order
//   index:    [0, 4]             ansiPool offsets of names that have one
class NameList {
 public:
  // Returns the offset of the name in the ANSI pool.
  size_t Add(const char* name, const char16_t* wideName);
  void Rewind();
  // False with *name null at the end. *wideName (if asked for) is null when
  // the name has no companion.
  bool Next(const char** name, const char16_t** wideName);
  // Next, then bounded copies (limit bytes / units) into the buffers; the
  // UTF-16 buffer gets an empty string for a name without companion.
  bool NextCopy(char* name, char16_t* wideName, size_t limit);
  void Clear();
  size_t Count() const { return count_; }

 private:
  GrowArray<char> ansiPool_;
  GrowArray<char16_t> widePool_;
  GrowArray<uint32> index_;
  size_t count_ = 0;
  size_t ansiCursor_ = 0;
  size_t wideCursor_ = 0;
  size_t indexCursor_ = 0;
};
