// Any bytes as tokenizer.json; a file that loads must also encode and decode text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ml/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string json(reinterpret_cast<const char*>(data), size);
  auto t = qv::ml::Tokenizer::fromJson(json);
  if (!t) return 0;
  const std::string samples[] = {"Hello world, it's 2026!\n\n  caf\xc3\xa9 \xf0\x9f\x98\x80", json.substr(0, 256)};
  for (const auto& s : samples) {
    auto ids = t.value()->encode(s, true);
    (void)t.value()->decode(ids);
    qv::ml::StreamDecoder d(*t.value());
    for (int32_t id : ids) (void)d.push(id);
    (void)d.flush();
  }
  return 0;
}
