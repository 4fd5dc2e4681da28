#include "pack/lz_huffman.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace {

// One item of the package-merge lists: a leaf (a symbol) or a package of two
// items of the list one level below.
struct PmItem {
  uint64_t weight;
  int32_t left;   // leaf: -1 - symbol index in `order`; package: item index
  int32_t right;  // package only
};

}  // namespace

void BuildCodeLengths(const uint32_t* freqs, int count, int maxLength, uint8_t* lengths) {
  std::vector<int> order;
  for (int i = 0; i < count; i++) {
    lengths[i] = 0;
    if (freqs[i] != 0) order.push_back(i);
  }
  int n = int(order.size());
  if (n == 0) return;
  if (n == 1) {
    lengths[order[0]] = 1;
    return;
  }
  assert((1 << maxLength) >= n);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return freqs[a] < freqs[b]; });

  // Boundary-free package-merge: level 1 (deepest) starts with the leaves; each
  // further level merges the leaves with the pairs of the level below. The
  // cheapest 2n-2 items of the last level select, through their packages, how
  // many times each leaf is used, which is its code length.
  std::vector<PmItem> items;
  items.reserve(size_t(2 * n) * maxLength + n);
  std::vector<int> prev, cur;
  for (int i = 0; i < n; i++) {
    items.push_back({freqs[order[i]], -1 - i, 0});
    prev.push_back(i);
  }
  for (int level = 1; level < maxLength; level++) {
    cur.clear();
    size_t leaf = 0, pair = 0;
    while (leaf < size_t(n) || pair + 1 < prev.size()) {
      bool takeLeaf;
      if (pair + 1 >= prev.size()) {
        takeLeaf = true;
      } else if (leaf >= size_t(n)) {
        takeLeaf = false;
      } else {
        uint64_t pw = items[prev[pair]].weight + items[prev[pair + 1]].weight;
        takeLeaf = freqs[order[leaf]] <= pw;
      }
      if (takeLeaf) {
        items.push_back({freqs[order[leaf]], -1 - int32_t(leaf), 0});
        leaf++;
      } else {
        items.push_back({items[prev[pair]].weight + items[prev[pair + 1]].weight,
                         prev[pair], prev[pair + 1]});
        pair += 2;
      }
      cur.push_back(int(items.size()) - 1);
    }
    std::swap(prev, cur);
  }
  assert(prev.size() >= size_t(2 * n - 2));
  std::vector<int> depth(n, 0);
  std::vector<int> stack;
  for (int i = 0; i < 2 * n - 2; i++) stack.push_back(prev[i]);
  while (!stack.empty()) {
    const PmItem& it = items[stack.back()];
    stack.pop_back();
    if (it.left < 0) {
      depth[-1 - it.left]++;
    } else {
      stack.push_back(it.left);
      stack.push_back(it.right);
    }
  }
  for (int i = 0; i < n; i++) lengths[order[i]] = uint8_t(depth[i]);
}

void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int lenCount[kMaxCodeLength + 1] = {};
  for (int i = 0; i < count; i++) lenCount[lengths[i]]++;
  lenCount[0] = 0;
  uint32_t next[kMaxCodeLength + 2] = {};
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; len++) {
    code = (code + lenCount[len - 1]) << 1;
    next[len] = code;
  }
  for (int i = 0; i < count; i++) {
    codes[i] = lengths[i] ? uint16_t(next[lengths[i]]++) : 0;
  }
}
