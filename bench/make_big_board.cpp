// Writes a full-size board for the benchmark: a whole message base of 32,766
// messages (the most a run can complete) in boards 1..200, 5,000 users of
// whom a chosen number carry flag A1, 100 of the boards in ZARN.DAT, and
// recipients spread so that a chosen share of the messages is marked.
// ZARN.IDX holds 0 and MSGINFO.BBS the highest message number, so a run
// examines every message.
//
// With --new N (the nightly run) ZARN.IDX holds the number of message M-N,
// so a run resumes there and examines the last N messages and that one
// again; --new-marks K of those N are then marked, and none before them.
//
// Beside the board files it writes what io_limit and run_bench need to know:
//   BENCH.MRK  one byte per header: how many times a run writes it back
//   BENCH.INF  "users U", "flagged F", "messages M", "marked K" lines
//
//   make_big_board DIR [--flagged N] [--share S] [--seed N] [--users N] [--messages N]
//                      [--new N --new-marks K]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "../examples/message_base.h"
#include "base/printed_number.h"
#include "base/upper_case.h"
#include "support/temp_dir.h"

namespace {

using zarn::examples::Message;
using zarn::examples::User;

struct Options {
  std::string dir;
  int users = 5000;
  int flagged = 1;
  double share = 0.05;  // of the messages, marked
  int messages = 32766;
  unsigned seed = 1;
  int fresh = 0;       // messages new since the last run; 0: a first run over all
  int freshMarks = 0;  // of them, marked
};

constexpr int kListedBoards = 100;
constexpr int kBoardRange = zarn::examples::kBoards;  // messages lie in boards 1..200

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: make_big_board DIR [--flagged N] [--share S] [--seed N] [--users N] [--messages N]\n"
               "  --flagged  users carrying A1 (default 1, at most --users)\n"
               "  --share    share of the messages that a run marks, 0..1 (default 0.05)\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--flagged") options.flagged = std::atoi(value());
    else if (arg == "--share") options.share = std::atof(value());
    else if (arg == "--seed") options.seed = static_cast<unsigned>(std::strtoul(value(), nullptr, 10));
    else if (arg == "--users") options.users = std::atoi(value());
    else if (arg == "--messages") options.messages = std::atoi(value());
    else if (arg == "--new") options.fresh = std::atoi(value());
    else if (arg == "--new-marks") options.freshMarks = std::atoi(value());
    else if (!arg.empty() && arg[0] != '-' && options.dir.empty()) options.dir = arg;
    else usage();
  }
  if (options.dir.empty() || options.users < 1 || options.flagged < 0 || options.flagged > options.users ||
      options.share < 0 || options.share > 1 || options.messages < 1 || options.messages > 32766 ||
      options.fresh < 0 || options.fresh >= options.messages || options.freshMarks < 0 ||
      options.freshMarks > options.fresh)
    usage();
  if (options.flagged == 0 && (options.share > 0 || options.freshMarks > 0)) {
    std::fprintf(stderr, "make_big_board: a share of marked messages needs a flagged user\n");
    std::exit(2);
  }
  return options;
}

/// Small deterministic choices from one seeded generator.
class Choice {
 public:
  explicit Choice(unsigned seed) : random_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool percent(unsigned p) { return random_() % 100 < p; }
  template <typename T>
  const T& of(const std::vector<T>& items) { return items[below(items.size())]; }
  std::mt19937& engine() { return random_; }

 private:
  std::mt19937 random_;
};

/// Unique user names (unique also after upper-casing), some longer than a
/// short-string buffer and some with code-page-437 letters, as stored.
std::vector<std::string> userNames(int count, Choice& choice) {
  static const std::vector<std::string> first = {
      "Mara", "Tobias", "Ilse", "Dev", "j\x94rg", "Penny", "Sam", "Corwin", "Ada", "Bernd", "Chiara", "Dmitri",
      "Elif", "Fran\x87ois", "Greta", "Hiro", "Ines", "Jules", "Karin", "Lars", "Mika", "Nils", "Olga", "Pia",
      "Quentin", "Rosa", "Stefan", "Tamsin", "Ulla", "Vito", "Wanda", "Xaver", "Yusuf", "Zo\x89", "Bartholomew",
      "Maximiliane", "Al", "Bo", "Cy", "Ed"};
  static const std::vector<std::string> last = {
      "Quill", "Wren", "Brandt", "Okafor", "Lindqvist", "Vale", "Ortega", "Hale", "M\x81ller", "Nakamura",
      "Fitzgerald-Smythe", "Abernathy", "Kowalczyk", "Papadopoulos", "Li", "Ng", "Ferreira", "Sch\x94nberg",
      "Van der Westhuizen", "Oyelaran", "Halvorsen", "Dubois", "Rossi", "Kim", "Park", "Singh", "Jones",
      "Baptiste", "Castellanos", "Ivanova"};
  std::vector<std::string> names;
  std::set<std::string> seen;
  while (static_cast<int>(names.size()) < count) {
    std::string name = choice.of(first) + " ";
    if (choice.percent(30)) name += std::string(1, static_cast<char>('A' + choice.below(26))) + ". ";
    name += choice.of(last);
    if (seen.count(zarn::upperCase(name)) != 0) name += " " + std::to_string(names.size());
    if (name.size() > 35 || !seen.insert(zarn::upperCase(name)).second) continue;
    names.push_back(name);
  }
  return names;
}

