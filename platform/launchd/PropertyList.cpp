/*
 * Reads an XML property list into a tree of Value and picks the agent's fields out of it. Reader
 * walks the text once with a single position, skipping the prolog, comments and processing
 * instructions. It parses plist, dict, array, key, string, integer, real, date, true and false
 * elements recursively, at most kMaxDepth levels deep. A failure deep in the tree is kept in
 * error_ and surfaced by document. readAgentDefinition then requires a dictionary with a non-empty
 * Label and a non-empty, all-string ProgramArguments, and checks the types of the optional
 * RunAtLoad and EnvironmentVariables.
 */
#include "launchd/PropertyList.h"

#include <cstdint>
#include <memory>

namespace launchd {
namespace {

// One value of the property list. Dictionaries keep their keys in document order.
struct Value {
  // text is used for string elements; number covers both integer and real, whose text is kept
  // unparsed; date also keeps its text.
  enum class Kind { text, number, date, boolean, array, dictionary };
  Kind kind = Kind::text;
  std::string text;  // string, integer, real and date elements keep their text
  bool boolean = false;
  // Array elements, or a dictionary's values in step with `keys`.
  std::vector<Value> items;
  std::vector<std::string> keys;  // keys[i] names items[i] in a dictionary
};

// Deeper nesting than any agent definition needs is refused instead of exhausting the stack.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  explicit Reader(std::string_view xml) : xml_(xml) {}

  // The whole input must be one plist element holding exactly one value, followed only by white
  // space, comments and processing instructions.
  std::optional<Value> document(std::string& error) {
    skipProlog();
    Tag tag;
    if (!openTag(tag) || tag.name != "plist" || tag.selfClosing) return fail(error, "no plist element");
    std::optional<Value> top = value(0);
    // error_ holds the message set by the innermost failing value call.
    if (!top) return fail(error, error_);
    if (!closeTag("plist")) return fail(error, "plist element not closed");
    skipMisc();
    if (pos_ != xml_.size()) return fail(error, "text after the plist element");
    return top;
  }

 private:
  struct Tag {
    std::string name;
    bool selfClosing = false;
  };

  static std::optional<Value> fail(std::string& error, std::string message) {
    error = std::move(message);
    return std::nullopt;
  }

  // Every step keeps pos_ at most xml_.size(), as substr requires.
  bool startsWith(std::string_view prefix) const { return xml_.substr(pos_).starts_with(prefix); }

