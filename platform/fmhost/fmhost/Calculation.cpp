/*
 * Evaluates a calculation text in three passes. tokenize splits it into numbers, quoted text,
 * names and one-character operators. Parser builds a tree by recursive descent, with & binding
 * loosest, then + and -, then * and /, then unary signs. compute walks the tree, evaluating every
 * child before its node and asking the CalculationHost for Get values, script names and every
 * other function call. Each pass stops at its first error code, and evaluateCalculation writes its
 * result only when all three succeed.
 */
#include "fmhost/Calculation.h"

#include <memory>

#include "fmhost/Errors.h"

namespace fmhost {
namespace {

// Outside quotes kPilcrow becomes a text token holding a carriage return. Inside quotes it becomes
// a carriage return, unless a backslash precedes it, which keeps its bytes as they are.
constexpr std::string_view kPilcrow = "\xC2\xB6";
// Deeper nesting than any real calculation; keeps a hostile one from exhausting the stack.
constexpr int kMaxDepth = 200;
// Bounds the left-deep trees that long operator chains build, which are computed and freed
// recursively.
constexpr std::size_t kMaxTokens = 20000;
// compute recurses once per tree level. A chain of N operators at one precedence level builds a
// tree N deep that the parser's depth count never sees, so compute needs its own bound.
constexpr int kMaxComputeDepth = 5000;

fmx::Data textValue(const std::string& text) {
  fmx::Text t;
  t.Assign(text.c_str(), fmx::Text::kUtf8);
  fmx::Data data;
  data.SetAsText(t, fmx::Locale());
  return data;
}

fmx::Data numberValue(double number) {
  fmx::FixPt fixPt;
  fixPt.AssignDouble(number);
  fmx::Data data;
  data.SetAsNumber(fixPt);
  return data;
}

// The buffer is three bytes per unit of GetSize plus one, zero-filled. The result is cut at the
// first zero byte, so it ends where GetBytes stopped writing.
std::string textOf(const fmx::Data& data) {
  const fmx::Text& text = data.GetAsText();
  std::string bytes(text.GetSize() * 3 + 1, '\0');
  text.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()));
  bytes.resize(std::char_traits<char>::length(bytes.c_str()));
  return bytes;
}

struct Token {
  enum Kind { kEnd, kNumber, kText, kName, kOperator } kind = kEnd;
  std::string text;
};

// Bytes of 0x80 and above count as name bytes, so non-ASCII names pass. Digits and '.' are allowed
// only after the first byte: "a1.b" is one name, while "1a" gives the number "1" and then the name
// "a".
bool isNameByte(unsigned char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80) return true;
  return !first && ((c >= '0' && c <= '9') || c == '.');
}

