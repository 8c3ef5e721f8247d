#include "platform/key_synth.h"

#include "platform/desktop_entry.h"

namespace qv {

ChordKeys chordKeys(KeyChord chord, bool terminalEmulator) {
  switch (chord) {
    case KeyChord::copy:
      return terminalEmulator ? ChordKeys{{SynthKey::control, SynthKey::shift}, SynthKey::c}
                              : ChordKeys{{SynthKey::control}, SynthKey::c};
    case KeyChord::paste:
      return terminalEmulator ? ChordKeys{{SynthKey::control, SynthKey::shift}, SynthKey::v}
                              : ChordKeys{{SynthKey::control}, SynthKey::v};
    case KeyChord::selectAll:
      return ChordKeys{{SynthKey::control}, SynthKey::a};
    case KeyChord::end:
      return ChordKeys{{}, SynthKey::end};
  }
  return ChordKeys{{}, SynthKey::end};
}

bool isTerminalEmulatorEntry(const QString& desktopEntryId, const QStringList& dataDirs) {
  return desktopEntryCategories(desktopEntryId, dataDirs).contains(QStringLiteral("TerminalEmulator"));
}

void SyntheticKeyLog::prune() {
  const std::int64_t now = m_clock.monotonicMs();
  while (!m_posted.empty() && now - m_posted.front().atMs > kMatchWindowMs) m_posted.pop_front();
}

void SyntheticKeyLog::remember(std::uint32_t keyCode, bool press) {
  prune();
  m_posted.push_back({keyCode, press, m_clock.monotonicMs()});
}

bool SyntheticKeyLog::consume(std::uint32_t keyCode, bool press) {
  prune();
  for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
    if (it->keyCode == keyCode && it->press == press) {
      m_posted.erase(it);
      return true;
    }
  }
  return false;
}

void SyntheticKeyLog::notePhysical(std::uint32_t keyCode, bool press) {
  if (press) m_held.insert(keyCode);
  else m_held.erase(keyCode);
}

void SyntheticKeyLog::setTracking(bool tracking) {
  m_tracking = tracking;
  if (!tracking) m_held.clear();
}

}  // namespace qv
