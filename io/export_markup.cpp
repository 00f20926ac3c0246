/*
 * Scans SVG text into tokens (text, start tags, end tags, and other constructs such as comments)
 * and builds two passes on them: rewriteTags copies the document while a callback may edit or drop
 * each start tag, and walkMarkup reports elements and decoded text to a visitor. Start tags are
 * parsed into MarkupTag values whose names point into the input, so a tag stays valid only while
 * that input lives. decodeXmlText and escapeXml convert between raw and XML-encoded text, and
 * styleDeclarations splits a style attribute into name and value pairs.
 */
#include "io/export_markup.hpp"

#include "model/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumbra {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The XML 1.0 character range: tab, newline and carriage return are the only controls below 0x20,
// and surrogates and the noncharacters FFFE and FFFF are excluded.
bool isXmlChar(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

enum class TokenKind : std::uint8_t { Text, StartTag, EndTag, Other, End };

// One step of the scan: [begin, end) is the token's text in the input.
struct Token {
  TokenKind kind = TokenKind::End;
  std::size_t begin = 0, end = 0;
};

// Yields tokens in order from its cursor; once the input is used up it returns End on every call.
class Scanner {
public:
  explicit Scanner(std::string_view s) : s_(s) {}

  Token next() {
    if (at_ >= s_.size()) return {TokenKind::End, at_, at_};
    const std::size_t begin = at_;
    if (s_[at_] != '<') {
      // Text runs up to the next '<' or the end of the input.
      const std::size_t lt = s_.find('<', at_);
      at_ = lt == std::string_view::npos ? s_.size() : lt;
      return {TokenKind::Text, begin, at_};
    }
    // Ends the token just past the terminator, or at the end of the input when the terminator
    // never appears.
    const auto skipTo = [&](std::string_view terminator, TokenKind kind) {
      const std::size_t e = s_.find(terminator, at_);
      at_ = e == std::string_view::npos ? s_.size() : e + terminator.size();
      return Token{kind, begin, at_};
    };
    const std::string_view rest = s_.substr(at_);
    // Comments and CDATA are tested before the generic "<!" case, which would otherwise swallow
    // them; CDATA counts as Text, so rewriteTags copies it unchanged and walkMarkup unwraps it.
    if (rest.starts_with("<!--")) return skipTo("-->", TokenKind::Other);
    if (rest.starts_with("<![CDATA[")) return skipTo("]]>", TokenKind::Text);
    if (rest.starts_with("<?")) return skipTo("?>", TokenKind::Other);
    if (rest.starts_with("<!")) return skipTo(">", TokenKind::Other);
    if (rest.starts_with("</")) return skipTo(">", TokenKind::EndTag);
    // A start tag: '>' inside a quoted attribute value does not end it.
    char quote = 0;
    std::size_t i = at_ + 1;
    for (; i < s_.size(); ++i) {
      const char c = s_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // A start tag with no closing '>' runs to the end of the input.
    at_ = i < s_.size() ? i + 1 : s_.size();
    return {TokenKind::StartTag, begin, at_};
  }

private:
  std::string_view s_;
  std::size_t at_ = 0;
};

// Expects the raw text of a StartTag token.
MarkupTag parseStartTag(std::string_view raw) {
  MarkupTag tag;
  // raw is "<name ...>" or "<name .../>"
  std::size_t i = 1;
  while (i < raw.size() && !isSpace(raw[i]) && raw[i] != '/' && raw[i] != '>') ++i;
  tag.name = raw.substr(1, i - 1);
  // Self-closing when the character before the final '>' is '/', as in "<rect/>".
  tag.selfClosing = raw.size() >= 2 && raw[raw.size() - 2] == '/';
  while (i < raw.size()) {
    while (i < raw.size() && isSpace(raw[i])) ++i;
    if (i >= raw.size() || raw[i] == '/' || raw[i] == '>') break;
    const std::size_t nameStart = i;
    while (i < raw.size() && !isSpace(raw[i]) && raw[i] != '=' && raw[i] != '>' && raw[i] != '/') ++i;
    std::string name(raw.substr(nameStart, i - nameStart));
    while (i < raw.size() && isSpace(raw[i])) ++i;
    std::string value;
    // Only quoted values are read; an attribute with no '=' gets an empty value.
    if (i < raw.size() && raw[i] == '=') {
      ++i;
      while (i < raw.size() && isSpace(raw[i])) ++i;
      if (i < raw.size() && (raw[i] == '"' || raw[i] == '\'')) {
        const char quote = raw[i++];
        const std::size_t end = raw.find(quote, i);
        const std::size_t stop = end == std::string_view::npos ? raw.size() : end;
        value = decodeXmlText(raw.substr(i, stop - i));
        // Steps past the closing quote, or past the end when it is missing, which ends the loop.
        i = stop + 1;
      }
    }
    if (!name.empty()) tag.attributes.emplace_back(std::move(name), std::move(value));
  }
  return tag;
}

// Rebuilds a tag from its parts with every value escaped and wrapped in double quotes, so
// apostrophes in values need no escaping.
void writeStartTag(std::string& out, const MarkupTag& tag) {
  out += '<';
  out += tag.name;
  for (const auto& [name, value] : tag.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escapeXml(value);
    out += '"';
  }
  out += tag.selfClosing ? "/>" : ">";
}

// Strips "</" and any trailing '>' and spaces: "</g >" gives "g".
std::string_view endTagName(std::string_view raw) {
  std::string_view name = raw.substr(2);
  while (!name.empty() && (name.back() == '>' || isSpace(name.back()))) name.remove_suffix(1);
  return name;
}

} // namespace

const std::string* MarkupTag::find(std::string_view attribute) const {
  for (const auto& [name, value] : attributes)
    if (name == attribute) return &value;
  return nullptr;
}

void MarkupTag::set(std::string_view attribute, std::string value) {
  // Marks the tag changed even when the new value equals the old one.
  changed_ = true;
  for (auto& [name, v] : attributes)
    if (name == attribute) {
      v = std::move(value);
      return;
    }
  attributes.emplace_back(std::string(attribute), std::move(value));
}

void MarkupTag::erase(std::string_view attribute) {
  const auto before = attributes.size();
  std::erase_if(attributes, [&](const auto& a) { return a.first == attribute; });
  // Marks the tag changed only when something was actually removed.
  if (attributes.size() != before) changed_ = true;
}

std::string rewriteTags(std::string_view svg, const std::function<TagEdit(MarkupTag&)>& edit) {
  std::string out;
  out.reserve(svg.size());
  Scanner scan(svg);
  std::size_t dropDepth = 0; // > 0 while inside a dropped element
  for (Token t = scan.next(); t.kind != TokenKind::End; t = scan.next()) {
    const std::string_view raw = svg.substr(t.begin, t.end - t.begin);
    // Inside a dropped element every token is skipped; nested start tags deepen and end tags
    // close, so the end tag that brings the depth back to 0 is the dropped element's own. For
    // <g><rect/><g></g></g> with the outer g dropped, the depth goes 1, 1, 2, 1, 0.
    if (dropDepth > 0) {
      if (t.kind == TokenKind::StartTag && !raw.ends_with("/>"))
        ++dropDepth;
      else if (t.kind == TokenKind::EndTag)
        --dropDepth;
      continue;
    }
    if (t.kind != TokenKind::StartTag) {
      out += raw;
      continue;
    }
    MarkupTag tag = parseStartTag(raw);
    if (edit(tag) == TagEdit::Drop) {
      if (!tag.selfClosing) dropDepth = 1;
      continue;
    }
    // Unchanged tags are copied as written, keeping their original spacing and quoting.
    if (tag.changed())
      writeStartTag(out, tag);
    else
      out += raw;
  }
  return out;
}

void walkMarkup(std::string_view svg, const MarkupVisitor& visitor) {
  Scanner scan(svg);
  for (Token t = scan.next(); t.kind != TokenKind::End; t = scan.next()) {
    const std::string_view raw = svg.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
    case TokenKind::StartTag: {
      const MarkupTag tag = parseStartTag(raw);
      if (visitor.open) visitor.open(tag);
      // A self-closing tag is closed at once, so each open is followed by a matching close.
      if (tag.selfClosing && visitor.close) visitor.close(tag.name);
      break;
    }
    case TokenKind::EndTag:
      if (visitor.close) visitor.close(endTagName(raw));
      break;
    case TokenKind::Text:
      if (!visitor.text) break;
      // Strips "<![CDATA[" (9 characters) and "]]>" (3); CDATA content is passed on without entity
      // decoding.
      if (raw.starts_with("<![CDATA["))
        visitor.text(raw.substr(9, raw.size() >= 12 ? raw.size() - 12 : 0));
      else
        visitor.text(decodeXmlText(raw));
      break;
    // Comments, processing instructions and declarations are not reported.
    default: break;
    }
  }
}

