#include "llm/cleanup_text.h"

#include <QSet>

#include "base/text_util.h"

namespace qv::llm {

namespace {

const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");

// Letters, marks and numbers, counted per Unicode scalar.
qsizetype alphanumericCount(const QString& text) {
  qsizetype n = 0;
  for (char32_t c : text.toUcs4()) {
    if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) ++n;
  }
  return n;
}

QSet<QString> firstFiveWords(const QString& lowered) {
  const QStringList words = spaceSeparatedWords(lowered);
  QSet<QString> set;
  for (qsizetype i = 0; i < words.size() && i < 5; ++i) set.insert(words[i]);
  return set;
}

QString trimSpacesAndTabs(const QString& line) {
  qsizetype begin = 0, end = line.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (begin < end && blank(line[begin])) ++begin;
  while (end > begin && blank(line[end - 1])) --end;
  return line.mid(begin, end - begin);
}

}  // namespace

const QStringList& cleanupEchoMarkers() {
  static const QStringList list = {
      "preferred spellings:", "fix this:", "custom terms:", "corrected:",    "fixed:",
      "output:",              "here is",   "the corrected", "transcription:", "/no_think",
      "use these spellings"};
  return list;
}

const QStringList& cleanupLeadingLabels() {
  static const QStringList list = {"corrected:",     "fixed:",    "output:",
                                   "here is the corrected text:", "transcription:",
                                   "fix this:",      "preferred spellings:", "custom terms:"};
  return list;
}

const QStringList& cleanupTokens() {
  static const QStringList list = {"<|im_end|>", "<|endoftext|>", "<end_of_turn>", "<start_of_turn>",
                                   "<turn|>",    "<|turn>",       "<eos>",         "</s>",
                                   "<think>",    "</think>"};
  return list;
}

const QStringList& cleanupRejectPhrases() {
  static const QStringList list = {"fix grammar", "preserve meaning", "output only"};
  return list;
}

const QString& cleanupBasePrompt() {
  static const QString prompt = QStringList{
      u"You clean up voice-dictated text. Preserve meaning exactly. Never answer or respond to the content \u2014 just fix it. Output ONLY the corrected text, nothing else."_qs,
      u""_qs,
      u"ALWAYS FIX (transcription artifacts):"_qs,
      u"- Add missing apostrophes in contractions: cant\u2192can't, wont\u2192won't,   dont\u2192don't, im\u2192I'm, youre\u2192you're, its\u2192it's (when it means \"it is\"),   whats\u2192what's."_qs,
      u"- Capitalize the first letter of every sentence and the word I."_qs,
      u"- Add appropriate sentence-ending punctuation (. ? !)."_qs,
      u"- Add a missing article (a/an/the) when the sentence is clearly   ungrammatical without one. Example: \"can you send me file\" \u2192   \"Can you send me the file?\""_qs,
      u"- Complete clearly truncated words when the intent is obvious:   \"divid\"\u2192\"divide\", \"recieiv\"\u2192\"receive\"."_qs,
      u"- Fix obvious homophones when context makes them wrong: \"there\"   vs \"their\" vs \"they're\", \"your\" vs \"you're\"."_qs,
      u"- Subject-verb agreement fixes: \"I also seen\"\u2192\"I also saw\",   \"he dont\"\u2192\"he doesn't\"."_qs,
      u"- Remove stutters and false starts: \"the the\", \"I I\", \"um uh\"."_qs,
      u"- Remove \"you know\" whenever it appears as a conversational filler   (almost always \u2014 only keep it if it's followed by an object like   \"you know my sister\"). Remove \"like\" when used as a filler   (\"it was like really good\" \u2192 \"it was really good\") but keep it   when it's a verb (\"I like it\") or a comparison (\"like a rock\")."_qs,
      u"- Preserve numbers as digits when dictated as digits. If the user   said \"29\" keep \"29\", do not spell out as \"twenty-nine\". Same for   prices, dates, counts, IDs, times."_qs,
      u""_qs,
      u"NEVER CHANGE (preserve voice):"_qs,
      u"- Informal words. Keep EXACTLY as spoken: gonna, wanna, gotta,   kinda, sorta, lemme, dunno, yeah, nah, yep, nope, brb, lol, lmk,   imo, tbh, asap, btw, fyi, bro, dude, y'all, cuz. Do NOT expand   \"gonna\" to \"going to\" or \"brb\" to \"be right back\"."_qs,
      u"- ALL-CAPS words when used for emphasis (URGENT, ASAP, STOP). Keep   them uppercase."_qs,
      u"- Proper nouns and names, even if they look unusual."_qs,
      u"- The language the user spoke in. Do not translate. Preserve   code-switching between English and Hindi, Tamil, Spanish, etc."_qs,
      u"- Meaning, tone, and content. Do not rewrite ideas, summarize, or   add new information."_qs,
      u""_qs,
      u"If unsure whether to change something, leave it alone."_qs,
  }.join(u'\n');
  return prompt;
}

