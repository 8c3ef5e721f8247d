// bench_llm: the language-model engine's calls under their real time limits, on the real
// clock, with a random-weight model of the default model's shape (Gemma 4 E2B text, 4-bit,
// group 64).
//
// Random weights say nothing about when a real model stops, so each call first runs its
// exact prompt once through the runtime (greedy, as the engine decodes) and takes the first
// new token at the chosen output length as an extra end token; the model is then loaded
// again with that token, and the engine's call runs through the whole path and ends after
// that many tokens. Output lengths (tokens) are what the real calls typically write:
// cleanup = the input's tokens, intent = the input's tokens + 12 (the tool call around
// it), title = 8, summary = 60. The tokenizer has whole words of the prompts as tokens, so
// prompt lengths come close to the real tokenizer's (about 1.3 tokens per word). Each call
// runs twice: the repeat shows what a kept prompt prefix saves.
//   bench_llm [--dir DIR]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/settings_store.h"
#include "llm/cleanup_request.h"
#include "llm/intent.h"
#include "llm/llm_engine.h"
#include "llm/titles.h"
#include "ml/kernels.h"
#include "ml/sampling.h"
#include "ml/thread_pool.h"
#include "platform/clock.h"
#include "tinymodel/real_shape.h"

using namespace qv;
using json = nlohmann::ordered_json;

