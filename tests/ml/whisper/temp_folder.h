// A fresh, empty scratch folder path for one test of this process.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

namespace qv::ml::whisper::test {

inline std::string tempFolder(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("qv_whisper_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  return p.string();
}

}  // namespace qv::ml::whisper::test
