// The hyperlinks (OSC 8) that cells refer to by number: interned, so that all the text printed
// under one link costs one number, and bounded (see kMaxLinks, kMaxLinkUri, kMaxLinkId).
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vt/terminal.hpp"

namespace vt::detail {

// Which link numbers some cell (or rendition template) still holds.
using LiveLinks = std::bitset<kMaxLinks + 1>;

class LinkTable {
 public:
  // The number of the link with this URI and id: the same number for the same pair while any
  // cell holds it. kNoLink when the URI or the id is too long, or when all kMaxLinks numbers
  // are held. When the table is full, `mark_live(LiveLinks&)` is called to learn which numbers
  // are still held (it returns how many cells it looked at); the others are freed.
  template <class MarkLive>
  LinkId intern(std::string_view uri, std::string_view id, MarkLive&& mark_live) {
    if (uri.size() > kMaxLinkUri || id.size() > kMaxLinkId) return kNoLink;
    key_.assign(id);
    key_.push_back('\0');  // cannot occur in either part: control bytes never reach an OSC payload
    key_.append(uri);
    if (const auto found = index_.find(key_); found != index_.end()) return found->second;
    if (free_.empty() && entries_.size() == kMaxLinks && !make_room(mark_live)) return kNoLink;
    return add(id.size());
  }

  Link get(LinkId number) const;

 private:
  struct Entry {
    const std::string* key = nullptr;  // id, '\0', URI: the index's key (its node never moves)
    std::size_t id_size = 0;
  };

  template <class MarkLive>
  bool make_room(MarkLive&& mark_live) {
    // A table that stays full would be scanned for every new link. After a scan that freed
    // little, as many new links as the scan cost in units of kScanCellsPerLink cells are
    // refused without one: a refused link costs a bounded share of a scan.
    if (pause_ > 0) {
      --pause_;
      return false;
    }
    LiveLinks live;
    const std::size_t cells = mark_live(live);
    free_unused(live);
    if (free_.size() < kMaxLinks / 4) pause_ = cells / kScanCellsPerLink;
    return !free_.empty();
  }
  void free_unused(const LiveLinks& live);
  LinkId add(std::size_t id_size);

  static constexpr std::size_t kScanCellsPerLink = 1024;

  std::vector<Entry> entries_;  // number - 1 -> entry
  std::unordered_map<std::string, LinkId> index_;
  std::vector<LinkId> free_;
  std::string key_;
  std::size_t pause_ = 0;
};

}  // namespace vt::detail
