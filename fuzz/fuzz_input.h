// Reading a fuzz input as a sequence of small values: every read is defined for every input
// (an exhausted input reads as zeros and empty texts), so a target never rejects one.
#ifndef QXFUZZ_INPUT_H
#define QXFUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qxfuzz {

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  // A value in 0..limit (inclusive).
  size_t Upto(size_t limit) { return limit == 0 ? 0 : U16() % (limit + 1); }
  // Bytes up to the next 0 byte (which is used up) or the end, at most `max` of them.
  std::string Text(size_t max = 4096) {
    std::string s;
    while (pos_ < size_ && data_[pos_] != 0 && s.size() < max)
      s += static_cast<char>(data_[pos_++]);
    if (pos_ < size_ && data_[pos_] == 0) ++pos_;
    return s;
  }
  // Everything not read yet.
  std::string Rest() {
    std::string s(reinterpret_cast<const char *>(data_ + (pos_ < size_ ? pos_ : size_)),
                  pos_ < size_ ? size_ - pos_ : 0);
    pos_ = size_;
    return s;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace qxfuzz

#endif
