/*
 * Builds byte buffers with different kinds of redundancy: tables of records, prose, long runs, and
 * patterns that are hard on a match search. Each generator seeds its own Rng with a constant, so
 * its output depends on the size argument alone and not on what ran before. Adding, dropping or
 * reordering a single draw changes the bytes that follow it, and with them the comparability of
 * benchmark figures.
 */
#include "inputs.h"

#include <cstring>
#include <string>

#include "recordstore/mode_cipher.h"
#include "recordstore/record_header.h"
#include "storage/coding.h"
#include "storage/record_cipher.h"
#include "vq_build_settings.h"
#include "support/test_env.h"

namespace vq::bench {

Bytes PlainTable28(std::size_t records) {
  Rng rng(28);
  // Drawn before any record, so the words do not depend on the table's length and a longer table
  // starts with the bytes of a shorter one.
  std::uint8_t vocabulary[32][8];
  for (auto& word : vocabulary)
    for (auto& b : word) b = static_cast<std::uint8_t>(rng.Next());
  Bytes out(records * kNarrowMainRecordSize);
  std::uint8_t* p = out.data();
  for (std::size_t i = 0; i < records; ++i, p += kNarrowMainRecordSize) {
    EncodeFixed32(p, static_cast<std::uint32_t>(i));
    // Words land at offsets 4, 12 and 20 and end at 4 + 3 * 8 = 28, so the record size must not be
    // less than 28.
    for (int w = 0; w < 3; ++w) std::memcpy(p + 4 + 8 * w, vocabulary[rng.Below(32)], 8);
  }
  return out;
}

Bytes Mode1Table28(std::size_t records) {
  Bytes out = PlainTable28(records);
  // Enciphers in place. The length is passed in 32 bits, so the table has to stay below 4 GiB,
  // which is 153,391,689 records of 28 bytes.
  ApplyCipher(FixtureEnv().cipher, Direction::kEncipher, CipherMode::kRecordKey, out.data(),
              static_cast<std::uint32_t>(out.size()), kNarrowMainRecordSize);
  return out;
}

Bytes EnglishLikeText(std::size_t size) {
  // The most frequent words first; a word's weight falls with its rank.
  static const char* const kWords[] = {
      "the",      "of",     "and",       "to",      "a",       "in",      "is",     "it",
      "you",      "that",   "he",        "was",     "for",     "on",      "are",    "with",
      "as",       "I",      "his",       "they",    "be",      "at",      "one",    "have",
      "this",     "from",   "or",        "had",     "by",      "not",     "word",   "but",
      "what",     "some",   "we",        "can",     "out",     "other",   "were",   "all",
      "there",    "when",   "up",        "use",     "your",    "how",     "said",   "an",
      "each",     "she",    "which",     "do",      "their",   "time",    "if",     "will",
      "way",      "about",  "many",      "then",    "them",    "write",   "would",  "like",
      "so",       "these",  "her",       "long",    "make",    "thing",   "see",    "him",
      "two",      "has",    "look",      "more",    "day",     "could",   "go",     "come",
      "did",      "number", "sound",     "no",      "most",    "people",  "my",     "over",
      "know",     "water",  "than",      "call",    "first",   "who",     "may",    "down",
      "side",     "been",   "now",       "find",    "any",     "new",     "work",   "part",
      "take",     "get",    "place",     "made",    "live",    "where",   "after",  "back",
      "little",   "only",   "round",     "man",     "year",    "came",    "show",   "every",
      "good",     "me",     "give",      "our",     "under",   "name",    "very",   "through",
      "just",     "form",   "sentence",  "great",   "think",   "say",     "help",   "low",
      "line",     "differ", "turn",      "cause",   "much",    "mean",    "before", "move",
      "right",    "boy",    "old",       "too",     "same",    "tell",    "does",   "set",
      "three",    "want",   "air",       "well",    "also",    "play",    "small",  "end",
      "put",      "home",   "read",      "hand",    "port",    "large",   "spell",  "add",
      "even",     "land",   "here",      "must",    "big",     "high",    "such",   "follow",
      "act",      "why",    "ask",       "men",     "change",  "went",    "light",  "kind",
      "off",      "need",   "house",     "picture", "try",     "us",      "again",  "animal",
      "point",    "mother", "world",     "near",    "build",   "self",    "earth",  "father",
      "database", "update", "signature", "record",  "package", "version", "virus",  "scanner",
      "engine"};
  // Taken from the array, so adding a word also changes the ranks drawn and thereby the whole
  // text.
  constexpr std::uint32_t kCount = sizeof kWords / sizeof kWords[0];
  Rng rng(1);
  std::string text;
  // The loop may overshoot by part of a word and its punctuation; the margin spares a reallocation
  // for that.
  text.reserve(size + 64);
  std::uint32_t wordsInSentence = 0;
  std::uint32_t sentencesInParagraph = 0;
  std::uint32_t sentenceLength = 8;
  while (text.size() < size) {
    // Rank r drawn with weight about 1/(r+1): the smaller of two uniform
    // draws, squared, leans towards the frequent words.
    const std::uint32_t a = rng.Below(kCount);
    const std::uint32_t b = rng.Below(kCount);
    // With 209 words, draws of 100 and 50 give 50 * 50 / 209 = 11, "was". The largest result, 208
    // * 208 / 209 = 207, stays inside the table.
    const std::uint32_t rank = (a < b ? a : b) * (a < b ? a : b) / kCount;
    std::string word = kWords[rank];
    if (wordsInSentence == 0) word[0] = static_cast<char>(std::toupper(word[0]));
    text += word;
    ++wordsInSentence;
    if (wordsInSentence == sentenceLength) {
      text += '.';
      wordsInSentence = 0;
      // The first sentence has 8 words, later ones 5 to 20.
      sentenceLength = 5 + rng.Below(16);
      if (++sentencesInParagraph == 4 + rng.Below(5)) {
        text += "\n\n";
        sentencesInParagraph = 0;
      } else {
        text += ' ';
      }
    } else {
      text += rng.Below(12) == 0 ? ", " : " ";
    }
  }
  // The text is at least size long here, so the cut is exact, though it may fall inside a word.
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes LongRuns(std::size_t size) {
  Rng rng(4);
  Bytes out;
  out.reserve(size + 4096);
  while (out.size() < size) {
    const std::uint8_t value = static_cast<std::uint8_t>(rng.Next());
    // Neighbouring runs may draw the same value and merge into a longer one.
    out.insert(out.end(), 64 + rng.Below(4032), value);
  }
  // Trims the overshoot of the last run, which can leave it shorter than 64 bytes. The 4096 bytes
  // reserved above cover that overshoot.
  out.resize(size);
  return out;
}

Bytes TwoLetterAlphabet(std::size_t size) {
  Rng rng(2);
  Bytes out(size);
  for (auto& b : out) b = rng.Below(2) == 0 ? 'a' : 'b';
  return out;
}

Bytes ShortPeriodRareChanges(std::size_t size) {
  // Rarer changes make longer matches, and every candidate of the pair
  // chains is compared up to the next change.
  Rng rng(3);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>("ab"[i % 2]);
  // The first change falls within bytes 0 to 15999, later ones 8000 to 23999 further on; a short
  // buffer may get none. The new byte is 'c' to 'v', never 'a' or 'b', so it does break the
  // period. It replaces a byte instead of inserting one, so the pattern keeps its phase
  // afterwards.
  for (std::size_t i = rng.Below(16000); i < size; i += 8000 + rng.Below(16000))
    out[i] = static_cast<std::uint8_t>('c' + rng.Below(20));
  return out;
}

}  // namespace vq::bench
