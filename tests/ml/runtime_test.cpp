// The engine-facing API on tiny models of each architecture: folder loading with progress,
// chat rendering with enable_thinking off, greedy streamed generation, stop and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>

#include "ml/runtime.h"
#include "tiny_folder.h"
#include "tinymodel/tiny_model.h"

using namespace qv::ml;
using namespace qv::tinymodel;
using qv::ml::test::TempFolder;

namespace {

ChatInput cleanupChat() {
  ChatInput in;
  in.messages = {{"system", "Clean up the text."}, {"user", "um hello there"}};
  in.additionalContext = parseJson(R"({"enable_thinking": false})").value();
  return in;
}

// Greedy decoding written directly on the model, for comparison.
std::vector<int32_t> greedyIds(const ModelContext& ctx, const std::vector<int32_t>& prompt, int maxNew) {
  const TextModel& m = ctx.model();
  std::vector<float> logits(size_t(m.info().vocabSize));
  auto st = m.newState();
  EXPECT_TRUE(m.forward(*st, prompt, logits.data(), nullptr).ok());
  std::vector<int32_t> out;
  for (int i = 0; i < maxNew; ++i) {
    const auto end = logits.begin() + ctx.tokenizer().idLimit();
    const int32_t next = int32_t(std::max_element(logits.begin(), end) - logits.begin());
    if (std::find(ctx.eosTokenIds().begin(), ctx.eosTokenIds().end(), next) != ctx.eosTokenIds().end()) break;
    out.push_back(next);
    EXPECT_TRUE(m.forward(*st, std::span(&next, 1), logits.data(), nullptr).ok());
  }
  return out;
}

struct ArchCase {
  TinyArch arch;
  std::vector<std::string> extraEos;
  std::string wantPrompt;
};

}  // namespace

TEST(Runtime, LoadRenderGenerateStream) {
  const ArchCase cases[] = {
      {TinyArch::Qwen3, {},
       "<|im_start|>system\nClean up the text.<|im_end|>\n<|im_start|>user\num hello there<|im_end|>\n"
       "<|im_start|>assistant\n<think>\n\n</think>\n\n"},
      {TinyArch::Gemma4, {"<turn|>", "<|turn>"},
       "<bos><|turn>system\nClean up the text.<turn|>\n<|turn>user\num hello there<turn|>\n<|turn>model\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(archName(c.arch));
    TempFolder dir("rt");
    ASSERT_TRUE(writeTinyModel(dir.str(), {c.arch, 4, 32, 21}));
    std::vector<double> progress;
    ModelConfiguration config{dir.str(), c.extraEos};
    auto container = ModelContainer::load(config, {2, [&](double f) { progress.push_back(f); }});
    ASSERT_TRUE(container) << container.error().message;
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);

    container.value()->perform([&](const ModelContext& ctx) {
      EXPECT_LE(ctx.tokenizer().idLimit(), ctx.model().info().vocabSize);
      auto text = ctx.renderChat(cleanupChat());
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, c.wantPrompt);
      auto prompt = ctx.prepare(cleanupChat());
      ASSERT_TRUE(prompt) << prompt.error().message;
      if (c.arch == TinyArch::Gemma4) {
        EXPECT_EQ(prompt->front(), 2) << "<bos> comes from the template, once";
        EXPECT_NE(prompt->at(1), 2);
        EXPECT_NE(std::find(ctx.eosTokenIds().begin(), ctx.eosTokenIds().end(), *ctx.tokenizer().tokenId("<|turn>")),
                  ctx.eosTokenIds().end());
      }
      GenerateParameters gp;
      gp.maxTokens = 12;
      gp.prefillStepSize = 7;  // several prefill steps
      gp.repetitionPenalty = std::nullopt;
      std::vector<std::string> pieces;
      auto info = ctx.generate(*prompt, gp, {[&](const std::string& p) {
                                               pieces.push_back(p);
                                               return GenerationControl::Continue;
                                             },
                                             nullptr});
      ASSERT_TRUE(info) << info.error().message;
      const auto ids = greedyIds(ctx, *prompt, 12);
      EXPECT_EQ(info->generatedTokens, int64_t(ids.size()));
      std::string joined;
      for (const auto& p : pieces) {
        EXPECT_FALSE(p.empty());
        joined += p;
      }
      EXPECT_EQ(joined, ctx.tokenizer().decode(ids));
      EXPECT_EQ(info->promptTokens, int64_t(prompt->size()));
      EXPECT_TRUE(info->stopReason == StopReason::MaxTokens || info->stopReason == StopReason::EndToken);

      // The caller can stop after the first piece.
      int calls = 0;
      auto stopped = ctx.generate(*prompt, gp, {[&](const std::string&) {
                                                  ++calls;
                                                  return GenerationControl::Stop;
                                                },
                                                nullptr});
      ASSERT_TRUE(stopped);
      if (!ids.empty()) {
        EXPECT_EQ(stopped->stopReason, StopReason::StoppedByCaller);
        EXPECT_EQ(calls, 1);
      }
    });
  }
}