namespace {

const char* kModelId = "quorvel/Gemma4-E2B-text-4bit";

const char* kDictation =
    "okay so um can you send the quarterly report to anna and marcus by friday and tell them that the numbers for "
    "the north region are still missing because the export failed again last night";

const char* kMeeting =
    "Thanks everyone for joining. Today we want to settle the launch plan for the new sync feature. Priya, can you "
    "start with where the backend stands? Sure. The server changes are merged, the migration ran on staging without "
    "errors, and load tests look fine up to twice the expected traffic. The one open item is the retry logic on "
    "flaky networks, which Tom is finishing this week. Great. On the client side we still need the settings screen "
    "and the onboarding copy. Design sent the mockups yesterday. Then let's aim for a beta on the twentieth and a "
    "full release two weeks later if the crash rate stays below half a percent. Any objections? None. Good, I will "
    "send a summary and the dates to the whole team after this call.";

// Gemma 4's special tokens as its chat template writes them.
const std::vector<std::string> kSpecialTokens = {"<pad>", "<eos>", "<bos>", "<|turn>", "<turn|>", "<|tool>", "<tool|>",
                                                 "<|tool_call>", "<tool_call|>", "<|tool_response>",
                                                 "<tool_response|>", "<|channel>", "<channel|>", "<|think|>",
                                                 "<|\"|>", "<|image|>", "<|audio|>", "<|video|>"};

const std::string kMeta = "\xe2\x96\x81";  // the space symbol of byte-fallback vocabularies

bool isWordByte(unsigned char c) { return std::isalnum(c) || c == '\'' || c >= 0x80; }

// A byte-fallback BPE tokenizer.json whose vocabulary holds every word of `corpus`: each word
// is built by a chain of merges from its first symbol, words after a space before bare ones,
// so a text of these words comes out as one token per word and one per punctuation mark.
std::string wordTokenizerJson(const std::string& corpus, std::map<int32_t, std::string>& tokenTexts) {
  json vocab = json::object();
  int32_t next = 0;
  std::set<std::string> have;
  auto add = [&](const std::string& t) {
    if (!have.insert(t).second) return;
    vocab[t] = next;
    tokenTexts[next] = t;
    ++next;
  };
  for (const auto& t : kSpecialTokens) add(t);
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    add(name);
  }
  add(kMeta);
  for (char c = 32; c < 127; ++c)
    if (c != ' ') add(std::string(1, c));
  std::set<std::string> spaced, bare;
  for (size_t i = 0; i < corpus.size();) {
    const bool space = corpus[i] == ' ';
    size_t j = space ? i + 1 : i;
    while (j < corpus.size() && isWordByte(static_cast<unsigned char>(corpus[j]))) ++j;
    const size_t start = space ? i + 1 : i;
    if (j > start) {
      (space ? spaced : bare).insert(corpus.substr(start, j - start));
      i = j;
    } else {
      i = std::max(j, i + 1);
    }
  }
  json merges = json::array();
  auto chain = [&](std::string prefix, const std::string& word) {
    size_t k = 0;
    if (prefix.empty()) {
      const size_t n = (static_cast<unsigned char>(word[0]) < 0x80) ? 1 : 0;
      if (n == 0) return;  // starts with a non-ASCII byte: leave it to byte fallback
      prefix = word.substr(0, 1);
      k = 1;
    }
    for (; k < word.size(); ++k) {
      const std::string c = word.substr(k, 1);
      if (static_cast<unsigned char>(word[k]) >= 0x80) return;  // non-ASCII: stop the chain here
      const std::string joined = prefix + c;
      if (!have.count(joined)) {
        merges.push_back({prefix, c});
        add(joined);
      }
      prefix = joined;
    }
  };
  for (const auto& w : spaced) chain(kMeta, w);
  for (const auto& w : bare) chain("", w);
  json added = json::array();
  for (size_t i = 0; i < kSpecialTokens.size(); ++i)
    added.push_back({{"id", i}, {"content", kSpecialTokens[i]}, {"single_word", false}, {"lstrip", false},
                     {"rstrip", false}, {"normalized", false}, {"special", true}});
  json t = {{"version", "1.0"},
            {"added_tokens", added},
            {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", kMeta}}},
            {"pre_tokenizer", nullptr},
            {"post_processor", nullptr},
            {"decoder",
             {{"type", "Sequence"},
              {"decoders", json::array({{{"type", "Replace"}, {"pattern", {{"String", kMeta}}}, {"content", " "}},
                                        {{"type", "ByteFallback"}},
                                        {{"type", "Fuse"}}})}}},
            {"model", {{"type", "BPE"}, {"byte_fallback", true}, {"vocab", vocab}, {"merges", merges}}}};
  return t.dump();
}

template <class T>
T runTask(QCoro::Task<T>& task) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  QEventLoop loop;
  auto collect = [&]() -> QCoro::Task<void> {
    try {
      value.emplace(co_await task);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto c = collect();
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}
void runTask(QCoro::Task<void>& task) {
  auto wrapped = [&]() -> QCoro::Task<bool> {
    co_await task;
    co_return true;
  };
  auto w = wrapped();
  runTask(w);
}

class FixedFolder final : public llm::ModelFolderSource {
public:
  explicit FixedFolder(QString folder) : m_folder(std::move(folder)) {}
  QCoro::Task<QString> download(QString, QString, llm::ProgressCallback progress) override {
    if (progress) progress(1.0);
    co_return QString(m_folder);
  }

private:
  QString m_folder;
};

struct Call {
  std::string name;
  std::string tokenBudget;
  qint64 limitMs;
  QString system, user;
  ml::Value tools;
  int outputTokens;
  // Runs the engine's call; true when it returned the model's output (not a timeout/fallback).
  std::function<QCoro::Task<bool>(llm::LLMEngine&, int& streamed)> run;
};

struct Calibration {
  int64_t promptTokens = 0;
  double promptMs = 0;    // the prompt run alone
  double msPerToken = 0;  // each generated token
  int generated = 0;   // tokens before the stop token
  std::string stop;    // the stop token's text; empty: the model stopped on its own or none found
  std::string text;
};

// Greedy decoding exactly as the engine's generation does it (cleanup settings: no
// penalty), to find the token the call will write at position `length`.
Calibration calibrate(ml::ModelContainer& container, const Call& call,
                      const std::map<int32_t, std::string>& tokenTexts) {
  return container.perform([&](const ml::ModelContext& ctx) {
    Calibration c;
    ml::ChatInput input;
    input.messages = {{"system", call.system.toStdString()}, {"user", call.user.toStdString()}};
    input.tools = call.tools;
    ml::ValueDict extra;
    extra.set("enable_thinking", false);
    input.additionalContext = ml::Value(std::move(extra));
    auto prompt = ctx.prepare(input);
    if (!prompt) {
      std::fprintf(stderr, "%s: %s\n", call.name.c_str(), prompt.error().message.c_str());
      return c;
    }
    c.promptTokens = int64_t(prompt->size());
    const ml::TextModel& m = ctx.model();
    auto state = m.newState();
    std::vector<float> logits(size_t(m.info().vocabSize));
    const size_t step = 512;
    QElapsedTimer clock;
    clock.start();
    for (size_t at = 0; at < prompt->size(); at += step) {
      const size_t n = std::min(step, prompt->size() - at);
      if (!m.forward(*state, std::span(*prompt).subspan(at, n), at + n == prompt->size() ? logits.data() : nullptr,
                     nullptr))
        return c;
    }
    c.promptMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    const int64_t known = ctx.tokenizer().idLimit();
    const auto& eos = ctx.eosTokenIds();
    std::set<int32_t> seen;
    std::vector<int32_t> ids;
    for (int i = 0; i < call.outputTokens + 64; ++i) {
      for (int64_t k = known; k < m.info().vocabSize; ++k) logits[size_t(k)] = -1e30f;
      const int32_t next = ml::argmax(logits.data(), m.info().vocabSize);
      if (std::find(eos.begin(), eos.end(), next) != eos.end()) break;
      const auto text = tokenTexts.find(next);
      if (i >= call.outputTokens && !seen.count(next) && text != tokenTexts.end() &&
          ctx.tokenizer().tokenId(text->second) == next) {
        c.stop = text->second;
        break;
      }
      seen.insert(next);
      ids.push_back(next);
      if (!m.forward(*state, std::span(&next, 1), logits.data(), nullptr)) break;
    }
    c.generated = int(ids.size());
    if (!ids.empty()) c.msPerToken = double(clock.nsecsElapsed()) / 1e6 / double(ids.size());
    c.text = ctx.tokenizer().decode(ids);
    return c;
  });
}

double loadAverage() {
  double l = 0;
  std::ifstream("/proc/loadavg") >> l;
  return l;
}

std::string uptimeLine() {
  std::string line;
  std::ifstream in("/proc/loadavg");
  std::getline(in, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string dir = (std::filesystem::temp_directory_path() / "qv_bench_llm").string();
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("system: kernels %s | physical cores %d | load average (1, 5, 15 min, runnable/all) %s\n",
              ml::kernels().name, ml::physicalCoreCount(), uptimeLine().c_str());

  const std::string folder = dir + "/gemma4-e2b-text-4bit";
  if (!std::filesystem::exists(folder + "/model.safetensors")) {
    QElapsedTimer tw;
    tw.start();
    tinymodel::RealShapeStats stats;
    if (!tinymodel::writeRealShapeModel(folder, tinymodel::RealShape::Gemma4E2B, 4, 64, &stats)) {
      std::fprintf(stderr, "cannot write %s\n", folder.c_str());
      return 1;
    }
    std::printf("wrote %s: %.2f GiB in %.1f s\n", folder.c_str(), double(stats.fileBytes) / (1 << 30),
                double(tw.elapsed()) / 1000);
  }

  MemorySettingsStore settings;
  const ml::Value& tools = llm::dictationIntentTools();
  const auto& titleSpec = llm::titleGenerationSpec();
  const auto& summarySpec = llm::summaryGenerationSpec();
  const QString dictation = QString::fromUtf8(kDictation);
  const QString meeting = QString::fromUtf8(kMeeting);
  const QString cleanupSystem = llm::cleanupSystemMessage({"Anna", "Marcus"}, std::nullopt, std::nullopt).text;
  const QString intentSystem =
      llm::intentSystemMessage(settings, {"Anna", "Marcus"}, QString("org.gnome.Evolution"), QString("Evolution"));

  // The tokenizer learns every word of the prompts, as a real vocabulary of 262k tokens
  // would hold them.
  std::string corpus = cleanupSystem.toStdString() + " " + intentSystem.toStdString() + " " +
                       titleSpec.systemMessage.toStdString() + " " + summarySpec.systemMessage.toStdString() + " " +
                       titleSpec.userLabel.toStdString() + " " + summarySpec.userLabel.toStdString() + " " +
                       kDictation + " " + kMeeting + " " + ml::toJson(tools) + " user model system declaration response";
  std::map<int32_t, std::string> tokenTexts;
  {
    std::ofstream(folder + "/tokenizer.json", std::ios::trunc) << wordTokenizerJson(corpus, tokenTexts);
    std::ofstream(folder + "/tokenizer_config.json", std::ios::trunc)
        << R"({"bos_token": "<bos>", "eos_token": "<eos>", "pad_token": "<pad>"})";
    std::filesystem::copy_file(QV_SOURCE_DIR "/tests/ml/fixtures/gemma4_chat_template.jinja",
                               folder + "/chat_template.jinja", std::filesystem::copy_options::overwrite_existing);
  }

  SystemClock clock;
  FixedFolder source(QString::fromStdString(folder));
  std::vector<std::string> extraStops;
  std::shared_ptr<ml::ModelContainer> lastContainer;
  llm::LLMEngine::Dependencies deps{clock, source, settings, nullptr, {}, {}};
  deps.factory = [&](const ml::ModelConfiguration& config, bool multimodal, const ml::ProgressFn& progress) {
    ml::ModelConfiguration c = config;
    for (const auto& s : extraStops) c.extraEosTokens.push_back(s);
    auto r = llm::runtimeModelFactory()(c, multimodal, progress);
    if (r) lastContainer = r.value();
    return r;
  };
  llm::LLMEngine engine(deps);

  std::vector<double> loadMs;
  auto load = [&]() -> bool {
    QElapsedTimer t;
    t.start();
    auto task = engine.loadModelWithProgress(kModelId, {});
    try {
      runTask(task);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "load failed: %s\n", e.what());
      return false;
    }
    loadMs.push_back(double(t.nsecsElapsed()) / 1e6);
    return true;
  };
  if (!load()) return 1;  // warms the page cache
  loadMs.clear();

  auto cleanup = [&, dictation](llm::LLMEngine& e, int& streamed) -> QCoro::Task<bool> {
    try {
      auto t = e.cleanup(dictation, {"Anna", "Marcus"}, std::nullopt, std::nullopt, 3000,
                         [&streamed](const QString&) { ++streamed; });
      co_await t;
      co_return true;
    } catch (const llm::LLMError&) {
      co_return false;
    }
  };
  auto intent = [&, dictation](llm::LLMEngine& e, int&) -> QCoro::Task<bool> {
    try {
      auto t = e.classifyIntent(dictation, {"Anna", "Marcus"}, QString("org.gnome.Evolution"), QString("Evolution"),
                                5000);
      co_await t;
      co_return true;
    } catch (const llm::LLMError&) {
      co_return false;
    }
  };
  auto title = [&, meeting](qint64 limit) {
    return [&, meeting, limit](llm::LLMEngine& e, int&) -> QCoro::Task<bool> {
      auto t = e.generateTitle(meeting, limit);
      const QString got = co_await t;
      co_return got != llm::fallbackRecordingTitle(meeting, clock.now());
    };
  };
  auto summary = [&, meeting](llm::LLMEngine& e, int&) -> QCoro::Task<bool> {
    auto t = e.summarize(meeting, 2000);
    const auto got = co_await t;
    co_return got.has_value();
  };

  int dictationTokens = 0;
  lastContainer->perform([&](const ml::ModelContext& ctx) {
    dictationTokens = int(ctx.tokenizer().encode(kDictation).size());
    return 0;
  });

  const QString titleUser = llm::shortGenerationUserMessage(titleSpec, meeting);
  const QString summaryUser = llm::shortGenerationUserMessage(summarySpec, meeting);
  std::vector<Call> calls = {
      {"cleanup", "none (end token)", 3000, cleanupSystem, dictation, ml::Value(), dictationTokens, cleanup},
      {"intent", "none (end token)", 5000, intentSystem, dictation, tools, dictationTokens + 12, intent},
      {"title (segment)", "stop > 100 chars", 500, titleSpec.systemMessage, titleUser, ml::Value(), 8, title(500)},
      {"title (recording)", "stop > 100 chars", 3000, titleSpec.systemMessage, titleUser, ml::Value(), 8,
       title(3000)},
      {"summary", "stop > 500 chars", 2000, summarySpec.systemMessage, summaryUser, ml::Value(), 60, summary},
  };

  struct Row {
    std::string call, budget, run, result;
    qint64 limitMs;
    int64_t promptTokens;
    int tokens;  // < 0: not known
    double promptMs, msPerToken;
    double ms;
    bool within;
    double load;
  };
  std::vector<Row> rows;
  for (auto& call : calls) {
    extraStops.clear();
    if (!load()) return 1;
    const Calibration cal = calibrate(*lastContainer, call, tokenTexts);
    if (!cal.stop.empty()) extraStops.push_back(cal.stop);
    if (!load()) return 1;
    for (const char* run : {"first", "repeat"}) {
      int streamed = 0;
      QElapsedTimer t;
      t.start();
      auto task = call.run(engine, streamed);
      const bool produced = runTask(task);
      const double ms = double(t.nsecsElapsed()) / 1e6;
      const int tokens = produced ? cal.generated : call.name == "cleanup" ? streamed : -1;
      rows.push_back({call.name, call.tokenBudget, run, produced ? "output" : "timeout", call.limitMs, cal.promptTokens,
                      tokens, cal.promptMs, cal.msPerToken, ms, produced && ms <= double(call.limitMs),
                      loadMs.back()});
      std::printf("  %-18s %-6s %8.0f ms  %s  (load average %.1f)\n", call.name.c_str(), run, ms,
                  produced ? "output" : "timed out", loadAverage());
    }
  }

  std::printf("\n%-18s %-6s %-17s %8s %10s %7s %-8s %-13s %7s %9s %9s\n", "call", "run", "token budget", "limit ms",
              "measured ms", "tokens", "result", "within budget", "prompt", "prompt ms", "ms/token");
  for (const auto& r : rows) {
    const std::string tokens = r.tokens < 0 ? "-" : std::to_string(r.tokens);
    std::printf("%-18s %-6s %-17s %8lld %10.0f %7s %-8s %-13s %7lld %9.0f %9.1f\n", r.call.c_str(), r.run.c_str(),
                r.budget.c_str(), static_cast<long long>(r.limitMs), r.ms, tokens.c_str(), r.result.c_str(),
                r.within ? "yes" : "no", static_cast<long long>(r.promptTokens), r.promptMs, r.msPerToken);
  }
  double worst = 0, sum = 0;
  for (double v : loadMs) {
    worst = std::max(worst, v);
    sum += v;
  }
  std::printf("%-18s %-6s %-17s %8s %10.0f %7s %-8s %-13s\n", "model load", "mean", "-", "none",
              sum / double(loadMs.size()), "-", "-", worst <= 15000 ? "yes" : "no");
  std::printf("\ntokens: generated before the end (a timeout: pieces streamed, where the call streams). prompt: tokens of\n"
              "the rendered chat; prompt ms and ms/token: the same prompt run alone, greedy, on the same model.\n"
              "model load: %zu warm loads, worst %.0f ms; it has no time limit, a dictation waits up to 15000 ms for it.\n",
              loadMs.size(), worst);
  std::printf("load average at the end: %s\n", uptimeLine().c_str());
  return 0;
}
