// A test fixture with a fresh directory for the test's files, removed with everything in
// it when the test ends. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ziphost {

class ScratchDirTest : public ::testing::Test {
 protected:
  // The directory is "/tmp/<name>.XXXXXX", so a leftover one says which test made it.
  explicit ScratchDirTest(const std::string& name) : dir_(Make(name)) {}
  ~ScratchDirTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string dir_;

 private:
  // Without a directory a test would write wherever its paths then point: stop instead.
  static std::string Make(const std::string& name) {
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror(("mkdtemp " + pattern).c_str());
      std::abort();
    }
    return pattern;
  }
};

}  // namespace ziphost
