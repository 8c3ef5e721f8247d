#pragma once
// Key grabs without a desktop: tests press a grabbed key by hand.

#include "platform/global_shortcut.h"

#include <map>
#include <utility>

namespace qv {

class FakeKeyGrabber final : public GlobalKeyGrabber {
public:
  bool grab(const KeyShortcut& key, std::function<void()> onKeyDown) override {
    m_grabs[{key.keyCode, key.modifiers}] = std::move(onKeyDown);
    return true;
  }
  void ungrab(const KeyShortcut& key) override { m_grabs.erase({key.keyCode, key.modifiers}); }

  // Runs the handler grabbed for `key`; whether there was one.
  bool press(const KeyShortcut& key) {
    const auto it = m_grabs.find({key.keyCode, key.modifiers});
    if (it == m_grabs.end() || !it->second) return false;
    auto handler = it->second;  // the handler may re-grab and replace itself
    handler();
    return true;
  }
  std::size_t grabCount() const { return m_grabs.size(); }

private:
  std::map<std::pair<int, std::uint64_t>, std::function<void()>> m_grabs;
};

}  // namespace qv
