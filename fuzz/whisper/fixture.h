// The folder of a small valid speech model, written once per fuzzing process into a fresh
// temporary folder, and the bytes of each of its files.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tinywhisper/tiny_whisper.h"

namespace qv::fuzz {

struct WhisperFixture {
  std::string folder;
  qv::tinywhisper::TinyWhisper model;
  std::map<std::string, std::string> files;  // file name -> bytes

  static const WhisperFixture& get() {
    static const WhisperFixture f = make();
    return f;
  }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }

private:
  static WhisperFixture make() {
    WhisperFixture f;
    char dir[] = "/tmp/qv_whisper_fuzz_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    f.folder = dir;
    qv::tinywhisper::TinyWhisperOptions o;
    o.dModel = 8;
    o.heads = 2;
    o.encoderLayers = 1;
    o.decoderLayers = 2;
    o.ffn = 16;
    o.targetPositions = 64;
    o.alignmentHeads = {{1, 0}};
    if (!qv::tinywhisper::writeTinyWhisper(f.folder, o, &f.model)) std::abort();
    for (const auto& e : std::filesystem::directory_iterator(f.folder)) {
      std::ifstream in(e.path(), std::ios::binary);
      f.files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The folder goes when the fuzzer exits, however it ends normally.
    static std::string atExitFolder;
    atExitFolder = f.folder;
    std::atexit([] { std::filesystem::remove_all(atExitFolder); });
    return f;
  }
};

}  // namespace qv::fuzz
