#pragma once
// The fuzzer's bytes read one at a time; past the end every byte reads as 0.
#include <cstddef>
#include <cstdint>
#include <string>

struct FuzzInput {
  const std::uint8_t* p;
  std::size_t n;

  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  bool empty() const { return n == 0; }
  // Up to max bytes of any value.
  std::string text(std::size_t max) {
    std::string s(byte() % (max + 1), ' ');
    for (char& c : s) c = static_cast<char>(byte());
    return s;
  }
};
