// A fresh temporary folder that is the current directory for the lifetime of
// the object; removed (with everything in it) afterwards.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace testkit {

class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    old_ = fs::current_path();
    std::random_device rd;
    for (;;) {
      path_ = fs::temp_directory_path() / ("vyx_t_" + std::to_string(rd()));
      std::error_code ec;
      if (fs::create_directory(path_, ec)) break;
    }
    fs::current_path(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    // Read-only files are made writable first so that Windows can remove them.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink())
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Path with "\" separators, relative to the folder.
  static std::filesystem::path Native(const std::string& rel) {
    std::string s = rel;
    for (char& c : s)
      if (c == '\\') c = '/';
    return std::filesystem::u8path(s);
  }
  void Write(const std::string& rel, const std::string& data) {
    auto p = path_ / Native(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  void WriteBytes(const std::string& rel, const std::vector<uint8_t>& data) {
    Write(rel, std::string(data.begin(), data.end()));
  }
  std::string Read(const std::string& rel) const {
    std::ifstream f(path_ / Native(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool Exists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path_ / Native(rel), ec));
  }
  // Creates a subfolder and returns its absolute path (native separators).
  std::string Make(const std::string& rel) {
    auto p = path_ / Native(rel);
    std::filesystem::create_directories(p);
    return p.string();
  }
  std::string Path() const { return path_.string(); }
  // Every file and folder below the root, relative, "/" separated, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      out.push_back(std::filesystem::relative(it->path(), path_).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path path_;
};

}  // namespace testkit
