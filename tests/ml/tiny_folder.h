// A temporary folder per test, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace qv::ml::test {

struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(const std::string& tag) {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("qv_ml_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string str() const { return path.string(); }
};

}  // namespace qv::ml::test
