/*
 * Turns command-line paths into the list of entries an archive stores. ScanSources checks that
 * each named path exists and derives its stored name with StoredNameOf. It then hands the path to
 * one shared Walker, which recurses depth-first through folders. The Walker records each regular
 * file and folder once under its stored name and turns unreadable or unsupported entries into
 * warnings. IsWindowsFileName stands apart: it checks a finished stored name, one component at a
 * time, against what Windows can create.
 */
#include "pack/source_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "archive/format.h"

// Splits on '/' and drops empty and "." components, so "a/./b/" returns "a\b". A leading '/' or
// any ".." switches to the last component of the resolved real path, so "../app" resolves to
// something like "/home/u/app" and returns "app".
std::string StoredNameOf(const std::string& path) {
  std::vector<std::string> parts;
  bool climbs = !path.empty() && path[0] == '/';
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    if (part == "..") climbs = true;
    else if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  if (climbs) {
    char* real = realpath(path.c_str(), nullptr);
    // When the path cannot be resolved, the last lexical component is used instead:
    // "/tmp/x/../app" gives "app".
    if (real == nullptr) return parts.empty() ? std::string() : parts.back();
    std::string r(real);
    std::free(real);
    const size_t slash = r.rfind('/');
    // For "/" the real path is "/" itself, so the text after the slash is empty and the folder's
    // contents go to the top.
    return slash == std::string::npos ? r : r.substr(slash + 1);
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out.push_back('\\');
    out += p;
  }
  return out;
}

namespace {

// State of one scan: the file to leave out, the result being filled and every stored name already
// added. The set is shared across all paths, so overlapping arguments store each name once.
struct Walker {
  uint64 skipDevice;
  uint64 skipInode;
  ScanResult* result;
  std::set<std::string> seen;

  void Add(const std::string& diskPath, const std::string& name, const struct stat& st, bool isDir) {
    // An empty name (a root such as ".") never becomes an item. For a duplicate name the first
    // item found is kept.
    if (name.empty() || !seen.insert(name).second) return;
    SourceItem item;
    item.diskPath = diskPath;
    item.storedName = name;
    item.isDirectory = isDir;
    item.size = isDir ? 0 : static_cast<uint64>(st.st_size);
    item.attributes = isDir ? kAttrDirectory : kAttrArchive;
    // Read-only follows the owner's write bit only.
    if ((st.st_mode & S_IWUSR) == 0) item.attributes |= kAttrReadOnly;
    item.mtimeSeconds = st.st_mtim.tv_sec;
    item.mtimeNanos = static_cast<uint32>(st.st_mtim.tv_nsec);
    result->items.push_back(item);
  }

  // `name` is the stored name of `diskPath` (empty for a root such as ".").
  void Visit(const std::string& diskPath, const std::string& name) {
    struct stat st;
    if (lstat(diskPath.c_str(), &st) != 0) {
      result->warnings.push_back("cannot read " + diskPath + ": " + std::strerror(errno));
      return;
    }
    // A link is followed only to a regular file, and the target's stat replaces the link's, so
    // size and time come from the target. Dangling links and links to folders are skipped with a
    // warning.
    if (S_ISLNK(st.st_mode)) {
      struct stat target;
      if (stat(diskPath.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
        result->warnings.push_back("skipped link " + diskPath);
        return;
      }
      st = target;
    }
    // This is compared after links are followed, so a link to the excluded file is left out too.
    if (static_cast<uint64>(st.st_dev) == skipDevice && static_cast<uint64>(st.st_ino) == skipInode) return;
    if (S_ISREG(st.st_mode)) {
      Add(diskPath, name, st, false);
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      result->warnings.push_back("skipped special file " + diskPath);
      return;
    }
    DIR* dir = opendir(diskPath.c_str());
    if (dir == nullptr) {
      result->warnings.push_back("cannot read " + diskPath + ": " + std::strerror(errno));
      return;
    }
    std::vector<std::string> children;
    while (struct dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) children.push_back(e->d_name);
    }
    closedir(dir);
    // Bytewise sorting makes the order independent of the order readdir returns.
    std::sort(children.begin(), children.end());
    const std::string prefix = diskPath.empty() || diskPath.back() == '/' ? diskPath : diskPath + "/";
    // Children recurse before the folder's own Add, so the folder entry follows its contents.
    // Under a root with an empty name, the children's stored names start at the top.
    for (const std::string& c : children) Visit(prefix + c, name.empty() ? c : name + "\\" + c);
    Add(diskPath, name, st, true);
  }
};

}  // namespace

// A named path must exist (stat follows links) or the whole scan fails, and items from earlier
// paths stay in result. Problems inside a walked tree only add warnings.
bool ScanSources(const std::vector<std::string>& paths, uint64 skipDevice, uint64 skipInode,
                 ScanResult* result, std::string* error) {
  Walker w{skipDevice, skipInode, result, {}};
  for (const std::string& p : paths) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
      *error = "cannot find " + p + ": " + std::strerror(errno);
      return false;
    }
    w.Visit(p, StoredNameOf(p));
  }
  return true;
}

// Each '\'-separated component is checked for forbidden or control characters, then for a trailing
// blank or dot. Then the part before its first dot is compared with the device names, ignoring
// case. Example: "docs\Com3.txt" fails on "COM3", while "COM0" passes.
bool IsWindowsFileName(const std::string& storedName, std::string* why) {
  size_t i = 0;
  while (i <= storedName.size()) {
    size_t j = storedName.find('\\', i);
    if (j == std::string::npos) j = storedName.size();
    const std::string part = storedName.substr(i, j - i);
    for (unsigned char c : part) {
      if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) {
        *why = "the character " + (c < 0x20 ? "with code " + std::to_string(c) : "'" + std::string(1, c) + "'");
        return false;
      }
    }
    if (!part.empty() && (part.back() == ' ' || part.back() == '.')) {
      *why = "a name ending in a blank or a dot";
      return false;
    }
    std::string stem = part.substr(0, part.find('.'));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                          stem[3] >= '1' && stem[3] <= '9';
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || numbered) {
      *why = "the device name " + stem;
      return false;
    }
    i = j + 1;
  }
  return true;
}