std::string decodeXmlText(std::string_view text) {
  // Text without '&' is returned as is.
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    // An '&' with no ';' within 12 characters is copied literally and scanning resumes right after
    // it.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += text[i++];
      continue;
    }
    const std::string_view entity = text.substr(i + 1, semi - i - 1);
    if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "amp")
      out += '&';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      // "&#x41;" reads hex 41 and "&#65;" decimal 65, both appending 'A'; a reference to a
      // character XML cannot carry appends nothing.
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
        if (isXmlChar(cp)) appendUtf8(out, cp);
      } else {
        // Missing digits, trailing junk or an out-of-range number: the reference is kept as
        // written.
        out.append(text.substr(i, semi - i + 1));
      }
    } else {
      out.append(text.substr(i, semi - i + 1)); // unknown entity: kept as written
    }
    i = semi + 1;
  }
  return out;
}

std::string escapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // ASCII is handled byte by byte; controls other than tab, newline and carriage return are
    // dropped.
    if (c < 0x80) {
      ++i;
      switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (isXmlChar(c)) out += static_cast<char>(c);
      }
      continue;
    }
    const std::size_t start = i;
    // decodeUtf8 advances i past the sequence, so the original bytes can be copied unchanged.
    const char32_t cp = decodeUtf8(text, i);
    if (cp == 0xFFFD && !text.substr(start).starts_with("\xEF\xBF\xBD")) continue; // malformed byte
    if (isXmlChar(cp)) out.append(text.substr(start, i - start));
  }
  return out;
}

