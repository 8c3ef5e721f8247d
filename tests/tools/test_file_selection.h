// One test executable holds every test file of a folder; CTest runs it once per file with
// --qv-test-file=NAME[,NAME...] so each file stays its own test, run in parallel with the others.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv::test {

// Removes --qv-test-file=... from argv (before Qt and GoogleTest see it) and returns its names.
inline std::vector<std::string> takeTestFileArgument(int& argc, char** argv) {
  static constexpr char kFlag[] = "--qv-test-file=";
  std::vector<std::string> names;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
      std::string list = argv[i] + sizeof kFlag - 1;
      for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) names.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      argv[out++] = argv[i];
    }
  }
  argv[out] = nullptr;
  argc = out;
  return names;
}

// GoogleTest's filter patterns: '*' and '?' wildcards, ':'-separated alternatives.
inline bool matchesPattern(const char* pattern, const char* name) {
  if (*pattern == '\0' || *pattern == ':') return *name == '\0';
  if (*pattern == '*') return matchesPattern(pattern + 1, name) || (*name && matchesPattern(pattern, name + 1));
  return *name && (*pattern == '?' || *pattern == *name) && matchesPattern(pattern + 1, name + 1);
}

inline bool matchesAnyPattern(const std::string& patterns, const std::string& name) {
  for (size_t start = 0; start <= patterns.size();) {
    if (matchesPattern(patterns.c_str() + start, name.c_str())) return true;
    const size_t colon = patterns.find(':', start);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

inline std::string baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Narrows the run to the tests defined in the named files, on top of any --gtest_filter given.
// Returns false (after saying why) when a file has no tests or shares a test name with another
// file, since either would make a file's entry run the wrong tests.
inline bool selectTestFiles(const std::vector<std::string>& files) {
  if (files.empty()) return true;
  const std::set<std::string> wanted(files.begin(), files.end());
  std::map<std::string, std::string> fileOfName;
  std::set<std::string> filesSeen;
  std::string filter;
  bool ok = true;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      const std::string file = baseName(info.file());
      const std::string name = std::string(suite.name()) + "." + info.name();
      auto [it, fresh] = fileOfName.emplace(name, file);
      const bool mine = wanted.count(file) > 0;
      if (!fresh && it->second != file && (mine || wanted.count(it->second))) {
        std::fprintf(stderr, "test %s is defined in both %s and %s\n", name.c_str(), it->second.c_str(),
                     file.c_str());
        ok = false;
      }
      if (!mine) continue;
      filesSeen.insert(file);
      if (fresh) filter += (filter.empty() ? "" : ":") + name;
    }
  }
  for (const std::string& file : wanted) {
    if (!filesSeen.count(file)) {
      std::fprintf(stderr, "no tests from %s in this executable\n", file.c_str());
      ok = false;
    }
  }
  const std::string given = GTEST_FLAG_GET(filter);
  // A filter given on the command line narrows further: keep our names that its positive
  // patterns match, then append its negative part.
  std::string combined = filter;
  if (given != "*" && !given.empty()) {
    const size_t minus = given.find('-');
    const std::string positive = given.substr(0, minus);
    if (!positive.empty() && positive != "*") {
      // Keep only our names that the given positive patterns also match.
      std::string narrowed;
      size_t start = 0;
      while (start <= filter.size()) {
        size_t colon = filter.find(':', start);
        if (colon == std::string::npos) colon = filter.size();
        const std::string name = filter.substr(start, colon - start);
        if (!name.empty() && matchesAnyPattern(positive, name))
          narrowed += (narrowed.empty() ? "" : ":") + name;
        start = colon + 1;
      }
      combined = narrowed.empty() ? "-*" : narrowed;
    }
    if (minus != std::string::npos && combined != "-*") combined += given.substr(minus);
  }
  GTEST_FLAG_SET(filter, combined);
  return ok;
}

}  // namespace qv::test
