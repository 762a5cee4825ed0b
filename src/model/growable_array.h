// An array of plain values that can grow to hold the data of a study of
// any size. It grows through realloc, which extends a large block in place
// or moves it by remapping its pages: growing a store of millions of values
// copies nothing and never holds the old and the new block at once. Memory
// that cannot be had is reported by a false result, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace pellucida {

template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");

 public:
  GrowableArray() = default;
  // `count` zero values; memory that cannot be had is fatal here, as for
  // any fixed table of the program.
  explicit GrowableArray(std::size_t count) {
    if (!resize(count)) throw std::bad_alloc();
  }
  GrowableArray(const GrowableArray& other) {
    if (!resize(other.size_)) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(data_, other.data_, size_ * sizeof(T));
  }
  GrowableArray& operator=(const GrowableArray& other) {
    if (this != &other) {
      GrowableArray copy(other);
      swap(copy);
    }
    return *this;
  }
  GrowableArray(GrowableArray&& other) noexcept { swap(other); }
  GrowableArray& operator=(GrowableArray&& other) noexcept {
    swap(other);
    return *this;
  }
  ~GrowableArray() { std::free(data_); }

  void swap(GrowableArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  // Makes room for `capacity` values; false, with nothing changed, when
  // the memory cannot be had.
  bool reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  // `count` values; those added are zero. Grows the room by half as much
  // again as it needs, but never beyond `most` values, so that a store
  // filled record by record grows a few dozen times and ends near its size.
  bool resize(std::size_t count, std::size_t most = SIZE_MAX) {
    if (count > capacity_) {
      std::size_t room = capacity_ + capacity_ / 2;
      if (room < count) room = count;
      if (room > most) room = count > most ? count : most;
      if (!reserve(room)) return false;
    }
    if (count > size_) std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
    size_ = count;
    return true;
  }

  // `count` values, those added left as the allocator gives them, for a
  // store that several threads fill at once: clearing them first would
  // touch every page on one thread. Each must be written before it is read.
  bool resizeUnfilled(std::size_t count) {
    if (count > capacity_ && !reserve(count)) return false;
    size_ = count;
    return true;
  }

  // Gives back the room beyond the size.
  void shrinkToFit() {
    if (capacity_ == size_ || size_ == 0) return;
    if (void* shrunk = std::realloc(data_, size_ * sizeof(T))) {
      data_ = static_cast<T*>(shrunk);
      capacity_ = size_;
    }
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  T& at(std::size_t i) {
    if (i >= size_) throw std::out_of_range("GrowableArray");
    return data_[i];
  }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("GrowableArray");
    return data_[i];
  }
  void fill(const T& value) {
    for (std::size_t i = 0; i < size_; ++i) data_[i] = value;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace pellucida
