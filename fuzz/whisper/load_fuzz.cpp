// Any bytes as one file of a speech model folder whose other files are valid. The first byte
// picks the file: config.json, preprocessor_config.json, generation_config.json, or the JSON
// header of model.safetensors (put in front of the valid model's tensor bytes). Loading must
// fail with a message or give a model whose alignment heads lie inside the decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"
#include "ml/whisper/whisper.h"

namespace {

const char* const kFiles[] = {"config.json", "preprocessor_config.json", "generation_config.json", "model.safetensors"};

// The valid file with its JSON header replaced by `header`.
std::string withHeader(const std::string& file, const std::string& header) {
  uint64_t n = 0;
  std::memcpy(&n, file.data(), 8);
  std::string out(8, '\0');
  const uint64_t len = header.size();
  std::memcpy(out.data(), &len, 8);
  return out + header + file.substr(8 + size_t(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const auto& fx = qv::fuzz::WhisperFixture::get();
  const std::string name = kFiles[data[0] % 4];
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string& original = fx.files.at(name);
  const std::string path = fx.folder + "/" + name;
  qv::fuzz::WhisperFixture::writeFile(path, name == "model.safetensors" ? withHeader(original, payload) : payload);
  auto m = qv::ml::whisper::WhisperModel::load(fx.folder, 1);
  if (m) {
    const auto& c = (*m)->config();
    for (auto [layer, head] : (*m)->alignmentHeads())
      if (layer < 0 || layer >= c.decoderLayers || head < 0 || head >= c.decoderHeads) __builtin_trap();
  } else if (m.error().message.empty()) {
    __builtin_trap();
  }
  qv::fuzz::WhisperFixture::writeFile(path, original);
  return 0;
}
