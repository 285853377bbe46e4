// Hyperlink numbers: lookup, freeing the unused ones, handing out numbers.
#include "links.hpp"

namespace vt::detail {

// Numbers start at 1, so entry number - 1 holds the link; a freed entry has a null key and gives
// an empty Link, as does kNoLink or an unknown number.
Link LinkTable::get(LinkId number) const {
  if (number == kNoLink || number > entries_.size()) return {};
  const Entry& e = entries_[number - 1];
  if (e.key == nullptr) return {};
  const std::string_view key = *e.key;
  // The key is id, '\0', URI, so id_size splits it.
  return Link{key.substr(e.id_size + 1), key.substr(0, e.id_size)};
}

void LinkTable::free_unused(const LiveLinks& live) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    const auto number = static_cast<LinkId>(i + 1);
    // Only held entries that no cell marked live are freed.
    if (e.key == nullptr || live.test(number)) continue;
    index_.erase(*e.key);
    e = Entry{};
    free_.push_back(number);
  }
}

LinkId LinkTable::add(std::size_t id_size) {
  LinkId number;
  if (!free_.empty()) {
    number = free_.back();
    free_.pop_back();
  } else {
    entries_.emplace_back();
    number = static_cast<LinkId>(entries_.size());
  }
  // The entry points at the map node's own key, which stays put while the node exists.
  const auto node = index_.emplace(key_, number).first;
  entries_[number - 1] = Entry{&node->first, id_size};
  return number;
}

}  // namespace vt::detail
