/*
 * Checks sanitizeSvg, which takes any text and returns either an empty string or a single svg root
 * in the SVG namespace. That root holds only allowed elements and attributes, rewritten as
 * well-formed XML. Fixture icons must come back byte for byte, and loose HTML-style markup must be
 * normalised. Each table of payloads is compared to an exact expected output and then passed to
 * expectInert, which scans only the tags of the result for anything that could run script or load
 * a resource. Further tests require that sanitising twice gives the same text, and that huge, deep
 * or malformed inputs neither throw nor leave NUL bytes.
 */
#include "model/svg_sanitizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace lumbra {
namespace {

// Start tag that every non-empty result begins with; tests append the expected children and
// "</svg>" to it.
const std::string kOpen = R"~(<svg xmlns="http://www.w3.org/2000/svg">)~";
// Whole result for a root whose children and extra attributes were all removed: the root is then
// written self-closed.
const std::string kEmpty = R"~(<svg xmlns="http://www.w3.org/2000/svg"/>)~";

// Reads a file from the svg folder under LUMBRA_FIXTURES; binary mode keeps the bytes as stored.
// If the file cannot be opened the result is empty, which callers assert against.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(LUMBRA_FIXTURES) + "/svg/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// ASCII lower-casing; the cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Nothing that can run or navigate may be left in the markup, whatever the input was. Only the
// tags are searched: text content is escaped and may say anything.
void expectInert(const std::string& out) {
  // Collects the text of every tag after lower-casing, so the search ignores case and skips text
  // between tags. '<' switches collection on before the character is appended and '>' switches it
  // off after, so both brackets land in tags.
  std::string tags;
  bool inTag = false;
  for (char c : lower(out)) {
    if (c == '<') inTag = true;
    if (inTag) tags += c;
    if (c == '>') inTag = false;
  }
  // Each entry is a lower-case fragment that must not appear in any tag. " on" catches every
  // attribute whose name begins with "on", and the three javascript entries cover the scheme after
  // a double quote, a single quote or an opening parenthesis.
  for (const char* bad :
       {"<script",       "=\"javascript", "(javascript", "'javascript", "vbscript", "expression(",
        "foreignobject", "<animate",      "<set",        "<iframe",     "<object",  "<embed",
        "<meta",         "<link",         "<base",       " on",         "srcdoc",   "formaction",
        " action=",      " ping=",        " background="}) {
    const std::string& s = tags;
    EXPECT_EQ(s.find(bad), std::string::npos) << "found " << bad << " in " << out;
  }
  // Every reference stays inside the drawing or names an embedded picture.
  for (const std::string opener : {"href=\"", "url(\"", "url('", "url("}) {
    for (auto at = tags.find(opener); at != std::string::npos; at = tags.find(opener, at + 1)) {
      // Eleven characters is exactly the length of "data:image/", enough to tell an embedded
      // picture from any other scheme; near the end of the text substr just returns a shorter
      // tail.
      const std::string value = tags.substr(at + opener.size(), 11);
      EXPECT_TRUE(value.starts_with("#") || value.starts_with("data:image/") || value.starts_with("\"") ||
                  value.starts_with("'"))
          << "reference " << value << " in " << out;
    }
  }
}

// The three fixtures are expected to be in the sanitiser's output form already, so any change to
// attribute order, quoting or self-closing shows up here.
TEST(SvgSanitizer, OrdinaryIconsComeThroughUnchanged) {
  for (const char* name : {"path_icon.svg", "gradient_icon.svg", "filter_icon.svg"}) {
    std::string icon = readFixture(name);
    ASSERT_FALSE(icon.empty()) << name;
    while (!icon.empty() && icon.back() == '\n') icon.pop_back();
    EXPECT_EQ(sanitizeSvg(icon), icon) << name;
  }
}

TEST(SvgSanitizer, LooseMarkupIsWrittenAsWellFormedSvgWithProperNames) {
  // HTML-style spelling: upper case, unquoted values, end tags instead of "/>", entities, a
  // prolog and a doctype, and no namespace declarations at all.
  const std::string in =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<!-- made by hand -->\n"
      "<SVG VIEWBOX='0 0 10 10' PreserveAspectRatio=none><DEFS><LINEARGRADIENT id=g "
      "GRADIENTUNITS=userSpaceOnUse><STOP offset=0 stop-color=red></STOP></LINEARGRADIENT>"
      "</DEFS><Path d=\"M0 0L10 10\" FILL=url(#g)></Path><text>a &lt; b &amp; &quot;c&quot;"
      "</text><feGaussianBlur STDDEVIATION=2></feGaussianBlur><![CDATA[x<y]]></SVG>";
  // The root start tag loses its closing '>' so the kept attributes can follow xmlns. Names get
  // their SVG camel case and values are double-quoted. Empty elements become "/>", and the prolog,
  // doctype and comment vanish. &quot; is written as a plain quote, and CDATA content becomes
  // escaped text.
  EXPECT_EQ(
      sanitizeSvg(in),
      kOpen.substr(0, kOpen.size() - 1) +
          R"~( viewBox="0 0 10 10" preserveAspectRatio="none"><defs><linearGradient id="g" )~"
          R"~(gradientUnits="userSpaceOnUse"><stop offset="0" stop-color="red"/></linearGradient></defs>)~"
          R"~(<path d="M0 0L10 10" fill="url(#g)"/><text>a &lt; b &amp; "c"</text>)~"
          R"~(<feGaussianBlur stdDeviation="2"/>x&lt;y</svg>)~");
}

// aria-label, role and xml:space stay, the second xml:space written with its proper lower-case
// name. data-* attributes and the prefixed editor attribute go, and the whitespace inside the text
// element is kept as is.
TEST(SvgSanitizer, DescriptiveAttributesStayButPageDataAttributesGo) {
  EXPECT_EQ(
      sanitizeSvg(R"~(<svg data-export-exclude="1" aria-label="Disk" role="img" xml:space="preserve" )~"
                  R"~(sodipodi:docname="x.svg"><text data-id="t1" XML:SPACE="default"> a  b </text></svg>)~"),
      R"~(<svg xmlns="http://www.w3.org/2000/svg" aria-label="Disk" role="img" xml:space="preserve">)~"
      R"~(<text xml:space="default"> a  b </text></svg>)~");
}

// No input here has an svg root once cleaned, including a lone path and a script-only document, so
// the result is the empty string rather than an empty root.
TEST(SvgSanitizer, NoSvgLeftGivesEmptyText) {
  for (const char* in : {"", "   ", "plain words", "<div>text</div>", "<script>alert(1)</script>",
                         "<path d=\"M0 0\"/>", "<!-- only a comment -->"}) {
    EXPECT_EQ(sanitizeSvg(in), "") << in;
  }
}

// One named table row: input text and the exact text sanitizeSvg must return for it.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(SvgSanitizer, HostilePayloadsLeaveNothingActive) {
  // Shared child that must survive every row it appears in, which shows that removal stops at the
  // offending element or attribute.
  const std::string path = R"~(<path d="M0 0"/>)~";
  // Rows that leave nothing but the root expect kEmpty. Rows that keep an xlink attribute expect
  // the root to declare that prefix too. Removed elements that hold text, such as foreignObject,
  // leave the text behind.
  const std::vector<Case> cases = {
      {"script element", "<svg><script>alert(1)</script>" + path + "</svg>", kOpen + path + "</svg>"},
      {"script with xlink source", R"~(<svg><script xlink:href="data:,alert(1)"/></svg>)~", kEmpty},
      {"on handlers in any case",
       R"~(<svg onload="alert(1)" ONCLICK=x><path d="M0 0" onmouseover="x" OnFocusIn=x/></svg>)~",
       kOpen + path + "</svg>"},
      {"javascript link", R"~(<svg><a href="javascript:alert(1)">)~" + path + "</a></svg>",
       kOpen + "<a>" + path + "</a></svg>"},
      {"javascript xlink upper case", R"~(<svg><a xlink:href="JAVASCRIPT:alert(1)">)~" + path + "</a></svg>",
       kOpen + "<a>" + path + "</a></svg>"},
      {"javascript with entity tab", R"~(<svg><a href="jav&#x09;ascript:alert(1)">)~" + path + "</a></svg>",
       kOpen + "<a>" + path + "</a></svg>"},
      {"javascript with entities, newline and leading control",
       "<svg><a href=\"&#1;&#106;ava&#10;script&colon;alert(1)\">" + path + "</a></svg>",
       kOpen + "<a>" + path + "</a></svg>"},
      {"javascript with raw tab and spaces",
       "<svg><a href=\"  java\tscript :alert(1)\">" + path + "</a></svg>",
       kOpen + "<a>" + path + "</a></svg>"},
      {"vbscript image", R"~(<svg><image href="vbscript:msgbox(1)" width="1" height="1"/></svg>)~",
       kOpen + R"~(<image width="1" height="1"/></svg>)~"},
      {"foreignObject with html",
       "<svg><foreignObject><iframe srcdoc=\"<script>x</script>\"></iframe>"
       "<div onclick=x>hello</div></foreignObject></svg>",
       kOpen + "hello</svg>"},
      {"animate rewriting href",
       R"~(<svg><a><animate attributeName="href" values="javascript:alert(1)"/><text>go</text></a></svg>)~",
       kOpen + "<a><text>go</text></a></svg>"},
      {"set rewriting href",
       R"~(<svg><a><set attributeName="xlink:href" to="javascript:alert(1)"/>)~" + path + "</a></svg>",
       kOpen + "<a>" + path + "</a></svg>"},
      {"animateMotion and animateTransform",
       "<svg><g><animateMotion path=\"M0 0\"/><animateTransform attributeName=\"transform\"/></g></svg>",
       kOpen + "<g/></svg>"},
      {"use pointing outside", R"~(<svg><use href="https://example.com/sprite.svg#a"/></svg>)~", kEmpty},
      {"use with a local and an outside link: the outside one goes",
       R"~(<svg><use xlink:href="#a" href="https://example.com/x.svg#a"/></svg>)~",
       R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)~"
       R"~(<use xlink:href="#a"/></svg>)~"},
      {"use with data uri", R"~(<svg><use href="data:image/svg+xml,&lt;svg onload=alert(1)&gt;#x"/></svg>)~",
       kEmpty},
      {"style attribute with javascript url",
       R"~(<svg><rect style="fill:url(javascript:alert(1))" width="1"/></svg>)~",
       kOpen + R"~(<rect width="1"/></svg>)~"},
      {"style attribute with css escapes", R"~(<svg><rect style="background:url(jav\61 script:x)"/></svg>)~",
       kOpen + "<rect/></svg>"},
      {"style attribute with expression", R"~(<svg><rect style="width:ex/**/pression(alert(1))"/></svg>)~",
       kOpen + "<rect/></svg>"},
      {"presentation attribute with javascript url",
       R"~(<svg><rect fill="url('javascript:alert(1)')"/></svg>)~", kOpen + "<rect/></svg>"},
      {"style element with import",
       "<svg><style>@import 'https://example.com/x.css';</style>" + path + "</svg>", kOpen + path + "</svg>"},
      {"style element hiding a tag", "<svg><style><img src=x onerror=alert(1)></style></svg>",
       kOpen + "<style/></svg>"},
      {"namespace confusion via html breakout",
       "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">", kOpen + "<style/></svg>"},
      {"namespace confusion via math", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", ""},
      {"title holding markup", "<svg><title><b onmouseover=x>t</b><script>x</script></title></svg>",
       kOpen + "<title>t</title></svg>"},
      {"html elements and forbidden embedding",
       "<svg><iframe src=\"javascript:x\"></iframe><object data=x></object><embed src=x>"
       "<meta http-equiv=refresh><link rel=import href=x><base href=\"javascript:/\"></svg>",
       kEmpty},
      {"forbidden attributes", R"~(<svg action="x" formaction="x" ping="x" background="x" srcdoc="x"/>)~",
       kEmpty},
      {"xmlns and foreign attributes dropped",
       R"~(<svg xmlns="http://www.w3.org/1999/xhtml" xmlns:ev="http://www.w3.org/2001/xml-events" ev:event="click" inkscape:label="x"/>)~",
       kEmpty},
  };
  // Each row is checked twice: for its exact output and, apart from the table, for inertness. A
  // wrong expected string therefore cannot hide an active leftover.
  for (const auto& c : cases) {
    const std::string out = sanitizeSvg(c.in);
    EXPECT_EQ(out, c.out) << c.name;
    expectInert(out);
  }
}

TEST(SvgSanitizer, LinksReferOnlyToTheDrawingOrToEmbeddedPictures) {
  // Whatever else a link names would be fetched from the network or the disk wherever the
  // drawing is shown or exported.
  struct Link {
    std::string value;
    // keptOnImage says whether an image element keeps the link, and keptOnAnchor says the same for
    // an a element.
    bool keptOnImage, keptOnAnchor;
  };
  // On an image, a data:image URI of the listed raster types is kept even with leading spaces or
  // upper case, but anchors keep only a local fragment. svg+xml, non-image data, a bare "#", an
  // empty value and every other scheme or path are dropped from both.
  const std::vector<Link> cases = {
      {"#local", true, true},
      {"data:image/png;base64,AAAA", true, false},
      {"DATA:Image/JPEG;base64,/9j/", true, false},
      {"data:image/webp,xyz", true, false},
      {" data:image/gif;base64,R0lG", true, false},
      {"data:image/svg+xml,<svg onload=alert(1)>", false, false},
      {"data:text/html,<script>alert(1)</script>", false, false},
      {"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", false, false},
      {"data:,hello", false, false},
      {"data:image/pngx;base64,AAAA", false, false},
      {"http://example.com/a.png", false, false},
      {"HTTPS://example.com/a.png", false, false},
      {"//example.com/a.png", false, false},
      {"mailto:ops@example.com", false, false},
      {"tel:+15550100", false, false},
      {"/absolute/path.png", false, false},
      {"relative/path.png", false, false},
      {"../../etc/passwd", false, false},
      {"img.png?a=b:c", false, false},
      {"#", false, false},
      {"", false, false},
      {"javascript:alert(1)", false, false},
      {" javascript:alert(1)", false, false},
      {"java\nscript:alert(1)", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://example.com/x", false, false},
      {"blob:https://example.com/x", false, false},
      {"x-custom+1.a:thing", false, false},
  };
  for (const auto& c : cases) {
    // The value goes into a double-quoted attribute, so quotes and '<' become entities; every
    // other character, including the newline, goes in raw.
    std::string escaped;
    for (char ch : c.value)
      escaped += ch == '"' ? std::string("&quot;") : ch == '<' ? "&lt;" : std::string(1, ch);
    // Both spellings of the link attribute must be judged alike.
    for (const char* attribute : {"href", "xlink:href"}) {
      const std::string image = sanitizeSvg(R"~(<svg><image width="1" )~" + std::string(attribute) + "=\"" +
                                            escaped + R"~("/></svg>)~");
      // Only whether any href survives is checked, which covers the plain and the xlink form
      // alike.
      EXPECT_EQ(image.find("href=") != std::string::npos, c.keptOnImage) << c.value << " -> " << image;
      const std::string anchor = sanitizeSvg("<svg><a " + std::string(attribute) + "=\"" + escaped +
                                             R"~("><path d="M0 0"/></a></svg>)~");
      EXPECT_EQ(anchor.find("href=") != std::string::npos, c.keptOnAnchor) << c.value << " -> " << anchor;
      expectInert(image);
      expectInert(anchor);
    }
  }
  // feImage inside a filter is treated like image: an embedded picture stays.
  EXPECT_EQ(sanitizeSvg(R"~(<svg><filter id="f"><feImage href="data:image/png;base64,AA"/></filter></svg>)~"),
            kOpen + R"~(<filter id="f"><feImage href="data:image/png;base64,AA"/></filter></svg>)~");
}

// Paint and filter url() references survive only when they point at a fragment of the drawing,
// whether they sit in attributes, style attributes or style elements. When one does not, the whole
// style attribute or style element goes, not just the URL.
TEST(SvgSanitizer, StyleAndPaintsReferOnlyToTheDrawing) {
  const std::string path = R"~(<path d="M0 0"/>)~";
  const std::vector<Case> cases = {
      {"fill with a remote url", R"~(<svg><rect fill="url(http://example.com/p.svg#g)" width="1"/></svg>)~",
       kOpen + R"~(<rect width="1"/></svg>)~"},
      {"stroke with a relative url", R"~(<svg><rect stroke="url('../../etc/passwd#g')" width="1"/></svg>)~",
       kOpen + R"~(<rect width="1"/></svg>)~"},
      {"filter with a file url", R"~(<svg><rect filter="url(file:///tmp/f.svg#f)" width="1"/></svg>)~",
       kOpen + R"~(<rect width="1"/></svg>)~"},
      {"local paint stays", R"~(<svg><rect fill="url(#g)" width="1"/></svg>)~",
       kOpen + R"~(<rect fill="url(#g)" width="1"/></svg>)~"},
      {"style attribute with a remote url",
       R"~(<svg><rect style="fill:url(&quot;https://example.com/x.svg#p&quot;)" width="1"/></svg>)~",
       kOpen + R"~(<rect width="1"/></svg>)~"},
      {"style element with a remote url",
       "<svg><style>.a{fill:url(http://example.com/p.svg#g)}</style>" + path + "</svg>",
       kOpen + path + "</svg>"},
      {"style element with an escaped remote url",
       "<svg><style>.a{background:u\\72l(//example.com/x.png)}</style>" + path + "</svg>",
       kOpen + path + "</svg>"},
      {"style element with a font from elsewhere",
       "<svg><style>@font-face{font-family:x;src:url(https://example.com/f.woff)}</style>" + path + "</svg>",
       kOpen + path + "</svg>"},
      {"style element with image-set",
       "<svg><style>.a{background:image-set(\"https://example.com/x.png\" 1x)}</style>" + path + "</svg>",
       kOpen + path + "</svg>"},
  };
  for (const auto& c : cases) {
    const std::string out = sanitizeSvg(c.in);
    EXPECT_EQ(out, c.out) << c.name;
    expectInert(out);
  }
}

TEST(SvgSanitizer, UseStaysOnlyForLocalReferences) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"~(<use href="#a"/>)~", true},
      {R"~(<use xlink:href="#a"/>)~", true},
      {R"~(<use xlink:href="#a" href="#b"/>)~", true},
      {R"~(<use href="#"/>)~", false},
      {R"~(<use/>)~", false},
      {R"~(<use href=""/>)~", false},
      {R"~(<use href="sprite.svg#a"/>)~", false},
      {R"~(<use xlink:href="//example.com/s.svg#a"/>)~", false},
      {R"~(<use href="javascript:alert(1)#a"/>)~", false},
  };
  // Each use follows a symbol with id "a", so "#a" names a real target; only whether a use element
  // is left in the output is checked.
  for (const auto& [use, kept] : cases) {
    const std::string out =
        sanitizeSvg(R"~(<svg><symbol id="a"><path d="M0 0"/></symbol>)~" + use + "</svg>");
    EXPECT_EQ(out.find("<use") != std::string::npos, kept) << use << " -> " << out;
  }
  // Local references survive with their namespace declared, so the result reads as XML.
  EXPECT_EQ(sanitizeSvg(R"~(<svg><use xlink:href="#a" x="1"/></svg>)~"),
            R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)~"
            R"~(<use xlink:href="#a" x="1"/></svg>)~");
}

// Removed elements pass their text to their parent, except script source, which goes with its
// element. Elements inside a removed one are judged on their own. Text outside any svg root is
// dropped, and several roots are nested under one new root.
TEST(SvgSanitizer, TextOfRemovedElementsIsKeptButCodeIsNot) {
  const std::vector<Case> cases = {
      {"unknown svg element inside text", "<svg><text><blink>Hi</blink> there</text></svg>",
       kOpen + "<text>Hi there</text></svg>"},
      {"allowed child of removed element is judged on its own",
       R"~(<svg><switch><foreignObject><p>fallback</p></foreignObject><g><unknown><circle r="1"/></unknown></g></switch></svg>)~",
       kOpen + R"~(<switch>fallback<g><circle r="1"/></g></switch></svg>)~"},
      {"script source is dropped", "<svg><text>a<script>steal()</script>b</text></svg>",
       kOpen + "<text>ab</text></svg>"},
      {"markup-looking text stays text", "<svg><text>&lt;script&gt;x&lt;/script&gt;</text></svg>",
       kOpen + "<text>&lt;script&gt;x&lt;/script&gt;</text></svg>"},
      {"text outside the svg is dropped", "before<svg><g/></svg>after", kOpen + "<g/></svg>"},
      {"several svg roots are gathered", "<svg id=a /><p>x</p><svg id=b></svg>",
       kOpen + R"~(<svg id="a"/><svg id="b"/></svg>)~"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeSvg(c.in), c.out) << c.name;
}

// Style that uses only local references and data images is kept unchanged, except that '>' inside
// the style element is escaped as &gt;.
TEST(SvgSanitizer, SafeStyleIsKeptWhole) {
  const std::string in =
      "<svg><style>.a{fill:url(#g);stroke:#000} .b>.c{opacity:.5}</style>"
      R"~(<rect class="a" style="fill:url('data:image/png;base64,AA');stroke-width:2"/></svg>)~";
  EXPECT_EQ(sanitizeSvg(in),
            kOpen +
                "<style>.a{fill:url(#g);stroke:#000} .b&gt;.c{opacity:.5}</style>"
                R"~(<rect class="a" style="fill:url('data:image/png;base64,AA');stroke-width:2"/></svg>)~");
}

// Output fed back in must come out unchanged. This includes a CDATA section that holds markup and
// the HTML breakout case.
TEST(SvgSanitizer, OutputIsStableWhenSanitisedAgain) {
  const std::vector<std::string> inputs = {
      readFixture("gradient_icon.svg"),
      "<svg><title>a<b>b</b></title><text x=1>&amp;&lt;\"'</text><a href=\"#x\">\t<rect/></a></svg>",
      "<svg><style>a{}</style><desc><![CDATA[</desc><script>x</script>]]></desc></svg>",
      "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
  };
  for (const auto& in : inputs) {
    const std::string once = sanitizeSvg(in);
    EXPECT_EQ(sanitizeSvg(once), once) << in;
  }
}

TEST(SvgSanitizer, NeverFailsOnHostileBytes) {
  std::vector<std::string> inputs;
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Deep nesting and runaway element counts; the first input nests 300000 allowed g elements.
  inputs.push_back("<svg>" + repeat("<g>", 300000));
  inputs.push_back("<svg>" + repeat("<div>", 200000));
  // Misnested end tags repeated thousands of times, which the parser must repair without running
  // away.
  inputs.push_back("<svg>" + repeat("<div><table></div>", 20000));
  inputs.push_back(repeat("<i><div></i>", 50000) + "<svg><path/></svg>");
  inputs.push_back(repeat("<b><p></b>", 50000) + "<svg><path/></svg>");
  inputs.push_back(repeat("<b><i><u><s>", 20000) + "<svg>x");
  // A path data value of 4 << 20 = 4194304 bytes; the next input has a 1 << 20 character attribute
  // name followed by 20000 rects.
  inputs.push_back("<svg><path d=\"" + std::string(4 << 20, 'M') + "\"/></svg>");
  inputs.push_back("<svg " + repeat("a", 1 << 20) + "=1>" + repeat("<rect x=1 y=2/>", 20000) + "</svg>");
  // The length is passed explicitly because the literal holds a NUL byte, which would end a C
  // string early.
  inputs.push_back(
      std::string("<svg><text>\xff\xfe\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80 \x01\x0b\0z</text></svg>", 40));
  inputs.push_back(std::string("<svg id=\"\xc3\0\x1f\xef\xbf\xbe\"><\0path/>", 24));
  // Inputs cut off inside a comment, a CDATA section, character references and a quoted value.
  inputs.push_back("<svg><!--");
  inputs.push_back("<svg><![CDATA[");
  inputs.push_back("<svg><text>&#0;&#xD800;&#x110000;&#99999999999;&;&#</text>");
  inputs.push_back("<svg attr='unterminated");
  // Fixed seed, so the 300 generated inputs are the same on every run and a failure can be
  // repeated.
  std::mt19937 random(12345);
  const std::vector<std::string> pieces = {"<svg",        "<g",
                                           "<text",       "<a href=",
                                           "javascript:", "<script",
                                           "<style",      "</",
                                           ">",           "/>",
                                           "\"",          "'",
                                           "=",           "<!--",
                                           "-->",         "<![CDATA[",
                                           "]]>",         "&#",
                                           "&amp",        ";",
                                           " on",         "x",
                                           "\xff",        std::string(1, '\0'),
                                           "<math",       "<foreignObject",
                                           "<use href=#", "<title",
                                           "<table",      "<p",
                                           "url("};
  for (int n = 0; n < 300; ++n) {
    std::string s;
    // Each input joins 0 to 59 pieces drawn from the table, which holds fragments of tags, quotes,
    // comments, CDATA, references, a NUL and a byte that is not UTF-8.
    const int length = static_cast<int>(random() % 60);
    for (int k = 0; k < length; ++k) s += pieces[random() % pieces.size()];
    inputs.push_back(s);
  }
  for (const auto& in : inputs) {
    std::string out;
    // ASSERT stops at the first input that throws; the later checks report every input.
    ASSERT_NO_THROW(out = sanitizeSvg(in));
    // Only the first 200 characters are printed, which keeps failure output readable for megabyte
    // inputs.
    EXPECT_TRUE(out.empty() || out.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""))
        << out.substr(0, 200);
    // No NUL may survive into the output.
    EXPECT_EQ(out.find('\0'), std::string::npos);
    EXPECT_EQ(sanitizeSvg(out), out) << in.substr(0, 200);
    expectInert(out);
  }
}

TEST(SvgSanitizer, NestingThatSlipsPastThePreCheckIsCut) {
  // Inside foreignObject the end tags are ignored, so every repetition nests two levels deeper.
  std::string in;
  // Each repetition opens svg, foreignObject and div and then tries to close svg. Inside
  // foreignObject that end tag closes nothing, so the depth grows with every repetition.
  for (int i = 0; i < 100000; ++i) in += "<svg><foreignObject><div></svg>";
  const std::string out = sanitizeSvg(in);
  std::size_t svgs = 0;
  for (auto pos = out.find("<svg"); pos != std::string::npos; pos = out.find("<svg", pos + 1)) ++svgs;
  // The cut must land between these bounds. More than 100 svg elements shows that shallower
  // nesting is kept, and fewer than 1000 shows that the 100000 written levels were cut short.
  EXPECT_GT(svgs, 100U);
  EXPECT_LT(svgs, 1000U);
  EXPECT_EQ(sanitizeSvg(out), out);
}

// 200 nested groups with a path at the bottom must stay exactly as written, so any depth limit
// lies above that.
TEST(SvgSanitizer, ModerateNestingIsKept) {
  std::string in = "<svg>";
  std::string expected = kOpen;
  for (int i = 0; i < 200; ++i) in += "<g>", expected += "<g>";
  in += "<path d=\"M0 0\"/>";
  expected += R"~(<path d="M0 0"/>)~";
  for (int i = 0; i < 200; ++i) in += "</g>", expected += "</g>";
  EXPECT_EQ(sanitizeSvg(in + "</svg>"), expected + "</svg>");
}

} // namespace
} // namespace lumbra
