#include "marking/name_counts.h"

#include <gtest/gtest.h>

#include <string>

#include "base/upper_case.h"

namespace zarn {
namespace {

TEST(NameCountsTest, CountsEachNameAsOftenAsItIsHeldIgnoringCase) {
  const FlaggedNames names = {"ANN", "BOB RAY", "ANN", "\x8ESA", "FRAN\x80OIS DUBOIS-LINDQVIST",
                              std::string(35, 'Q'), "X"};
  const NameCounts counts(names);
  struct Case {
    std::string text;
    int expected;
  };
  const Case cases[] = {
      {"ANN", 2},
      {"ann", 2},
      {"aNn", 2},
      {"bob ray", 1},
      {"\x84sa", 1},                                  // a code-page-437 letter and its capital
      {"\x8Esa", 1},
      {"Fran\x87ois Dubois-Lindqvist", 1},            // crosses a word, with a high byte in it
      {std::string(35, 'q'), 1},                      // the whole field
      {"x", 1},
      {"bob ray ", 0},                                // a trailing blank counts
      {"bob ra", 0},                                  // a prefix
      {"bob raz", 0},
      {"AN", 0},
      {"", 0},
      {std::string(34, 'q'), 0},
      {std::string(35, 'q') + "q", 0},
      {std::string("ANN\0", 4), 0},                   // a zero byte is a byte, not the end
      {"Fran\x87ois Dubois-Lindqvisu", 0},            // the last byte of the last word
  };
  for (const Case& c : cases) EXPECT_EQ(counts.count(c.text), c.expected) << '"' << c.text << '"';
}

TEST(NameCountsTest, FindsEveryNameOfEveryLengthAmongThousands) {
  // Names of every length up to well past a recipient's 35, many sharing a
  // prefix (the same first words), so a collision or a length slip would show.
  FlaggedNames names;
  for (int i = 0; i < 5000; ++i) {
    std::string name = "MEMBER NUMBER " + std::to_string(i);
    name.resize(static_cast<std::size_t>(1 + i % 70), static_cast<char>('A' + i % 26));
    names.add(name);
  }
  const NameCounts counts(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    int copies = 0;
    for (std::size_t j = 0; j < names.size(); ++j) copies += names[j] == names[i] ? 1 : 0;
    std::string lower(names[i]);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    ASSERT_EQ(counts.count(lower), copies) << names[i];
    ASSERT_EQ(counts.count(lower + "!"), 0) << names[i];
  }
}

TEST(NameCountsTest, TellsApartThousandsOfNamesOfOneLengthThatDifferInOneWord) {
  // Names of one length with the same first, middle and last bytes, so they
  // pass the sketch and crowd each other's probes, that differ only in three
  // bytes within one eight-byte word: every word of a name must be compared,
  // in the table's slots (up to 24 bytes) and in the list (longer).
  for (const std::size_t length : {20u, 24u, 25u, 35u}) {
    for (std::size_t from = 1; from + 3 < length; from += 8) {
      std::size_t at = from;
      while (at <= length / 2 && length / 2 < at + 3) ++at;  // keep clear of the middle byte
      auto nameOf = [&](int i) {
        std::string name(length, 'X');
        name[0] = 'A';
        name[length - 1] = 'Z';
        for (int k = 0; k < 3; ++k, i /= 26) name[at + static_cast<std::size_t>(k)] = static_cast<char>('A' + i % 26);
        return name;
      };
      FlaggedNames names;
      for (int i = 0; i < 4000; i += 2) names.add(nameOf(i));
      const NameCounts counts(names);
      for (int i = 0; i < 4000; ++i) {
        std::string lower = nameOf(i);
        lower[0] = 'a';
        ASSERT_EQ(counts.count(lower), i % 2 == 0 ? 1 : 0) << lower;
      }
    }
  }
}

TEST(NameCountsTest, AZeroByteAfterANameIsNoPadding) {
  // Each name also held with a zero byte after it: the same words in a slot,
  // told apart by the length alone.
  FlaggedNames names;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "N" + std::to_string(i);
    names.add(name);
    if (i % 3 != 0) names.add(name + '\0');
  }
  const NameCounts counts(names);
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "n" + std::to_string(i);
    ASSERT_EQ(counts.count(name), 1) << name;
    ASSERT_EQ(counts.count(name + '\0'), i % 3 != 0 ? 1 : 0) << name << "\\0";
  }
}

TEST(NameCountsTest, EmptyListsAndEmptyNames) {
  const FlaggedNames noNames;
  const NameCounts none(noNames);
  EXPECT_EQ(none.count("ANYONE"), 0);
  EXPECT_EQ(none.count(""), 0);
  const FlaggedNames withEmpty = {"", "A"};
  const NameCounts empty(withEmpty);
  EXPECT_EQ(empty.count(""), 1);
  EXPECT_EQ(empty.count("a"), 1);
  EXPECT_EQ(empty.count(" "), 0);
}

}  // namespace
}  // namespace zarn
