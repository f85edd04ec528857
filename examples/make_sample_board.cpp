// Writes the bundled sample board: eight users (three carry flag A1, one B5),
// a whole message base of 120 messages numbered 301..420 in six boards (two
// of them deleted, fourteen already received), ZARN.DAT listing boards 1, 2
// and 5, and ZARN.IDX holding 345, so a run resumes in the middle.
//   make_sample_board DIR
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "message_base.h"

namespace {

using zarn::examples::Message;
using zarn::examples::User;

// The boards' subjects and the sentences their messages are made of:
// 1 general chat, 2 sysops of linked boards, 3 files, 4 doors and games,
// 5 mail between the linked boards, 6 buy and sell.
struct BoardTopic {
  // Both lists are indexed modulo their own size, so neither may be empty; their lengths may
  // differ from topic to topic.
  std::vector<std::string> subjects;
  std::vector<std::string> sentences;
};

// Entry n holds the topic of board n + 1. Board numbers run from 1 to 6, so removing an entry
// would send the lookup in main past the end.
const std::vector<BoardTopic> kTopics = {
    {{"Welcome to the new callers", "Thunderstorm last night", "Who is going to the meeting?", "Line noise again"},
     {"The board was down for an hour on Sunday while the modem was swapped.",
      "If you see garbage on the screen, hang up and call again; it is the line, not you.",
      "There will be coffee and far too many floppy disks at the meeting on Saturday.",
      "Thanks to everyone who called in while the storm knocked the power out twice.",
      "Please keep the language clean in here, there are younger callers too.",
      "The new callers list is on the bulletin menu, say hello to them."}},
    {{"Mail run times", "Nodelist for this week", "Your board's new number", "Linking the file areas"},
     {"Our mail run now starts at half past two, so please poll after three.",
      "The nodelist arrived late this week; it is in the sysop file area now.",
      "When you call in for your mail, your messages are already marked as received here.",
      "I have set up the link on my side, just tell me when your end is ready.",
      "Could you send me your new phone number before the old one is cut off?",
      "The long-distance bill was lower this month since we moved the run to the night."}},
    {{"Upload ratio", "Corrupted archive in area 3", "New utilities", "Looking for a terminal program"},
     {"The archive you uploaded on Tuesday does not unpack, could you send it again?",
      "Uploads count double this month, the disk has room for another forty megabytes.",
      "Please describe what a file does, not just its name.",
      "The new file checker runs every night and moves broken uploads aside.",
      "There is a list of every file on the board in the first file area.",
      "Somebody asked for a terminal program with a phone book: there are three now."}},
    {{"Trade wars high scores", "Door crashed on me", "Tournament next week", "Time limits in the doors"},
     {"The game reset on the first of the month, so everyone starts from nothing again.",
      "If a door hangs, wait a minute; the board watches the carrier and takes over.",
      "The tournament runs from Monday to Friday, ten turns a day.",
      "Time spent in the doors counts against your daily limit, sorry.",
      "Somebody has been very busy with their fighters in sector 12.",
      "The high score list is posted every Sunday."}},
    {{"Your mail from last week", "Echo rules", "Routed mail", "Test message, please ignore"},
     {"Your mail got stuck here for two days because our run failed, it is on its way now.",
      "Please keep replies short, every byte of this area is sent on the mail run.",
      "I forwarded the messages for the other board with tonight's run.",
      "This is only a test of the link between our boards.",
      "Let me know when you have received this one, then we know the run works.",
      "Mail for callers of your board goes into this area from now on."}},
    {{"For sale: 2400 baud modem", "Wanted: hard disk", "Printer, almost new", "Swap: games for a joystick"},
     {"The modem works fine, I only sell it because I bought a faster one.",
      "I am looking for a forty megabyte hard disk, the older the cheaper.",
      "The printer comes with a box of paper and two ribbons.",
      "Pick-up only, I cannot post it.",
      "Make me an offer by private message.",
      "Still available as of today."}},
};

/// ASCII letters and the one code-page-437 letter of the sample's names, upper-cased.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // Without this step "j\x94rg Lindqvist" would not match the recipient "J\x99RG LINDQVIST",
    // since the letter lies outside a to z.
    if (c == '\x94') c = '\x99';
  }
  return text;
}

// A name without a space comes back whole, because find then gives npos and substr takes
// everything.
std::string firstName(const std::string& name) { return name.substr(0, name.find(' ')); }