/// The same name in another mixture of ASCII cases; upper-casing gives it back.
std::string recased(const std::string& name, Choice& choice) {
  std::string result = name;
  const std::size_t style = choice.below(4);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const char c = result[i];
    const bool upper = style == 0 || (style == 2 && i % 2 == 0);
    if (style == 3) break;  // as stored
    if (upper && c >= 'a' && c <= 'z') result[i] = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') result[i] = static_cast<char>(c + 32);
  }
  return result;
}

/// ZARN.DAT: the listed boards in shuffled order, with every separator it allows.
std::string areaListText(const std::vector<int>& listed) {
  std::string text;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    text += std::to_string(listed[i]);
    text += (i % 10 == 9) ? "\r\n" : (i % 3 == 0 ? ", " : ",");
  }
  return text;
}

/// Who wrote each message, when, its subject and its text: a line or two,
/// one message in eight long enough for a second text block.
void writeContents(std::vector<Message>& messages, std::vector<User>& users, Choice& choice) {
  static const std::vector<std::string> subjects = {"Mail run times", "Upload ratio", "Door crashed on me",
                                                    "For sale: modem", "Line noise again", "Nodelist for this week"};
  static const std::vector<std::string> sentences = {
      "The mail run starts at half past two tonight.", "Could you send that archive again? It does not unpack.",
      "The door hung, but the board took over after a minute.", "Still available, make me an offer.",
      "Hang up and call again when the screen fills with garbage.", "The new nodelist is in the sysop file area."};
  long minutes = 0;
  for (std::size_t r = 0; r < messages.size(); ++r) {
    Message& m = messages[r];
    const std::size_t author = choice.below(users.size());
    m.from = users[author].name;
    ++users[author].posted;
    m.subject = choice.of(subjects);
    minutes += 20 + static_cast<long>(choice.below(30));
    std::tie(m.date, m.time) = zarn::examples::postedAt(minutes);
    m.timesRead = static_cast<std::int16_t>(choice.below(6));
    std::string text = "Hello " + m.to + ",\r\r";
    const std::size_t count = r % 8 == 7 ? 5 : 1 + choice.below(2);
    for (std::size_t k = 0; k < count; ++k) text += choice.of(sentences) + "\r";
    m.text = text + "\r" + m.from.substr(0, m.from.find(' ')) + "\r";
  }
}

