/*
 * Implements the asset table as binary searches over constant spans: the constructor builds, once,
 * a key-sorted index vector for the entries and one for the per-page hash lists, and fetch_asset
 * and page_csp_hashes look keys up through them. fetch_asset Brotli-decodes the stored bytes on
 * every call, while list_assets hands out the stored bytes undecoded, in table order.
 */
#include "src/assets/asset_table.h"

#include <algorithm>
#include <numeric>

#include "platform/brotli/brotli.h"

namespace vq {
namespace {

// Indexes of `items`, ordered by key; equal keys keep their table order, so
// a lookup finds the first of them.
template <class Item>
std::vector<size_t> order_by_key(std::span<const Item> items) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Stable so that equal keys keep table order; for keys "/b", "/a", "/a" the order is 1, 2, 0,
  // and a lookup of "/a" reaches index 1.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return items[a].key < items[b].key; });
  return order;
}

template <class Item>
const Item* find_by_key(std::span<const Item> items, const std::vector<size_t>& order,
                        std::string_view key) {
  // Lower_bound needs `order` sorted by the same byte comparison of keys, which order_by_key
  // guarantees.
  const auto it = std::lower_bound(order.begin(), order.end(), key,
                                   [&](size_t i, std::string_view k) { return items[i].key < k; });
  // The first position not below `key` holds another key, or none is left: the key is absent.
  if (it == order.end() || items[*it].key != key) return nullptr;
  return &items[*it];
}

void append_hashes(std::vector<shell::CspSourceHash>& out, std::span<const AssetCspHash> hashes) {
  for (const AssetCspHash& hash : hashes) {
    out.push_back({hash.kind, std::string(hash.source)});
  }
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries,
                       std::span<const AssetCspHash> global_hashes,
                       std::span<const AssetPageHashes> page_hashes)
    : entries_(entries),
      global_hashes_(global_hashes),
      page_hashes_(page_hashes),
      entries_by_key_(order_by_key(entries)),
      pages_by_key_(order_by_key(page_hashes)) {}

void AssetTable::prepare_assets(const shell::AppHandle& /*app*/) {}

std::optional<std::vector<uint8_t>> AssetTable::fetch_asset(std::string_view key) const {
  const AssetEntry* entry = find_by_key(entries_, entries_by_key_, key);
  if (entry == nullptr) return std::nullopt;
  // Nothing is cached, so each fetch decodes again.
  return brotli::decode(entry->stored);
}

std::vector<std::pair<std::string_view, std::span<const uint8_t>>> AssetTable::list_assets() const {
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> out;
  out.reserve(entries_.size());
  for (const AssetEntry& entry : entries_) out.emplace_back(entry.key, entry.stored);
  return out;
}

std::vector<shell::CspSourceHash> AssetTable::page_csp_hashes(std::string_view key) const {
  std::vector<shell::CspSourceHash> out;
  // Global hashes always come first, even for an unlisted key.
  append_hashes(out, global_hashes_);
  if (const AssetPageHashes* page = find_by_key(page_hashes_, pages_by_key_, key)) {
    append_hashes(out, page->hashes);
  }
  return out;
}

}  // namespace vq