TEST(Runtime, CancellationStopsAPrefillWithinOneStep) {
  TempFolder dir("cancel");
  ASSERT_TRUE(writeTinyModel(dir.str(), {TinyArch::Gemma4, 4, 32, 3}));
  auto container = ModelContainer::load({dir.str(), {}}, {1, {}});
  ASSERT_TRUE(container) << container.error().message;
  container.value()->perform([&](const ModelContext& ctx) {
    std::vector<int32_t> prompt(300, 40);
    GenerateParameters gp;
    gp.prefillStepSize = 64;
    int polls = 0, pollsAfterCancel = 0;
    bool cancelled = false;
    std::atomic<bool> flag{false};
    auto info = ctx.generate(prompt, gp, {}, [&] {
      ++polls;
      if (cancelled) ++pollsAfterCancel;
      if (polls == 3) flag = true;  // the host sets its flag in the middle of the first step
      cancelled = cancelled || flag;
      return flag.load();
    });
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->stopReason, StopReason::Cancelled);
    EXPECT_EQ(info->generatedTokens, 0);
    EXPECT_EQ(pollsAfterCancel, 0) << "nothing runs after the flag is seen";
    EXPECT_EQ(polls, 3);
  });
}

TEST(Runtime, SeededSamplingRepeatsAndToolCallsAreFound) {
  TempFolder dir("sample");
  ASSERT_TRUE(writeTinyModel(dir.str(), {TinyArch::Qwen3, 0, 32, 5}));
  auto container = ModelContainer::load({dir.str(), {}});
  ASSERT_TRUE(container) << container.error().message;
  auto run = [&](uint64_t seed) {
    return container.value()->perform([&](const ModelContext& ctx) {
      GenerateParameters gp;
      gp.maxTokens = 10;
      gp.temperature = 0.8f;
      gp.topP = 0.9f;
      gp.repetitionPenalty = 1.2f;
      gp.repetitionContextSize = 64;
      gp.seed = seed;
      std::string out;
      auto info = ctx.generate(ctx.prepare(cleanupChat()).value(), gp,
                               {[&](const std::string& p) {
                                  out += p;
                                  return GenerationControl::Continue;
                                },
                                nullptr});
      EXPECT_TRUE(info);
      return out;
    });
  };
  EXPECT_EQ(run(7), run(7));

  struct Case { const char* name; std::string text; std::vector<std::string> names; };
  const Case cases[] = {
      {"qwen json", "ok <tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}\n</tool_call>", {"get_weather"}},
      {"gemma call", "<|tool_call>call:set_timer{minutes:5}<tool_call|> and <|tool_call>call:b{}<tool_call|>", {"set_timer", "b"}},
      {"unterminated", "<tool_call>{\"name\": \"x\"", {}},
      {"both forms, in the order written", "<|tool_call>call:a{}<tool_call|> <tool_call>{\"name\": \"b\"}</tool_call>", {"a", "b"}},
      {"a close tag before any open", "</tool_call><tool_call|> <tool_call>{\"name\": \"c\"}</tool_call>", {"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const auto& call : findToolCalls(c.text)) names.push_back(call.name);
    EXPECT_EQ(names, c.names);
    // Streamed a byte at a time: each call comes with the byte that closes it.
    ToolCallScanner scanner;
    std::vector<std::string> streamed;
    for (size_t i = 0; i < c.text.size(); ++i)
      for (const auto& call : scanner.push(c.text.substr(i, 1))) {
        streamed.push_back(call.name);
        EXPECT_EQ(c.text[i], '>') << "at byte " << i;
        EXPECT_EQ(findToolCalls(c.text.substr(0, i + 1)).size(), streamed.size()) << "at byte " << i;
        EXPECT_EQ(findToolCalls(c.text.substr(0, i)).size(), streamed.size() - 1) << "at byte " << i;
      }
    EXPECT_EQ(streamed, c.names);
  }
  auto args = findToolCalls(cases[0].text).at(0).arguments;
  EXPECT_EQ(args.stringOr("city", ""), "Paris");
}

TEST(Runtime, EmbeddingContainerAndErrors) {
  TempFolder dir("emb");
  TinyModelOptions o{TinyArch::Qwen3, 4, 32, 6};
  o.embedding = true;
  ASSERT_TRUE(writeTinyModel(dir.str(), o));
  auto e = EmbeddingContainer::load(dir.str(), {2, {}});
  ASSERT_TRUE(e) << e.error().message;
  auto v = e.value()->embed("hello there");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(int64_t(v->size()), e.value()->dimension());
  double norm = 0;
  for (float x : *v) norm += double(x) * x;
  EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);

  // Unknown extra end tokens are logged through the host's sink, not printed.
  std::vector<std::string> logged;
  setLogSink([&](LogLevel, std::string_view line) { logged.emplace_back(line); });
  auto c = ModelContainer::load({dir.str(), {"<not-a-token>"}});
  setLogSink(nullptr);
  ASSERT_TRUE(c);
  bool warned = false;
  for (const auto& l : logged) warned = warned || l.find("<not-a-token>") != std::string::npos;
  EXPECT_TRUE(warned);

  std::ofstream(dir.path / "config.json") << R"({"model_type": "whisper"})";
  auto bad = ModelContainer::load({dir.str(), {}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unsupported model_type \"whisper\"");
  auto missing = ModelContainer::load({(dir.path / "nope").string(), {}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("tokenizer.json"), std::string::npos);
}

namespace {

struct RunResult {
  std::string text;
  int64_t generated = 0;
  StopReason stop = StopReason::EndToken;
  int64_t reused = 0;
};

RunResult generateText(const ModelContext& ctx, const std::vector<int32_t>& prompt, bool reuse, const CancelFn& cancel = {}) {
  GenerateParameters gp;
  gp.maxTokens = 8;
  gp.prefillStepSize = 5;  // chunk edges that differ between a fresh and a resumed prompt
  gp.reusePrefix = reuse;
  RunResult r;
  auto info = ctx.generate(prompt, gp, {[&](const std::string& p) {
                                          r.text += p;
                                          return GenerationControl::Continue;
                                        },
                                        nullptr},
                           cancel);
  EXPECT_TRUE(info) << info.error().message;
  if (!info) return r;
  r.generated = info->generatedTokens;
  r.stop = info->stopReason;
  r.reused = info->reusedPromptTokens;
  return r;
}

size_t commonPrefix(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

TEST(Runtime, PrefixReuseGivesTheResultsOfAFreshRun) {
  for (TinyArch arch : {TinyArch::Qwen3, TinyArch::Gemma4}) {
    SCOPED_TRACE(archName(arch));
    TempFolder dir("prefix");
    ASSERT_TRUE(writeTinyModel(dir.str(), {arch, 4, 32, 12}));
    auto container = ModelContainer::load({dir.str(), {}}, {2, {}});
    ASSERT_TRUE(container) << container.error().message;
    container.value()->perform([&](const ModelContext& ctx) {
      auto chat = [&](const std::string& user) {
        ChatInput in = cleanupChat();
        in.messages[0].content = "Clean up the text. Keep the meaning, fix the grammar, drop filler words.";
        in.messages[1].content = user;
        return ctx.prepare(in).value();
      };
      const auto a = chat("um hello there"), b = chat("so the meeting is at noon");
      const size_t shared = commonPrefix(a, b);
      ASSERT_GE(shared, 12u);
      ASSERT_LT(shared, b.size());
      const auto firstRun = generateText(ctx, a, true);
      std::vector<int32_t> continued = a;  // the first run's output as the start of the next prompt
      const auto generated = ctx.tokenizer().encode(firstRun.text, false);
      continued.insert(continued.end(), generated.begin(), generated.end());
      continued.push_back(a.back());

      struct Step {
        const char* name;
        std::vector<int32_t> prompt;
        int64_t minReused;  // the cache may also match some of the tokens generated last
      };
      const Step steps[] = {
          {"same system prompt, other user text", b, int64_t(shared)},
          {"the same prompt again runs only its last token", b, int64_t(b.size() - 1)},
          {"a shorter prompt inside the cache", std::vector<int32_t>(a.begin(), a.begin() + 12), 11},
          {"back to the first prompt", a, 12},
          {"the first prompt and its output", continued, int64_t(a.size())},
      };
      for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const RunResult reused = generateText(ctx, s.prompt, true);
        const int64_t kept = ctx.cachedTokens();
        const RunResult fresh = generateText(ctx, s.prompt, false);
        EXPECT_EQ(fresh.reused, 0);
        EXPECT_GE(reused.reused, s.minReused);
        EXPECT_LE(reused.reused, int64_t(s.prompt.size()) - 1);
        EXPECT_EQ(reused.text, fresh.text);
        EXPECT_EQ(reused.generated, fresh.generated);
        EXPECT_EQ(reused.stop, fresh.stop);
        EXPECT_EQ(kept, ctx.cachedTokens());
        EXPECT_GE(kept, int64_t(s.prompt.size()));
      }

      // A cancelled prefill keeps the steps it finished; the next run resumes from there.
      ctx.resetCache();
      EXPECT_EQ(ctx.cachedTokens(), 0);
      int polls = 0;
      const RunResult cancelled = generateText(ctx, b, true, [&] { return ++polls > 13; });
      EXPECT_EQ(cancelled.stop, StopReason::Cancelled);
      const int64_t done = ctx.cachedTokens();
      EXPECT_GT(done, 0);
      EXPECT_EQ(done % 5, 0);
      EXPECT_LT(done, int64_t(b.size()));
      const RunResult resumed = generateText(ctx, b, true);
      EXPECT_EQ(resumed.reused, done);
      EXPECT_EQ(resumed.text, generateText(ctx, b, false).text);
    });
  }
}

TEST(Runtime, PrefixBeyondTheSlidingRingsRunsTheWholePrompt) {
  TempFolder dir("ring");
  ASSERT_TRUE(writeTinyModel(dir.str(), {TinyArch::Gemma4, 4, 32, 14}));
  auto container = ModelContainer::load({dir.str(), {}}, {2, {}});
  ASSERT_TRUE(container) << container.error().message;
  container.value()->perform([&](const ModelContext& ctx) {
    std::vector<int32_t> a;
    for (int i = 0; a.size() < size_t(ModelState::kRewindPositions + 60); ++i) a.push_back(int32_t(10 + (i * 37) % 200));
    std::vector<int32_t> b(a.begin(), a.begin() + 20);
    b.insert(b.end(), {11, 12, 13});
    GenerateParameters gp;
    gp.maxTokens = 3;
    gp.prefillStepSize = 8;
    auto first = ctx.generate(a, gp, {});
    ASSERT_TRUE(first) << first.error().message;
    std::string reusedText, freshText;
    auto collect = [](std::string& out) {
      return GenerationCallbacks{[&out](const std::string& p) {
                                   out += p;
                                   return GenerationControl::Continue;
                                 },
                                 nullptr};
    };
    auto reused = ctx.generate(b, gp, collect(reusedText));
    ASSERT_TRUE(reused) << reused.error().message;
    EXPECT_EQ(reused->reusedPromptTokens, 0) << "the rings no longer hold the window before position 20";
    gp.reusePrefix = false;
    auto fresh = ctx.generate(b, gp, collect(freshText));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(reusedText, freshText);
    EXPECT_EQ(reused->generatedTokens, fresh->generatedTokens);
  });
}
