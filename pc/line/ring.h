// A byte ring of fixed capacity: the bounded buffers between a line and its
// consumer. Not thread-safe by itself; owners lock around it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pc {

class ByteRing {
 public:
  explicit ByteRing(size_t capacity = 0) : bytes_(capacity) {}

  size_t Capacity() const { return bytes_.size(); }
  size_t Count() const { return count_; }
  size_t Room() const { return bytes_.size() - count_; }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == bytes_.size(); }

  // Appends as much of `data` as fits; returns how much that was.
  size_t Push(const uint8_t* data, size_t n) {
    n = std::min(n, Room());
    size_t tail = (head_ + count_) % bytes_.size();
    size_t first = std::min(n, bytes_.size() - tail);
    std::memcpy(&bytes_[tail], data, first);
    std::memcpy(&bytes_[0], data + first, n - first);
    count_ += n;
    return n;
  }
  bool Push(uint8_t byte) {
    if (Full()) return false;
    bytes_[(head_ + count_) % bytes_.size()] = byte;
    ++count_;
    return true;
  }

  // Copies up to `n` bytes from the front without taking them.
  size_t Peek(uint8_t* out, size_t n) const {
    n = std::min(n, count_);
    size_t first = std::min(n, bytes_.size() - head_);
    std::memcpy(out, &bytes_[head_], first);
    std::memcpy(out + first, &bytes_[0], n - first);
    return n;
  }
  uint8_t Front() const { return bytes_[head_]; }

  size_t Pop(uint8_t* out, size_t n) {
    n = Peek(out, n);
    Drop(n);
    return n;
  }
  uint8_t PopFront() {
    uint8_t byte = bytes_[head_];
    Drop(1);
    return byte;
  }
  void Drop(size_t n) {
    n = std::min(n, count_);
    head_ = (head_ + n) % bytes_.size();
    count_ -= n;
    if (count_ == 0) head_ = 0;
  }
  void Clear() { head_ = count_ = 0; }

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace pc
