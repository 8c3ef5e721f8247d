#pragma once
// A tiny Llama-shaped model whose next token depends only on the current one: layer
// outputs are zero, embeddings one-hot by (id mod hidden size) and the output head picks
// a fixed successor. So greedy decoding follows a known chain: "a", "b", "c" and then
// the end token, or "a", "b" for ever.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstring>
#include <string>

#include "tinymodel/tiny_model.h"

namespace qv::llm::test {

inline int tokenId(const QString& folder, const QString& text) {
  QFile f(folder + "/tokenizer.json");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const auto vocab = QJsonDocument::fromJson(f.readAll()).object().value("model").toObject().value("vocab").toObject();
  return vocab.contains(text) ? vocab.value(text).toInt() : -1;
}

// Writes the model; `stops` false gives the model that never emits the end token.
inline bool writeRiggedModel(const QString& folder, bool stops) {
  using namespace qv::tinymodel;
  TinyModelOptions options;
  options.arch = TinyArch::Llama;
  if (!writeTinyModel(folder.toStdString(), options)) return false;
  const int a = tokenId(folder, "a"), b = tokenId(folder, "b"), c = tokenId(folder, "c");
  const int eos = 2;
  if (a < 0 || b < 0 || c < 0) return false;

  QFile file(folder + "/model.safetensors");
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = file.readAll();
  uint64_t headerLen = 0;
  std::memcpy(&headerLen, bytes.constData(), 8);
  const QJsonObject header = QJsonDocument::fromJson(bytes.mid(8, qsizetype(headerLen))).object();
  const qsizetype base = 8 + qsizetype(headerLen);
  const int64_t H = 64;
  const uint16_t one = 0x3C00, ten = 0x4900;
  auto tensor = [&](const QString& name, int64_t& rows, int64_t& cols) -> uint16_t* {
    const QJsonObject t = header.value(name).toObject();
    if (t.value("dtype").toString() != "F16") return nullptr;
    const auto shape = t.value("shape").toArray();
    rows = shape.at(0).toInteger();
    cols = shape.size() > 1 ? shape.at(1).toInteger() : 1;
    return reinterpret_cast<uint16_t*>(bytes.data() + base + t.value("data_offsets").toArray().at(0).toInteger());
  };
  int64_t rows = 0, cols = 0;
  for (auto it = header.begin(); it != header.end(); ++it) {
    const QString& name = it.key();
    uint16_t* w = name == "__metadata__" ? nullptr : tensor(name, rows, cols);
    if (!w) continue;
    const bool zero = name.endsWith("o_proj.weight") || name.endsWith("down_proj.weight") ||
                      name == "lm_head.weight" || name == "model.embed_tokens.weight";
    if (zero) std::memset(w, 0, size_t(rows * cols) * 2);
    if (name == "model.norm.weight")
      for (int64_t i = 0; i < rows; ++i) w[i] = one;
  }
  uint16_t* embed = tensor("model.embed_tokens.weight", rows, cols);
  if (!embed || cols != H) return false;
  for (int64_t t = 0; t < rows; ++t) embed[t * H + t % H] = one;
  uint16_t* head = tensor("lm_head.weight", rows, cols);
  if (!head) return false;
  auto successor = [&](int64_t cls, int next) { head[int64_t(next) * H + cls] = ten; };
  // Every class goes to "a"; a -> b; b -> c (or back to a); c -> end.
  for (int64_t k = 0; k < H; ++k) {
    if (k == a % H || k == b % H || k == c % H) continue;
    successor(k, a);
  }
  successor(a % H, b);
  successor(b % H, stops ? c : a);
  successor(c % H, eos);
  file.seek(0);
  return file.write(bytes) == bytes.size();
}

}  // namespace qv::llm::test
