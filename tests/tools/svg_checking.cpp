/*
 * Reads SVG text as XML into a tree of XmlElement, and decodes PNG screenshots into RGB pixels.
 * XmlParser first checks the whole text as UTF-8, then moves one cursor forward through it by
 * recursive descent, stops at the first error and reports only that first message. decodePng walks
 * the PNG chunks and checks each one's CRC, takes the size from the header and joins the image
 * data. It inflates that data with zlib, undoes the filter of each row, and keeps three bytes a
 * pixel, which Picture::brightness then reads. Without zlib at build time, decodePng always fails
 * and canDecodePng says so.
 */
#include "tools/svg_checking.h"

#include <array>
#include <cstdlib>

#ifdef PELLUCIDA_TEST_ZLIB
#include <zlib.h>
#endif

namespace pellucida::testing {

// Linear search that returns the first match. An absent attribute and an empty value both give "",
// so use has() to tell them apart.
std::string XmlElement::attribute(std::string_view key) const {
  for (const auto& [name, value] : attributes) {
    if (name == key) return value;
  }
  return {};
}

bool XmlElement::has(std::string_view key) const {
  for (const auto& attribute : attributes) {
    if (attribute.first == key) return true;
  }
  return false;
}

// Depth first, each child followed at once by all of its own descendants, which gives document
// order. The pointers point into `children` and stay valid only while the tree is not changed.
std::vector<const XmlElement*> XmlElement::descendants() const {
  std::vector<const XmlElement*> all;
  for (const XmlElement& child : children) {
    all.push_back(&child);
    for (const XmlElement* below : child.descendants()) all.push_back(below);
  }
  return all;
}

namespace {

// ---------------------------------------------------------------------------
// XML

bool validUtf8(std::string_view text, std::string& error) {
  // The lead byte sets the sequence length and its payload bits. Each continuation byte adds six
  // more bits: "é" is 0xc3 0xa9, so code starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xe9.
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = byte;
    if (byte >= 0xf0 && byte < 0xf5) {
      length = 4;
      code = byte & 0x07;
    } else if (byte >= 0xe0) {
      length = 3;
      code = byte & 0x0f;
    } else if (byte >= 0xc2 && byte < 0xe0) {
      length = 2;
      code = byte & 0x1f;
    } else if (byte >= 0x80) {
      error = "not UTF-8 at byte " + std::to_string(i);
      return false;
    }
    // Checked before the continuation bytes are read, so the loop never reads past the text.
    if (i + length > text.size()) {
      error = "UTF-8 cut short at the end";
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) {
        error = "not UTF-8 at byte " + std::to_string(i + k);
        return false;
      }
      code = (code << 6) | (next & 0x3f);
    }
    // Only the characters XML 1.0 allows: tab, LF and CR among the controls, with no surrogates
    // and not 0xfffe or 0xffff. The shortest-form test refuses overlong forms; 0xe0 0x80 0x80
    // decodes to 0 with length 3 and fails it.
    const bool allowed = code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code < 0xd800) ||
                         (code >= 0xe000 && code < 0xfffe) || (code >= 0x10000 && code < 0x110000);
    const bool shortest = length == 1 || (length == 2 && code >= 0x80) || (length == 3 && code >= 0x800) ||
                          (length == 4 && code >= 0x10000);
    if (!allowed || !shortest) {
      error = "a character XML cannot hold at byte " + std::to_string(i);
      return false;
    }
    i += length;
  }
  return true;
}