  void skipSpace() {
    while (pos_ < xml_.size() && (xml_[pos_] == ' ' || xml_[pos_] == '\t' || xml_[pos_] == '\n' ||
                                  xml_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Skips white space, comments and processing instructions.
  void skipMisc() {
    for (;;) {
      skipSpace();
      // An unterminated comment or instruction makes skipPast move to the end of the text.
      if (startsWith("<!--")) {
        skipPast("-->");
      } else if (startsWith("<?")) {
        skipPast("?>");
      } else {
        return;
      }
    }
  }

  void skipProlog() {
    for (;;) {
      skipMisc();
      // A DOCTYPE is skipped up to its first ">", and the loop also skips comments before and
      // after it.
      if (!startsWith("<!DOCTYPE")) return;
      skipPast(">");
    }
  }

  void skipPast(std::string_view end) {
    const std::size_t found = xml_.find(end, pos_);
    // When `end` is absent the position moves to the end of the text, and the next tag check then
    // fails.
    pos_ = found == std::string_view::npos ? xml_.size() : found + end.size();
  }

  // An opening tag (attributes skipped); false when none stands here.
  bool openTag(Tag& tag) {
    skipMisc();
    // A closing tag is not an opening one; answering false here lets the array and dict loops
    // reach their closing tag through closeTag.
    if (pos_ >= xml_.size() || xml_[pos_] != '<' || startsWith("</")) return false;
    const std::size_t end = xml_.find('>', pos_);
    if (end == std::string_view::npos) return false;
    std::string_view inside = xml_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    // "<string/>" counts as self-closing. The name ends at the first white space and any
    // attributes are dropped, so `<plist version="1.0">` gives "plist".
    tag.selfClosing = !inside.empty() && inside.back() == '/';
    if (tag.selfClosing) inside.remove_suffix(1);
    const std::size_t nameEnd = inside.find_first_of(" \t\r\n");
    tag.name = std::string(inside.substr(0, nameEnd));
    return !tag.name.empty();
  }

  bool closeTag(std::string_view name) {
    skipMisc();
    const std::string wanted = "</" + std::string(name);
    if (!startsWith(wanted)) return false;
    pos_ += wanted.size();
    skipSpace();
    // "</dict >" is accepted, but "</dictionary>" is not: after "</dict" only white space and ">"
    // may follow.
    if (pos_ >= xml_.size() || xml_[pos_] != '>') return false;
    ++pos_;
    return true;
  }

  // Character data up to the next tag, with entities and character references replaced.
  std::optional<std::string> characterData() {
    std::string text;
    // Text runs up to the next "<", with white space kept as part of it.
    while (pos_ < xml_.size() && xml_[pos_] != '<') {
      if (xml_[pos_] != '&') {
        text += xml_[pos_++];
        continue;
      }
      // An entity runs to the next ";": "&amp;" gives "&" and "&#65;" gives "A". Any other name,
      // or a missing ";", fails the whole text.
      const std::size_t end = xml_.find(';', pos_);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view entity = xml_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      if (entity == "lt") {
        text += '<';
      } else if (entity == "gt") {
        text += '>';
      } else if (entity == "amp") {
        text += '&';
      } else if (entity == "quot") {
        text += '"';
      } else if (entity == "apos") {
        text += '\'';
      } else if (!appendCharacterReference(entity, text)) {
        return std::nullopt;
      }
    }
    // A CDATA section is copied unchanged and parsing then resumes, so "a<![CDATA[<b>]]>c" yields
    // "a<b>c".
    if (startsWith("<![CDATA[")) {
      const std::size_t start = pos_ + 9;
      const std::size_t end = xml_.find("]]>", start);
      if (end == std::string_view::npos) return std::nullopt;
      text += xml_.substr(start, end - start);
      pos_ = end + 3;
      std::optional<std::string> rest = characterData();
      if (!rest) return std::nullopt;
      text += *rest;
    }
    return text;
  }

  // "#65" or "#x41", written into `text` as UTF-8.
  static bool appendCharacterReference(std::string_view entity, std::string& text) {
    if (entity.size() < 2 || entity[0] != '#') return false;
    const bool hex = entity[1] == 'x';
    std::uint32_t code = 0;
    const std::string_view digits = entity.substr(hex ? 2 : 1);
    // At most eight digits keep `code` within 32 bits before the range check: 0xFFFFFFFF and
    // 99999999 both fit.
    if (digits.empty() || digits.size() > 8) return false;
    for (const char c : digits) {
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    // NUL, values beyond U+10FFFF and surrogate values are refused as characters the reference
    // cannot stand for.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // For example, "#xE9" is below 0x800 and so gives two bytes: 0xC0|3 = 0xC3, then 0x80|0x29 =
    // 0xA9.
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  std::optional<Value> failValue(std::string message) {
    error_ = std::move(message);
    return std::nullopt;
  }

  std::optional<Value> value(int depth) {
    // The top value is at depth 0, so values down to depth 32 are read and one at depth 33 is
    // refused.
    if (depth > kMaxDepth) return failValue("nested too deeply");
    Tag tag;
    if (!openTag(tag)) return failValue("a value element was expected");
    Value result;
    if (tag.name == "true" || tag.name == "false") {
      result.kind = Value::Kind::boolean;
      result.boolean = tag.name == "true";
      // Both "<true/>" and "<true></true>" are accepted.
      if (!tag.selfClosing && !closeTag(tag.name)) return failValue("<" + tag.name + "> not closed");
      return result;
    }
    if (tag.name == "string" || tag.name == "integer" || tag.name == "real" || tag.name == "date") {
      if (tag.name == "integer" || tag.name == "real") result.kind = Value::Kind::number;
      if (tag.name == "date") result.kind = Value::Kind::date;
      // "<string/>" gives an empty text of that kind.
      if (tag.selfClosing) return result;
      std::optional<std::string> text = characterData();
      if (!text || !closeTag(tag.name)) return failValue("<" + tag.name + "> not closed");
      result.text = std::move(*text);
      return result;
    }
    if (tag.name == "array") {
      result.kind = Value::Kind::array;
      if (tag.selfClosing) return result;
      // Elements are read until "</array>". A missing close tag ends in failure once openTag finds
      // no further element.
      while (!closeTag("array")) {
        std::optional<Value> item = value(depth + 1);
        // The inner call has already set error_, so its message is passed up unchanged.
        if (!item) return std::nullopt;
        result.items.push_back(std::move(*item));
      }
      return result;
    }
    if (tag.name == "dict") {
      result.kind = Value::Kind::dictionary;
      if (tag.selfClosing) return result;
      // Each key, with entities decoded, must be followed by exactly one value before the next key
      // or "</dict>".
      while (!closeTag("dict")) {
        Tag keyTag;
        if (!openTag(keyTag) || keyTag.name != "key" || keyTag.selfClosing) {
          return failValue("<key> expected in <dict>");
        }
        std::optional<std::string> key = characterData();
        if (!key || !closeTag("key")) return failValue("<key> not closed");
        std::optional<Value> item = value(depth + 1);
        if (!item) return std::nullopt;
        // Duplicate keys are all kept; member answers the first of them.
        result.keys.push_back(std::move(*key));
        result.items.push_back(std::move(*item));
      }
      return result;
    }
    // Elements outside the supported set, such as data, fail the whole document.
    return failValue("unsupported element <" + tag.name + ">");
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Searches linearly in document order, so the first of any duplicate keys wins.
const Value* member(const Value& dictionary, std::string_view key) {
  for (std::size_t i = 0; i < dictionary.keys.size(); ++i) {
    if (dictionary.keys[i] == key) return &dictionary.items[i];
  }
  return nullptr;
}

AgentDefinitionRead refused(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

AgentDefinitionRead readAgentDefinition(std::string_view xml) {
  std::string error;
  const std::optional<Value> top = Reader(xml).document(error);
  if (!top) return refused("malformed property list: " + error);
  if (top->kind != Value::Kind::dictionary) return refused("the property list is not a dictionary");

  AgentDefinition agent;
  const Value* label = member(*top, "Label");
  // The Label must be a string element with text; an integer Label is refused because its kind is
  // number.
  if (label == nullptr || label->kind != Value::Kind::text || label->text.empty()) {
    return refused("no Label");
  }
  agent.label = label->text;

  const Value* arguments = member(*top, "ProgramArguments");
  if (arguments == nullptr || arguments->kind != Value::Kind::array || arguments->items.empty()) {
    return refused("no ProgramArguments");
  }
  for (const Value& argument : arguments->items) {
    // Every argument must be a string element; one number or nested array refuses the whole
    // definition.
    if (argument.kind != Value::Kind::text) return refused("ProgramArguments holds a non-string");
    agent.programArguments.push_back(argument.text);
  }

  // Without RunAtLoad, agent.runAtLoad keeps the value AgentDefinition gives it.
  if (const Value* runAtLoad = member(*top, "RunAtLoad")) {
    if (runAtLoad->kind != Value::Kind::boolean) return refused("RunAtLoad is not a boolean");
    agent.runAtLoad = runAtLoad->boolean;
  }

  if (const Value* environment = member(*top, "EnvironmentVariables")) {
    if (environment->kind != Value::Kind::dictionary) {
      return refused("EnvironmentVariables is not a dictionary");
    }
    for (std::size_t i = 0; i < environment->keys.size(); ++i) {
      const Value& item = environment->items[i];
      if (item.kind != Value::Kind::text) return refused("EnvironmentVariables holds a non-string");
      // Variables keep their document order, duplicates included.
      agent.environmentVariables.emplace_back(environment->keys[i], item.text);
    }
  }
  // An empty error goes with every successful read.
  return {std::move(agent), {}};
}

}  // namespace launchd
