// The user's guide (docs/guide/guide.html) explains every message the program
// can show: each Russian text in the program's sources, wherever it stands,
// must appear in the guide, so that a new or reworded line or box fails here
// until the guide says what it means and what to do.
//
// A text is a string literal of src/ (adjacent literals joined, as the
// compiler joins them) holding Cyrillic letters, taken line by line (a box or
// a log text may span several). Its printf fields (%s, %u, 0x%x, ...) match
// anything within one paragraph or cell of the guide, such as "N" or
// "<адрес>". The guide is read as its text: tags end paragraphs, entities
// are decoded, runs of white space are one space.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of one literal's body from just after its opening quote; `at`
// ends after the closing quote.
std::string LiteralBody(const std::string& source, std::size_t& at) {
  std::string bytes;
  while (at < source.size() && source[at] != '"') {
    char c = source[at++];
    if (c != '\\' || at >= source.size()) {
      bytes += c;
      continue;
    }
    c = source[at++];
    switch (c) {
      case 'r': bytes += '\r'; break;
      case 'n': bytes += '\n'; break;
      case 't': bytes += '\t'; break;
      case 'x': {
        int value = 0;
        while (at < source.size() && HexDigit(source[at]) >= 0) value = value * 16 + HexDigit(source[at++]);
        bytes += static_cast<char>(value);
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          int value = c - '0';
          for (int k = 0; k < 2 && at < source.size() && source[at] >= '0' && source[at] <= '7'; ++k)
            value = value * 8 + (source[at++] - '0');
          bytes += static_cast<char>(value);
        } else {
          bytes += c;  // \" \\ \' \?
        }
    }
  }
  ++at;
  return bytes;
}

bool IdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every string of the source, adjacent literals joined; comments, character
// literals and raw strings skipped.
std::vector<std::string> StringsOf(const std::string& source) {
  std::vector<std::string> strings;
  std::string current;
  bool open = false;  // a string that the next literal would continue
  std::size_t at = 0;
  auto close = [&] {
    if (open) strings.push_back(current);
    current.clear();
    open = false;
  };
  while (at < source.size()) {
    const char c = source[at];
    if (source.compare(at, 2, "//") == 0) {
      at = source.find('\n', at);
      if (at == std::string::npos) break;
    } else if (source.compare(at, 2, "/*") == 0) {
      at = source.find("*/", at + 2);
      if (at == std::string::npos) break;
      at += 2;
    } else if (c == '\'') {
      for (++at; at < source.size() && source[at] != '\''; ++at)
        if (source[at] == '\\') ++at;
      ++at;
    } else if (c == '"') {
      const bool raw = at > 0 && source[at - 1] == 'R';
      ++at;
      if (raw) {
        const std::size_t paren = source.find('(', at);
        const std::string end = ")" + source.substr(at, paren - at) + "\"";
        at = source.find(end, paren);
        if (at == std::string::npos) break;
        at += end.size();
        close();
        continue;
      }
      current += LiteralBody(source, at);
      open = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (IdentifierChar(c)) {
      // An encoding prefix (L, u8, u, U) joins; any other word ends the string.
      std::size_t end = at;
      while (end < source.size() && IdentifierChar(source[end])) ++end;
      const std::string word = source.substr(at, end - at);
      const bool prefix = end < source.size() && source[end] == '"' &&
                          (word == "L" || word == "u8" || word == "u" || word == "U" || word == "R" ||
                           word == "LR" || word == "u8R");
      if (!prefix) close();
      at = end;
    } else {
      close();
      ++at;
    }
  }
  close();
  return strings;
}

bool HasCyrillic(const std::string& text) {
  for (const char c : text)
    if (c == '\xD0' || c == '\xD1') return true;
  return false;
}

std::string Collapsed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
    } else if (c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      if (!out.empty() && out.back() != '\n') out += '\n';
    } else {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

// The guide's text: a line break for every tag that ends a block, no other
// tag, the entities the guide uses decoded.
std::string GuideText(const std::string& html) {
  static const std::set<std::string> blocks = {"p", "li", "td", "th", "tr", "br", "h1", "h2", "h3", "h4",
                                               "div", "pre", "dt", "dd", "table", "ul", "ol", "caption"};
  std::string text;
  for (std::size_t at = 0; at < html.size();) {
    if (html[at] == '<') {
      const std::size_t end = html.find('>', at);
      if (end == std::string::npos) break;
      std::size_t name = at + 1;
      if (name < end && html[name] == '/') ++name;
      std::size_t stop = name;
      while (stop < end && IdentifierChar(html[stop])) ++stop;
      std::string tag = html.substr(name, stop - name);
      for (char& ch : tag) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (blocks.count(tag) != 0) text += '\n';
      at = end + 1;
    } else if (html[at] == '&') {
      static const std::pair<const char*, const char*> entities[] = {
          {"&amp;", "&"},  {"&lt;", "<"},       {"&gt;", ">"},       {"&quot;", "\""},
          {"&nbsp;", " "}, {"&laquo;", "«"}, {"&raquo;", "»"}, {"&#39;", "'"}};
      bool decoded = false;
      for (const auto& [name, value] : entities) {
        if (html.compare(at, std::strlen(name), name) == 0) {
          text += value;
          at += std::strlen(name);
          decoded = true;
          break;
        }
      }
      if (!decoded) text += html[at++];
    } else {
      text += html[at++];
    }
  }
  return Collapsed(text);
}

// A line of a text as a pattern: its printf fields match up to 80 characters
// within one line of the guide's text.
std::regex Pattern(const std::string& line) {
  std::string pattern;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '%') {
      if (at + 1 < line.size() && line[at + 1] == '%') {
        pattern += '%';
        ++at;
        continue;
      }
      std::size_t end = at + 1;
      while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '-' ||
                                   line[end] == '.' || line[end] == 'l' || line[end] == 'z'))
        ++end;
      at = end;  // the conversion letter
      pattern += "[^\\n]{0,80}?";
      continue;
    }
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return std::regex(pattern);
}

