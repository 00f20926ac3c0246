/*
 * Builds a PDF in which each page shows one RGB image: pdfImagePage deflates a page's pixels with
 * zlib, and writeImagePdf lays out the catalog, page tree, info dictionary and three objects per
 * page, then the cross-reference table and trailer. ObjectWriter numbers objects in the order they
 * are begun and records their byte offsets, so the object references computed in writeImagePdf
 * hold only while objects are emitted in exactly that order.
 */
#include "io/export_pdf.hpp"

#include "model/error.hpp"
#include "model/utf8.hpp"

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace lumbra {

namespace {

// Fixed four-decimal reals for page sizes and the placement matrix.
std::string fixed4(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

std::string twoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// The year, then two digits each for month, day, hour, minute and second, after the D: prefix.
std::string pdfDate(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "D:%04d", t.year);
  return buf + twoDigits(t.month) + twoDigits(t.day) + twoDigits(t.hour) + twoDigits(t.minute) +
         twoDigits(t.second);
}

// Appends objects and remembers where each begins.
class ObjectWriter {
public:
  explicit ObjectWriter(std::string& out) : out_(out) {}
  // The object number is the count of objects begun so far, starting at 1; the offset is where its
  // header starts in the output.
  void begin() {
    offsets_.push_back(out_.size());
    out_ += std::to_string(offsets_.size()) + " 0 obj\n";
  }
  void end() { out_ += "\nendobj\n"; }
  void object(std::string_view body) {
    begin();
    out_ += body;
    end();
  }
  [[nodiscard]] const std::vector<std::size_t>& offsets() const { return offsets_; }

private:
  std::string& out_;
  std::vector<std::size_t> offsets_;
};

} // namespace

PdfImagePage pdfImagePage(int width, int height, int dpi, std::string rgb) {
  PdfImagePage page{width, height, dpi, {}, true};
  // compressBound sizes the buffer for the worst case; on success it is cut to the compressed
  // length, and on failure the raw bytes are kept with deflated false so no filter is declared.
  uLongf bound = compressBound(static_cast<uLong>(rgb.size()));
  std::string packed(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(rgb.data()),
                static_cast<uLong>(rgb.size()), Z_DEFAULT_COMPRESSION) == Z_OK) {
    packed.resize(bound);
    page.data = std::move(packed);
  } else {
    page.data = std::move(rgb);
    page.deflated = false;
  }
  return page;
}

// A hex text string in UTF-16BE behind a byte-order mark; code points above FFFF become surrogate
// pairs, so U+1F600 gives D83D then DE00.
std::string pdfHexText(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<FEFF";
  const auto unit = [&](std::uint32_t u) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xf];
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = decodeUtf8(utf8, i);
    if (cp > 0xffff) {
      const std::uint32_t v = cp - 0x10000;
      unit(0xd800 + (v >> 10));
      unit(0xdc00 + (v & 0x3ff));
    } else {
      unit(cp);
    }
  }
  out += '>';
  return out;
}

std::string writeImagePdf(std::span<const PdfImagePage> pages, const PdfInfo& info) {
  if (pages.empty()) throw Error("PDF needs at least one page");
  std::size_t reserve = 1024;
  for (const auto& p : pages) reserve += p.data.size() + 512;
  std::string out;
  out.reserve(reserve);
  out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  ObjectWriter objects(out);

  objects.object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) kids += ' ';
    // After catalog 1, page tree 2 and info 3, page i has image 4 + 3i, content 5 + 3i and page
    // object 6 + 3i, so the kids are 6, 9, 12 and on.
    kids += std::to_string(4 + 3 * i + 2) + " 0 R";
  }
  objects.object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  std::string infoDict = "<< /Producer (Lumbra) /Creator " + pdfHexText("Lumbra");
  if (info.title) infoDict += " /Title " + pdfHexText(*info.title);
  infoDict += " /CreationDate (" + pdfDate(info.created) + ") >>";
  objects.object(infoDict);

  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& p = pages[i];
    const std::size_t imageRef = 4 + 3 * i, contentRef = imageRef + 1;
    objects.begin();
    out += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.width) + " /Height " +
           std::to_string(p.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8";
    if (p.deflated) out += " /Filter /FlateDecode";
    out += " /Length " + std::to_string(p.data.size()) + " >>\nstream\n";
    out += p.data;
    out += "\nendstream";
    objects.end();

    // Pixels to points at 72 per inch: 1200 pixels at 300 dpi give 288 pt.
    const double w = p.width * 72.0 / p.dpi, h = p.height * 72.0 / p.dpi;
    // The cm matrix stretches the unit-square image over the whole page.
    const std::string content =
        "q " + fixed4(w) + " 0 0 " + fixed4(h) + " 0 0 cm /Im" + std::to_string(i) + " Do Q";
    objects.object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                   "\nendstream");
    objects.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + fixed4(w) + " " + fixed4(h) +
                   "] /Resources << /XObject << /Im" + std::to_string(i) + " " + std::to_string(imageRef) +
                   " 0 R >> >> /Contents " + std::to_string(contentRef) + " 0 R >>");
  }

  const std::size_t xref = out.size();
  const std::size_t count = objects.offsets().size();
  // Entry 0 is the head of the free list and each entry line is exactly 20 bytes; /Size counts
  // entry 0 as well.
  out += "xref\n0 " + std::to_string(count + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : objects.offsets()) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  // startxref gives the byte offset of the xref keyword; all offsets are correct because out
  // starts empty.
  out += "trailer\n<< /Size " + std::to_string(count + 1) + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

} // namespace lumbra
