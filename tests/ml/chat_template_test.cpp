// The template engine on a table of small templates, on the published Qwen3 and Gemma 4
// chat templates, and on hostile templates that must fail cleanly.
#include <gtest/gtest.h>

#include "ml/chat_template.h"
#include "ml/value.h"

using namespace qv::ml;

namespace {

std::string render(const std::string& src, const std::string& contextJson = "{}") {
  auto t = ChatTemplate::parse(src);
  if (!t) return "PARSE ERROR: " + t.error().message;
  auto ctx = parseJson(contextJson);
  auto r = t->render(ctx.value());
  return r ? r.value() : "ERROR: " + r.error().message;
}

std::string fixture(const char* name) {
  auto s = readFile(std::string(QV_ML_FIXTURES) + "/" + name, 1 << 20);
  EXPECT_TRUE(s) << s.error().message;
  return s ? s.value() : "";
}

Value chat(const std::string& json) { return parseJson(json).value(); }

}  // namespace

TEST(ChatTemplate, LanguageSubset) {
  struct Case { const char* name; std::string src, ctx, want; };
  const Case cases[] = {
      {"trim_blocks drops the newline after a block", "{% if true %}\n  x\n{% endif %}\n", "{}", "  x\n"},
      {"lstrip_blocks drops blanks before a block", "a\n  {% if true %}y{% endif %}", "{}", "a\ny"},
      {"dash trims all whitespace", "a  \n {{- 'b' -}} \n c", "{}", "abc"},
      {"expressions keep surrounding newlines", "{{ 'a' }}\n", "{}", "a\n"},
      {"comments vanish", "x{# note #}y", "{}", "xy"},
      {"loop variables", "{% for x in [1,2,3] %}{{ loop.index }}{% if not loop.last %},{% endif %}{% endfor %}", "{}", "1,2,3"},
      {"loop filter", "{% for x in [1,2,3,4] if x is even %}{{ x }}{{ loop.length }}{% endfor %}", "{}", "2242"},
      {"loop scope does not leak", "{% set a = 1 %}{% for x in [1] %}{% set a = 2 %}{% endfor %}{{ a }}", "{}", "1"},
      {"namespaces carry state out", "{% set ns = namespace(a=1) %}{% for x in [1] %}{% set ns.a = ns.a + 1 %}{% endfor %}{{ ns.a }}",
       "{}", "2"},
      {"filters bind tighter than arithmetic", "{{ ' a ' | trim | length }}{{ [3,1] | length - 1 }}", "{}", "11"},
      {"default", "{{ x | default('d') }}{{ '' | default('e', true) }}{{ '' | default('f') }}", "{}", "de"},
      {"tojson keeps non-ASCII", "{{ {'a': '\u00e9', 'b': [1, none, true, 1.5]} | tojson }}", "{}",
       "{\"a\": \"\xc3\xa9\", \"b\": [1, null, true, 1.5]}"},
      {"tojson indent", "{{ {'a': [1]} | tojson(indent=2) }}", "{}", "{\n  \"a\": [\n    1\n  ]\n}"},
      {"macros with keywords and recursion",
       "{% macro f(n, s='x') %}{% if n > 0 %}{{ s }}{{ f(n - 1, s=s) }}{% endif %}{% endmacro %}{{ f(3, s='ab') }}{{ f(1) }}",
       "{}", "abababx"},
      {"slices and negative indices", "{{ 'abc'[::-1] }}{{ [1,2,3][1:] }}{{ 'abc'[-1] }}{{ [1,2,3][:-1] }}", "{}",
       "cba[2, 3]c[1, 2]"},
      {"conditional expressions", "{{ 'a' if false else 'b' }}{{ 'c' if true }}{{ 'd' if false }}", "{}", "bc"},
      {"string methods", "{{ 'x</think>y'.split('</think>')[-1] }}{{ '\\n\\nz'.lstrip('\\n') }}{{ 'ab'.startswith('a') }}",
       "{}", "yzTrue"},
      {"tests", "{{ 'a' is string }}{{ none is none }}{{ x is defined }}{{ {} is mapping }}{{ 'a' is sequence }}{{ y is not none }}",
       "{\"y\": 1}", "TrueTrueFalseTrueTrueTrue"},
      {"dictsort with unpacking", "{% for k, v in {'b': 1, 'A': 2} | dictsort %}{{ k }}={{ v }};{% endfor %}", "{}", "A=2;b=1;"},
      {"items and get", "{% for k, v in m.items() %}{{ k }}{{ v }}{% endfor %}{{ m.get('a') }}{{ m.get('z', 'no') }}",
       "{\"m\": {\"a\": 1, \"b\": 2}}", "a1b21no"},
      {"range with a negative step", "{% for i in range(3, 0, -1) %}{{ i }}{% endfor %}", "{}", "321"},
      {"membership", "{{ 'a' in 'cat' }}{{ 2 not in [1] }}{{ 'k' in {'k': 1} }}", "{}", "TrueTrueTrue"},
      {"block set captures output", "{% set c %}  hi {% endset %}[{{ c | trim }}]", "{}", "[hi]"},
      {"and/or return operands", "{{ none or 'x' }}{{ 'a' and 'b' }}{{ '' or 0 }}", "{}", "xb0"},
      {"map and list", "{{ ['a','b'] | map('upper') | list }}{{ ['a','b'] | join('-') }}", "{}", "['A', 'B']a-b"},
      {"adjacent literals join", "{{ 'a' 'b' }}", "{}", "ab"},
      {"attribute access on missing keys is undefined", "[{{ m.nope }}]{{ m.nope is defined }}", "{\"m\": {}}", "[]False"},
      {"python-style values", "{{ true }} {{ none }} {{ 2.0 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }}", "{}", "True None 2.0 3 -4 1"},
      {"else branch of elif chain", "{% if a == 1 %}one{% elif a == 2 %}two{% else %}many{% endif %}", "{\"a\": 5}", "many"},
      {"break and continue", "{% for i in range(5) %}{% if i == 1 %}{% continue %}{% endif %}{% if i == 3 %}{% break %}{% endif %}{{ i }}{% endfor %}",
       "{}", "02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.src, c.ctx), c.want);
  }
}

TEST(ChatTemplate, HostileTemplatesFailCleanly) {
  struct Case { const char* name; std::string src; const char* expect; };
  const Case cases[] = {
      {"raise_exception", "{{ raise_exception('no ' 'system') }}", "no system"},
      {"file access does not exist", "{% include 'secret.txt' %}", "unsupported tag"},
      {"imports do not exist", "{% import 'x' as y %}", "unsupported tag"},
      {"unclosed tag", "{{ x", "unclosed tag"},
      {"unclosed block", "{% if x %}a", "missing {% endif %}"},
      {"stray end", "{% endfor %}", "endfor"},
      {"huge loop", "{% for i in range(100000000) %}{% endfor %}", "too many loop iterations"},
      {"nested loops", "{% for i in range(600) %}{% for j in range(600) %}{% endfor %}{% endfor %}", "too many loop iterations"},
      {"runaway recursion", "{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", "nested too deeply"},
      {"output bomb", "{% set s = 'xxxxxxxxxxxxxxxx' %}{% for i in range(5000) %}{{ s * 1000 }}{% endfor %}", "too large"},
      {"type errors", "{{ 'a' + 1 }}", "cannot apply '+'"},
      {"unknown filter", "{{ 1 | shell }}", "unknown filter shell"},
      {"no attribute calls on strings", "{{ 'a'.__class__() }}", "has no method"},
      {"deep expression", "{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}", "deep"},
      {"namespace holding itself", "{% set ns = namespace(a=1) %}{% set ns.me = ns %}{{ ns }}", "cannot hold itself"},
      {"namespace holding itself in a list",
       "{% set ns = namespace() %}{% set inner = namespace(l=[1, [ns]]) %}{% set ns.x = inner %}{{ ns }}",
       "cannot hold itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = render(c.src);
    EXPECT_NE(out.find(c.expect), std::string::npos) << out.substr(0, 200);
    EXPECT_TRUE(out.rfind("ERROR", 0) == 0 || out.rfind("PARSE ERROR", 0) == 0) << out.substr(0, 200);
  }
}

TEST(ChatTemplate, IntegersPastTheirRangeAreErrorsNotWrappedNumbers) {
  // hi and lo are built from literals (a literal has at most 18 digits); lo is INT64_MIN.
  const std::string hi = "{% set hi = 999999999999999999 * 9 %}";
  const std::string lo = "{% set lo = -(999999999999999999 * 9) - 223372036854775817 %}";
  const std::string overflow = "ERROR: template: integer overflow";
  struct Case { const char* name; std::string src, want; };
  const Case cases[] = {
      {"a product past the range (found by fuzzing)", "{{ 4916999999999 * 999999999999 }}", overflow},
      {"a sum past the range", hi + "{{ hi + hi }}", overflow},
      {"a difference past the range", lo + "{{ lo - 1 }}", overflow},
      {"the smallest integer itself", lo + "{{ lo }}", "-9223372036854775808"},
      {"its negation", lo + "{{ -lo }}", overflow},
      {"its absolute value", lo + "{{ lo | abs }}", overflow},
      {"its floor division by -1", lo + "{{ lo // -1 }}", overflow},
      {"its remainder by -1", lo + "{{ lo % -1 }}", "0"},
      {"floor division by -1 otherwise", "{{ 7 // -1 }}", "-7"},
      {"a range whose next step is past the range", hi + "{% for i in range(hi, hi + 5, hi) %}{{ i }};{% endfor %}",
       "8999999999999999991;"},
      {"a slice step past the range", hi + "{{ 'abc'[1::hi] }}", "b"},
      {"a repeat whose length is past the range", hi + "{{ 'ab' * hi }}", "ERROR: template: string too large"},
      {"an empty string repeated very often", hi + "[{{ '' * hi }}]", "[]"},
      {"a negative repeat", "[{{ 'ab' * -3 }}]", "[]"},
      {"a huge float as an integer saturates", "{{ (99999999999999.0 * 99999999999999.0 * 99999999999999.0) | int }}",
       "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.src), c.want);
  }
}

TEST(ChatTemplate, DeepNestsAreCutShortInsteadOfOverflowingTheStack) {
  // A chain of 20,000 namespaces, each built in one loop step.
  const std::string chain =
      "{% set h = namespace(cur=namespace()) %}{% set root = h.cur %}"
      "{% for i in range(20000) %}{% set next = namespace() %}{% set c = h.cur %}"
      "{% set c.n = next %}{% set h.cur = next %}{% endfor %}";
  const std::string repr = render(chain + "{{ root }}");
  EXPECT_NE(repr.find("{...}"), std::string::npos) << repr.substr(0, 200);
  EXPECT_EQ(repr.rfind("{'n': {'n': ", 0), 0u) << repr.substr(0, 200);
  const std::string json = render(chain + "{{ root | tojson }}");
  EXPECT_NE(json.find("null"), std::string::npos) << json.substr(0, 200);
  EXPECT_EQ(render(chain + "{{ root == root }}"), "True");

  ValueList deep;
  for (int i = 0; i < 300'000; ++i) deep = ValueList{Value(std::move(deep))};
  Value v(std::move(deep));  // destroyed at the end of the scope without recursing
  EXPECT_TRUE(v.isList());
}

TEST(ChatTemplate, PublishedTemplatesRenderAConversation) {
  const Value context = chat(R"({"messages": [{"role": "system", "content": "Clean up the text."},
                                              {"role": "user", "content": "um hello there"}],
                                 "add_generation_prompt": true, "enable_thinking": false,
                                 "bos_token": "<bos>", "eos_token": "<eos>"})");
  struct Case { const char* file; std::string want; };
  const Case cases[] = {
      {"qwen3_chat_template.jinja",
       "<|im_start|>system\nClean up the text.<|im_end|>\n<|im_start|>user\num hello there<|im_end|>\n"
       "<|im_start|>assistant\n<think>\n\n</think>\n\n"},
      {"gemma4_chat_template.jinja",
       "<bos><|turn>system\nClean up the text.<turn|>\n<|turn>user\num hello there<turn|>\n<|turn>model\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto t = ChatTemplate::parse(fixture(c.file));
    ASSERT_TRUE(t) << t.error().message;
    auto r = t->render(context);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r.value(), c.want);
  }
}

TEST(ChatTemplate, PublishedTemplatesWithTools) {
  const Value context = chat(R"({"messages": [
      {"role": "user", "content": "Weather in Paris?"},
      {"role": "assistant", "content": "", "tool_calls": [{"id": "c1", "type": "function",
         "function": {"name": "get_weather", "arguments": {"city": "Paris", "days": 2}}}]},
      {"role": "tool", "tool_call_id": "c1", "content": "sunny"}],
    "tools": [{"type": "function", "function": {"name": "get_weather", "description": "Current weather",
       "parameters": {"type": "object", "properties": {"city": {"type": "string", "description": "City name"}},
                      "required": ["city"]}}}],
    "add_generation_prompt": true, "enable_thinking": false, "bos_token": "<bos>"})");
  {
    auto t = ChatTemplate::parse(fixture("qwen3_chat_template.jinja"));
    ASSERT_TRUE(t);
    auto r = t->render(context);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->find("<tools>\n{\"type\": \"function\", \"function\": {\"name\": \"get_weather\""), std::string::npos) << *r;
    EXPECT_NE(r->find("<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\", \"days\": 2}}\n</tool_call>"),
              std::string::npos) << *r;
    EXPECT_NE(r->find("<|im_start|>user\n<tool_response>\nsunny\n</tool_response><|im_end|>\n"), std::string::npos) << *r;
  }
  {
    auto t = ChatTemplate::parse(fixture("gemma4_chat_template.jinja"));
    ASSERT_TRUE(t) << t.error().message;
    auto r = t->render(context);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->find("<|tool>declaration:get_weather{description:<|\"|>Current weather<|\"|>,parameters:{properties:{"
                      "city:{description:<|\"|>City name<|\"|>,type:<|\"|>STRING<|\"|>}},required:[<|\"|>city<|\"|>],"
                      "type:<|\"|>OBJECT<|\"|>}}<tool|>"),
              std::string::npos) << *r;
    EXPECT_NE(r->find("<|tool_call>call:get_weather{city:<|\"|>Paris<|\"|>,days:2}<tool_call|>"
                      "<|tool_response>response:get_weather{value:<|\"|>sunny<|\"|>}<tool_response|>"),
              std::string::npos) << *r;
    // A string where the template wants a mapping raises its own error.
    Value bad = chat(R"({"messages": [{"role": "assistant", "content": "",
        "tool_calls": [{"function": {"name": "f", "arguments": "{}"}}]}], "bos_token": ""})");
    auto e = t->render(bad);
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().message.find("must be a JSON object"), std::string::npos) << e.error().message;
  }
}
