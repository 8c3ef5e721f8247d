#pragma once
// The dictation cleanup's fixed instruction and the cleaning of raw model output into text
// that may be typed into the user's application. Small models echo instructions, add
// labels, wrap answers in quotes and leave reasoning or turn tokens behind; these pure
// functions undo that, falling back to the dictated text when the output is unusable.
// Thread-safe: no state.

#include <QString>
#include <QStringList>

namespace qv::llm {

// Line starts that mark an echoed instruction, in the order they are tested.
const QStringList& cleanupEchoMarkers();
// Labels cut from the start of an output, in pass order.
const QStringList& cleanupLeadingLabels();
// Reasoning and turn tokens removed anywhere in an output, in removal order.
const QStringList& cleanupTokens();
// Phrases that show an output repeats the instructions.
const QStringList& cleanupRejectPhrases();

// The fixed cleanup instruction (no trailing line feed).
const QString& cleanupBasePrompt();

// The cleanup's system message before tone and screen context: the base prompt plus, for a
// non-empty dictionary, its first 20 entries as preferred spellings.
QString cleanupSystemPrompt(const QStringList& dictionary);

// The text without <think>…</think> blocks (a dangling close keeps what follows it, an
// unclosed open drops what follows it), trimmed.
QString stripThinkBlocks(const QString& text);

// The text to use in place of `input`; `input` itself, unchanged, when the output is
// empty, loses too much of the input or repeats the instructions.
QString sanitizeCleanupOutput(const QString& output, const QString& input);

// The line filter of sanitizeCleanupOutput: drops empty lines and echo lines (a marker
// followed by fewer than two of the input's first five words).
bool shouldKeepOutputLine(const QString& line, const QStringList& markers, const QString& input);

// Internal helpers shared by the other prompt users.
// Words split on U+0020 only, empty pieces dropped.
QStringList spaceSeparatedWords(const QString& text);
// Trims white space and line breaks at both ends.
QString trimmedText(const QString& text);
// The first `count` entries joined with ", ".
QString joinFirstEntries(const QStringList& entries, qsizetype count);

}  // namespace qv::llm
