#pragma once
// The result filter every speech text passes, preview and final: non-speech tags removed,
// known phrases that Whisper produces on silence and music rejected, and repetitions of one
// or two words rejected.

#include <QString>

#include <optional>

namespace qv::audio {

// The accepted text (tags removed, spaces collapsed, trimmed, in its own letter case), or
// nothing when it is rejected. Thread-safe.
std::optional<QString> filterHallucinations(const QString& text);

}  // namespace qv::audio