bool isNameStart(char c) {
  // Any byte of 0x80 or more is taken as a name character, so non-ASCII letters pass without their
  // class being checked.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool isNameCharacter(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Holds the text, a cursor `at_` that only moves forward, and the first error. The cursor never
// passes text_.size(), which lookingAt's substr needs.
class XmlParser {
 public:
  explicit XmlParser(std::string_view text) : text_(text) {}

  // The order follows the document: encoding, an optional declaration at the very start, misc, one
  // root, misc, and then nothing else.
  bool parse(XmlElement& root, std::string& error) {
    if (!validUtf8(text_, error)) return false;
    if (text_.starts_with("<?xml") && !skipProcessingInstruction()) return result(error);
    if (!skipMisc()) return result(error);
    if (at_ >= text_.size() || text_[at_] != '<') {
      fail("no root element");
      return result(error);
    }
    if (!parseElement(root, 0) || !skipMisc()) return result(error);
    if (at_ != text_.size()) {
      fail("text after the root element");
      return result(error);
    }
    return true;
  }

 private:
  bool result(std::string& error) {
    error = error_;
    return false;
  }

  // Keeps only the first message, so an inner failure is not replaced by the callers' messages as
  // they return. It returns false so that a caller can write `return fail(...)`.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at byte " + std::to_string(at_);
    return false;
  }

  bool lookingAt(std::string_view what) const { return text_.substr(at_).starts_with(what); }

  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  bool skipProcessingInstruction() {
    // The search starts past "<?", so "<?>" does not close on its own '?'.
    const std::size_t end = text_.find("?>", at_ + 2);
    if (end == std::string_view::npos) return fail("an unclosed processing instruction");
    at_ = end + 2;
    return true;
  }

  bool skipComment() {
    // The search starts past "<!--". The first "--" must be followed by '>', so a comment holding
    // "--" is refused, as XML requires.
    const std::size_t end = text_.find("--", at_ + 4);
    if (end == std::string_view::npos || end + 2 >= text_.size() || text_[end + 2] != '>') {
      return fail("a bad comment");
    }
    at_ = end + 3;
    return true;
  }

  // Space, comments and processing instructions between the parts.
  bool skipMisc() {
    for (;;) {
      skipSpace();
      if (lookingAt("<!--")) {
        if (!skipComment()) return false;
      } else if (lookingAt("<?")) {
        if (!skipProcessingInstruction()) return false;
      } else if (lookingAt("<!")) {
        return fail("a declaration the picture does not need");
      } else {
        return true;
      }
    }
  }

  bool parseName(std::string& name) {
    if (at_ >= text_.size() || !isNameStart(text_[at_])) return fail("a name expected");
    const std::size_t start = at_;
    while (at_ < text_.size() && isNameCharacter(text_[at_])) ++at_;
    name = std::string(text_.substr(start, at_ - start));
    return true;
  }

  // Encodes a code point already checked as allowed; 0xe9 becomes 0xc3 0xa9.
  static void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // An entity or character reference, from its '&'.
  bool parseReference(std::string& out) {
    const std::size_t end = text_.find(';', at_);
    if (end == std::string_view::npos) return fail("an unclosed reference");
    const std::string_view name = text_.substr(at_ + 1, end - at_ - 1);
    static const std::array<std::pair<std::string_view, char>, 5> kEntities = {
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    for (const auto& [entity, character] : kEntities) {
      if (name == entity) {
        out += character;
        at_ = end + 1;
        return true;
      }
    }
    if (name.size() < 2 || name[0] != '#') return fail("an unknown entity");
    // Only a lowercase 'x' marks hex. "&#X41;" is read as decimal, and its digits fail the check.
    const bool hex = name[1] == 'x';
    const std::string digits(name.substr(hex ? 2 : 1));
    // At most eight digits fit in 32 bits in both bases; larger values are then refused by the
    // range test.
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
      return fail("a bad character reference");
    }
    const auto code = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10));
    const bool allowed = code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code < 0xd800) ||
                         (code >= 0xe000 && code < 0xfffe) || (code >= 0x10000 && code < 0x110000);
    if (!allowed) return fail("a reference to a character XML cannot hold");
    appendUtf8(out, code);
    at_ = end + 1;
    return true;
  }

  // The value may hold the other kind of quote. References are replaced as they are read, and a
  // raw '<' is refused.
  bool parseAttributeValue(std::string& value) {
    if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return fail("a quoted value expected");
    const char quote = text_[at_++];
    while (at_ < text_.size() && text_[at_] != quote) {
      if (text_[at_] == '<') return fail("'<' in an attribute value");
      if (text_[at_] == '&') {
        if (!parseReference(value)) return false;
      } else {
        value += text_[at_++];
      }
    }
    if (at_ >= text_.size()) return fail("an unclosed attribute value");
    ++at_;
    return true;
  }

  bool parseElement(XmlElement& element, int depth) {
    // Caps the recursion, so deep nesting gives an error instead of exhausting the stack; the root
    // is depth 0.
    if (depth > 64) return fail("elements nested too deep");
    ++at_;  // '<'
    if (!parseName(element.name)) return false;
    for (;;) {
      // Every attribute must follow some space: in `<a b="1"c="2">` the cursor does not move
      // before c, so it fails.
      const std::size_t before = at_;
      skipSpace();
      if (lookingAt("/>")) {
        at_ += 2;
        return true;
      }
      if (lookingAt(">")) {
        ++at_;
        break;
      }
      if (at_ == before) return fail("space expected before an attribute");
      std::string name;
      std::string value;
      if (!parseName(name)) return false;
      skipSpace();
      if (!lookingAt("=")) return fail("'=' expected");
      ++at_;
      skipSpace();
      if (!parseAttributeValue(value)) return false;
      // Checked against the attributes read so far, so the second of two equal names is the one
      // reported.
      if (element.has(name)) return fail("attribute " + name + " given twice");
      element.attributes.emplace_back(std::move(name), std::move(value));
    }
    // Everything up to the matching end tag. `text` gathers all the character data directly
    // inside, joined across any children in between.
    for (;;) {
      if (at_ >= text_.size()) return fail("element " + element.name + " not closed");
      if (lookingAt("</")) {
        at_ += 2;
        std::string name;
        if (!parseName(name)) return false;
        if (name != element.name) return fail("element " + element.name + " closed as " + name);
        skipSpace();
        if (!lookingAt(">")) return fail("'>' expected");
        ++at_;
        return true;
      }
      if (lookingAt("<!--")) {
        if (!skipComment()) return false;
      } else if (lookingAt("<![CDATA[")) {
        const std::size_t end = text_.find("]]>", at_);
        if (end == std::string_view::npos) return fail("an unclosed CDATA section");
        // CDATA content is taken as it stands, without replacing references; 9 is the length of
        // "<![CDATA[".
        element.text += text_.substr(at_ + 9, end - at_ - 9);
        at_ = end + 3;
      } else if (lookingAt("<?")) {
        if (!skipProcessingInstruction()) return false;
      } else if (lookingAt("<!")) {
        return fail("a declaration inside an element");
      } else if (lookingAt("<")) {
        // The child is parsed in place. This element's `children` does not grow again until the
        // recursion returns, so back() stays valid.
        element.children.emplace_back();
        if (!parseElement(element.children.back(), depth + 1)) return false;
      } else if (lookingAt("&")) {
        if (!parseReference(element.text)) return false;
      } else {
        // XML forbids "]]>" in plain character data.
        if (lookingAt("]]>")) return fail("']]>' in text");
        element.text += text_[at_++];
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

// ---------------------------------------------------------------------------
// PNG (read only where zlib inflates its data)

#ifdef PELLUCIDA_TEST_ZLIB
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
  // Reads four bytes at `at`, most significant first; the callers make sure they exist.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The PNG Paeth predictor: it picks whichever of left, up and upper-left is nearest to left + up -
// upper-left, with ties going to left and then to up. For a=10, b=20 and c=5, p=25 and the
// distances are 15, 5 and 20, so it returns 20.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}
#endif

}  // namespace

// A new parser for each call. On failure, `root` may hold whatever was read before the error.
bool parseXml(std::string_view text, XmlElement& root, std::string& error) {
  return XmlParser(text).parse(root, error);
}

// -1 outside the picture. The mean is truncated: (255, 0, 0) gives 85.
int Picture::brightness(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return (rgb.at(at) + rgb.at(at + 1) + rgb.at(at + 2)) / 3;
}

// Decided when the tests are built, so a test can skip instead of failing.
bool canDecodePng() {
#ifdef PELLUCIDA_TEST_ZLIB
  return true;
#else
  return false;
#endif
}

bool decodePng(const std::string& bytes, Picture& picture, std::string& error) {
#ifndef PELLUCIDA_TEST_ZLIB
  (void)bytes;
  (void)picture;
  error = "zlib was not found when the tests were built";
  return false;
#else
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (!std::string_view(bytes).starts_with(kSignature)) {
    error = "not a PNG file";
    return false;
  }
  std::string compressed;
  int channels = 0;
  bool ended = false;
  // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so 12 bytes besides
  // the data. The loop ends only after IEND.
  for (std::size_t at = kSignature.size(); !ended;) {
    if (at + 12 > bytes.size()) {
      error = "the PNG file is cut short";
      return false;
    }
    const std::uint32_t length = bigEndian(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    // Compared against the bytes left, which cannot underflow after the check above, instead of
    // adding `length` to `at`, which could overflow.
    if (length > bytes.size() - at - 12) {
      error = "a chunk longer than the file";
      return false;
    }
    const std::string data = bytes.substr(at + 8, length);
    // The CRC covers the type and the data, not the length.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4);
    if (crc != bigEndian(bytes, at + 8 + length)) {
      error = "a chunk's check sum is wrong";
      return false;
    }
    // Bytes 8, 9 and 12 of the header are bit depth, colour type and interlace. Only 8 bits,
    // colour type 2 (RGB) or 6 (RGBA) and no interlacing are read, and the 10000 cap keeps the
    // buffers below bounded.
    if (type == "IHDR") {
      if (length != 13) {
        error = "a bad header";
        return false;
      }
      picture.width = static_cast<int>(bigEndian(data, 0));
      picture.height = static_cast<int>(bigEndian(data, 4));
      const int depth = static_cast<unsigned char>(data[8]);
      const int colour = static_cast<unsigned char>(data[9]);
      const int interlace = static_cast<unsigned char>(data[12]);
      if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0 || picture.width <= 0 || picture.height <= 0 ||
          picture.width > 10000 || picture.height > 10000) {
        error = "a PNG of a kind this decoder does not read";
        return false;
      }
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      compressed += data;
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  // No IHDR was seen before IEND.
  if (channels == 0) {
    error = "no header";
    return false;
  }
  const auto width = static_cast<std::size_t>(picture.width);
  const auto height = static_cast<std::size_t>(picture.height);
  const std::size_t stride = width * static_cast<std::size_t>(channels);
  // Each row is one filter byte followed by its bytes: a 2-pixel RGBA row has a stride of 8 and
  // takes 9 bytes.
  std::vector<std::uint8_t> raw(height * (stride + 1));
  uLongf rawSize = static_cast<uLongf>(raw.size());
  // The inflated size must be exactly the expected size, so data that inflates shorter or longer
  // is refused.
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      rawSize != raw.size()) {
    error = "the pixels do not inflate to the picture's size";
    return false;
  }
  std::vector<std::uint8_t> pixels(height * stride);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t filter = raw.at(y * (stride + 1));
    for (std::size_t i = 0; i < stride; ++i) {
      const int value = raw.at(y * (stride + 1) + 1 + i);
      // The neighbours come from rows already unfiltered, one pixel back in the same channel. They
      // are 0 at the start of a row and on the first row.
      const int left = i >= static_cast<std::size_t>(channels) ? pixels.at(y * stride + i - static_cast<std::size_t>(channels)) : 0;
      const int up = y > 0 ? pixels.at((y - 1) * stride + i) : 0;
      const int upLeft = y > 0 && i >= static_cast<std::size_t>(channels)
                             ? pixels.at((y - 1) * stride + i - static_cast<std::size_t>(channels))
                             : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = left; break;
        case 2: predicted = up; break;
        // Both values are non-negative, so integer division rounds down, as the filter needs.
        case 3: predicted = (left + up) / 2; break;
        case 4: predicted = paeth(left, up, upLeft); break;
        default:
          error = "an unknown row filter";
          return false;
      }
      // The sum wraps modulo 256: 250 + 10 gives 4.
      pixels.at(y * stride + i) = static_cast<std::uint8_t>((value + predicted) & 0xff);
    }
  }
  // Keeps the first three bytes of each pixel, so RGBA loses its alpha.
  picture.rgb.resize(width * height * 3);
  for (std::size_t p = 0; p < width * height; ++p) {
    for (std::size_t c = 0; c < 3; ++c) {
      picture.rgb.at(p * 3 + c) = pixels.at(p * static_cast<std::size_t>(channels) + c);
    }
  }
  return true;
#endif
}

}  // namespace pellucida::testing
