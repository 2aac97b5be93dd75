// Terminal bytes of any kind through the key decoder, in pieces and with
// time passing: every key comes out as a code 0..255, never more keys than
// bytes allow, and nothing waits once input has ended.
#include <algorithm>
#include <string_view>

#include "platform/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace znr::platform;
  if (size == 0) return 0;
  KeyDecoder decoder(milliseconds(25), data[0] & 1);
  milliseconds now{0};
  size_t keys = 0;
  size_t i = 1;
  while (i < size) {
    // The next byte says how many bytes arrive together and how much later.
    size_t chunk = 1 + data[i] % 8;
    now += milliseconds(data[i] >> 3);
    ++i;
    std::string_view bytes(reinterpret_cast<const char*>(data + i), std::min(chunk, size - i));
    decoder.Advance(now);  // the terminal's wait for bytes ended at now
    decoder.Feed(bytes, now);
    i += bytes.size();
    if (auto d = decoder.Deadline(); d && *d < now) __builtin_trap();
    decoder.Advance(now);
    while (decoder.HasKey()) {
      int k = decoder.PopKey();
      if (k < 0 || k > 255) __builtin_trap();
      ++keys;
    }
  }
  decoder.Flush();
  while (decoder.HasKey()) {
    int k = decoder.PopKey();
    if (k < 0 || k > 255) __builtin_trap();
    ++keys;
  }
  if (decoder.Deadline()) __builtin_trap();
  // A byte gives at most two codes (an extended key), plus one for a
  // sequence cut short: a generous bound that catches runaway output.
  if (keys > 2 * size + 2) __builtin_trap();
  return 0;
}
