// qv_tinywhisper: writes a tiny random-weight Whisper model folder.
//   qv_tinywhisper <folder> [--mels 80|128] [--multilingual] [--f32] [--seed N] [--text "what it says"]
// With --text the model ignores the audio and transcribes every window as that text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tiny_whisper.h"

int main(int argc, char** argv) {
  using namespace qv::tinywhisper;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [--mels N] [--multilingual] [--f32] [--seed S] [--text T]\n", argv[0]);
    return 2;
  }
  TinyWhisperOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--mels" && hasValue) o.mels = std::atoi(argv[++i]);
    else if (a == "--seed" && hasValue) o.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--text" && hasValue) o.forcedText = argv[++i];
    else if (a == "--multilingual") o.multilingual = true;
    else if (a == "--f32") o.dtype = qv::ml::DType::F32;
    else {
      std::fprintf(stderr, "unknown or incomplete option %s\n", a.c_str());
      return 2;
    }
  }
  if (!writeTinyWhisper(argv[1], o)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("wrote a tiny Whisper model to %s\n", argv[1]);
  return 0;
}
