// Chat templates: a sandboxed renderer for the subset of Jinja that model chat templates
// use (if/for/set/macro, namespaces, filters, tests, string and mapping methods). It reads
// no files and no environment; loops, output size and macro recursion are bounded.
// Rendering follows the settings chat templates are written for: trim_blocks and
// lstrip_blocks on, and a tojson that keeps non-ASCII text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ml_result.h"
#include "value.h"

namespace qv::ml {

struct TemplateLimits {
  int64_t maxLoopIterations = 200'000;  // over the whole render
  size_t maxOutputBytes = 16u << 20;
  int maxCallDepth = 32;
};

class ChatTemplate {
public:
  ChatTemplate();
  ~ChatTemplate();
  ChatTemplate(ChatTemplate&&) noexcept;
  ChatTemplate& operator=(ChatTemplate&&) noexcept;

  static MlResult<ChatTemplate> parse(std::string_view source);
  // context: a mapping of variables (messages, tools, add_generation_prompt, bos_token, ...).
  // raise_exception(msg) in the template ends rendering with that message.
  MlResult<std::string> render(const Value& context, const TemplateLimits& limits = {}) const;

  struct Program;

private:
  std::unique_ptr<Program> m_program;
};

}  // namespace qv::ml
