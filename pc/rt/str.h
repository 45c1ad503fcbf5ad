// Counted strings of the language: a length byte and up to N bytes of
// code page 437. Assigning a longer text keeps its first N bytes, as the
// language's string assignment does.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pc {

template <std::size_t N>
class StrN {
  static_assert(N >= 1 && N <= 255, "a counted string holds 1 to 255 bytes");

 public:
  constexpr StrN() = default;
  StrN(std::string_view text) { Assign(text); }
  StrN(const char* text) { Assign(std::string_view(text)); }
  template <std::size_t M>
  StrN(const StrN<M>& other) { Assign(other.view()); }

  void Assign(std::string_view text) {
    length_ = static_cast<uint8_t>(std::min(text.size(), N));
    std::memcpy(bytes_.data(), text.data(), length_);
  }
  StrN& operator=(std::string_view text) { Assign(text); return *this; }
  StrN& operator=(const char* text) { Assign(std::string_view(text)); return *this; }

  // Appends what fits; the rest is cut, as the language's concatenation
  // into a short string does.
  StrN& operator+=(std::string_view text) {
    std::size_t room = N - length_;
    std::size_t take = std::min(room, text.size());
    std::memcpy(bytes_.data() + length_, text.data(), take);
    length_ = static_cast<uint8_t>(length_ + take);
    return *this;
  }
  StrN& operator+=(char ch) { return *this += std::string_view(&ch, 1); }
  template <std::size_t M>
  StrN& operator+=(const StrN<M>& other) { return *this += other.view(); }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  static constexpr std::size_t capacity() { return N; }
  uint8_t Length() const { return length_; }
  // Sets the length byte as the language allows; clamped to the room.
  void SetLength(std::size_t n) { length_ = static_cast<uint8_t>(std::min(n, N)); }

  // 1-based, as the language indexes strings; index 0 is the length byte.
  uint8_t operator[](std::size_t i) const { return i == 0 ? length_ : static_cast<uint8_t>(bytes_[i - 1]); }
  char& At(std::size_t i) { return bytes_[i - 1]; }

  const char* data() const { return bytes_.data(); }
  char* data() { return bytes_.data(); }
  std::string_view view() const { return {bytes_.data(), length_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const StrN& a, std::string_view b) { return a.view() == b; }
  template <std::size_t M>
  friend bool operator==(const StrN& a, const StrN<M>& b) { return a.view() == b.view(); }

 private:
  uint8_t length_ = 0;
  std::array<char, N> bytes_{};
};

using Str255 = StrN<255>;

template <std::size_t N>
StrN<255> operator+(const StrN<N>& a, std::string_view b) {
  StrN<255> r(a.view());
  r += b;
  return r;
}
template <std::size_t N>
StrN<255> operator+(std::string_view a, const StrN<N>& b) {
  StrN<255> r(a);
  r += b.view();
  return r;
}
template <std::size_t N, std::size_t M>
StrN<255> operator+(const StrN<N>& a, const StrN<M>& b) {
  StrN<255> r(a.view());
  r += b.view();
  return r;
}

}  // namespace pc
