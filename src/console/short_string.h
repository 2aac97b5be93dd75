// A string with a maximum length: a longer value is cut when it is stored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace znr {

// Holds a string of at most N bytes by cutting whatever is constructed from or assigned to it, and
// lends it out read-only, so the limit cannot be passed from outside.
template <size_t N>
class ShortString {
 public:
  static constexpr size_t kCapacity = N;
  ShortString() = default;
  ShortString(std::string_view s) : s_(s.substr(0, N)) {}
  ShortString(const std::string& s) : s_(s.substr(0, N)) {}
  ShortString(const char* s) : ShortString(std::string_view(s)) {}
  ShortString& operator=(std::string_view s) {
    s_.assign(s.substr(0, N));
    return *this;
  }
  // The cast picks the string_view overload, which does the cutting.
  ShortString& operator=(const std::string& s) { return *this = std::string_view(s); }
  ShortString& operator=(const char* s) { return *this = std::string_view(s); }

  const std::string& str() const { return s_; }
  operator const std::string&() const { return s_; }
  operator std::string_view() const { return s_; }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  // An index equal to size() reads the closing NUL; a larger one is undefined.
  char operator[](size_t i) const { return s_[i]; }
  void clear() { s_.clear(); }
  bool operator==(std::string_view o) const { return s_ == o; }

 private:
  std::string s_;
};

}  // namespace znr
