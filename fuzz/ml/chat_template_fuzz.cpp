// Any bytes as a chat template, rendered with a small conversation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ml/chat_template.h"
#include "ml/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  static const qv::ml::Value context =
      qv::ml::parseJson(R"({"messages": [{"role": "system", "content": "s"}, {"role": "user", "content": "u"}],
                            "add_generation_prompt": true, "enable_thinking": false, "bos_token": "<bos>"})")
          .value();
  auto t = qv::ml::ChatTemplate::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!t) return 0;
  qv::ml::TemplateLimits limits;
  limits.maxLoopIterations = 20000;
  limits.maxOutputBytes = 1u << 20;
  (void)t->render(context, limits);
  return 0;
}
