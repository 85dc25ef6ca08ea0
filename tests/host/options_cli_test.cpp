// How every orvane command takes its command line: one table per command
// makes both --help and the parsing, so that an unknown option, a stray word
// and an option without its argument are refused alike by every command, and
// what --help lists is what the README documents.
#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;
using CommandLines = orv::test::OrvaneCommand;

const char* const kCommands[] = {"stamp", "mix",         "live",     "cues",       "overlay", "picture",
                                 "page",  "export-read", "register", "unregister", "filters"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names of the rows of --help: "  --in1, --in2 SRC   help" gives --in1 and --in2.
std::vector<std::string> ListedNames(const std::string& help) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(help)) {
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    const std::string left = line.substr(2, line.find("  ", 2) - 2);
    for (size_t at = 0; at < left.size();) {
      const size_t comma = left.find(", ", at);
      const std::string name = left.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      names.push_back(name.substr(0, name.find(' ')));
      at = comma == std::string::npos ? left.size() : comma + 2;
    }
  }
  return names;
}

// The README's section of the command: under the heading that names it, else
// the one where it is first named.
std::string ReadmeSection(const std::string& readme, const std::string& command) {
  const std::vector<std::string> lines = Lines(readme);
  const std::string named = "`orvane " + command;
  auto namesIt = [&](const std::string& line) {
    const size_t at = line.find(named);
    return at != std::string::npos && (line[at + named.size()] == ' ' || line[at + named.size()] == '`');
  };
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size() && start == lines.size(); i++)
    if (lines[i].compare(0, 4, "### ") == 0 && namesIt(lines[i])) start = i;
  for (size_t i = 0; i < lines.size() && start == lines.size(); i++)
    if (namesIt(lines[i]))
      for (start = i; start > 0 && lines[start][0] != '#';) start--;
  std::string section;
  for (size_t i = start; i < lines.size() && (i == start || lines[i][0] != '#'); i++)
    section += lines[i] + "\n";
  return section;
}

TEST_F(CommandLines, HelpFitsTheTerminalAndTheReadmeHasEveryOption) {
  const std::string readme = orv::test::ReadFile(ORV_SOURCE_DIR "/README.md");
  ASSERT_FALSE(readme.empty());
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const Result r = Orvane(std::string(command) + " --help");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.rfind(std::string("usage: orvane ") + command, 0)) << r.out;
    EXPECT_EQ("", r.err);
    for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 100u) << line;
    const std::string section = ReadmeSection(readme, command);
    ASSERT_FALSE(section.empty());
    for (const std::string& name : ListedNames(r.out))
      EXPECT_NE(std::string::npos, section.find(name)) << name << " is not in the README's section:\n"
                                                       << section;
  }
  EXPECT_FALSE(ListedNames(Orvane("stamp --help").out).empty());
}

// An unknown option or a word no option takes: said, then the usage, exit 2,
// the same for every command and wherever it stands.
TEST_F(CommandLines, UnknownOptionsAndStrayWordsShowTheUsage) {
  for (const char* command : kCommands) {
    for (const char* args : {"--bogus", "--bogus value", "-x", "stray stray2"}) {
      // register and unregister take one word, their library.
      const bool takesWord = strstr(command, "register") != nullptr;
      const std::string line = std::string(command) + (takesWord ? " lib.so " : " ") + args;
      SCOPED_TRACE(line);
      const Result r = Orvane(line);
      EXPECT_EQ(2, r.status);
      const std::string word = std::string(args).substr(0, std::string(args).find(' '));
      const std::string says = std::string("orvane ") + command + ": unexpected argument '" + word + "'\n";
      EXPECT_EQ(0u, r.err.rfind(says, 0)) << r.err;
      EXPECT_NE(std::string::npos, r.err.find(std::string("\nusage: orvane ") + command)) << r.err;
      EXPECT_EQ("", r.out);
    }
  }
}

// An option at the end without its argument says what it needs; an
// argument is the word after its option whatever it looks like.
TEST_F(CommandLines, AnOptionTakesTheWordAfterIt) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"stamp --pattern", "orvane stamp: --pattern needs WxH[@FPS]\n"},
      {"stamp --pattern 8x8 --image-blend", "orvane stamp: --image-blend needs PCT,COLOUR,TOL\n"},
      {"mix --in1 pattern:8x8 --size", "orvane mix: --size needs WxH\n"},
      {"mix --key2", "orvane mix: --key2 needs COLOUR,TOL[,D]\n"},
      {"live --seconds", "orvane live: --seconds needs TIME\n"},
      {"cues --command", "orvane cues: --command needs MS:TYPE:PARAM\n"},
      {"picture --in", "orvane picture: --in needs FILE\n"},
      {"page --type", "orvane page: --type needs ID=TEXT\n"},
      {"export-read --size", "orvane export-read: --size needs WxH\n"},
      // "--help" is --text's argument here: no help, and no input.
      {"stamp --text --help", "orvane stamp: give one input: --in FILE or --pattern WxH\n"},
      {"page --type --help", "orvane page: --type needs ID=TEXT with a control identifier, not '--help'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Orvane(c.args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(c.says, r.err);
    EXPECT_EQ("", r.out);
  }
  // overlay shows its usage with every bad argument, register with every one too.
  for (const char* args : {"overlay --size", "overlay --opacity x", "register", "register a b"}) {
    SCOPED_TRACE(args);
    const Result r = Orvane(args);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("\nusage: orvane ")) << r.err;
  }
}

}  // namespace