/// Sentences as lines of at most 72 columns, each ended by a CR.
std::string wrapped(const std::vector<std::string>& sentences) {
  // `text` collects the finished lines and `line` the one being filled. `line` carries over from
  // one sentence to the next, so sentences run on as one paragraph.
  std::string text, line;
  for (const std::string& sentence : sentences) {
    std::size_t at = 0;
    while (at < sentence.size()) {
      // After the last space find returns npos; min turns that into the end of the sentence.
      const std::size_t end = std::min(sentence.find(' ', at), sentence.size());
      const std::string word = sentence.substr(at, end - at);
      // The 1 is the joining blank: a line of 66 takes a word of 5 (66 + 1 + 5 = 72), while a word
      // of 6 starts a new line. A word longer than 72 would stand uncut on a line of its own.
      if (!line.empty() && line.size() + 1 + word.size() > 72) {
        text += line + "\r";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
      at = end + 1;
    }
  }
  // The loop only stores a line when the next word overflows it, so the last one is still pending
  // here.
  return text + line + "\r";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_board DIR\n");
    return 2;
  }
  // The order matters: `readings` below is matched to this table by position. In each flag byte
  // the lowest bit is flag 1, so 0x10 in the second byte is bit 4, B5.
  std::vector<User> users = {
      {.name = "Corwin Hale", .city = "Harrowgate", .flags = {0x00, 0x80, 0x00, 0x00}, .security = 255},  // the sysop
      // Calls in from another board: A1.
      {.name = "Mara Quill", .city = "Dunmore Cross", .flags = {0x01, 0x00, 0x00, 0x00}, .security = 100},
      {.name = "Tobias Wren", .city = "Harrowgate", .flags = {0x03, 0x00, 0x00, 0x00}, .security = 100},  // A1 and A2
      {.name = "Ilse Brandt", .city = "Kellbridge", .flags = {0x00, 0x10, 0x00, 0x00}},  // B5 only
      {.name = "Dev Okafor", .city = "Harrowgate"},
      // Every A flag; the name stored in lower case.
      {.name = "j\x94rg Lindqvist", .city = "Saltmarsh", .flags = {0xFF, 0x00, 0x00, 0x00}, .security = 100},
      {.name = "Penny Vale", .city = "Kellbridge"},
      {.name = "Sam Ortega", .city = "Dunmore Cross", .flags = {0x02, 0x00, 0x00, 0x00}},  // A2 only
  };
  // Some names are spelled in another case than in `users`, so names are compared through upper().
  const std::vector<std::string> recipients = {
      "All",         "Mara Quill",  "Corwin Hale", "TOBIAS WREN", "Ilse Brandt", "Dev Okafor",
      "J\x99RG LINDQVIST", "Penny Vale", "mara quill", "Sam Ortega", "Tobias Wren", "All",
  };
  const std::vector<std::string> authors = {"Corwin Hale", "Mara Quill", "Tobias Wren", "Ilse Brandt",
                                            "Dev Okafor",  "J\x94rg Lindqvist", "Penny Vale", "Sam Ortega"};

  std::vector<Message> messages;
  // Seven slots let the board number 1 to 6 serve as the index directly; slot 0 stays unused. -1
  // means no message yet.
  std::vector<int> lastInBoard(7, -1);  // the record of the latest message in each board
  long minutes = 31 * 24 * 60 + 8 * 60 + 12;  // 1 February 1995, 08:12
  for (int i = 0; i < 120; ++i) {
    Message m;
    m.number = static_cast<std::int16_t>(301 + i);
    // The 5 steps down through the boards (1, 6, 5, 4, 3, 2, 1), and i / 7 shifts the cycle at
    // each seventh message: i = 6 and i = 7 both give board 1.
    m.board = static_cast<std::uint8_t>(1 + (i * 5 + i / 7) % 6);
    m.to = recipients[static_cast<std::size_t>((i * 7 + i / 3) % recipients.size())];
    if (i % 9 == 0) m.attribute |= zarn::examples::kReceived;  // a few already received
    if (m.board == 5 && m.to != "All") m.attribute |= zarn::examples::kPrivate;
    if (m.number == 332 || m.number == 396) m.attribute |= zarn::examples::kDeleted;  // removed by the sysop
    std::size_t author = static_cast<std::size_t>(i * 5 + 3) % authors.size();
    if (m.to == "All" && i % 2 == 0) author = 0;
    // Nobody writes to themselves. For i = 3 author and recipient are both Tobias Wren, so index 2
    // moves on to 3, Ilse Brandt. One step is enough because the authors are all different.
    if (upper(authors[author]) == upper(m.to)) author = (author + 1) % authors.size();
    m.from = authors[author];
    const auto [date, time] = zarn::examples::postedAt(minutes);
    m.date = date;
    m.time = time;
    // The gap is 300 to 479 minutes (i = 4: 212 % 180 = 32, so 332), which keeps the dates rising
    // with the message numbers.
    minutes += 300 + i * 53 % 180;
    const bool received = (m.attribute & zarn::examples::kReceived) != 0;
    // A received message to a single user gets at least 1 read, so the count never contradicts its
    // flag; one not received gets 0 to 3.
    m.timesRead = static_cast<std::int16_t>(m.to == "All" ? 2 + i % 5 : received ? 1 + i % 3 : i * 7 % 4);

    const BoardTopic& topic = kTopics[m.board - 1u];
    m.subject = topic.subjects[static_cast<std::size_t>(i * 3 + i / 5) % topic.subjects.size()];
    // An answer to the board's latest message when it goes back to that message's writer.
    const int previous = lastInBoard[m.board];
    // `previous` is a position in `messages`, not a message number. firstReply can use 0 for
    // "unanswered" because numbers start at 301, and testing it keeps a message from getting a
    // second reply.
    if (previous >= 0 && upper(messages[static_cast<std::size_t>(previous)].from) == upper(m.to) &&
        messages[static_cast<std::size_t>(previous)].firstReply == 0) {
      // This reference points into the vector, so it must not be used after the push_back below,
      // which may move the elements.
      Message& answered = messages[static_cast<std::size_t>(previous)];
      // An answer to an answer collects a further "Re: ", hence the cut at 72 characters.
      m.subject = ("Re: " + answered.subject).substr(0, 72);
      // The two messages are linked both ways by number: back through replyTo, forward through
      // firstReply.
      m.replyTo = answered.number;
      answered.firstReply = m.number;
    }
    std::vector<std::string> sentences;
    // One to six sentences. The step of 5 shares no factor with the six sentences of a topic, so
    // none repeats: i = 4 gives four, at 4, 3, 2 and 1.
    const std::size_t count = 1 + static_cast<std::size_t>(i * 5 + i / 4) % 6;
    for (std::size_t k = 0; k < count; ++k)
      sentences.push_back(topic.sentences[(static_cast<std::size_t>(i) + k * 5) % topic.sentences.size()]);
    // wrapped() ends with a CR, so the one before "Regards" leaves a blank line.
    m.text = "Hello " + (m.to == "All" ? std::string("all") : firstName(m.to)) + ",\r\r" + wrapped(sentences) +
             "\rRegards, " + firstName(m.from) + "\r";
    // One message is added per turn, so i is the position the push_back gives it.
    lastInBoard[m.board] = i;
    messages.push_back(m);
  }

  // Each user's last call, the boards read and how far: the sysop reads
  // everything, Penny has never read a message.
  struct Reading {
    int upTo;
    std::vector<int> boards;
  };
  // One entry per user, in the order of `users`. upTo must be 0 or an existing message number,
  // since it is turned into a position below.
  const std::vector<Reading> readings = {{420, {1, 2, 3, 4, 5, 6}}, {380, {1, 2, 5}}, {345, {1, 2, 3, 4, 5, 6}},
                                         {400, {1, 3}},             {330, {1}},       {410, {1, 2, 5, 6}},
                                         {0, {}},                   {360, {1, 4}}};
  for (std::size_t u = 0; u < users.size(); ++u) {
    User& user = users[u];
    for (const Message& m : messages) {
      // Counted before the skip below, so deleted messages and those past the user's reading point
      // count as posted too.
      if (upper(m.from) == upper(user.name)) ++user.posted;
      if (m.number > readings[u].upTo || (m.attribute & zarn::examples::kDeleted)) continue;
      // Messages come in rising order, so the last assignment leaves the highest number read in
      // each board: Mara, up to 380 in boards 1, 2 and 5, ends with 378, 376 and 380.
      for (int b : readings[u].boards)
        if (b == m.board) user.lastRead[static_cast<std::size_t>(b - 1)] = m.number;
    }
    // Number 380 is at position 380 - 301 = 79. An upTo of 0 would give a negative position, so
    // that user gets the date of the newest message instead.
    const Message& lastSeen = readings[u].upTo == 0
                                  ? messages.back()
                                  : messages[static_cast<std::size_t>(readings[u].upTo - messages.front().number)];
    user.lastDate = lastSeen.date;
    user.lastTime = lastSeen.time;
    // The remainder keeps the count within 1 to 200; for the first user 420 * 7 % 200 = 140 gives
    // 141.
    user.calls = static_cast<std::int16_t>(1 + (readings[u].upTo * 7 + static_cast<int>(u) * 31) % 200);
  }

  // Runs last because the reply links, post counts and read positions must be complete before the
  // records are built.
  auto files = zarn::examples::messageBaseFiles(users, messages);
  files["ZARN.DAT"] = "1,2\r\n5\r\n";
  files["ZARN.IDX"] = " 345 \r\n";
  for (const auto& [name, bytes] : files) {
    // Binary mode keeps the CR and CR LF bytes as they are. The directory must exist already, as
    // opening a file does not create it.
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out buffered write errors, and a failed open shows here as well. Files
    // written before the failure stay in place.
    if (!out.flush()) {
      std::fprintf(stderr, "make_sample_board: cannot write %s/%s\n", argv[1], name.c_str());
      return 1;
    }
  }
  return 0;
}
