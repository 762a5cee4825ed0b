// What the forest plot tests need to look into a picture: a small XML
// reader that refuses what is not well-formed, and a PNG decoder for the
// screenshots a browser takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellucida::testing {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // values with their references replaced
  std::vector<XmlElement> children;
  std::string text;  // the character data directly inside

  // The attribute's value; empty when it is absent.
  std::string attribute(std::string_view key) const;
  bool has(std::string_view key) const;
  // Every element below this one (not itself), in document order.
  std::vector<const XmlElement*> descendants() const;
};

// Parses a whole document: an optional XML declaration, comments and
// processing instructions, one root element. False with the reason when
// the text is not well-formed XML 1.0 in UTF-8 (document type declarations
// are refused as well: a picture needs none).
bool parseXml(std::string_view text, XmlElement& root, std::string& error);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel

  // The mean of the three channels: 0 is black, 255 white.
  int brightness(int x, int y) const;
};

// Decodes a PNG of 8-bit RGB or RGBA pixels without interlacing (what a
// browser's screenshot is). False with the reason otherwise; also when zlib
// was not there to build it with.
bool decodePng(const std::string& bytes, Picture& picture, std::string& error);

// Whether this build has a PNG decoder (zlib was found).
bool canDecodePng();

}  // namespace pellucida::testing