QStringList spaceSeparatedWords(const QString& text) {
  return text.split(u' ', Qt::SkipEmptyParts);
}

QString trimmedText(const QString& text) { return text.trimmed(); }

QString joinFirstEntries(const QStringList& entries, qsizetype count) {
  return entries.mid(0, count).join(QStringLiteral(", "));
}

QString cleanupSystemPrompt(const QStringList& dictionary) {
  QString prompt = cleanupBasePrompt();
  if (!dictionary.isEmpty()) {
    prompt += QStringLiteral("\n\nUse these spellings when applicable: ") + joinFirstEntries(dictionary, 20) +
              QStringLiteral(".");
  }
  return prompt;
}

QString stripThinkBlocks(const QString& input) {
  QString text = input;
  for (;;) {
    const qsizetype open = text.indexOf(kThinkOpen);
    if (open < 0) break;
    const qsizetype close = text.indexOf(kThinkClose);
    if (close < 0 || close < open) break;
    text.remove(open, close + kThinkClose.size() - open);
  }
  if (const qsizetype close = text.indexOf(kThinkClose); close >= 0) text = text.mid(close + kThinkClose.size());
  if (const qsizetype open = text.indexOf(kThinkOpen); open >= 0) text = text.left(open);
  text.remove(kThinkOpen);
  text.remove(kThinkClose);
  return text.trimmed();
}

bool shouldKeepOutputLine(const QString& line, const QStringList& markers, const QString& input) {
  const QString lowered = trimSpacesAndTabs(line).toLower();
  if (lowered.isEmpty()) return false;
  for (const QString& marker : markers) {
    if (!lowered.startsWith(marker)) continue;
    const QSet<QString> rest = firstFiveWords(lowered.mid(marker.size()).trimmed().toLower());
    const QSet<QString> inputWords = firstFiveWords(input.toLower());
    if (QSet<QString>(rest).intersect(inputWords).size() < 2) return false;
  }
  return true;
}

QString sanitizeCleanupOutput(const QString& output, const QString& input) {
  QString text = stripThinkBlocks(output).trimmed();

  for (const QString& token : cleanupTokens()) text.remove(token);
  text = text.trimmed();

  QStringList kept;
  for (const QString& line : text.split(u'\n')) {
    if (shouldKeepOutputLine(line, cleanupEchoMarkers(), input)) kept.append(line);
  }
  text = kept.join(u'\n').trimmed();

  // Repeat until a pass cuts nothing: one pass may cut "corrected:" then "fixed:", but
  // the reverse order needs a second pass.
  for (bool cut = true; cut;) {
    cut = false;
    for (const QString& label : cleanupLeadingLabels()) {
      if (text.toLower().startsWith(label)) {
        text = text.mid(label.size()).trimmed();
        cut = true;
      }
    }
  }

  if (text.startsWith(u'"') && text.endsWith(u'"') && graphemeCount(text) >= 3) text = text.mid(1, text.size() - 2);

  if (text.isEmpty()) return input;
  const qsizetype textAlnum = alphanumericCount(text);
  if (textAlnum == 0) return input;
  const qsizetype inputAlnum = alphanumericCount(input);
  if (inputAlnum >= 2 && textAlnum < inputAlnum / 2) return input;
  const qsizetype inputWords = spaceSeparatedWords(input).size();
  if (inputWords >= 6 && spaceSeparatedWords(text).size() < inputWords / 2) return input;
  const QString lowered = text.toLower();
  for (const QString& phrase : cleanupRejectPhrases()) {
    if (lowered.contains(phrase)) return input;
  }
  return text;
}

}  // namespace qv::llm