// "fill: url(data:a;b); Stroke :red" gives (fill, url(data:a;b)) and (stroke, red).
std::vector<std::pair<std::string, std::string>> styleDeclarations(std::string_view style) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto trim = [](std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
  };
  // Declarations end at ";" outside parentheses and quotes (a data URL holds ";base64").
  std::size_t start = 0;
  int depth = 0;
  char quote = 0;
  // The loop runs one past the end with a virtual ';', so the last declaration is flushed even
  // without a trailing ';' or when a quote or parenthesis is left open.
  for (std::size_t i = 0; i <= style.size(); ++i) {
    const char c = i < style.size() ? style[i] : ';';
    if (quote) {
      if (c == quote) quote = 0;
      if (i < style.size()) continue;
    } else if (c == '"' || c == '\'') {
      quote = c;
      continue;
    } else if (c == '(') {
      ++depth;
      continue;
    } else if (c == ')') {
      // An unbalanced ')' never drives the depth below zero.
      depth = std::max(0, depth - 1);
      continue;
    }
    if (c != ';' || (depth > 0 && i < style.size())) continue;
    const std::string_view decl = style.substr(start, i - start);
    start = i + 1;
    const std::size_t colon = decl.find(':');
    // Pieces without ':' are skipped, and so are those whose trimmed name is empty.
    if (colon == std::string_view::npos) continue;
    std::string name(trim(decl.substr(0, colon)));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (!name.empty()) out.emplace_back(std::move(name), std::string(trim(decl.substr(colon + 1))));
  }
  return out;
}

} // namespace lumbra