// Always ends the list with a kEnd token, which Parser relies on to stop. Any byte outside the
// recognised set gives kErrorCalculation, and an unclosed quote gives kErrorUnterminatedText.
fmx::ErrorCode tokenize(std::string_view source, std::vector<Token>& tokens) {
  std::size_t i = 0;
  while (i < source.size()) {
    const unsigned char c = source[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (source.substr(i, 2) == kPilcrow) {
      tokens.push_back({Token::kText, "\r"});
      i += 2;
    } else if (c == '"') {
      std::string text;
      ++i;
      for (;;) {
        if (i >= source.size()) return kErrorUnterminatedText;
        if (source[i] == '"') {
          ++i;
          break;
        }
        // A backslash escapes only a quote or another backslash. A backslash before any other byte
        // stays in the text as it is.
        if (source[i] == '\\' && i + 1 < source.size() &&
            (source[i + 1] == '"' || source[i + 1] == '\\')) {
          text += source[i + 1];
          i += 2;
        } else if (source[i] == '\\' && source.substr(i + 1, 2) == kPilcrow) {
          text += kPilcrow;
          i += 3;
        } else if (source.substr(i, 2) == kPilcrow) {
          text += '\r';
          i += 2;
        } else {
          text += source[i++];
        }
      }
      tokens.push_back({Token::kText, std::move(text)});
    } else if ((c >= '0' && c <= '9') || c == '.') {
      // Takes digits and dots greedily, so "1.2.3" is a single token here; parsePrimary rejects it
      // later.
      const std::size_t start = i;
      while (i < source.size() && ((source[i] >= '0' && source[i] <= '9') || source[i] == '.')) ++i;
      tokens.push_back({Token::kNumber, std::string(source.substr(start, i - start))});
    } else if (isNameByte(c, true)) {
      const std::size_t start = i;
      // A kPilcrow's first byte is at least 0x80 and would otherwise extend the name, so the name
      // stops in front of it.
      while (i < source.size() && isNameByte(source[i], false) && source.substr(i, 2) != kPilcrow)
        ++i;
      tokens.push_back({Token::kName, std::string(source.substr(start, i - start))});
    } else if (std::string_view("&+-*/();").find(static_cast<char>(c)) != std::string_view::npos) {
      tokens.push_back({Token::kOperator, std::string(1, static_cast<char>(c))});
      ++i;
    } else {
      return kErrorCalculation;
    }
  }
  tokens.push_back({Token::kEnd, {}});
  return fmx::kNoError;
}

struct Node {
  enum Kind { kLiteral, kNegate, kBinary, kCall, kGet } kind = kLiteral;
  fmx::Data literal;
  char op = 0;
  std::string name;
  std::vector<std::unique_ptr<Node>> children;
};
using NodePtr = std::unique_ptr<Node>;

class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  // Once a full expression has been parsed, a leftover ")" means unbalanced parentheses. Any other
  // leftover, as in "1 2", gives kErrorUnknownName.
  fmx::ErrorCode parseAll(NodePtr& root) {
    if (fmx::ErrorCode error = parseConcat(root)) return error;
    if (peek().kind == Token::kEnd) return fmx::kNoError;
    return isOperator(")") ? kErrorUnbalancedParentheses : kErrorUnknownName;
  }

 private:
  const Token& peek() const { return tokens_[position_]; }
  bool isOperator(std::string_view op) const {
    return peek().kind == Token::kOperator && peek().text == op;
  }
  // Never moves past the final kEnd, so taking at the end keeps returning kEnd rather than reading
  // out of range.
  const Token& take() { return tokens_[position_ < tokens_.size() - 1 ? position_++ : position_]; }

  static NodePtr binary(char op, NodePtr left, NodePtr right) {
    auto node = std::make_unique<Node>();
    node->kind = Node::kBinary;
    node->op = op;
    node->children.push_back(std::move(left));
    node->children.push_back(std::move(right));
    return node;
  }

  // Builds left-associative trees: "8-2-1" becomes ((8-2)-1), which computes to 5.
  template <class Next>
  fmx::ErrorCode parseLevel(NodePtr& out, std::string_view ops, Next next) {
    if (fmx::ErrorCode error = (this->*next)(out)) return error;
    while (peek().kind == Token::kOperator && ops.find(peek().text[0]) != std::string_view::npos) {
      const char op = take().text[0];
      NodePtr right;
      if (fmx::ErrorCode error = (this->*next)(right)) return error;
      out = binary(op, std::move(out), std::move(right));
    }
    return fmx::kNoError;
  }

  // Each parenthesis and each function argument passes through here, so this count and
  // parseUnary's bound nesting to kMaxDepth.
  fmx::ErrorCode parseConcat(NodePtr& out) {
    if (++depth_ > kMaxDepth) return kErrorCalculation;
    const fmx::ErrorCode error = parseLevel(out, "&", &Parser::parseAdditive);
    --depth_;
    return error;
  }
  fmx::ErrorCode parseAdditive(NodePtr& out) { return parseLevel(out, "+-", &Parser::parseTerm); }
  fmx::ErrorCode parseTerm(NodePtr& out) { return parseLevel(out, "*/", &Parser::parseUnary); }

  // A unary plus is dropped. "--3" gives a negation of a negation of 3, and each sign counts one
  // depth level.
  fmx::ErrorCode parseUnary(NodePtr& out) {
    if (isOperator("-") || isOperator("+")) {
      const bool negate = take().text == "-";
      if (++depth_ > kMaxDepth) return kErrorCalculation;
      NodePtr operand;
      const fmx::ErrorCode error = parseUnary(operand);
      --depth_;
      if (error) return error;
      if (!negate) {
        out = std::move(operand);
        return fmx::kNoError;
      }
      out = std::make_unique<Node>();
      out->kind = Node::kNegate;
      out->children.push_back(std::move(operand));
      return fmx::kNoError;
    }
    return parsePrimary(out);
  }

  fmx::ErrorCode parsePrimary(NodePtr& out) {
    const Token& token = take();
    switch (token.kind) {
      case Token::kNumber: {
        // Two or more dots make find and rfind differ: for "1.2.3" they give 1 and 3, so it fails.
        // A lone "." also fails.
        if (token.text.find('.') != token.text.rfind('.') || token.text == ".")
          return kErrorCalculation;
        out = std::make_unique<Node>();
        out->literal = numberValue(fmx::FixPt::FromString(token.text).AsFloat());
        return fmx::kNoError;
      }
      case Token::kText:
        out = std::make_unique<Node>();
        out->literal = textValue(token.text);
        return fmx::kNoError;
      // A name is valid only when it starts a call.
      case Token::kName: return parseCall(token.text, out);
      case Token::kOperator:
        if (token.text == "(") {
          if (fmx::ErrorCode error = parseConcat(out)) return error;
          return take().text == ")" ? fmx::kNoError : kErrorUnbalancedParentheses;
        }
        return kErrorCalculation;
      case Token::kEnd: break;
    }
    return kErrorCalculation;
  }

  // Whitespace splits a name into several tokens, so consecutive names are joined. "Script Names
  // (" becomes "ScriptNames", which is then normalized. Get takes its argument the same way, as
  // joined names only, and it must be followed directly by ")".
  fmx::ErrorCode parseCall(std::string name, NodePtr& out) {
    while (peek().kind == Token::kName) name += take().text;
    if (!isOperator("(")) return kErrorUnknownName;
    take();
    out = std::make_unique<Node>();
    out->name = normalizeName(name);
    if (out->name == "get") {
      out->kind = Node::kGet;
      std::string argument;
      while (peek().kind == Token::kName) argument += take().text;
      if (argument.empty()) return isOperator(")") ? kErrorTooFewParameters : kErrorUnknownName;
      out->name = normalizeName(argument);
      return take().text == ")" ? fmx::kNoError : kErrorUnbalancedParentheses;
    }
    out->kind = Node::kCall;
    if (isOperator(")")) {
      take();
      return fmx::kNoError;
    }
    for (;;) {
      NodePtr argument;
      if (fmx::ErrorCode error = parseConcat(argument)) return error;
      out->children.push_back(std::move(argument));
      if (isOperator(";")) {
        take();
        continue;
      }
      if (isOperator(")")) {
        take();
        return fmx::kNoError;
      }
      // When an argument is followed by neither ";" nor ")", reaching the end means a missing ")";
      // anything else gives kErrorUnknownName.
      return peek().kind == Token::kEnd ? kErrorUnbalancedParentheses : kErrorUnknownName;
    }
  }

  const std::vector<Token>& tokens_;
  std::size_t position_ = 0;
  int depth_ = 0;
};