/// Each user's last call and how far they read in a few boards: the latest
/// message of the board up to a point of their own.
void readingHabits(std::vector<User>& users, const std::vector<Message>& messages, Choice& choice) {
  static const std::vector<std::string> cities = {"Harrowgate", "Dunmore Cross", "Kellbridge", "Saltmarsh", "Upper Wick"};
  std::vector<std::vector<std::int16_t>> inBoard(zarn::examples::kBoards + 1);
  for (const Message& m : messages) inBoard[m.board].push_back(m.number);
  for (User& user : users) {
    user.city = choice.of(cities);
    user.calls = static_cast<std::int16_t>(1 + choice.below(500));
    const auto upTo = static_cast<std::int16_t>(choice.below(messages.size() + 1));
    for (int k = 0; k < 4; ++k) {
      const std::size_t board = 1 + choice.below(zarn::examples::kBoards);
      const std::vector<std::int16_t>& numbers = inBoard[board];
      const auto last = std::upper_bound(numbers.begin(), numbers.end(), upTo);
      if (last != numbers.begin()) user.lastRead[board - 1] = *(last - 1);
    }
    if (upTo > 0) {
      user.lastDate = messages[static_cast<std::size_t>(upTo - 1)].date;
      user.lastTime = messages[static_cast<std::size_t>(upTo - 1)].time;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  Choice choice(options.seed);

  const std::vector<std::string> names = userNames(options.users, choice);
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), choice.engine());
  std::vector<bool> isFlagged(names.size(), false);
  std::vector<std::string> flagged, unflagged;
  for (std::size_t i = 0; i < order.size(); ++i) isFlagged[order[i]] = static_cast<int>(i) < options.flagged;
  for (std::size_t i = 0; i < names.size(); ++i) (isFlagged[i] ? flagged : unflagged).push_back(names[i]);

  std::vector<int> boards(kBoardRange);
  for (int b = 0; b < kBoardRange; ++b) boards[static_cast<std::size_t>(b)] = b + 1;
  std::shuffle(boards.begin(), boards.end(), choice.engine());
  const std::vector<int> listed(boards.begin(), boards.begin() + kListedBoards);
  const std::vector<int> unlisted(boards.begin() + kListedBoards, boards.end());

  // Which records are meant to be marked: an exact share, spread at random;
  // for a nightly run an exact number among the new messages only.
  std::vector<bool> meant(static_cast<std::size_t>(options.messages), false);
  if (options.fresh == 0) {
    const auto wanted = static_cast<std::size_t>(options.share * options.messages + 0.5);
    std::fill(meant.begin(), meant.begin() + static_cast<std::ptrdiff_t>(wanted), true);
    std::shuffle(meant.begin(), meant.end(), choice.engine());
  } else {
    const auto first = meant.end() - options.fresh;
    std::fill(first, first + options.freshMarks, true);
    std::shuffle(first, meant.end(), choice.engine());
  }

  static const std::vector<std::string> strangers = {"All", "Everybody", "SYSOP", "Moderator", "Whom It May Concern"};
  std::vector<Message> messages;
  messages.reserve(meant.size());
  for (std::size_t r = 0; r < meant.size(); ++r) {
    Message m;
    m.number = static_cast<std::int16_t>(r + 1);
    const bool received = choice.percent(10);
    const bool personal = !received && choice.below(4) == 0;
    m.attribute = zarn::examples::kLocal;
    if (received) m.attribute |= zarn::examples::kReceived;
    if (personal) m.attribute |= zarn::examples::kPrivate;
    if (meant[r]) {
      m.to = recased(choice.of(flagged), choice);
      m.board = static_cast<std::uint8_t>(choice.of(listed));
    } else {
      // The near misses cost ZARN a lookup each, like the hits.
      const std::size_t kind = choice.below(4);
      if (kind == 0 && !unflagged.empty()) {
        m.to = recased(choice.of(unflagged), choice);
        m.board = static_cast<std::uint8_t>(choice.of(listed));
      } else if (kind == 1 && !flagged.empty()) {
        m.to = recased(choice.of(flagged), choice);
        m.board = static_cast<std::uint8_t>(choice.of(unlisted));
      } else if (kind == 2 && !flagged.empty()) {
        const std::string& name = choice.of(flagged);
        m.to = name.size() < 35 ? name + " " : name.substr(0, 34);  // trailing blank counts
        m.board = static_cast<std::uint8_t>(choice.of(listed));
      } else {
        m.to = choice.of(strangers);
        m.board = static_cast<std::uint8_t>(choice.of(listed));
      }
    }
    messages.push_back(m);
  }
  std::vector<User> users(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) users[i].name = names[i];
  Choice contents(options.seed + 7919);  // apart from the choices above, which decide what a run marks
  writeContents(messages, users, contents);

  // How often a run writes each header, from the names as ZARN holds them.
  std::unordered_map<std::string, int> flaggedCount;
  for (const std::string& name : flagged) ++flaggedCount[zarn::upperCase(name)];
  std::vector<bool> isListed(256, false);
  for (const int b : listed) isListed[static_cast<std::size_t>(b)] = true;
  std::string marks(messages.size(), '\0');
  long marked = 0;
  const std::size_t examinedFrom = options.fresh == 0 ? 0 : messages.size() - static_cast<std::size_t>(options.fresh) - 1;
  for (std::size_t r = examinedFrom; r < messages.size(); ++r) {
    const auto found = flaggedCount.find(zarn::upperCase(messages[r].to));
    if (found == flaggedCount.end() || !isListed[messages[r].board]) continue;
    marks[r] = static_cast<char>(found->second);
    marked += found->second;
  }

  for (std::size_t i = 0; i < users.size(); ++i) {
    users[i].flags = {static_cast<std::uint8_t>((isFlagged[i] ? 0x01 : 0x00) | (choice.below(256) & 0xFE)),
                      static_cast<std::uint8_t>(choice.below(256)), 0, 0};
    users[i].security = isFlagged[i] ? 100 : 10;
  }
  readingHabits(users, messages, contents);

  const std::filesystem::path dir = options.dir;
  std::filesystem::create_directories(dir);
  auto file = [&](const char* name) { return (dir / name).string(); };
  for (const auto& [name, bytes] : zarn::examples::messageBaseFiles(users, messages))
    zarn::testing::writeFile(file(name.c_str()), bytes);
  zarn::testing::writeFile(file("ZARN.DAT"), areaListText(listed));
  const int progress = options.fresh == 0 ? 0 : options.messages - options.fresh;
  zarn::testing::writeFile(file("ZARN.IDX"), zarn::numberText(progress) + "\r\n");
  zarn::testing::writeFile(file("BENCH.MRK"), marks);
  zarn::testing::writeFile(file("BENCH.INF"), "users " + std::to_string(names.size()) + "\nflagged " +
                                                  std::to_string(flagged.size()) + "\nmessages " +
                                                  std::to_string(messages.size()) + "\nmarked " +
                                                  std::to_string(marked) + "\n");
  std::printf("%s: %zu users, %zu flagged A1, %zu messages, %ld marked\n", options.dir.c_str(), names.size(),
              flagged.size(), messages.size(), marked);
  return 0;
}