struct ProgramText {
  std::string file;
  std::string line;
};

std::vector<ProgramText> ProgramTexts(const fs::path& sources) {
  std::vector<ProgramText> texts;
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string relative = fs::relative(entry.path(), sources.parent_path()).string();
    for (const std::string& text : StringsOf(ReadFile(entry.path()))) {
      if (!HasCyrillic(text)) continue;
      std::string rest = Collapsed(text);
      for (std::size_t from = 0; from <= rest.size();) {
        const std::size_t end = rest.find('\n', from);
        const std::string line = rest.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (HasCyrillic(line)) texts.push_back({relative, line});
        if (end == std::string::npos) break;
        from = end + 1;
      }
    }
  }
  return texts;
}

const fs::path kSourceDir = UPDATER_SOURCE_DIR;

TEST(GuideTexts, TheReaderFindsTheProgramsTexts) {
  const auto strings = StringsOf(
      "// \"not this\"\n f(\"\\r\\nОШИБКА: a \" /* \"nor this\" */ \"b %d\\r\\n\", 'x', '\"');\n"
      "g(L\"w\", R\"(raw \"x\")\", \"\\xEF\\xBB\\xBF\"); h(\"one\" NAME \"two\");");
  EXPECT_EQ(strings, (std::vector<std::string>{"\r\nОШИБКА: a b %d\r\n", "w", "\xEF\xBB\xBF", "one", "two"}));
  EXPECT_TRUE(std::regex_search("ОШИБКА: код ошибки Windows N (адрес 0x…)", Pattern("ОШИБКА: код ошибки Windows %u (адрес 0x%08x)")));
  EXPECT_FALSE(std::regex_search("ОШИБКА: код\nчто-то (адрес 0x…)", Pattern("ОШИБКА: код %u (адрес 0x%x)")))
      << "a field stays within one paragraph";
  EXPECT_EQ(GuideText("<p>a &laquo;b&raquo;</p>\n<td>c<br>d &amp; e</td>"), "a «b»\nc\nd & e");
}

TEST(GuideTexts, EveryTextOfTheProgramIsInTheGuide) {
  const fs::path guidePath = kSourceDir / "docs" / "guide" / "guide.html";
  if (!fs::exists(guidePath)) GTEST_SKIP() << "no source tree at " << kSourceDir;
  const std::string guide = GuideText(ReadFile(guidePath));
  const std::vector<ProgramText> texts = ProgramTexts(kSourceDir / "src");
  ASSERT_GT(texts.size(), 20u) << "the sources' texts were not found";
  int missing = 0;
  for (const ProgramText& text : texts) {
    if (std::regex_search(guide, Pattern(text.line))) continue;
    ++missing;
    ADD_FAILURE() << text.file << ": the guide does not explain \"" << text.line << "\"";
  }
  EXPECT_EQ(missing, 0) << "of " << texts.size() << " lines of the program's texts";
}

}  // namespace