// All children are computed before their node, so the host only ever receives finished argument
// values. The first child error stops evaluation before the node itself runs.
fmx::ErrorCode compute(const Node& node, CalculationHost& host, fmx::Data& out, int depth) {
  if (depth > kMaxComputeDepth) return kErrorCalculation;
  std::vector<fmx::Data> values;
  for (const auto& child : node.children) {
    values.emplace_back();
    if (fmx::ErrorCode error = compute(*child, host, values.back(), depth + 1)) return error;
  }
  switch (node.kind) {
    case Node::kLiteral: out = node.literal; return fmx::kNoError;
    case Node::kNegate: out = numberValue(-values[0].GetAsNumber().AsFloat()); return fmx::kNoError;
    case Node::kBinary: {
      if (node.op == '&') {
        // & joins the text forms of its operands, so 1 & 2 gives the text "12".
        out = textValue(textOf(values[0]) + textOf(values[1]));
        return fmx::kNoError;
      }
      const double a = values[0].GetAsNumber().AsFloat();
      const double b = values[1].GetAsNumber().AsFloat();
      if (node.op == '/' && b == 0) {
        out = textValue("?");  // as the host's own division by zero answers
        return fmx::kNoError;
      }
      out = numberValue(node.op == '+'   ? a + b
                        : node.op == '-' ? a - b
                        : node.op == '*' ? a * b
                                         : a / b);
      return fmx::kNoError;
    }
    case Node::kGet: {
      std::string value;
      if (fmx::ErrorCode error = host.getValue(node.name, value)) return error;
      out = textValue(value);
      return fmx::kNoError;
    }
    case Node::kCall: {
      // scriptnames is answered here and takes exactly one argument, passed as text. Every other
      // name, already normalized, goes to host.callFunction.
      if (node.name == "scriptnames") {
        if (values.size() != 1)
          return values.empty() ? kErrorTooFewParameters : kErrorTooManyParameters;
        std::string names;
        if (fmx::ErrorCode error = host.scriptNames(textOf(values[0]), names)) return error;
        out = textValue(names);
        return fmx::kNoError;
      }
      return host.callFunction(node.name, values, out);
    }
  }
  return kErrorCalculation;
}

}  // namespace

// Drops spaces and tabs and lowercases ASCII A-Z only, so "Get Value" becomes "getvalue". Other
// bytes pass through unchanged.
std::string normalizeName(std::string_view name) {
  std::string normalized;
  for (char c : name) {
    if (c == ' ' || c == '\t') continue;
    normalized += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
  }
  return normalized;
}

fmx::ErrorCode evaluateCalculation(std::string_view calculation, CalculationHost& host,
                                   fmx::Data& result) {
  std::vector<Token> tokens;
  if (fmx::ErrorCode error = tokenize(calculation, tokens)) return error;
  // The count includes the closing kEnd token. The limit is checked before parsing, so an overlong
  // chain never builds the deep tree that compute would have to free recursively.
  if (tokens.size() > kMaxTokens) return kErrorCalculation;
  NodePtr root;
  if (fmx::ErrorCode error = Parser(tokens).parseAll(root)) return error;
  fmx::Data value;
  if (fmx::ErrorCode error = compute(*root, host, value, 0)) return error;
  // Written only on success, so `result` is left unchanged on every error.
  result = value;
  return fmx::kNoError;
}

}  // namespace fmhost
